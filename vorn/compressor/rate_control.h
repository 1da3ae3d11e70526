// Rate control: frame budgets over the look-ahead window and the per-plane cost estimates.
#pragma once

#include <cstdint>

#include "vorn/compressor/job.h"

class WorkerPool;

// Seeds the four rate records of a job (Y, Cr, Cb, alpha).
void SeedRateRecords(PlaneRateRecord records[4]);
// Recomputes ratio[0], [1] and [3..7] from the histories and shifts them by one place.
void UpdatePlaneRatios(PlaneRateRecord* record);
// Entropy estimate in bytes of all bytes of a plane.
uint32_t EstimatePlaneBytes(uint32_t byte_count, const uint8_t* plane);
// The same for the bytes that differ from the previous plane by more than the threshold.
uint32_t EstimateChangedBytes(const uint8_t* plane, uint32_t byte_count, const uint8_t* previous,
                              uint32_t threshold);

// Estimates the queued frames not yet estimated and the window (start of an emission); counts on
// the pool when one is given.
void EstimateWindow(VornMakeJobPrivate* job, WorkerPool* pool = nullptr);
// Budget in bytes of queued frame g (0 = oldest) of the current emission; sets the job's
// budget floor.
uint32_t FrameBudget(VornMakeJobPrivate* job, uint32_t g);
// Books the bytes of frame g once it is written.
void BookFrame(VornMakeJobPrivate* job, uint32_t g, uint32_t frame_bytes);
// Counts the bytes of frame g, written with `budget`, against its target and its budget floor.
void BookFloor(VornMakeJobPrivate* job, uint32_t g, uint32_t budget, uint32_t frame_bytes);
// The targets of the frames held at their floor and the bytes those frames took, on average;
// false when no frame written was held there above its target, or when the frames written took
// no more than their targets all told.
bool FloorOvershoot(const VornMakeJobPrivate* job, uint32_t* target, uint32_t* bytes);
// Clamps the bank to the window's target sum (after an emission).
void ClampBank(VornMakeJobPrivate* job);
// Folds the colour cost measured by the plane encoder into the record.
void UpdateColourBias(PlaneRateRecord* record);

// The pure budget formula, for a window already estimated.
struct BudgetInputs {
  int64_t window;           // bank + targets of the queued frames - bytes spent this emission
  uint64_t reservation;     // bytes kept for the sound
  uint64_t estimate;        // e of the frame
  uint64_t estimate_total;  // E of the frames not yet emitted
  uint32_t frames_left;     // queued - g
  uint32_t target;
  uint32_t maximum;
  uint32_t floor2;  // the block-count floor
};
uint32_t ComputeBudget(const BudgetInputs& in);
// The floor from the type-symbol costs and the block counts.
uint32_t BlockCountFloor(const VornMakeJob* job, const PlaneRateRecord records[4]);
