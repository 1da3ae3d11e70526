// The lower convex hull against a model that picks each next point by slopes divided out as
// doubles: the same points in the same order, with many equal slopes and with rates and
// distortions large enough that the slopes differ by less than a double can tell.
#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <utility>
#include <vector>

#include "vorn/compressor/rd_alloc.h"

namespace {

int ModelHull(BlockCandidate* list, int count) {
  auto better = [](const BlockCandidate& a, const BlockCandidate& b) {
    return a.rate < b.rate || (a.rate == b.rate && a.distortion < b.distortion);
  };
  if (count <= 0) return 0;
  int first = 0;
  uint32_t dmin = list[0].distortion;
  for (int j = 1; j < count; ++j) {
    if (better(list[j], list[first])) first = j;
    dmin = std::min(dmin, list[j].distortion);
  }
  std::swap(list[0], list[first]);
  if (list[0].distortion == dmin) return 1;
  int n = count;
  for (int i = 1; i < n; ++i) {
    const double r0 = list[i - 1].rate, d0 = list[i - 1].distortion;
    int best = -1;
    double best_slope = 0, best_dr = 0;
    for (int j = i; j < n;) {
      const double dr = list[j].rate - r0, dd = d0 - list[j].distortion;
      if (dr <= 0 || dd <= 0) {
        list[j] = list[--n];
        continue;
      }
      const double slope = dd / dr;
      if (best < 0 || slope > best_slope || (slope == best_slope && dr < best_dr)) {
        best = j;
        best_slope = slope;
        best_dr = dr;
      }
      ++j;
    }
    if (best < 0) return i;
    std::swap(list[i], list[best]);
    if (list[i].distortion == dmin) return i + 1;
  }
  return n;
}

TEST(LowerHullSlopes, MatchesTheHullOfDividedSlopes) {
  std::mt19937 rng(4242);
  struct Range {
    uint32_t rate, distortion;
  };
  // Small lists on a coarse grid (equal slopes, equal points), block-sized values, and values
  // up to 2^32 - 1 where unequal fractions can round to one double.
  const Range ranges[] = {{12, 12}, {400000, 16320}, {1u << 20, 65280}, {UINT32_MAX, UINT32_MAX}};
  int points = 0;
  for (int trial = 0; trial < 4000; ++trial) {
    const Range r = ranges[trial % 4];
    const int count = 1 + int(rng() % 200);
    std::vector<BlockCandidate> list(static_cast<size_t>(count));
    for (int k = 0; k < count; ++k) {
      const uint32_t rate = uint32_t(rng() % (uint64_t{r.rate} + 1));
      const uint32_t distortion = uint32_t(rng() % (uint64_t{r.distortion} + 1));
      list[size_t(k)] = {rate, distortion, uint16_t(k), uint8_t(k % 10)};
    }
    if (trial % 8 == 3) {  // collinear points at unequal steps: one slope, near 2^32
      for (int k = 0; k < count; ++k)
        list[size_t(k)] = {uint32_t(4294967295u - 3u * uint32_t(k) * 1000003u), uint32_t(7u * uint32_t(k) * 1000003u),
                           uint16_t(k), 0};
    }
    if (trial % 8 == 5) {  // slopes (2^31 + k) / (2^31 + k + 1) from one point
      list[0] = {0, 4294967295u, 0, 0};
      for (int k = 1; k < count; ++k) {
        const uint32_t step = (1u << 31) + uint32_t(rng() % 64);
        list[size_t(k)] = {step + 1 + uint32_t(rng() % 2), 4294967295u - step, uint16_t(k), 0};
      }
    }
    std::vector<BlockCandidate> model = list;
    const int n = LowerHullSlopes(list.data(), count);
    const int m = ModelHull(model.data(), count);
    ASSERT_EQ(n, m) << "trial " << trial;
    for (int k = 0; k < n; ++k) {
      ASSERT_EQ(list[size_t(k)].parameter, model[size_t(k)].parameter) << "trial " << trial << " point " << k;
      ASSERT_EQ(list[size_t(k)].rate, model[size_t(k)].rate);
      ASSERT_EQ(list[size_t(k)].distortion, model[size_t(k)].distortion);
    }
    points += n;
  }
  EXPECT_GT(points, 10000);
}

}  // namespace
