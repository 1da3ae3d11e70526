#include "vorn/compressor/rd_alloc.h"

#include <algorithm>
#include <functional>
#include <new>
#include <queue>
#include <utility>
#include <vector>

#include "vorn/compressor/workers.h"

namespace {

inline bool Better(const BlockCandidate& a, const BlockCandidate& b) {
  return a.rate < b.rate || (a.rate == b.rate && a.distortion < b.distortion);
}

// Whether slope dd / dr beats slope best_dd / best_dr (all below 2^32): the steeper one, or
// the shorter step of two equal slopes, the slopes compared as rounded doubles. While both
// cross products stay below 2^51, two unequal fractions round to unequal doubles (they differ
// by at least 1 / (dr x best_dr), more than an ulp of the larger) and rounding keeps their
// order, so the exact integer comparison decides the same.
inline bool Steeper(uint64_t dd, uint64_t dr, uint64_t best_dd, uint64_t best_dr) {
  const uint64_t a = dd * best_dr, b = best_dd * dr;
  if (a < (uint64_t{1} << 51) && b < (uint64_t{1} << 51)) return a > b || (a == b && dr < best_dr);
  const double slope = static_cast<double>(dd) / static_cast<double>(dr);
  const double best_slope = static_cast<double>(best_dd) / static_cast<double>(best_dr);
  return slope > best_slope || (slope == best_slope && dr < best_dr);
}

}  // namespace

int LowerHull(BlockCandidate* list, int count) {
  if (count <= 0) return 0;
  int first = -1;
  for (int j = 0; j < count; ++j)
    if (list[j].rate < 0x100000 && (first < 0 || Better(list[j], list[first]))) first = j;
  if (first < 0) {  // every rate is huge: start from the cheapest anyway
    first = 0;
    for (int j = 1; j < count; ++j)
      if (Better(list[j], list[first])) first = j;
  }
  std::swap(list[0], list[first]);
  int m = 1, n = count;
  while (m < n && list[m - 1].distortion != 0) {
    const uint32_t r = list[m - 1].rate, d = list[m - 1].distortion;
    int best = -1;
    for (int j = m; j < n;) {
      if (list[j].rate < r || list[j].distortion > d) {
        list[j] = list[--n];
        continue;
      }
      if (list[j].rate > r && list[j].distortion < d && (best < 0 || Better(list[j], list[best])))
        best = j;
      ++j;
    }
    if (best < 0) break;
    std::swap(list[m], list[best]);
    ++m;
  }
  return m;
}

int LowerHullSlopes(BlockCandidate* list, int count) {
  if (count <= 0) return 0;
  int first = 0;
  uint32_t dmin = list[0].distortion;
  for (int j = 1; j < count; ++j) {
    if (Better(list[j], list[first])) first = j;
    dmin = std::min(dmin, list[j].distortion);
  }
  std::swap(list[0], list[first]);
  if (list[0].distortion == dmin) return 1;
  int n = count;
  for (int i = 1; i < n; ++i) {
    const int64_t r0 = list[i - 1].rate, d0 = list[i - 1].distortion;
    int best = -1;
    uint64_t best_dd = 0, best_dr = 0;
    for (int j = i; j < n;) {
      const int64_t dr = static_cast<int64_t>(list[j].rate) - r0;
      const int64_t dd = d0 - list[j].distortion;
      if (dr <= 0 || dd <= 0) {
        list[j] = list[--n];
        continue;
      }
      if (best < 0 || Steeper(static_cast<uint64_t>(dd), static_cast<uint64_t>(dr), best_dd, best_dr)) {
        best = j;
        best_dd = static_cast<uint64_t>(dd);
        best_dr = static_cast<uint64_t>(dr);
      }
      ++j;
    }
    if (best < 0) return i;
    std::swap(list[i], list[best]);
    if (list[i].distortion == dmin) return i + 1;
  }
  return n;
}

int LowerHullSlopesRecord(BlockRecord* r) {
  BlockCandidate c[32];
  const int count = r->count;
  for (int k = 0; k < count; ++k)
    c[k] = {r->rates[k], r->distortions[k], r->parameters[k], r->types[k]};
  const int n = LowerHullSlopes(c, count);
  for (int k = 0; k < n; ++k) {
    r->rates[k] = c[k].rate;
    r->distortions[k] = c[k].distortion;
    r->parameters[k] = c[k].parameter;
    r->types[k] = c[k].type;
  }
  r->count = static_cast<uint8_t>(n);
  return n;
}

int ReducePoints(int count, BlockCandidate* list, int n) {
  if (count <= n) return count;
  if (n <= 1) return n < 1 ? 0 : 1;
  for (int k = 1; k < n; ++k) list[k] = list[(k * (count - 1)) / (n - 1)];
  return n;
}

