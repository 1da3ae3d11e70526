/*
 * Reduces candidate lists of rate against distortion to their useful points, then spends a byte
 * budget on the steepest gains across many records. LowerHullSlopes leaves a record with rising
 * rates, falling distortions and slopes that flatten, and the allocation depends on that order.
 * Prepare flattens those steps into tables, Take pops them from a heap until the bits run out, and
 * Choose copies the points reached back into the records. MergeResolutions runs after the 8 x 8
 * blocks have their choices: it offers their sum as one more candidate of the 16 x 16 area,
 * allocates again over areas and writes winning area choices back into the blocks. Rates are in
 * 1/256 bit, so 2048 make a byte.
 */
#include "vorn/compressor/rd_alloc.h"

#include <algorithm>
#include <functional>
#include <new>
#include <utility>
#include <vector>

#include "vorn/compressor/workers.h"

namespace {

// Distortion only breaks ties, so of two equally cheap candidates the more accurate one wins.
inline bool Better(const BlockCandidate& a, const BlockCandidate& b) {
  return a.rate < b.rate || (a.rate == b.rate && a.distortion < b.distortion);
}

// Whether slope dd / dr beats slope best_dd / best_dr (all below 2^32): the steeper one, or
// the shorter step of two equal slopes, the slopes compared as rounded doubles. While both
// cross products stay below 2^51, two unequal fractions round to unequal doubles (they differ
// by at least 1 / (dr x best_dr), more than an ulp of the larger) and rounding keeps their
// order, so the exact integer comparison decides the same.
inline bool Steeper(uint64_t dd, uint64_t dr, uint64_t best_dd, uint64_t best_dr) {
  // Cross-multiplying avoids a division, and factors below 2^32 keep the products within 64 bits.
  // A step of 300 over 100 against 200 over 50 compares 15000 with 20000 and loses.
  const uint64_t a = dd * best_dr, b = best_dd * dr;
  if (a < (uint64_t{1} << 51) && b < (uint64_t{1} << 51)) return a > b || (a == b && dr < best_dr);
  const double slope = static_cast<double>(dd) / static_cast<double>(dr);
  const double best_slope = static_cast<double>(best_dd) / static_cast<double>(best_dr);
  return slope > best_slope || (slope == best_slope && dr < best_dr);
}

}  // namespace

// Moves from each kept point to the cheapest one with strictly less distortion, without asking for
// convexity: (10,100), (20,90), (25,95), (30,20) keeps the points at rates 10, 20 and 30. The list
// is reordered in place and entries past the returned count mean nothing.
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
      // Later points only get dearer and more accurate, so a candidate behind this one on either
      // axis is out for good. The last entry fills its place and j stays put so that this entry is
      // tested too.
      if (list[j].rate < r || list[j].distortion > d) {
        list[j] = list[--n];
        continue;
      }
      // Both comparisons are strict; a candidate equal on one axis is passed over now and dropped
      // once the next point is taken.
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

