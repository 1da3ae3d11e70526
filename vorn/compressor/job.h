// The compression job record and the per-plane rate records shared by the compressor's stages.
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>

#include "vornmake.h"

constexpr uint32_t HEADER_LUMA_ONLY = 0x00020000u;
constexpr uint32_t HEADER_ALPHA = 0x00100000u;
constexpr uint32_t HEADER_SCALE_MASK = 0x70000000u;

constexpr uint32_t TRACK_DCT = 0x10000000u;
constexpr uint32_t TRACK_STEREO = 0x20000000u;
constexpr uint32_t TRACK_16BIT = 0x40000000u;
constexpr uint32_t TRACK_RDFT = 0x80000000u;

// Planes of a job, in the order of every per-plane array.
enum PlaneKind : int { kPlaneY = 0, kPlaneCr = 1, kPlaneCb = 2, kPlaneAlpha = 3 };

// Indices of PlaneRateRecord::ratio: costs in bits x 256.
enum RateIndex : int {
  kRateType = 0,     // T: block-type symbol
  kRateSubType = 1,  // U: sub-type symbol
  kRateColour = 2,   // C: colour value
  kRatePattern = 3,  // P: the eight pattern bytes of a two-colour block
  kRateMotion = 4,   // M: one motion vector
  kRateIntraDc = 5,  // Di
  kRateInterDc = 6,  // De
  kRateRun = 7,      // R: run-length symbol
};

// A cost group with history; entry 0 of each history is the newest.
struct RateGroup {
  uint32_t lower;
  uint32_t upper;
  uint32_t numerator[4];
  uint32_t denominator[4];
};

struct ColourGroup {
  uint32_t lower;
  uint32_t upper;
  uint32_t bias;
  uint32_t offset;
  uint32_t count;
};

struct PlaneRateRecord {
  uint32_t ratio[8];
  RateGroup type;
  RateGroup sub_type;
  ColourGroup colour;
  RateGroup pattern;
  RateGroup motion;
  RateGroup intra_dc;
  RateGroup inter_dc;
  RateGroup run;
};
static_assert(sizeof(PlaneRateRecord) == 83 * 4, "PlaneRateRecord is 83 words");

class ContainerFile;

// The job: the public record of vornmake.h followed by the compressor's private state.
struct VornMakeJobPrivate : VornMakeJob {
  PlaneRateRecord rate_records[4];  // Y, Cr, Cb, alpha
  VornMakeStatusCallback status_callback;
  uint32_t next_rewrite_size;
  uint32_t next_rewrite_time;
  // Writers (frame writes, flushes, close) lock it; a header rewrite waits at most 250 ms for it.
  // Recursive: a callback called while the file is held may ask for a flush.
  std::recursive_mutex file_lock;

  // Not in the record callers read: the objects behind the pointers above.
  ContainerFile* file;
  struct FrameCompressorState* compressor;  // analysis records, scratch and worker threads
  void* storage;                            // the one block holding every buffer of the job
  uint32_t window_targets;     // sum of the targets of the window before emitting (bank clamp)
  int64_t window;              // bytes still to share over the queued frames (rate control)
  uint64_t estimate_total;     // E of the window
  uint64_t estimates[64];      // e of each queued frame
  uint32_t estimated;          // queued frames whose e is in estimates
  uint64_t coded_capacity[4];  // bytes of each coded-plane buffer
  uint32_t index_on_disk;      // index entries before this one are on disk as they stand
  // Frames written whose target lay below their budget floor and whose budget went no higher
  // (they were coded at the least they could be given): count, sum of targets, sum of bytes.
  uint64_t floored_frames, floored_targets, floored_bytes;
  uint64_t targets_written, bytes_written_counted;  // the same sums over every frame written
};

inline uint32_t PlaneWidth(const VornMakeJob* job, int plane) {
  return (plane == kPlaneCr || plane == kPlaneCb) ? job->chroma_padded_width : job->padded_width;
}
inline uint32_t PlaneHeight(const VornMakeJob* job, int plane) {
  return (plane == kPlaneCr || plane == kPlaneCb) ? job->chroma_padded_height : job->padded_height;
}
inline bool PlaneCoded(const VornMakeJob* job, int plane) {
  if (plane == kPlaneCr || plane == kPlaneCb) return !(job->header_flags & HEADER_LUMA_ONLY);
  if (plane == kPlaneAlpha) return (job->header_flags & HEADER_ALPHA) != 0;
  return true;
}
// The cancel field may be set by the caller from another thread.
inline uint32_t LoadCancel(VornMakeJob* job) {
  return std::atomic_ref<uint32_t>(job->cancel).load(std::memory_order_relaxed);
}
inline void StoreCancel(VornMakeJob* job, uint32_t v) {
  std::atomic_ref<uint32_t>(job->cancel).store(v, std::memory_order_relaxed);
}

// Reports progress (status type 1) with the given progress frame; a non-zero answer sets cancel.
void ReportProgress(VornMakeJobPrivate* job, int32_t frame, const char* text);