namespace {

// A step in the slope tree: the steepest first, of equal slopes the one pushed last. `key` holds
// the push's sequence number above the record's index, so it orders as the sequence does.
struct Step {
  double slope;
  uint64_t key;
  bool operator<(const Step& o) const { return slope < o.slope || (slope == o.slope && key < o.key); }
};

// The records' hull steps in flat arrays, built before the greedy loop so that it touches no
// record: steps first[i] .. first[i + 1] - 1 are record i's, in hull order.
struct StepTable {
  std::vector<uint64_t> first;
  std::vector<double> slopes;
  std::vector<uint32_t> rates;
};

constexpr uint64_t kChunk = 512;  // records a pool call handles

uint64_t CountSteps(const BlockRecord* records, uint64_t begin, uint64_t end) {
  uint64_t n = 0;
  for (uint64_t i = begin; i < end; ++i) n += records[i].count > 1 ? records[i].count - 1 : 0;
  return n;
}

// Fills the steps of records [begin, end), the first of them at step `at`.
void FillSteps(const BlockRecord* records, uint64_t begin, uint64_t end, uint64_t at, StepTable* t) {
  for (uint64_t i = begin; i < end; ++i) {
    const BlockRecord& r = records[i];
    t->first[i] = at;
    for (int c = 0; c + 1 < r.count; ++c, ++at) {
      const uint32_t step_rate = r.rates[c + 1] - r.rates[c];  // unsigned: the rates rise along the hull
      const double dd = static_cast<double>(r.distortions[c]) - static_cast<double>(r.distortions[c + 1]);
      t->slopes[at] = dd / static_cast<double>(step_rate);
      t->rates[at] = step_rate;
    }
  }
  if (end == t->first.size() - 1) t->first[end] = at;
}

void Choose(BlockRecord& r) {
  if (r.count == 0) {
    r.chosen_type = 0;
    r.chosen_parameter = 0;
    r.chosen_rate = 0;
    r.chosen_distortion = 0;
    return;
  }
  const int c = r.current;
  r.chosen_type = r.types[c];
  r.chosen_parameter = r.parameters[c];
  r.chosen_rate = r.rates[c];
  r.chosen_distortion = r.distortions[c];
}

// Runs routine(begin, end) over the chunks of [0, count), on the pool when there is one.
void Chunks(WorkerPool* pool, uint64_t count, const std::function<void(uint64_t, uint64_t)>& routine) {
  const uint64_t chunks = (count + kChunk - 1) / kChunk;
  auto run = [&](uint64_t k) { routine(k * kChunk, std::min(count, (k + 1) * kChunk)); };
  if (pool && chunks > 1 && chunks <= UINT32_MAX) {
    pool->Run(static_cast<uint32_t>(chunks), [&](uint32_t k) { run(k); });
    return;
  }
  for (uint64_t k = 0; k < chunks; ++k) run(k);
}

}  // namespace

bool AllocateBandwidth(BlockRecord* records, uint64_t count, int64_t budget_bytes, WorkerPool* pool) {
  int64_t remaining = budget_bytes > (INT64_MAX >> 11) ? INT64_MAX : budget_bytes * 2048;
  bool ok = true;
  std::vector<uint8_t> current;
  try {
    StepTable t;
    const uint64_t chunks = (count + kChunk - 1) / kChunk;
    std::vector<uint64_t> chunk_first(chunks + 1, 0);
    Chunks(pool, count, [&](uint64_t begin, uint64_t end) {
      chunk_first[begin / kChunk + 1] = CountSteps(records, begin, end);
    });
    for (uint64_t k = 0; k < chunks; ++k) chunk_first[k + 1] += chunk_first[k];
    const uint64_t steps = chunk_first[chunks];
    // The key's record field, and the sequence numbers above it (one per step at most).
    int record_bits = 1;
    while (record_bits < 64 && (count >> record_bits) != 0) ++record_bits;
    if (record_bits >= 64 || (steps >> (64 - record_bits)) != 0) throw std::bad_alloc();
    t.first.resize(count + 1);
    t.slopes.resize(steps);
    t.rates.resize(steps);
    current.assign(count, 0);
    Chunks(pool, count, [&](uint64_t begin, uint64_t end) {
      FillSteps(records, begin, end, chunk_first[begin / kChunk], &t);
    });

    std::vector<Step> heap;
    heap.reserve(static_cast<size_t>(std::max<uint64_t>(count, 512)));
    uint64_t sequence = 0;
    for (uint64_t i = 0; i < count; ++i) {
      const BlockRecord& r = records[i];
      if (r.count == 0) continue;
      remaining -= r.rates[0];
      if (r.count > 1) heap.push_back({t.slopes[t.first[i]], (sequence++ << record_bits) | i});
    }
    // Every key is unique, so the pops follow one order however the tree was built.
    std::priority_queue<Step> tree(std::less<Step>(), std::move(heap));
    const uint64_t record_mask = (uint64_t{1} << record_bits) - 1;
    while (remaining > 0 && !tree.empty()) {
      const uint64_t i = tree.top().key & record_mask;
      tree.pop();
      const uint64_t at = t.first[i] + current[i]++;
      remaining -= t.rates[at];
      if (at + 1 < t.first[i + 1]) tree.push({t.slopes[at + 1], (sequence++ << record_bits) | i});
    }
  } catch (const std::bad_alloc&) {
    current.clear();
    ok = false;
  }
  Chunks(pool, count, [&](uint64_t begin, uint64_t end) {
    for (uint64_t i = begin; i < end; ++i) {
      records[i].current = current.empty() ? 0 : static_cast<int8_t>(current[i]);
      Choose(records[i]);
    }
  });
  return ok;
}

