/*
 * Compresses one frame held in a job's slot: it gathers byte statistics, analyses 8 x 8 blocks and
 * 16 x 16 areas, spends the budget, merges the two resolutions and encodes the planes.
 * CompressFrame runs these stages in order and passes results along in the block and area records
 * of FrameCompressorState. Prediction reads one of two reconstruction buffers while encoding fills
 * the other, and they swap roles once the coded planes have all succeeded. Motion search uses
 * kernels chosen by processor, which must agree on how ties are broken.
 */
#include "vorn/compressor/frame_compressor.h"

#include <string.h>

#include <algorithm>
#include <cstdlib>
#include <functional>
#include <memory>
#include <new>
#include <vector>

#include "platform/cpu.h"
#include "vorn/compressor/candidates.h"
#include "vorn/compressor/entropy.h"
#include "vorn/compressor/plane_encoder.h"
#include "vorn/compressor/rate_control.h"
#include "vorn/compressor/rd_alloc.h"
#include "vorn/compressor/sad.h"
#include "vorn/compressor/workers.h"

// FramePool creates this on first use and FreeFrameCompressor deletes it; in between, the threads
// and the vectors' memory are reused from frame to frame.
struct FrameCompressorState {
  std::unique_ptr<WorkerPool> pool;
  uint32_t pool_threads = 0;
  std::vector<BlockRecord> blocks;  // Y, Cr, Cb, alpha blocks
  std::vector<BlockRecord> areas;   // Y, Cr, Cb, alpha areas
};

namespace {

const char* const kAnalyseText[4] = {"Compressing Y plane", "Compressing Cr plane",
                                     "Compressing Cb plane", "Compressing alpha plane"};
const char* const kEncodeText[4] = {"Encoding Y plane", "Encoding Cr plane", "Encoding Cb plane",
                                    "Encoding alpha plane"};

// Owns nothing: blocks and areas point into the state's vectors and hold only until the next
// resize. The counts stay 0 for a plane that isn't coded.
struct PlaneView {
  const uint8_t* source;
  const uint8_t* reference;  // previous reconstruction
  uint8_t* reconstruction;   // the new one
  uint32_t width, height;
  BlockRecord* blocks;
  BlockRecord* areas;
  uint32_t block_count, area_count;
};

// Reports a stage; false when the caller asked to stop the frame.
bool Stage(VornMakeJobPrivate* job, const char* text) {
  ReportProgress(job, -1, text);
  return LoadCancel(job) != 2;
}

// 8 x 8 analysis of one block. The block's motion search reads only the planes, so it runs
// with the block's own analysis.
void AnalyseBlock8(const PlaneView& v, FrameKind kind, const PlaneRateRecord* record, uint32_t i) {
  // Blocks are numbered in raster order: with a width of 64, across is 8 and block 10 is column 2
  // of row 1, at x0 = 16, y0 = 8.
  const uint32_t across = v.width / 8;
  BlockRecord* r = &v.blocks[i];
  // Has to come before the search, which stores its vector in this record.
  memset(r, 0, sizeof *r);
  if (kind == FrameKind::kInter)
    MotionSearch(v.source, v.reference, v.width, v.height, i % across, i / across, &r->motion_x,
                 &r->motion_y);
  const uint32_t x0 = 8 * (i % across), y0 = 8 * (i / across);
  uint8_t source[64], prediction[64], reference[64];
  int8_t diff[64];
  int dx = kind == FrameKind::kInter ? r->motion_x : 0;
  int dy = kind == FrameKind::kInter ? r->motion_y : 0;
  if (kind == FrameKind::kKey) r->motion_x = r->motion_y = 0;
  for (int y = 0; y < 8; ++y) {
    const uint8_t* s = v.source + static_cast<size_t>(y0 + y) * v.width + x0;
    const uint8_t* ref = v.reference + static_cast<size_t>(y0 + y) * v.width + x0;
    // Added up as int, because dy and dx may be negative; MotionSearch limits them so that the
    // block stays inside the plane.
    const uint8_t* pred = v.reference +
                          static_cast<size_t>(static_cast<int>(y0) + y + dy) * v.width +
                          static_cast<int>(x0) + dx;
    memcpy(source + 8 * y, s, 8);
    memcpy(reference + 8 * y, ref, 8);
    memcpy(prediction + 8 * y, pred, 8);
  }
  // The difference is kept modulo 256: 200 - 10 = 190 is stored as -66, and adding that to 10 in 8
  // bits gives 200 again.
  for (int k = 0; k < 64; ++k)
    diff[k] = static_cast<int8_t>(static_cast<uint8_t>(source[k] - prediction[k]));
  BlockCandidates8(kind, source, diff, prediction, reference, r, record->ratio);
}

// 16 x 16 analysis of one area.
void AnalyseArea(const PlaneView& v, FrameKind kind, const PlaneRateRecord* record, uint32_t i) {
  // Rounds down: a plane 24 wide has one area per row, and its last 8 columns are covered by
  // blocks alone.
  const uint32_t across = v.width / 16;
  const uint32_t x0 = 16 * (i % across), y0 = 16 * (i / across);
  uint8_t source[256], reference[256], half[64];
  memset(&v.areas[i], 0, sizeof v.areas[i]);
  for (int y = 0; y < 16; ++y) {
    memcpy(source + 16 * y, v.source + static_cast<size_t>(y0 + y) * v.width + x0, 16);
    memcpy(reference + 16 * y, v.reference + static_cast<size_t>(y0 + y) * v.width + x0, 16);
  }
  ReduceArea(source, 16, half);
  BlockCandidates16(kind, source, half, reference, &v.areas[i], record->ratio);
}

// Stores the sum of absolute differences for the positions ref to ref + count - 1, so a row reads
// count + 7 reference bytes. A sum is at most 64 x 255 = 16320.
void RowCostsPlain(const uint8_t* block, const uint8_t* ref, size_t pitch, uint32_t count,
                   uint32_t* costs) {
  for (uint32_t k = 0; k < count; ++k) {
    uint32_t sum = 0;
    for (int y = 0; y < 8; ++y)
      for (int x = 0; x < 8; ++x)
        sum += static_cast<uint32_t>(std::abs(block[y * pitch + x] - ref[y * pitch + k + x]));
    costs[k] = sum;
  }
}

// Starts at dx = 0 and wraps round; the strict comparison keeps the first of equal costs. With
// zero = 15, best = 50 and costs of 40 at 3 and 15, the answer is 15. Returns -1 when nothing
// beats best.
int RowBestPlain(const uint32_t costs[32], int zero, uint32_t best) {
  int found = -1;
  for (int i = zero; i < 32; ++i)
    if (costs[i] < best) best = costs[i], found = i;
  for (int i = 0; i < zero; ++i)
    if (costs[i] < best) best = costs[i], found = i;
  return found;
}

}  // namespace

