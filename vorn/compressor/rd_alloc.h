// Rate-distortion reduction of candidate lists and the greedy bandwidth allocation.
#pragma once

#include <cstdint>

#include "vorn/compressor/candidates.h"

class WorkerPool;

// Staircase reduction (used for the run candidates and the area lists).
int LowerHull(BlockCandidate* list, int count);
// Lower convex hull of rate against distortion.
int LowerHullSlopes(BlockCandidate* list, int count);
// The same on a record's field arrays.
int LowerHullSlopesRecord(BlockRecord* r);
// Thins a list to at most n points, keeping the first and the last.
int ReducePoints(int count, BlockCandidate* list, int n);

// Greedy allocation over count consecutive records: every record starts at its first
// candidate and the steepest next step is taken while bits are left. Fills the chosen fields.
// Returns false when memory for the slope tree could not be had (the records then keep their
// first candidates). The per-record work runs on the pool when one is given; the result does
// not depend on it.
bool AllocateBandwidth(BlockRecord* records, uint64_t count, int64_t budget_bytes,
                       WorkerPool* pool = nullptr);

struct MergePlanes {
  uint32_t width, height;                // Y padded sizes
  uint32_t chroma_width, chroma_height;  // chroma padded sizes
  BlockRecord* blocks;  // Y blocks, then (unless luma only) Cr and Cb blocks
  BlockRecord* areas;   // Y areas, then (unless luma only) Cr and Cb areas
  bool luma_only;
  // Alpha blocks keep their 8 x 8 choices; their rates count against the budget.
  const BlockRecord* alpha_blocks;
  uint64_t alpha_block_count;
};
// Chooses between each 16 x 16 area's half-resolution candidates and its four 8 x 8 choices.
// The per-area work runs on the pool when one is given.
bool MergeResolutions(const MergePlanes& planes, int64_t budget_bytes, WorkerPool* pool = nullptr);