bool MergeResolutions(const MergePlanes& p, int64_t budget_bytes, WorkerPool* pool) {
  struct Plane {
    uint32_t w, h;
    BlockRecord* blocks;
    BlockRecord* areas;
  };
  Plane planes[3];
  int nplanes = 0;
  const uint64_t y_blocks = (uint64_t{p.width} * p.height) >> 6;
  const uint64_t y_areas = uint64_t{p.width >> 4} * (p.height >> 4);
  const uint64_t c_blocks = (uint64_t{p.chroma_width} * p.chroma_height) >> 6;
  const uint64_t c_areas = uint64_t{p.chroma_width >> 4} * (p.chroma_height >> 4);
  planes[nplanes++] = {p.width, p.height, p.blocks, p.areas};
  if (!p.luma_only) {
    planes[nplanes++] = {p.chroma_width, p.chroma_height, p.blocks + y_blocks, p.areas + y_areas};
    planes[nplanes++] = {p.chroma_width, p.chroma_height, p.blocks + y_blocks + c_blocks,
                         p.areas + y_areas + c_areas};
  }
  // Calls row(plane, ay) for every area row of every plane, on the pool when there is one.
  uint32_t rows = 0;
  for (int k = 0; k < nplanes; ++k) rows += planes[k].h / 16;
  auto each_row = [&](const std::function<void(const Plane&, uint32_t)>& row) {
    const std::function<void(uint32_t)> call = [&](uint32_t i) {
      int k = 0;
      while (i >= planes[k].h / 16) i -= planes[k++].h / 16;
      row(planes[k], i);
    };
    if (pool && rows > 1) {
      pool->Run(rows, call);
    } else {
      for (uint32_t i = 0; i < rows; ++i) call(i);
    }
  };
  uint64_t outside = 0;  // bits x 256 of blocks no area covers
  uint64_t area_count = 0;
  for (int k = 0; k < nplanes; ++k) {
    const Plane& pl = planes[k];
    const uint32_t bw = pl.w / 8, bh = pl.h / 8, aw = pl.w / 16, ah = pl.h / 16;
    for (uint32_t by = 0; by < bh; ++by)
      for (uint32_t bx = by >= 2 * ah ? 0 : 2 * aw; bx < bw; ++bx)
        outside += pl.blocks[uint64_t{by} * bw + bx].chosen_rate;
    area_count += uint64_t{aw} * ah;
  }
  each_row([](const Plane& pl, uint32_t ay) {
    const uint32_t bw = pl.w / 8, aw = pl.w / 16;
    for (uint32_t ax = 0; ax < aw; ++ax) {
      BlockRecord& a = pl.areas[uint64_t{ay} * aw + ax];
      const BlockRecord* b0 = pl.blocks + uint64_t{2 * ay} * bw + 2 * ax;
      const BlockRecord* quad[4] = {b0, b0 + 1, b0 + bw, b0 + bw + 1};
      uint64_t rate = 0, distortion = 0;
      for (const BlockRecord* b : quad) {
        rate += b->chosen_rate;
        distortion += b->chosen_distortion;
      }
      const int n = a.count < 32 ? a.count : 31;
      a.types[n] = kAreaKeepBlocks;
      a.parameters[n] = 0;
      a.rates[n] = static_cast<uint32_t>(std::min<uint64_t>(rate, UINT32_MAX));
      a.distortions[n] = static_cast<uint32_t>(std::min<uint64_t>(distortion, UINT32_MAX));
      a.count = static_cast<uint8_t>(n + 1);
      LowerHullSlopesRecord(&a);
    }
  });
  for (uint64_t i = 0; i < p.alpha_block_count; ++i) outside += p.alpha_blocks[i].chosen_rate;
  const int64_t spent = static_cast<int64_t>(outside >> 11);
  const bool ok =
      AllocateBandwidth(p.areas, area_count, spent < budget_bytes ? budget_bytes - spent : 0, pool);
  each_row([](const Plane& pl, uint32_t ay) {
    const uint32_t bw = pl.w / 8, aw = pl.w / 16;
    for (uint32_t ax = 0; ax < aw; ++ax) {
      const BlockRecord& a = pl.areas[uint64_t{ay} * aw + ax];
      if (a.chosen_type == kAreaKeepBlocks || a.chosen_type == 0) continue;
      BlockRecord* tl = pl.blocks + uint64_t{2 * ay} * bw + 2 * ax;
      BlockRecord* tr = tl + 1;
      BlockRecord* bl = tl + bw;
      BlockRecord* br = bl + 1;
      tl->chosen_type = kBlockDouble;
      tl->chosen_parameter = a.chosen_parameter;
      tl->chosen_rate = a.chosen_rate;
      tl->chosen_distortion = a.chosen_distortion;
      tr->chosen_type = a.chosen_type;
      bl->chosen_type = kBlockDouble;
      bl->chosen_rate = 0;
      br->chosen_type = kBlockDouble;
    }
  });
  return ok;
}
