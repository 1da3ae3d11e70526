// The frame compressor: block analysis on worker threads, allocation and plane encoding.
#pragma once

#include <cstddef>
#include <cstdint>

#include "vorn/compressor/job.h"

class WorkerPool;

// Codes the planes of queue slot `slot` within `budget` bytes into the job's coded-plane
// buffers. sizes and errors receive per plane (Y, Cr, Cb, alpha) the coded bytes and the sum of
// absolute differences of the new reconstruction. 0 on failure (no memory, a full coded-plane
// buffer, or a caller's stop request).
int CompressFrame(VornMakeJobPrivate* job, uint32_t slot, uint32_t budget, uint32_t sizes[4],
                  uint32_t errors[4]);

// Sum of absolute differences over a padded plane.
uint64_t ReconstructionError(uint32_t height, const uint8_t* decoded, const uint8_t* source,
                             uint32_t width);
// Updates the plane's colour-cost estimate; counts on the pool when one is given.
void PlaneStats(const uint8_t* plane, PlaneRateRecord* record, const uint8_t* reference,
                uint32_t width, uint32_t height, WorkerPool* pool = nullptr);
// PlaneStats for up to 4 planes, counted in one pass.
struct StatsPlane {
  const uint8_t* plane;
  const uint8_t* reference;
  uint32_t width, height;
  PlaneRateRecord* record;
};
void PlaneStatsAll(const StatsPlane* planes, uint32_t count, WorkerPool* pool = nullptr);
// Best motion vector of block (bx, by) within +-15 pixels.
void MotionSearch(const uint8_t* plane, const uint8_t* reference, uint32_t width, uint32_t height,
                  uint32_t bx, uint32_t by, int8_t* dx_out, int8_t* dy_out);
// Motion-search kernels: costs[k] = sum of absolute differences between the 8 x 8 block and
// the reference block at ref + k, for k < count (1 to 31); both with the same pitch.
// row_best: of a row's 32 costs (those past the row 0xFFFFFFFF), visited from `zero` to the end
// and then from 0, the first that is smallest, when it is below best; else -1.
struct MotionKernels {
  void (*row_costs)(const uint8_t* block, const uint8_t* ref, size_t pitch, uint32_t count,
                    uint32_t* costs);
  int (*row_best)(const uint32_t costs[32], int zero, uint32_t best);
};
// The table for this processor (plain, then each level it supports).
const MotionKernels& Motion();
const MotionKernels& MotionPlain();
// Null when the processor lacks SSE4.1 (AVX2 and SSE4.1).
const MotionKernels* MotionSse41();
const MotionKernels* MotionAvx2();

// The job's worker pool at the current worker count (created with the job's analysis state on
// first use); null when memory runs out.
WorkerPool* FramePool(VornMakeJobPrivate* job);
// Per-job analysis state (records, scratch and threads); created on the first frame.
void FreeFrameCompressor(VornMakeJobPrivate* job);