// From the cheapest point it repeatedly takes the steepest drop in distortion per rate. Of
// (10,100), (20,90), (30,20) the slopes from the first are 1 and 4, so rate 30 is taken and rate
// 20, now behind it, is removed. The staircase of LowerHull would keep all three.
int LowerHullSlopes(BlockCandidate* list, int count) {
  if (count <= 0) return 0;
  int first = 0;
  uint32_t dmin = list[0].distortion;
  for (int j = 1; j < count; ++j) {
    if (Better(list[j], list[first])) first = j;
    dmin = std::min(dmin, list[j].distortion);
  }
  std::swap(list[0], list[first]);
  // Once the lowest distortion is reached, no further point can improve on it, so the search can
  // stop here as well as inside the loop.
  if (list[0].distortion == dmin) return 1;
  int n = count;
  for (int i = 1; i < n; ++i) {
    // Signed 64-bit copies let the differences of 32-bit values go negative instead of wrapping.
    const int64_t r0 = list[i - 1].rate, d0 = list[i - 1].distortion;
    int best = -1;
    uint64_t best_dd = 0, best_dr = 0;
    for (int j = i; j < n;) {
      const int64_t dr = static_cast<int64_t>(list[j].rate) - r0;
      const int64_t dd = d0 - list[j].distortion;
      // This also guarantees that dr is positive for Steeper, which divides by it on its slow
      // path.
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

// The record may hold at most 32 candidates, the size of the local copy. Array entries past the
// new count keep their old values.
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

// Picks evenly spaced indices: 10 points thinned to 4 keep 0, 3, 6 and 9. Copying in place works
// because a source index is never below its destination while count exceeds n.
int ReducePoints(int count, BlockCandidate* list, int n) {
  if (count <= n) return count;
  // Handled apart because the spacing divides by n - 1.
  if (n <= 1) return n < 1 ? 0 : 1;
  for (int k = 1; k < n; ++k) list[k] = list[(k * (count - 1)) / (n - 1)];
  return n;
}

namespace {

constexpr uint64_t kChunk = 512;  // records a pool call handles

// Runs routine(chunk, begin, end) over the chunks of [0, count), on the pool when there is one.
void Chunks(WorkerPool* pool, uint64_t count,
            const std::function<void(uint64_t, uint64_t, uint64_t)>& routine) {
  // Rounded up, so 1300 records make three chunks, the last covering 1024 to 1299.
  const uint64_t chunks = (count + kChunk - 1) / kChunk;
  auto run = [&](uint64_t k) { routine(k, k * kChunk, std::min(count, (k + 1) * kChunk)); };
  if (pool && chunks > 1 && chunks <= UINT32_MAX) {
    pool->Run(static_cast<uint32_t>(chunks), [&](uint32_t k) { run(k); });
    return;
  }
  for (uint64_t k = 0; k < chunks; ++k) run(k);
}

// Max-heap of four children a node: children of i at 4i + 1 .. 4i + 4. Puts x at node i or
// below it.
void SiftDown(BandwidthAllocation::Step* h, size_t n, size_t i, BandwidthAllocation::Step x) {
  // The place at i is treated as a hole: larger children move up into it and x is written once at
  // the end. Since x is a copy, the caller may pass an element of the same heap.
  for (;;) {
    const size_t c = 4 * i + 1;
    if (c >= n) break;
    size_t best = c;
    const size_t end = std::min(c + 4, n);
    for (size_t k = c + 1; k < end; ++k)
      if (h[best] < h[k]) best = k;
    if (!(x < h[best])) break;
    h[i] = h[best];
    i = best;
  }
  h[i] = x;
}

// Requires current to be below count unless the record is empty, in which case all chosen fields
// become zero.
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

}  // namespace

// Two passes over the records: the first counts per chunk, and the running sums then give each
// chunk its own start in the tables, so the second can fill them in parallel without locks and
// with the same result for any number of threads.
bool BandwidthAllocation::Prepare(const BlockRecord* records, uint64_t count, WorkerPool* pool) {
  try {
    const uint64_t chunks = (count + kChunk - 1) / kChunk;
    // Per chunk: its records' steps, its records with a step, the sum of their first rates.
    struct Sums {
      uint64_t steps = 0, stepping = 0, first_rates = 0;
    };
    // Chunk k counts into entry k + 1, so after summing, entry k holds everything before chunk k:
    // counts of 5 and 3 become 0, 5, 8.
    std::vector<Sums> sums(chunks + 1);
    Chunks(pool, count, [&](uint64_t k, uint64_t begin, uint64_t end) {
      Sums& s = sums[k + 1];
      for (uint64_t i = begin; i < end; ++i) {
        const BlockRecord& r = records[i];
        if (r.count == 0) continue;
        s.first_rates += r.rates[0];
        if (r.count > 1) {
          s.steps += r.count - 1;
          ++s.stepping;
        }
      }
    });
    for (uint64_t k = 0; k < chunks; ++k) {
      sums[k + 1].steps += sums[k].steps;
      sums[k + 1].stepping += sums[k].stepping;
      sums[k + 1].first_rates += sums[k].first_rates;
    }
    const uint64_t steps = sums[chunks].steps;
    first_rates_ = sums[chunks].first_rates;
    // The key's record field, and the sequence numbers above it (one per step at most).
    record_bits_ = 1;
    while (record_bits_ < 64 && (count >> record_bits_) != 0) ++record_bits_;
    // The key must hold both fields: 1000 records take 10 bits and leave 54 for sequence numbers.
    // If they do not fit, the failure takes the same path as a lack of memory.
    if (record_bits_ >= 64 || (steps >> (64 - record_bits_)) != 0) throw std::bad_alloc();
    first_.resize(count + 1);
    slopes_.resize(steps);
    rates_.resize(steps);
    heap_.resize(sums[chunks].stepping);
    current_.assign(count, 0);
    Chunks(pool, count, [&](uint64_t k, uint64_t begin, uint64_t end) {
      uint64_t at = sums[k].steps, sequence = sums[k].stepping;
      for (uint64_t i = begin; i < end; ++i) {
        const BlockRecord& r = records[i];
        // Set for records without steps too, which gives them an empty range between neighbouring
        // entries.
        first_[i] = at;
        if (r.count > 1) {
          // The slope is filled in after the inner loop, once the record's first step has been
          // computed. Only this first step enters the heap; Take pushes the later ones.
          heap_[sequence] = {0, (sequence << record_bits_) | i};
          ++sequence;
        }
        for (int c = 0; c + 1 < r.count; ++c, ++at) {
          const uint32_t step_rate = r.rates[c + 1] - r.rates[c];  // unsigned: the rates rise along the hull
          const double dd =
              static_cast<double>(r.distortions[c]) - static_cast<double>(r.distortions[c + 1]);
          // The divisor is nonzero because the hull's rates rise strictly, so the records must
          // have been reduced before this call.
          slopes_[at] = dd / static_cast<double>(step_rate);
          rates_[at] = step_rate;
        }
        if (r.count > 1) heap_[sequence - 1].slope = slopes_[first_[i]];
      }
      if (end == count) first_[count] = at;
    });
    sequence_ = sums[chunks].stepping;
    prepared_ = true;
  } catch (const std::bad_alloc&) {
    // Remembered in the object, so Take does nothing and Choose falls back to the first
    // candidates.
    prepared_ = false;
  }
  return prepared_;
}

// Uses up the heap and advances the step counts, so another budget needs a new Prepare.
void BandwidthAllocation::Take(int64_t budget_bytes) {
  if (!prepared_) return;
  // Converts bytes to 1/256 bit, with huge budgets held at the maximum instead of overflowing.
  int64_t remaining = budget_bytes > (INT64_MAX >> 11) ? INT64_MAX : budget_bytes * 2048;
  // First candidates are charged whether or not they fit; if they exceed the budget, no step is
  // taken.
  remaining -= static_cast<int64_t>(first_rates_);
  // Every key is unique, so the pops follow one order however the tree was built.
  Step* h = heap_.data();
  size_t n = heap_.size();
  // Builds the heap from the last node with children back to the root: 10 entries start at node 2,
  // whose only child is 9.
  for (size_t i = n > 1 ? (n - 2) / 4 + 1 : 0; i-- > 0;) SiftDown(h, n, i, h[i]);
  const uint64_t record_mask = (uint64_t{1} << record_bits_) - 1;
  uint64_t sequence = sequence_;
  // Tests only that something is left, so the last step may overshoot: with 100 remaining, a step
  // of 300 is still taken and ends at -200.
  while (remaining > 0 && n != 0) {
    const uint64_t i = h[0].key & record_mask;
    const uint64_t at = first_[i] + current_[i]++;
    remaining -= rates_[at];
    // A record's next step is no steeper than the one just taken: it replaces the top.
    if (at + 1 < first_[i + 1]) {
      SiftDown(h, n, 0, {slopes_[at + 1], (sequence++ << record_bits_) | i});
    } else if (--n != 0) {
      // The record has no step left, so the heap shrinks by one and its former last entry is
      // sifted down from the root.
      SiftDown(h, n, 0, h[n]);
    }
  }
}

void BandwidthAllocation::Choose(BlockRecord* records, uint64_t count, WorkerPool* pool) {
  Chunks(pool, count, [&](uint64_t, uint64_t begin, uint64_t end) {
    for (uint64_t i = begin; i < end; ++i) {
      // The number of steps taken is also the index of the candidate reached.
      records[i].current = prepared_ ? static_cast<int8_t>(current_[i]) : 0;
      ::Choose(records[i]);
    }
  });
}

// Take and Choose run even after a failed Prepare, so the chosen fields are filled either way.
bool AllocateBandwidth(BlockRecord* records, uint64_t count, int64_t budget_bytes, WorkerPool* pool) {
  BandwidthAllocation a;
  const bool ok = a.Prepare(records, count, pool);
  a.Take(budget_bytes);
  a.Choose(records, count, pool);
  return ok;
}

// First charges what areas cannot influence, then adds each area's four block choices as a
// candidate, allocates, and spreads the winners. The blocks' chosen fields must be filled
// beforehand. The return value is that of the allocation.
bool MergeResolutions(const MergePlanes& p, int64_t budget_bytes, WorkerPool* pool) {
  struct Plane {
    uint32_t w, h;
    BlockRecord* blocks;
    BlockRecord* areas;
  };
  Plane planes[3];
  int nplanes = 0;
  const uint64_t y_blocks = (uint64_t{p.width} * p.height) >> 6;
  // Each side is cut to whole areas before multiplying, as the row loops do: a 24 x 24 plane has 9
  // blocks but only 1 area.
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
      // Turns a row number running over all planes into a plane and a row within it.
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
    // Rows below the last area count in full, the others only from the first column past the
    // areas. For 24 x 24 that is 1 + 1 + 3 = 5 blocks.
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
      // A full list of 32 gives up its last entry, so keeping the blocks is offered in every area.
      const int n = a.count < 32 ? a.count : 31;
      a.types[n] = kAreaKeepBlocks;
      a.parameters[n] = 0;
      // Four 32-bit values can exceed 32 bits, so the sums are made in 64 bits and held at the
      // maximum.
      a.rates[n] = static_cast<uint32_t>(std::min<uint64_t>(rate, UINT32_MAX));
      a.distortions[n] = static_cast<uint32_t>(std::min<uint64_t>(distortion, UINT32_MAX));
      a.count = static_cast<uint8_t>(n + 1);
      // The new entry sits at the end regardless of its rate; the hull must be rebuilt before the
      // allocation reads steps from the list.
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
      // The blocks already hold their own choices, so an area that keeps them needs no writing
      // back.
      if (a.chosen_type == kAreaKeepBlocks || a.chosen_type == 0) continue;
      BlockRecord* tl = pl.blocks + uint64_t{2 * ay} * bw + 2 * ax;
      BlockRecord* tr = tl + 1;
      BlockRecord* bl = tl + bw;
      BlockRecord* br = bl + 1;
      // The area's choice is spread over its four blocks: the top left carries parameter, rate and
      // distortion, the top right carries the area's type, and the other three are marked as
      // doubled.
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
