// The frame compressor: block analysis on worker threads, allocation and plane encoding.
#pragma once

#include <cstdint>

#include "vorn/compressor/job.h"

// Codes the planes of queue slot `slot` within `budget` bytes into the job's coded-plane
// buffers. sizes and errors receive per plane (Y, Cr, Cb, alpha) the coded bytes and the sum of
// absolute differences of the new reconstruction. 0 on failure (no memory, a full coded-plane
// buffer, or a caller's stop request).
int CompressFrame(VornMakeJobPrivate* job, uint32_t slot, uint32_t budget, uint32_t sizes[4],
                  uint32_t errors[4]);

// Sum of absolute differences over a padded plane.
uint64_t ReconstructionError(uint32_t height, const uint8_t* decoded, const uint8_t* source,
                             uint32_t width);
// Updates the plane's colour-cost estimate.
void PlaneStats(const uint8_t* plane, PlaneRateRecord* record, const uint8_t* reference,
                uint32_t width, uint32_t height);
// Best motion vector of block (bx, by) within +-15 pixels.
void MotionSearch(const uint8_t* plane, const uint8_t* reference, uint32_t width, uint32_t height,
                  uint32_t bx, uint32_t by, int8_t* dx_out, int8_t* dy_out);
// Per-job analysis state (records, scratch and threads); created on the first frame.
void FreeFrameCompressor(VornMakeJobPrivate* job);