// In the SSE4.1 and AVX2 files.
void MotionRowCostsSse41(const uint8_t* block, const uint8_t* ref, size_t pitch, uint32_t count,
                         uint32_t* costs);
void MotionRowCostsAvx2(const uint8_t* block, const uint8_t* ref, size_t pitch, uint32_t count,
                        uint32_t* costs);
int MotionRowBestAvx2(const uint32_t costs[32], int zero, uint32_t best);

const MotionKernels& MotionPlain() {
  static const MotionKernels k = {RowCostsPlain, RowBestPlain};
  return k;
}

const MotionKernels* MotionSse41() {
  static const MotionKernels k = {MotionRowCostsSse41, RowBestPlain};
  return (jex::cpu_features() & jex::kCpuSse41) ? &k : nullptr;
}

const MotionKernels* MotionAvx2() {
  static const MotionKernels k = {MotionRowCostsAvx2, MotionRowBestAvx2};
  const uint32_t need = jex::kCpuSse41 | jex::kCpuAvx2;
  return (jex::cpu_features() & need) == need ? &k : nullptr;
}

// Later tables override earlier ones. The choice is made on the first call and kept, even if the
// feature mask changes afterwards.
const MotionKernels& Motion() {
  static const MotionKernels k = [] {
    MotionKernels m = MotionPlain();
    if (const MotionKernels* s = MotionSse41()) m = *s;
    if (const MotionKernels* s = MotionAvx2()) m = *s;
    return m;
  }();
  return k;
}

uint64_t ReconstructionError(uint32_t height, const uint8_t* decoded, const uint8_t* source,
                             uint32_t width) {
  // Planes are padded: rows are contiguous, so the whole plane is one run of bytes.
  return Sad().sad_bytes(decoded, source, static_cast<size_t>(width) * height);
}

