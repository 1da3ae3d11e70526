/*
 * Counts colours in an 18-bit histogram, cuts the used ones into boxes to make a palette, and maps
 * colours onto a palette. HistogramAddFrame fills the bins; ReducePalette then keeps splitting the
 * box that gains most and passes the box means to MinimizePaletteChanges, which assigns them to
 * slots. A box is a run within one shared colour array, and SplitColorBox reorders only its own
 * run, so boxes stay disjoint. Splitting uses weighted 6-bit errors, while slot matching uses
 * unweighted 8-bit distances. BuildRemapTable and NearestPaletteIndex work on a finished palette
 * and need no histogram.
 */
#include "media/filter/palette_reduce.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <vector>

namespace jexmedia {

namespace {

// The largest entry, 63 x 63 = 3969, fits the 16-bit element.
struct DistanceTable {
  uint16_t v[4096];
  DistanceTable() {
    for (int a = 0; a < 64; ++a)
      for (int b = 0; b < 64; ++b) v[a * 64 + b] = static_cast<uint16_t>((a - b) * (a - b));
  }
};

inline uint32_t R6(uint32_t c) { return c >> 12 & 63; }
inline uint32_t G6(uint32_t c) { return c >> 6 & 63; }
inline uint32_t B6(uint32_t c) { return c & 63; }
// Repeats the top two bits at the bottom so that the full 8-bit range is reached: 0 gives 0, 32
// gives 130 and 63 gives 255.
inline uint32_t Widen(uint32_t v6) { return (v6 << 2) | (v6 >> 4); }

// Moments of a set of colours: counts, sums and sums of squares of the 6-bit channels.
struct Moments {
  uint64_t n = 0;
  uint64_t s[3] = {0, 0, 0};
  unsigned __int128 q[3] = {0, 0, 0};
  void Add(uint32_t c, uint64_t count) {
    const uint32_t ch[3] = {R6(c), G6(c), B6(c)};
    n += count;
    for (int i = 0; i < 3; ++i) {
      s[i] += count * ch[i];
      q[i] += static_cast<unsigned __int128>(count) * (ch[i] * ch[i]);
    }
  }
  void AddAll(const Moments& o) {
    n += o.n;
    for (int i = 0; i < 3; ++i) {
      s[i] += o.s[i];
      q[i] += o.q[i];
    }
  }
  // o must be a subset of this set, or the unsigned fields wrap. SplitColorBox gets its second
  // half this way without adding up the colours again.
  Moments Minus(const Moments& o) const {
    Moments m;
    m.n = n - o.n;
    for (int i = 0; i < 3; ++i) {
      m.s[i] = s[i] - o.s[i];
      m.q[i] = q[i] - o.q[i];
    }
    return m;
  }
  // 8-bit mean channel: 4 x sum / n, truncating.
  uint32_t Mean8(int i) const { return n ? static_cast<uint32_t>(4 * s[i] / n) : 0; }
  // Channels end at 4 x 63 = 252 here, whereas the Widen path for boxes of one or two colours
  // reaches 255.
  uint32_t MeanColor() const { return Mean8(0) << 16 | Mean8(1) << 8 | Mean8(2); }
  // sum n (v - m)^2 with m = mean8 / 4, weighted 30, 58, 12.
  uint64_t Error() const {
    static constexpr uint32_t kWeight[3] = {30, 58, 12};
    unsigned __int128 total = 0;
    for (int i = 0; i < 3; ++i) {
      const uint64_t m = Mean8(i) / 4;
      // The expanded square needs only the stored sums. Values 10, 10 and 11 have n = 3, s = 31, q
      // = 321 and m = 10, so e = 321 + 300 - 620 = 1. Adding before subtracting keeps the unsigned
      // value from wrapping.
      const unsigned __int128 e = q[i] + static_cast<unsigned __int128>(m) * m * n -
                                  static_cast<unsigned __int128>(2) * m * s[i];
      total += e * kWeight[i];
    }
    return total > UINT64_MAX ? UINT64_MAX : static_cast<uint64_t>(total);
  }
};

inline uint32_t Count(const uint32_t* histogram, uint32_t c) { return histogram[c]; }

// 100 x the distance of two 8-bit colours, rounded.
inline uint32_t ColorCost(uint32_t a, uint32_t b) {
  const int dr = static_cast<int>(a >> 16 & 255) - static_cast<int>(b >> 16 & 255);
  const int dg = static_cast<int>(a >> 8 & 255) - static_cast<int>(b >> 8 & 255);
  const int db = static_cast<int>(a & 255) - static_cast<int>(b & 255);
  // The factor 10000 inside the root becomes 100 outside and keeps two decimals through the
  // rounding: one step in a single channel costs 100, one step in two channels 141.
  return static_cast<uint32_t>(std::lround(std::sqrt(10000.0 * (dr * dr + dg * dg + db * db))));
}

inline void PutRgb(uint8_t* palette, uint32_t index, uint32_t rgb) {
  palette[3 * index] = static_cast<uint8_t>(rgb >> 16);
  palette[3 * index + 1] = static_cast<uint8_t>(rgb >> 8);
  palette[3 * index + 2] = static_cast<uint8_t>(rgb);
}

// The order matters: WriteWindowsColors puts the first ten at the bottom of the palette and the
// last ten at the top.
const uint8_t kWindowsColors[20][3] = {
    {0, 0, 0},       {128, 0, 0},     {0, 128, 0},     {128, 128, 0},   {0, 0, 128},
    {128, 0, 128},   {0, 128, 128},   {192, 192, 192}, {192, 220, 192}, {166, 202, 240},
    {255, 251, 240}, {160, 160, 164}, {128, 128, 128}, {255, 0, 0},     {0, 255, 0},
    {255, 255, 0},   {0, 0, 255},     {255, 0, 255},   {0, 255, 255},   {255, 255, 255},
};

}  // namespace

const uint16_t* ColorDistanceTable() {
  // A function-local static is built once, on the first call, even when several threads arrive
  // together.
  static const DistanceTable table;
  return table.v;
}

void InitColorDistance() { (void)ColorDistanceTable(); }

bool HistogramAddFrame(uint32_t* histogram, const FrameRef& f) {
  if (!histogram || !f.rows) return false;
  return WithFetcher(f, [&](auto fetch) {
    for (uint32_t y = 0; y < f.height; ++y) {
      const uint8_t* row = f.Row(y);
      for (uint32_t x = 0; x < f.width; ++x) {
        uint32_t& bin = histogram[Color18(fetch(row, x, f.palette))];
        // Adds 0 once the bin is full; wrapping to 0 would make ReducePalette treat a very common
        // colour as unused.
        bin += bin != UINT32_MAX;
      }
    }
  });
}

void WriteWindowsColors(uint8_t palette[768]) {
  for (int i = 0; i < 10; ++i) std::memcpy(palette + 3 * i, kWindowsColors[i], 3);
  for (int i = 0; i < 10; ++i) std::memcpy(palette + 3 * (246 + i), kWindowsColors[10 + i], 3);
}

void PaletteReserve(uint32_t first, uint32_t count, uint32_t system_colors, uint32_t* low,
                    uint32_t* high) {
  *low = *high = 0;
  if (system_colors == 2) return;
  // For the whole palette, first = 0 and count = 256 give 10 and 10, leaving 236 entries. For
  // first = 5 and count = 20 the result is 5 and 0.
  if (first < 10) *low = 10 - first;
  if (first + count > 246) *high = first + count - 246;
  // For first = 250 and count = 6, high comes out as 10 and is cut to 6. The two then add up to
  // count, and ReducePalette returns 0 for such a range.
  if (*low + *high > count) {  // a range inside the reserve: nothing left to fill
    *low = std::min(*low, count);
    *high = count - *low;
  }
}

uint32_t BoxMeanColor(const uint32_t* colors, uint32_t count, const uint32_t* histogram) {
  Moments m;
  for (uint32_t i = 0; i < count; ++i) m.Add(colors[i], Count(histogram, colors[i]));
  return m.MeanColor();
}

uint64_t BoxError(const uint32_t* colors, uint32_t count, const uint32_t* histogram) {
  Moments m;
  for (uint32_t i = 0; i < count; ++i) m.Add(colors[i], Count(histogram, colors[i]));
  return m.Error();
}

void SplitColorBox(uint32_t* colors, uint32_t count, const uint32_t* histogram, BoxSplit* out) {
  *out = BoxSplit{};
  if (count == 0) return;
  // Both errors stay 0, as each half is a single colour. With one colour, a and b are the same
  // entry and first_count equals count, which ReducePalette takes as a box that cannot be split.
  if (count <= 2) {
    const uint32_t a = colors[0], b = colors[count - 1];
    out->mean[0] = Widen(R6(a)) << 16 | Widen(G6(a)) << 8 | Widen(B6(a));
    out->mean[1] = Widen(R6(b)) << 16 | Widen(G6(b)) << 8 | Widen(B6(b));
    out->first_count = 1;
    out->valid = true;
    return;
  }
  // Candidate i: channels whose bit (6 R, 7 G, 8 B) is set take threshold 63, the others
  // i mod 64; the first half is the colours within all three thresholds. For a mask of free
  // channels that is "the largest constrained channel <= t", so moments bucketed by that key
  // give every threshold of the mask at once.
  uint64_t best = UINT64_MAX;
  uint32_t best_i = 0;
  Moments total;
  for (uint32_t k = 0; k < count; ++k) total.Add(colors[k], Count(histogram, colors[k]));
  // The smallest threshold that puts c in the first half. For R, G, B = 20, 40, 10 the key is 40
  // under mask 0, but 20 under mask 2, where green is free.
  auto key_of = [](uint32_t c, uint32_t mask) {
    uint32_t key = 0;
    if (!(mask & 1)) key = std::max(key, R6(c));
    if (!(mask & 2)) key = std::max(key, G6(c));
    if (!(mask & 4)) key = std::max(key, B6(c));
    return key;
  };
  // Mask 7 is left out: with all channels free, every colour falls in the first half and the
  // second is empty.
  for (uint32_t mask = 0; mask < 7; ++mask) {
    Moments bucket[64];
    for (uint32_t k = 0; k < count; ++k)
      bucket[key_of(colors[k], mask)].Add(colors[k], Count(histogram, colors[k]));
    Moments first;
    for (uint32_t t = 0; t < 64; ++t) {
      // first grows by one bucket per threshold, so it holds exactly the colours with key <= t.
      first.AddAll(bucket[t]);
      if (first.n == 0 || first.n == total.n) continue;  // an empty half
      const Moments second = total.Minus(first);
      const uint64_t e1 = first.Error(), e2 = second.Error();
      // The sum is capped, because a wrapped one would look like a very good split.
      const uint64_t e = e1 > UINT64_MAX - e2 ? UINT64_MAX : e1 + e2;
      if (e < best) {
        best = e;
        best_i = mask << 6 | t;
        out->mean[0] = first.MeanColor();
        out->mean[1] = second.MeanColor();
        out->error[0] = e1;
        out->error[1] = e2;
        out->valid = true;
      }
    }
  }
  // No split was accepted: the run keeps its order and first_count stays 0.
  if (!out->valid) return;
  // Undoes the packing of mask and threshold: 168 = 2 x 64 + 40 means green free and threshold 40.
  const uint32_t mask = best_i >> 6, t = best_i & 63;
  uint32_t end = count;
  // Partitions in place by the test that chose the split, so the run's order matches the stored
  // means and errors. After a swap k stays put, because the colour brought in from the end has not
  // been tested yet.
  for (uint32_t k = 0; k < end;) {
    if (key_of(colors[k], mask) <= t) {
      ++k;
    } else {
      --end;
      std::swap(colors[k], colors[end]);
    }
  }
  out->first_count = end;
}

uint32_t ReducePalette(uint8_t palette[768], uint32_t* histogram, uint32_t first,
                       uint32_t count, uint32_t low, uint32_t high, const uint32_t* usage,
                       const PaletteProgressFn& progress) {
  InitColorDistance();
  // Comparing count with 256 - first avoids overflow in first + count. The last test rejects a
  // range with no entry left to fill.
  if (first >= 256 || count > 256 - first || low + high >= count) return 0;
  // Colours the reserved entries already provide should not take up new ones. Those entries must
  // hold their final colours before this call, and the caller's histogram is changed.
  for (uint32_t e = first; e < first + low; ++e) histogram[PaletteColor18(palette, e)] = 0;
  for (uint32_t e = first + count - high; e < first + count; ++e)
    histogram[PaletteColor18(palette, e)] = 0;
  const uint32_t target = count - low - high;

  std::vector<uint32_t> colors;
  for (uint32_t c = 0; c < kHistogramBins; ++c)
    if (histogram[c]) colors.push_back(c);
  if (colors.empty()) return 0;

  struct Box {
    uint32_t start, count, mean;
    uint64_t error;
    BoxSplit split;
  };
  std::vector<Box> boxes;
  boxes.reserve(target);
  boxes.push_back({0, static_cast<uint32_t>(colors.size()),
                   BoxMeanColor(colors.data(), static_cast<uint32_t>(colors.size()), histogram),
                   BoxError(colors.data(), static_cast<uint32_t>(colors.size()), histogram),
                   {}});
  if (target > 1) {
    auto evaluate = [&](Box& b) { SplitColorBox(colors.data() + b.start, b.count, histogram, &b.split); };
    char text[64];
    bool first_pass = true;
    // Each pass needs only two new splits: the newest box is evaluated here and the shortened one
    // at the end of the pass before. The other boxes keep their stored split, which stays right
    // because their runs are not touched.
    while (boxes.size() < target) {
      if (progress) {
        std::snprintf(text, sizeof text, "Reducing the number of colors (%i%%)...",
                      static_cast<int>(100 * (boxes.size() - 1) / target + 1));
        // Cancelling only ends the splitting; the boxes made so far still go into the palette and
        // are counted in the result.
        if (progress(text, first_pass ? 1 : 0)) break;
      }
      first_pass = false;
      evaluate(boxes.back());
      size_t best = 0;
      int64_t best_gain = 0;
      for (size_t i = 0; i < boxes.size(); ++i) {
        const Box& b = boxes[i];
        // Skips boxes without an accepted split and boxes of a single colour.
        if (!b.split.valid || b.split.first_count >= b.count) continue;
        const int64_t gain = static_cast<int64_t>(b.error) - static_cast<int64_t>(b.split.error[0]) -
                             static_cast<int64_t>(b.split.error[1]);
        if (gain > best_gain) {
          best_gain = gain;
          best = i;
        }
      }
      // No split lowers the total error any more, so fewer colours than target are made.
      if (best_gain <= 0) break;
      Box& b = boxes[best];
      // Must be built before b is shortened, since it takes its start and size from b's old count.
      const Box second{b.start + b.split.first_count, b.count - b.split.first_count,
                       b.split.mean[1], b.split.error[1], {}};
      b.count = b.split.first_count;
      b.mean = b.split.mean[0];
      b.error = b.split.error[0];
      boxes.push_back(second);
      if (boxes.size() < target) evaluate(boxes[best]);
    }
  }
  std::vector<uint32_t> made;
  made.reserve(boxes.size());
  for (const Box& b : boxes) made.push_back(b.mean);
  const uint32_t n = static_cast<uint32_t>(std::min<size_t>(made.size(), target));
  static const uint32_t kNoUsage[256] = {};
  // With zero usage all weighted costs are 0, so GreedyMatch decides by plain colour distance and
  // then by index distance.
  if (!usage) usage = kNoUsage;
  if (target > 256 || n > 256) {
    for (uint32_t i = 0; i < n; ++i) PutRgb(palette, first + low + i, made[i]);
  } else {
    if (progress) progress("Minimizing palette changes...", 1);
    MinimizePaletteChanges(palette, first + low, made.data(), target, n, usage);
  }
  return n;
}

uint64_t MatchCost(uint32_t first, const uint8_t* old_palette, const uint8_t* candidate,
                   uint32_t end, const uint32_t* usage) {
  uint64_t total = 0;
  // Slots with zero usage add nothing, however much their colour changes.
  for (uint32_t s = first; s < end && s < 256; ++s)
    total += uint64_t{usage[s]} *
             ColorCost(PaletteRgb(old_palette, s), PaletteRgb(candidate, s));
  return total;
}

namespace {

// Greedy matching of colours to slots. by_slots false: each free colour finds its best free
// slot and the colour whose best is dearest takes it; true: the same with slots finding
// colours. Writes the colours into `out` (a copy of the old palette).
void GreedyMatch(bool by_slots, const uint8_t* old_palette, uint32_t first,
                 const uint32_t* colors, uint32_t slots, uint32_t color_count,
                 const uint32_t* usage, uint8_t* out) {
  const uint32_t nc = color_count, ns = slots;
  // One row per colour and one column per slot, with slots counted from first; usage and the
  // palettes are indexed by first + s instead.
  std::vector<uint32_t> cost(uint64_t{nc} * ns);
  for (uint32_t r = 0; r < nc; ++r)
    for (uint32_t s = 0; s < ns; ++s)
      cost[uint64_t{r} * ns + s] = ColorCost(colors[r], PaletteRgb(old_palette, first + s));
  struct Key {
    uint64_t weighted;
    uint32_t usage, cost, near;
  };
  auto key = [&](uint32_t r, uint32_t s) {
    const uint32_t c = cost[uint64_t{r} * ns + s];
    const uint32_t u = usage[first + s];
    return Key{uint64_t{u} * c, u, c, r > s ? r - s : s - r};
  };
  // a better than b as a partner: cheaper, then busier slot, then nearer colour, then nearer index.
  auto better = [](const Key& a, const Key& b) {
    if (a.weighted != b.weighted) return a.weighted < b.weighted;
    if (a.usage != b.usage) return a.usage > b.usage;
    if (a.cost != b.cost) return a.cost < b.cost;
    return a.near < b.near;
  };
  // a chosen before b: dearer best partner, then busier slot, then cheaper, then nearer.
  auto sooner = [](const Key& a, const Key& b) {
    if (a.weighted != b.weighted) return a.weighted > b.weighted;
    if (a.usage != b.usage) return a.usage > b.usage;
    if (a.cost != b.cost) return a.cost < b.cost;
    return a.near < b.near;
  };
  // Choosers are colours (by_slots false) or slots; partners the other side.
  const uint32_t nchoosers = by_slots ? ns : nc, npartners = by_slots ? nc : ns;
  std::vector<uint8_t> chooser_free(nchoosers, 1), partner_free(npartners, 1);
  std::vector<uint32_t> best(nchoosers, 0);
  auto key_of = [&](uint32_t chooser, uint32_t partner) {
    return by_slots ? key(partner, chooser) : key(chooser, partner);
  };
  // Keeps best[ch] pointing at the cheapest partner still free. If none is free, the old value
  // stays, which does no harm because the pairing loop has then run its last pass.
  auto find_best = [&](uint32_t ch) {
    bool found = false;
    Key bk{};
    for (uint32_t p = 0; p < npartners; ++p) {
      if (!partner_free[p]) continue;
      const Key k = key_of(ch, p);
      if (!found || better(k, bk)) {
        found = true;
        bk = k;
        best[ch] = p;
      }
    }
  };
  for (uint32_t ch = 0; ch < nchoosers; ++ch) find_best(ch);
  // One pair is made per pass until the smaller side runs out. Surplus colours are dropped;
  // surplus slots keep the old colour already in out.
  uint32_t left = std::min(nchoosers, npartners);
  while (left--) {
    bool found = false;
    uint32_t pick = 0;
    Key pk{};
    for (uint32_t ch = 0; ch < nchoosers; ++ch) {
      if (!chooser_free[ch]) continue;
      const Key k = key_of(ch, best[ch]);
      if (!found || sooner(k, pk)) {
        found = true;
        pk = k;
        pick = ch;
      }
    }
    const uint32_t partner = best[pick];
    chooser_free[pick] = 0;
    partner_free[partner] = 0;
    const uint32_t r = by_slots ? partner : pick, s = by_slots ? pick : partner;
    PutRgb(out, first + s, colors[r]);
    // Only choosers that wanted the partner just taken need a new search; for the rest, the
    // removal of another partner cannot change the best one.
    for (uint32_t ch = 0; ch < nchoosers; ++ch)
      if (chooser_free[ch] && best[ch] == partner) find_best(ch);
  }
}

}  // namespace

void MinimizePaletteChanges(uint8_t palette[768], uint32_t first, const uint32_t* colors,
                            uint32_t slots, uint32_t color_count, const uint32_t* usage) {
  if (first >= 256) return;
  slots = std::min(slots, 256 - first);
  if (slots == 0 || color_count == 0) return;
  uint8_t by_rows[768], by_cols[768];
  std::memcpy(by_rows, palette, 768);
  std::memcpy(by_cols, palette, 768);
  // Neither greedy order is better in all cases, so both are tried on copies. The palette itself
  // must stay unchanged until both costs are known, as it is the old side of each comparison.
  GreedyMatch(false, palette, first, colors, slots, color_count, usage, by_rows);
  GreedyMatch(true, palette, first, colors, slots, color_count, usage, by_cols);
  const uint64_t cost_rows = MatchCost(first, palette, by_rows, first + slots, usage);
  const uint64_t cost_cols = MatchCost(first, palette, by_cols, first + slots, usage);
  const uint8_t* chosen = cost_cols <= cost_rows ? by_cols : by_rows;
  // Only the slot range is copied back; entries outside it are not written.
  std::memcpy(palette + 3 * first, chosen + 3 * first, 3 * slots);
}

void BuildRemapTable(uint8_t remap[256], const uint8_t* output_palette,
                     const uint8_t* source_palette, uint32_t first, uint32_t count) {
  if (first >= 256 || count == 0) {
    std::memset(remap, first < 256 ? first : 0, 256);
    return;
  }
  count = std::min(count, 256 - first);
  for (uint32_t j = 0; j < 256; ++j) {
    const uint32_t c = PaletteRgb(source_palette, j);
    // Starts at the entry with the same index when it lies in the range and wraps around from
    // there. For j = 20, first = 10 and count = 100, start is 10 and e begins at 20, so an
    // unchanged entry is found at once.
    const uint32_t start = (j >= first && j < first + count) ? j - first : 0;
    uint64_t best = UINT64_MAX;
    uint32_t pick = first;
    for (uint32_t k = 0; k < count; ++k) {
      const uint32_t e = first + (start + k) % count;
      const uint32_t o = PaletteRgb(output_palette, e);
      const int dr = static_cast<int>(c >> 16 & 255) - static_cast<int>(o >> 16 & 255);
      const int dg = static_cast<int>(c >> 8 & 255) - static_cast<int>(o >> 8 & 255);
      const int db = static_cast<int>(c & 255) - static_cast<int>(o & 255);
      // The index distance is at most 255, so it decides only between equal colour distances: an
      // exact colour 200 entries away costs 200, while one step in one channel at j itself costs
      // 256.
      const uint64_t d = (j > e ? j - e : e - j) + 256ull * static_cast<uint64_t>(dr * dr + dg * dg + db * db);
      if (d < best) {
        best = d;
        pick = e;
        if (d == 0) break;
      }
    }
    remap[j] = static_cast<uint8_t>(pick);
  }
}

uint32_t NearestPaletteIndex(const NearestColor& nc, uint32_t c) {
  c &= kHistogramBins - 1;
  // Stored values start at 256, so a zeroed cache reads as unknown and index 0 can still be told
  // apart from it.
  if (nc.cache && nc.cache[c] >= 256) return nc.cache[c] - 256u;
  const uint16_t* dist = ColorDistanceTable();
  const uint32_t r = R6(c), g = G6(c), b = B6(c);
  // An empty range returns first. On equal distances the lowest entry wins, as only a smaller
  // distance replaces the pick.
  uint32_t best = UINT32_MAX, pick = nc.first;
  const uint32_t end = std::min<uint32_t>(256, nc.first + nc.count);
  for (uint32_t e = nc.first; e < end; ++e) {
    const uint8_t* p = nc.palette + 3 * e;
    // Palette bytes are cut to 6 bits to match c, so entries that differ only in their low two
    // bits count as equal.
    const uint32_t d = dist[(p[0] >> 2) * 64 + r] + dist[(p[1] >> 2) * 64 + g] + dist[(p[2] >> 2) * 64 + b];
    if (d < best) {
      best = d;
      pick = e;
      if (d == 0) break;
    }
  }
  if (nc.cache) nc.cache[c] = static_cast<uint16_t>(256 + pick);
  return pick;
}

}  // namespace jexmedia
