// Rate-distortion reduction of candidate lists and the greedy bandwidth allocation.
#pragma once

#include <cstdint>
#include <vector>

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

// AllocateBandwidth in three parts, so that the serial one can overlap other pool work:
// Prepare reads the records' steps into flat tables (false when memory runs out), Take
// follows the steepest steps on the calling thread, Choose fills the records' chosen fields.
class BandwidthAllocation {
 public:
  bool Prepare(const BlockRecord* records, uint64_t count, WorkerPool* pool);
  void Take(int64_t budget_bytes);
  void Choose(BlockRecord* records, uint64_t count, WorkerPool* pool);

  // A step in the slope tree: the steepest first, of equal slopes the one pushed last. `key`
  // holds the push's sequence number above the record's index, so it orders as the sequence.
  struct Step {
    double slope;
    uint64_t key;
    bool operator<(const Step& o) const {
      return slope < o.slope || (slope == o.slope && key < o.key);
    }
  };

 private:
  bool prepared_ = false;
  int record_bits_ = 1;
  uint64_t first_rates_ = 0;  // sum of the records' first rates
  uint64_t sequence_ = 0;     // the next push's sequence number
  std::vector<uint64_t> first_;  // record i's steps: first_[i] .. first_[i + 1] - 1
  std::vector<double> slopes_;
  std::vector<uint32_t> rates_;
  std::vector<uint8_t> current_;  // steps taken by each record
  std::vector<Step> heap_;
};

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
