// Palette reduction: box splits against a brute-force evaluation of the 512 candidates,
// the reduction's reserves, cancels and exactness, slot matching, remapping and the
// nearest-colour search.
#include "media/filter/palette_reduce.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <random>
#include <set>
#include <string>
#include <vector>

namespace {

using namespace jexmedia;

// Rgb packs 8-bit channels as 0xRRGGBB. C18 packs 6-bit channels into the 18-bit number that
// indexes the histogram. Neither masks its arguments, so a channel out of range would spill into
// its neighbour.
uint32_t Rgb(uint32_t r, uint32_t g, uint32_t b) { return r << 16 | g << 8 | b; }
uint32_t C18(uint32_t r6, uint32_t g6, uint32_t b6) { return r6 << 12 | g6 << 6 | b6; }

// One side of a candidate split: the number of pixels, the sum of each 6-bit channel weighted by
// pixel count, and the colours themselves, which are needed again for the error once the mean is
// known.
struct ModelHalf {
  uint64_t n = 0, s[3] = {0, 0, 0};
  std::vector<uint32_t> colors;
};

// The split rule evaluated candidate by candidate, colour by colour.
struct ModelSplit {
  // Starts at the largest value so that the first candidate with two non-empty halves is taken.
  // The other fields have no meaning until then.
  uint64_t total = UINT64_MAX;
  uint64_t e[2];
  uint32_t mean[2];
  std::set<uint32_t> first;
};
ModelSplit BruteSplit(const std::vector<uint32_t>& colors, const std::vector<uint32_t>& hist) {
  ModelSplit best;
  for (uint32_t i = 0; i < 512; ++i) {
    // The low six bits give a threshold, and bits 64, 128 and 256 each lift the limit on red,
    // green or blue by setting it to 63. Candidate 200 is 128 + 64 + 8, so it splits on blue
    // alone, at 8. Candidates below 64 apply the same threshold to all three channels.
    const uint32_t tr = (i & 64) ? 63 : i % 64, tg = (i & 128) ? 63 : i % 64, tb = (i & 256) ? 63 : i % 64;
    ModelHalf h[2];
    for (uint32_t c : colors) {
      const int side = ((c >> 12 & 63) <= tr && (c >> 6 & 63) <= tg && (c & 63) <= tb) ? 0 : 1;
      h[side].colors.push_back(c);
      h[side].n += hist[c];
      h[side].s[0] += uint64_t(hist[c]) * (c >> 12 & 63);
      h[side].s[1] += uint64_t(hist[c]) * (c >> 6 & 63);
      h[side].s[2] += uint64_t(hist[c]) * (c & 63);
    }
    // A candidate that leaves one side empty is no split, and its mean would divide by zero.
    if (h[0].colors.empty() || h[1].colors.empty()) continue;
    uint64_t e[2];
    uint32_t mean[2];
    for (int k = 0; k < 2; ++k) {
      uint32_t m8[3];
      // The mean is on the 8-bit scale and rounded down: equal counts of the 6-bit values 1 and 2
      // give 4 × 3 / 2 = 6.
      for (int ch = 0; ch < 3; ++ch) m8[ch] = uint32_t(4 * h[k].s[ch] / h[k].n);
      mean[k] = Rgb(m8[0], m8[1], m8[2]);
      e[k] = 0;
      for (uint32_t c : h[k].colors) {
        // The error is measured from the mean cut back to six bits, so the 6 of the example above
        // counts as 1. The 64-bit signed cast comes first because an unsigned subtraction would
        // wrap for colours below the mean.
        const int64_t dr = int64_t(c >> 12 & 63) - m8[0] / 4, dg = int64_t(c >> 6 & 63) - m8[1] / 4,
                      db = int64_t(c & 63) - m8[2] / 4;
        // The channel weights add up to 100. Five pixels that are off by 2 in red and 1 in green
        // add 5 × (120 + 58) = 890.
        e[k] += uint64_t(hist[c]) * uint64_t(30 * dr * dr + 58 * dg * dg + 12 * db * db);
      }
    }
    // The strict comparison keeps the lowest candidate number on a tie, and the tested function
    // has to settle ties the same way to pass.
    if (e[0] + e[1] < best.total) {
      best.total = e[0] + e[1];
      best.e[0] = e[0], best.e[1] = e[1];
      best.mean[0] = mean[0], best.mean[1] = mean[1];
      best.first = std::set<uint32_t>(h[0].colors.begin(), h[0].colors.end());
    }
  }
  return best;
}

TEST(PaletteTest, SplitMatchesTheBruteForceRule) {
  std::mt19937 rng(1);
  std::vector<uint32_t> hist(kHistogramBins);
  for (int trial = 0; trial < 60; ++trial) {
    std::set<uint32_t> pick;
    const uint32_t n = 3 + rng() % 60;
    const uint32_t spread = trial % 3 == 0 ? 8 : 64;  // narrow boxes tie often
    while (pick.size() < n) pick.insert(C18(rng() % spread, rng() % spread, rng() % spread));
    std::vector<uint32_t> colors(pick.begin(), pick.end());
    // Every colour gets a count of at least 1. Odd trials use counts of 1 to 5, which makes equal
    // errors likelier; even trials go up to 100000.
    for (uint32_t c : colors) hist[c] = 1 + rng() % (trial % 2 ? 5 : 100000);
    const ModelSplit want = BruteSplit(colors, hist);
    BoxSplit got;
    // The call reorders the colours in place so that the first half comes first, which is why the
    // model is run before it. The order within a half is not fixed, so the halves are compared as
    // sets.
    SplitColorBox(colors.data(), uint32_t(colors.size()), hist.data(), &got);
    ASSERT_TRUE(got.valid);
    EXPECT_EQ(got.error[0], want.e[0]);
    EXPECT_EQ(got.error[1], want.e[1]);
    EXPECT_EQ(got.mean[0], want.mean[0]);
    EXPECT_EQ(got.mean[1], want.mean[1]);
    ASSERT_EQ(got.first_count, want.first.size());
    EXPECT_EQ(std::set<uint32_t>(colors.begin(), colors.begin() + got.first_count), want.first);
    // The histogram is shared by all trials, so the bins used are cleared one by one, which is
    // cheaper than clearing the whole table.
    for (uint32_t c : colors) hist[c] = 0;
  }
}

TEST(PaletteTest, TwoColoursComeOutExactAndSplittingStops) {
  std::vector<uint32_t> hist(kHistogramBins);
  hist[C18(63, 0, 10)] = 500;
  hist[C18(1, 40, 63)] = 3;
  uint8_t pal[768] = {};
  uint32_t usage[256] = {};
  // Sixteen entries are on offer but two colours can fill only two boxes, so the rest must stay as
  // they were, here zero.
  const uint32_t made = ReducePalette(pal, hist.data(), 0, 16, 0, 0, usage, {});
  ASSERT_EQ(made, 2u);
  std::set<uint32_t> got = {PaletteRgb(pal, 0), PaletteRgb(pal, 1)};
  // Six bits widen to eight by repeating the top two bits at the bottom: 10 becomes 40, 40 becomes
  // 162, and 63 becomes 255.
  const std::set<uint32_t> want = {Rgb(255, 0, (10 << 2) | (10 >> 4)), Rgb(4, (40 << 2) | (40 >> 4), 255)};
  EXPECT_EQ(got, want);
  for (int e = 2; e < 16; ++e) EXPECT_EQ(PaletteRgb(pal, e), 0u);
}

TEST(PaletteTest, ReserveFollowsTheSystemColours) {
  struct Case { uint32_t first, count, sys, lo, hi; };
  // The reserved entries are 0 to 9 and 246 to 255, and only those inside the range count. For 5 +
  // 245 the range is 5 to 249, so 5 fall at the low end and 4 at the high end. With a third
  // argument of 2 nothing is reserved.
  for (Case c : {Case{0, 256, 0, 10, 10}, Case{0, 256, 1, 10, 10}, Case{0, 256, 2, 0, 0}, Case{20, 100, 0, 0, 0},
                 Case{5, 245, 0, 5, 4}, Case{0, 4, 0, 4, 0}}) {
    uint32_t lo, hi;
    PaletteReserve(c.first, c.count, c.sys, &lo, &hi);
    EXPECT_EQ(lo, c.lo) << c.first << "+" << c.count;
    EXPECT_EQ(hi, c.hi) << c.first << "+" << c.count;
  }
}

TEST(PaletteTest, AFullReductionFillsTheFreeEntriesAndReproducesFewColoursExactly) {
  std::mt19937 rng(5);
  std::vector<uint32_t> hist(kHistogramBins);
  std::set<uint32_t> used;
  while (used.size() < 200) used.insert(C18(rng() % 64, rng() % 64, rng() % 64));
  for (uint32_t c : used) hist[c] = 1 + rng() % 1000;
  uint8_t pal[768];
  std::fill(pal, pal + 768, 7);
  WriteWindowsColors(pal);
  const std::vector<uint8_t> before(pal, pal + 768);
  uint32_t lo, hi;
  PaletteReserve(0, 256, 0, &lo, &hi);
  const uint32_t made = ReducePalette(pal, hist.data(), 0, 256, lo, hi, nullptr, {});
  EXPECT_EQ(made, 200u);  // 200 colours fit in 236 entries: each gets its own box
  // Ten reserved entries of three bytes at each end must keep the Windows colours written before
  // the reduction, so the new colours are looked for in entries 10 to 245 alone.
  EXPECT_TRUE(std::equal(pal, pal + 30, before.begin()));
  EXPECT_TRUE(std::equal(pal + 3 * 246, pal + 768, before.begin() + 3 * 246));
  std::set<uint32_t> got;
  for (int e = 10; e < 246; ++e) got.insert(PaletteColor18(pal, e));
  for (uint32_t c : used) EXPECT_TRUE(got.count(c)) << c;
}

TEST(PaletteTest, ACancelKeepsTheColoursMadeSoFar) {
  std::mt19937 rng(9);
  std::vector<uint32_t> hist(kHistogramBins);
  for (int i = 0; i < 5000; ++i) hist[rng() % kHistogramBins] += 1;
  std::vector<std::pair<std::string, int>> seen;
  // Each call is recorded before the size is tested, so exactly the fourth call answers true and
  // later ones let the work go on. That shows that the final step still runs after a cancel.
  auto cancel_at_4 = [&](const char* text, int32_t level) {
    seen.emplace_back(text, level);
    return seen.size() == 4;
  };
  uint8_t pal[768] = {};
  const uint32_t made = ReducePalette(pal, hist.data(), 0, 64, 0, 0, nullptr, cancel_at_4);
  // The work starts with one box and each split adds one, so three splits leave four colours.
  EXPECT_EQ(made, 4u);  // three splits passed, the fourth was cancelled
  ASSERT_GE(seen.size(), 5u);
  EXPECT_EQ(seen[0], (std::pair<std::string, int>("Reducing the number of colors (1%)...", 1)));
  EXPECT_EQ(seen[1], (std::pair<std::string, int>("Reducing the number of colors (2%)...", 0)));
  EXPECT_EQ(seen[2].second, 0);
  EXPECT_EQ(seen.back(), (std::pair<std::string, int>("Minimizing palette changes...", 1)));
}

TEST(PaletteTest, EmptyAndDegenerateRangesWriteNothing) {
  std::vector<uint32_t> hist(kHistogramBins);
  uint8_t pal[768] = {};
  EXPECT_EQ(ReducePalette(pal, hist.data(), 0, 256, 10, 10, nullptr, {}), 0u);  // no colours
  hist[5] = 1;
  EXPECT_EQ(ReducePalette(pal, hist.data(), 250, 10, 0, 0, nullptr, {}), 0u);  // past entry 255
  // A range of 20 less 10 at each end leaves no entry to write.
  EXPECT_EQ(ReducePalette(pal, hist.data(), 0, 20, 10, 10, nullptr, {}), 0u);  // all reserved
  EXPECT_EQ(ReducePalette(pal, hist.data(), 0, 1, 0, 0, nullptr, {}), 1u);
  // Bin 5 is pure blue with the 6-bit value 5, and 4 × 5 = 20.
  EXPECT_EQ(PaletteRgb(pal, 0), Rgb(0, 0, 20));  // the mean 4 x v6 of the one box
}

TEST(PaletteTest, PermutedColoursGoBackToTheirSlots) {
  std::mt19937 rng(2);
  uint8_t pal[768];
  for (auto& b : pal) b = uint8_t(rng());
  const std::vector<uint8_t> old(pal, pal + 768);
  uint32_t usage[256];
  for (auto& u : usage) u = rng() % 50;  // some slots unused
  std::vector<uint32_t> colors;
  for (uint32_t s = 40; s < 140; ++s) colors.push_back(PaletteRgb(pal, s));
  std::shuffle(colors.begin(), colors.end(), rng);
  // The colours are those already in slots 40 to 139, only shuffled, so putting each back costs
  // nothing. The whole palette is compared, which also shows that slots outside the range are left
  // alone.
  MinimizePaletteChanges(pal, 40, colors.data(), 100, 100, usage);
  EXPECT_TRUE(std::equal(pal, pal + 768, old.begin()));
}

TEST(PaletteTest, NewColoursGoToSlotsNotOnScreen) {
  uint8_t pal[768] = {};
  for (uint32_t s = 0; s < 4; ++s) pal[3 * s] = uint8_t(60 * s);
  const uint32_t usage[256] = {100, 0, 100, 0};
  // Two new colours near the busy slots 0 and 2 land in the idle slots 1 and 3 (nearest
  // first), so nothing on screen changes.
  const uint32_t colors[2] = {Rgb(125, 0, 0), Rgb(3, 0, 0)};
  // Four slots take two colours. Red 125 is only 5 away from slot 2, but that slot is in use, so
  // it goes to slot 3, 55 away, and red 3 goes to slot 1, 57 away. The other pairing would cost 65
  // and 177.
  MinimizePaletteChanges(pal, 0, colors, 4, 2, usage);
  EXPECT_EQ(PaletteRgb(pal, 0), Rgb(0, 0, 0));
  EXPECT_EQ(PaletteRgb(pal, 1), Rgb(3, 0, 0));
  EXPECT_EQ(PaletteRgb(pal, 2), Rgb(120, 0, 0));
  EXPECT_EQ(PaletteRgb(pal, 3), Rgb(125, 0, 0));
  uint8_t cand[768];
  std::copy(pal, pal + 768, cand);
  cand[0] = 13;
  EXPECT_EQ(MatchCost(0, pal, cand, 4, usage), 100u * 1300u);  // usage x 100 x distance 13
}

TEST(PaletteTest, RemapTableMatchesASearchOfTheRange) {
  std::mt19937 rng(4);
  uint8_t out[768], src[768];
  for (auto& b : out) b = uint8_t(rng());
  for (auto& b : src) b = uint8_t(rng());
  std::copy(out + 3 * 100, out + 3 * 120, src + 3 * 100);  // some colours present exactly
  uint8_t remap[256];
  BuildRemapTable(remap, out, src, 30, 150);
  for (uint32_t j = 0; j < 256; ++j) {
    uint64_t best = UINT64_MAX;
    for (uint32_t e = 30; e < 180; ++e) {
      const int dr = src[3 * j] - out[3 * e], dg = src[3 * j + 1] - out[3 * e + 1], db = src[3 * j + 2] - out[3 * e + 2];
      // The colour distance is multiplied by 256 and the index distance is at most 225, so the
      // index only decides between equally near colours.
      best = std::min<uint64_t>(best, (j > e ? j - e : e - j) + 256ull * uint64_t(dr * dr + dg * dg + db * db));
    }
    const uint32_t e = remap[j];
    ASSERT_GE(e, 30u);
    ASSERT_LT(e, 180u);
    const int dr = src[3 * j] - out[3 * e], dg = src[3 * j + 1] - out[3 * e + 1], db = src[3 * j + 2] - out[3 * e + 2];
    // The cost is compared, not the entry, since two entries equally far from j on either side are
    // both right answers.
    EXPECT_EQ((j > e ? j - e : e - j) + 256ull * uint64_t(dr * dr + dg * dg + db * db), best) << j;
    if (j >= 100 && j < 120) {
      EXPECT_EQ(e, j);
    }
  }
  uint8_t same[256];
  // Mapping a palette to itself must give each index back, even where two entries hold the same
  // colour, because the index distance is then 0.
  BuildRemapTable(same, out, out, 0, 256);
  for (uint32_t j = 0; j < 256; ++j) EXPECT_EQ(same[j], j);
}

TEST(PaletteTest, NearestColourSearchesTheRangeAndCachesIt) {
  std::mt19937 rng(8);
  uint8_t pal[768];
  for (auto& b : pal) b = uint8_t(rng());
  // Zero marks a colour not looked up yet. Answers are stored as 256 plus the index, so that entry
  // 0 can be told from an empty cell.
  std::vector<uint16_t> cache(kHistogramBins, 0);
  NearestColor nc{pal, 16, 200, cache.data()};
  const uint16_t* dist = ColorDistanceTable();
  // The table holds squared differences of two 6-bit values, 64 to a row: (5 - 2) squared is 9.
  EXPECT_EQ(dist[5 * 64 + 2], 9);
  for (int i = 0; i < 3000; ++i) {
    const uint32_t c = rng() % kHistogramBins;
    uint32_t best = UINT32_MAX, want = 0;
    for (uint32_t e = 16; e < 216; ++e) {
      const int dr = int(pal[3 * e] >> 2) - int(c >> 12 & 63), dg = int(pal[3 * e + 1] >> 2) - int(c >> 6 & 63),
                db = int(pal[3 * e + 2] >> 2) - int(c & 63);
      const uint32_t d = uint32_t(dr * dr + dg * dg + db * db);
      // Distances are taken at six bits a channel, where ties are common, and the strict
      // comparison makes the lowest entry win.
      if (d < best) best = d, want = e;
    }
    ASSERT_EQ(NearestPaletteIndex(nc, c), want);
    ASSERT_EQ(cache[c], 256 + want);
  }
  cache[123] = 256 + 77;  // a cached answer is taken as it stands
  EXPECT_EQ(NearestPaletteIndex(nc, 123), 77u);
}

TEST(PaletteTest, HistogramCountsEveryDepthAtSixBits) {
  std::vector<uint32_t> hist(kHistogramBins);
  const uint8_t pal[768] = {255, 128, 4};
  const uint8_t row8[3] = {0, 0, 0};
  ASSERT_TRUE(HistogramAddFrame(hist.data(), {row8, 3, 3, 1, 8, pal}));
  EXPECT_EQ(hist[C18(63, 32, 1)], 3u);
  // Each pixel is red 31, green 1, blue 16 with five bits a channel. Doubling gives 62, 2, 32, so
  // full red lands in bin 62 and not 63.
  const uint16_t row16[2] = {uint16_t(31 << 10 | 1 << 5 | 16), uint16_t(31 << 10 | 1 << 5 | 16)};
  ASSERT_TRUE(HistogramAddFrame(hist.data(), {reinterpret_cast<const uint8_t*>(row16), 4, 2, 1, 16, nullptr}));
  EXPECT_EQ(hist[C18(62, 2, 32)], 2u);  // 5-bit channels shifted left by 1
  // The top byte is not part of the colour. The others lose their low two bits: 0x04 becomes 1,
  // 0xFC becomes 63 and 0x80 becomes 32.
  const uint32_t row32[1] = {0xFF04FC80u};
  ASSERT_TRUE(HistogramAddFrame(hist.data(), {reinterpret_cast<const uint8_t*>(row32), 4, 1, 1, 32, nullptr}));
  EXPECT_EQ(hist[C18(1, 63, 32)], 1u);
  hist[7] = UINT32_MAX;  // counters saturate
  // Blue 28 shifted right by 2 is 7, which selects the bin that was just filled to its limit.
  const uint8_t pal7[768] = {0, 0, 28};
  ASSERT_TRUE(HistogramAddFrame(hist.data(), {row8, 3, 1, 1, 8, pal7}));
  EXPECT_EQ(hist[7], UINT32_MAX);
}

}  // namespace