// Derives each plane's colour rate from a byte histogram. A byte counts when it differs from the
// one before it and, given a reference, by more than 1 from that: 5 5 5 9 9 counts one 5 and one
// 9. count may be at most 4.
void PlaneStatsAll(const StatsPlane* planes, uint32_t count, WorkerPool* pool) {
  uint32_t hist[4][257];
  uint64_t sizes[4];
  for (uint32_t r = 0; r < count; ++r)
    sizes[r] = static_cast<uint64_t>(planes[r].width) * planes[r].height;
  PieceHistograms(pool, sizes, count, [&](uint32_t r, uint64_t begin, uint64_t end, uint32_t* h) {
    const uint8_t* plane = planes[r].plane;
    const uint8_t* reference = planes[r].reference;
    for (uint64_t i = begin; i < end; ++i) {
      uint8_t b = plane[i];
      // Looks back past the start of a piece too, so the counts don't depend on how the plane was
      // divided.
      if (i > 0 && b == plane[i - 1]) continue;
      if (reference && std::abs(b - reference[i]) <= 1) continue;
      ++h[b];
    }
  }, hist);
  for (uint32_t r = 0; r < count; ++r) {
    PlaneRateRecord* record = planes[r].record;
    uint32_t n = 0;
    for (int b = 0; b < 256; ++b) n += hist[r][b];
    hist[r][256] = n;
    uint32_t a;
    if (n) {
      // Bits per counted value x 256, as 2048 is 8 bits x 256: 500 bytes for 1000 values are 4
      // bits each and give 1024.
      a = static_cast<uint32_t>(EstimateEntropyBytes(hist[r]) * 2048 / n);
    } else {
      a = record->colour.lower;
    }
    uint32_t cost = a + record->colour.bias;
    // Compared as signed: a sum below zero would look huge as unsigned and be cut to upper instead
    // of raised to lower.
    if (static_cast<int32_t>(cost) < static_cast<int32_t>(record->colour.lower))
      cost = record->colour.lower;
    if (cost > record->colour.upper) cost = record->colour.upper;
    record->ratio[kRateColour] = cost;
    // What bias and limits together added. With a = 1024 and a bias of 16 inside the limits, cost
    // is 1040, offset 16 and the new bias 1040 >> 8 = 4.
    record->colour.offset = cost - a;
    record->colour.bias = cost >> 8;
    record->colour.count = 1;
  }
}

void PlaneStats(const uint8_t* plane, PlaneRateRecord* record, const uint8_t* reference,
                uint32_t width, uint32_t height, WorkerPool* pool) {
  const StatsPlane one = {plane, reference, width, height, record};
  PlaneStatsAll(&one, 1, pool);
}

// Tries the offsets up to 15 in either direction whose block lies inside the reference, one dy at
// a time. The zero vector is visited first, so it wins when costs are equal.
void MotionSearch(const uint8_t* plane, const uint8_t* reference, uint32_t width, uint32_t height,
                  uint32_t bx, uint32_t by, int8_t* dx_out, int8_t* dy_out) {
  const int x0 = static_cast<int>(8 * bx), y0 = static_cast<int>(8 * by);
  const int w = static_cast<int>(width), h = static_cast<int>(height);
  const int ymin = std::max(-15, -y0), ymax = std::min(15, h - y0 - 8);
  const int xmin = std::max(-15, -x0), xmax = std::min(15, w - x0 - 8);
  *dx_out = 0;
  *dy_out = 0;
  if (ymin > ymax || xmin > xmax) return;
  const uint8_t* block = plane + static_cast<size_t>(y0) * width + x0;
  uint32_t best = 0x7FFFFFF;
  // Whole sums of a row of candidates at once: a candidate whose partial sum already passed
  // the best can't win the strict comparison, so summing it out changes only the time. The
  // first candidate in visiting order with the smallest cost wins; once a cost of 0 is found
  // nothing can replace it, so the search ends there.
  const MotionKernels& k = Motion();
  uint32_t costs[32];
  const int ny = ymax - ymin + 1, nx = xmax - xmin + 1, zero = -xmin;  // costs[zero]: dx = 0
  // nx is at most 31 and row_best scans all 32 entries, so the unused ones get a cost that can't
  // win.
  for (int i = nx; i < 32; ++i) costs[i] = UINT32_MAX;
  for (int j = 0; j < ny; ++j) {
    // With ymin = -8 and ymax = 15, j = 15 is dy = 15, j = 16 is dy = -8 and the last, j = 23, is
    // dy = -1.
    const int dy = j <= ymax ? j : ymin + (j - ymax - 1);
    k.row_costs(block, reference + static_cast<size_t>(y0 + dy) * width + (x0 + xmin), width,
                static_cast<uint32_t>(nx), costs);
    // dx = 0 ... xmax, then xmin ... -1.
    const int found = k.row_best(costs, zero, best);
    if (found >= 0) {
      best = costs[found];
      *dx_out = static_cast<int8_t>(found + xmin);
      *dy_out = static_cast<int8_t>(dy);
      if (best == 0) return;
    }
  }
}

void FreeFrameCompressor(VornMakeJobPrivate* job) {
  delete job->compressor;
  job->compressor = nullptr;
}

// Makes the pool on first use and again when WorkerCount changes. Since reset leaves the pointer
// null, the next call after a failed allocation simply tries again. Null means out of memory.
WorkerPool* FramePool(VornMakeJobPrivate* job) {
  try {
    FrameCompressorState* st = job->compressor;
    if (!st) st = job->compressor = new FrameCompressorState;
    const uint32_t threads = WorkerCount();
    if (!st->pool || st->pool_threads != threads) {
      st->pool.reset();
      st->pool = std::make_unique<WorkerPool>(threads);
      st->pool_threads = threads;
    }
    return st->pool.get();
  } catch (const std::bad_alloc&) {
    return nullptr;
  }
}

// Returns 1 when the frame is done and 0 on a stop or failure. A 0 leaves the selector alone, so
// the last good reconstruction stays the reference, but the rate records may already have changed.
// Planes that aren't coded keep a size and error of 0.
int CompressFrame(VornMakeJobPrivate* job, uint32_t slot, uint32_t budget, uint32_t sizes[4],
                  uint32_t errors[4]) {
  const bool luma_only = (job->header_flags & HEADER_LUMA_ONLY) != 0;
  const bool alpha = (job->header_flags & HEADER_ALPHA) != 0;
  const FrameKind kind = job->key_flag[slot] ? FrameKind::kKey : FrameKind::kInter;
  for (int p = 0; p < 4; ++p) sizes[p] = errors[p] = 0;

  PlaneView view[4] = {};
  uint64_t block_total = 0, area_total = 0;
  const uint32_t sel = job->reconstruction_selector;
  for (int p = 0; p < 4; ++p) {
    PlaneView& v = view[p];
    v.width = PlaneWidth(job, p);
    v.height = PlaneHeight(job, p);
    v.source = job->slot_planes[p][slot];
    v.reference = job->reconstruction[p][sel];
    v.reconstruction = job->reconstruction[p][sel ^ 1];
    if (!PlaneCoded(job, p)) continue;
    v.block_count = (v.width * v.height) >> 6;
    v.area_count = (v.width >> 4) * (v.height >> 4);
    block_total += v.block_count;
    area_total += v.area_count;
  }

  WorkerPool* pool = FramePool(job);
  if (!pool) return 0;
  FrameCompressorState* st = job->compressor;
  try {
    st->blocks.resize(block_total);
    st->areas.resize(area_total);
  } catch (const std::bad_alloc&) {
    return 0;
  }
  {
    BlockRecord* b = st->blocks.data();
    BlockRecord* a = st->areas.data();
    for (int p = 0; p < 4; ++p) {
      view[p].blocks = b;
      view[p].areas = a;
      b += view[p].block_count;
      a += view[p].area_count;
    }
  }
  // Fresh records every frame: nothing of the last frame's lists may leak into this one. The
  // analysis clears the records it fills; the alpha areas are never analysed.
  if (alpha && view[kPlaneAlpha].area_count)
    memset(view[kPlaneAlpha].areas, 0, view[kPlaneAlpha].area_count * sizeof(BlockRecord));

  {
    StatsPlane stats[4];
    uint32_t n = 0;
    for (int p = 0; p < 4; ++p)
      if (PlaneCoded(job, p))
        stats[n++] = {view[p].source, kind == FrameKind::kKey ? nullptr : view[p].reference,
                      view[p].width, view[p].height, &job->rate_records[p]};
    // Runs before the analysis, which reads the ratio this sets in the rate records.
    PlaneStatsAll(stats, n, pool);
  }

  // The blocks of every plane in one pass: one wait for the helpers.
  uint32_t blocks8 = 0;
  for (int p = 0; p < 4; ++p) {
    if (!PlaneCoded(job, p)) continue;
    if (!Stage(job, kAnalyseText[p])) return 0;
    blocks8 += view[p].block_count;
  }
  // One flat index covers all planes: with 48 Y blocks and 12 in Cr, i = 50 is block 2 of Cr.
  // Planes without blocks are stepped over.
  pool->Run(blocks8, [&](uint32_t i) {
    int p = 0;
    while (i >= view[p].block_count) i -= view[p++].block_count;
    AnalyseBlock8(view[p], kind, &job->rate_records[p], i);
  });
  // The 16 x 16 analysis fills only the area records and the allocation reads only the block
  // records: the helpers analyse the areas of Y, Cr and Cb while this thread takes the steps
  // read from the blocks before.
  if (!Stage(job, "Compressing Y high-plane")) return 0;
  // A named object, since the helpers may call it until Finish, after Start has returned.
  const std::function<void(uint32_t)> areas = [&](uint32_t i) {
    int p = 0;
    while (i >= view[p].area_count) i -= view[p++].area_count;
    AnalyseArea(view[p], kind, &job->rate_records[p], i);
  };
  BandwidthAllocation allocation;
  const bool allocated = allocation.Prepare(st->blocks.data(), block_total, pool);
  pool->Start(view[kPlaneY].area_count + view[kPlaneCr].area_count + view[kPlaneCb].area_count,
              areas);
  // Every stop from here on lets the helpers finish first.
  auto stop = [&] {
    pool->Finish();
    return 0;
  };
  if (!luma_only && !Stage(job, "Compressing Cr high-plane")) return stop();
  // The alpha plane keeps its 8 x 8 choices; its areas take no part in the merge.
  if (alpha && !Stage(job, "Compressing alpha high-plane")) return stop();
  if (!Stage(job, "Allocating bandwidth")) return stop();
  // Runs beside the helpers; Choose also uses the pool and therefore comes after Finish.
  allocation.Take(budget);
  pool->Finish();
  allocation.Choose(st->blocks.data(), block_total, pool);
  if (!allocated) return 0;

  if (!Stage(job, "Merging multi-resolution planes")) return 0;
  MergePlanes mp = {};
  mp.width = job->padded_width;
  mp.height = job->padded_height;
  mp.chroma_width = job->chroma_padded_width;
  mp.chroma_height = job->chroma_padded_height;
  mp.blocks = view[kPlaneY].blocks;
  mp.areas = view[kPlaneY].areas;
  mp.luma_only = luma_only;
  // The alpha blocks keep their 8 x 8 choices, but their bits come out of the same budget.
  mp.alpha_blocks = alpha ? view[kPlaneAlpha].blocks : nullptr;
  mp.alpha_block_count = alpha ? view[kPlaneAlpha].block_count : 0;
  const int64_t merge_budget = budget;
  if (!MergeResolutions(mp, merge_budget, pool)) return 0;

  // Every plane in one pass over the pool.
  PlaneJob jobs[4];
  // totals goes by plane number while jobs is packed: with Cr and Cb skipped, alpha is job 1 and
  // coded[1] leads back to plane 3.
  PlaneCodingTotals totals[4] = {};
  int coded[4], planes = 0;
  for (int p = 0; p < 4; ++p) {
    if (!PlaneCoded(job, p)) continue;
    if (!Stage(job, kEncodeText[p])) return 0;
    jobs[planes] = {job->coded_planes[p], job->coded_capacity[p], view[p].blocks,
                    view[p].reconstruction, view[p].width, view[p].height, view[p].reference,
                    view[p].source, &totals[p], -1};
    coded[planes++] = p;
  }
  EncodePlanes(jobs, static_cast<uint32_t>(planes), pool);
  for (int i = 0; i < planes; ++i) {
    if (jobs[i].result < 0) return 0;
    const int p = coded[i];
    sizes[p] = static_cast<uint32_t>(jobs[i].result);
    ApplyPlaneRateFeedback(&job->rate_records[p], totals[p]);
  }

  // From here the frame just built is the reference for the next one; view still names its buffer
  // for the error sums below.
  job->reconstruction_selector = sel ^ 1;
  for (int p = 0; p < 4; ++p) {
    if (!PlaneCoded(job, p)) continue;
    uint64_t e =
        ReconstructionError(view[p].height, view[p].reconstruction, view[p].source, view[p].width);
    // Capped, so that a sum too large for 32 bits doesn't wrap to a small error.
    errors[p] = e > 0xFFFFFFFFu ? 0xFFFFFFFFu : static_cast<uint32_t>(e);
    UpdateColourBias(&job->rate_records[p]);
  }
  return 1;
}
