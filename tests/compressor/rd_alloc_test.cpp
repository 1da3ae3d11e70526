// Hull reductions against independent constructions, the greedy allocation against a model
// that takes every step in slope order, and the merge of the two resolutions.
#include "vorn/compressor/rd_alloc.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <random>
#include <set>
#include <tuple>
#include <vector>

#include "vorn/compressor/workers.h"

namespace {

using List = std::vector<BlockCandidate>;

List RandomList(std::mt19937& rng, int n) {
  List l;
  std::set<uint32_t> rates;
  while (static_cast<int>(l.size()) < n) {
    const uint32_t r = rng() % 1000000;
    if (!rates.insert(r).second) continue;
    l.push_back({r, static_cast<uint32_t>(rng() % 1000000), static_cast<uint16_t>(l.size()), static_cast<uint8_t>(rng() % 10)});
  }
  return l;
}

// Lower convex hull by the monotone chain, from the cheapest point to the least distortion.
List ModelConvexHull(List l) {
  std::sort(l.begin(), l.end(), [](auto& a, auto& b) { return a.rate < b.rate; });
  List h;
  for (const auto& p : l) {
    while (h.size() >= 2) {
      const auto& a = h[h.size() - 2];
      const auto& b = h.back();
      const double cross = (double(b.rate) - a.rate) * (double(p.distortion) - a.distortion) -
                           (double(b.distortion) - a.distortion) * (double(p.rate) - a.rate);
      if (cross <= 0) {
        h.pop_back();
      } else {
        break;
      }
    }
    h.push_back(p);
  }
  // Keep the falling part.
  size_t end = 1;
  while (end < h.size() && h[end].distortion < h[end - 1].distortion) ++end;
  h.resize(end);
  return h;
}

// Staircase: each next point is the cheapest that lowers the distortion.
List ModelStaircase(List l) {
  std::sort(l.begin(), l.end(), [](auto& a, auto& b) {
    return std::tie(a.rate, a.distortion) < std::tie(b.rate, b.distortion);
  });
  List s{l[0]};
  for (const auto& p : l) {
    if (s.back().distortion == 0) break;
    if (p.rate > s.back().rate && p.distortion < s.back().distortion) s.push_back(p);
  }
  return s;
}

bool Same(const List& a, const BlockCandidate* b, int n) {
  if (static_cast<int>(a.size()) != n) return false;
  for (int i = 0; i < n; ++i)
    if (a[i].rate != b[i].rate || a[i].distortion != b[i].distortion || a[i].parameter != b[i].parameter)
      return false;
  return true;
}

TEST(Hulls, MatchIndependentConstructions) {
  std::mt19937 rng(12);
  for (int t = 0; t < 2000; ++t) {
    List l = RandomList(rng, 1 + static_cast<int>(rng() % 60));
    if (t % 5 == 0) l[rng() % l.size()].distortion = 0;
    List a = l, b = l;
    const int na = LowerHullSlopes(a.data(), static_cast<int>(a.size()));
    EXPECT_TRUE(Same(ModelConvexHull(l), a.data(), na)) << t;
    const int nb = LowerHull(b.data(), static_cast<int>(b.size()));
    EXPECT_TRUE(Same(ModelStaircase(l), b.data(), nb)) << t;
  }
}

TEST(Hulls, CollinearAndEqualPoints) {
  // Collinear points: the nearer one is taken first; a point equal in rate to the current
  // one never follows it.
  List l = {{100, 50, 0, 0}, {0, 100, 1, 0}, {200, 0, 2, 0}, {0, 120, 3, 0}, {100, 70, 4, 0}};
  int n = LowerHullSlopes(l.data(), 5);
  ASSERT_EQ(n, 3);
  EXPECT_EQ(l[0].parameter, 1);
  EXPECT_EQ(l[1].parameter, 0);
  EXPECT_EQ(l[2].parameter, 2);
  // One candidate that is both cheapest and best.
  List one = {{5, 9, 0, 0}, {5, 3, 1, 0}, {9, 3, 2, 0}};
  EXPECT_EQ(LowerHullSlopes(one.data(), 3), 1);
  EXPECT_EQ(one[0].parameter, 1);
}

TEST(ReducePoints, KeepsFirstLastAndEvenSpacing) {
  List l(40);
  for (int i = 0; i < 40; ++i) l[i] = {static_cast<uint32_t>(i), 0, static_cast<uint16_t>(i), 0};
  ASSERT_EQ(ReducePoints(40, l.data(), 32), 32);
  EXPECT_EQ(l[0].parameter, 0);
  for (int k = 1; k < 32; ++k) EXPECT_EQ(l[k].parameter, (k * 39) / 31) << k;
  EXPECT_EQ(l[31].parameter, 39);
  List s(20);
  EXPECT_EQ(ReducePoints(20, s.data(), 32), 20);
}

BlockRecord Record(const List& hull) {
  BlockRecord r;
  memset(&r, 0, sizeof r);
  r.count = static_cast<uint8_t>(hull.size());
  for (size_t k = 0; k < hull.size(); ++k) {
    r.rates[k] = hull[k].rate;
    r.distortions[k] = hull[k].distortion;
    r.parameters[k] = hull[k].parameter;
    r.types[k] = hull[k].type;
  }
  return r;
}

// Greedy model: steps of all records in falling slope order while bits are left.
std::vector<int> ModelAllocation(const std::vector<BlockRecord>& recs, int64_t budget) {
  struct Step {
    double slope;
    size_t rec;
    int k;
  };
  std::vector<Step> steps;
  int64_t remaining = budget * 2048;
  for (size_t i = 0; i < recs.size(); ++i) {
    remaining -= recs[i].rates[0];
    for (int k = 0; k + 1 < recs[i].count; ++k)
      steps.push_back({(double(recs[i].distortions[k]) - recs[i].distortions[k + 1]) /
                           (recs[i].rates[k + 1] - recs[i].rates[k]),
                       i, k});
  }
  std::stable_sort(steps.begin(), steps.end(), [](auto& a, auto& b) { return a.slope > b.slope; });
  std::vector<int> at(recs.size(), 0);
  for (const Step& s : steps) {
    if (remaining <= 0) break;
    EXPECT_EQ(at[s.rec], s.k);  // convex lists: a record's steps come in order
    remaining -= recs[s.rec].rates[s.k + 1] - recs[s.rec].rates[s.k];
    at[s.rec] = s.k + 1;
  }
  return at;
}

TEST(AllocateBandwidth, FollowsTheSteepestSteps) {
  std::mt19937 rng(31);
  for (int t = 0; t < 200; ++t) {
    std::vector<BlockRecord> recs;
    int64_t cheapest = 0, dearest = 0;
    const int n = 1 + static_cast<int>(rng() % 50);
    for (int i = 0; i < n; ++i) {
      List l = ModelConvexHull(RandomList(rng, 1 + static_cast<int>(rng() % 40)));
      if (l.size() > 32) l.resize(32);
      recs.push_back(Record(l));
      cheapest += l.front().rate;
      dearest += l.back().rate;
    }
    const int64_t budget = (cheapest + static_cast<int64_t>(rng() % static_cast<uint64_t>(dearest - cheapest + 2048))) / 2048;
    const std::vector<int> want = ModelAllocation(recs, budget);
    ASSERT_TRUE(AllocateBandwidth(recs.data(), recs.size(), budget));
    for (int i = 0; i < n; ++i) {
      const BlockRecord& r = recs[i];
      ASSERT_EQ(r.current, want[i]) << t << " " << i;
      EXPECT_EQ(r.chosen_rate, r.rates[r.current]);
      EXPECT_EQ(r.chosen_distortion, r.distortions[r.current]);
      EXPECT_EQ(r.chosen_parameter, r.parameters[r.current]);
      EXPECT_EQ(r.chosen_type, r.types[r.current]);
    }
  }
}

TEST(AllocateBandwidth, ManyChunksOnAPoolFollowTheModel) {
  // Enough records for several chunks, some without candidates or with one.
  std::mt19937 rng(77);
  std::vector<BlockRecord> recs;
  int64_t cheapest = 0, dearest = 0;
  for (int i = 0; i < 3000; ++i) {
    const int n = static_cast<int>(rng() % 12);
    List l = n == 0 ? List() : ModelConvexHull(RandomList(rng, n));
    recs.push_back(Record(l));
    if (!l.empty()) {
      cheapest += l.front().rate;
      dearest += l.back().rate;
    }
  }
  WorkerPool pool(4);
  for (const int64_t spare : {int64_t{0}, (dearest - cheapest) / 3, dearest - cheapest + 4096}) {
    const int64_t budget = (cheapest + spare) / 2048;
    const std::vector<int> want = ModelAllocation(recs, budget);
    std::vector<BlockRecord> alone = recs, pooled = recs;
    ASSERT_TRUE(AllocateBandwidth(alone.data(), alone.size(), budget));
    ASSERT_TRUE(AllocateBandwidth(pooled.data(), pooled.size(), budget, &pool));
    for (size_t i = 0; i < recs.size(); ++i) {
      ASSERT_EQ(alone[i].current, want[i]) << spare << " " << i;
      ASSERT_EQ(pooled[i].current, want[i]) << spare << " " << i;
      EXPECT_EQ(pooled[i].chosen_rate, alone[i].chosen_rate);
      EXPECT_EQ(pooled[i].chosen_type, alone[i].chosen_type);
    }
  }
}

TEST(AllocateBandwidth, SmallBudgetKeepsEveryFirstCandidate) {
  std::vector<BlockRecord> recs = {Record({{4096, 100, 0, 6}, {8192, 10, 1, 9}}),
                                   Record({{4096, 200, 0, 6}, {6144, 0, 1, 9}})};
  ASSERT_TRUE(AllocateBandwidth(recs.data(), 2, 3));  // 3 bytes < 4 bytes of first rates
  EXPECT_EQ(recs[0].chosen_type, 6u);
  EXPECT_EQ(recs[1].chosen_type, 6u);
}

TEST(AllocateBandwidth, EqualSlopesGoToTheLastInserted) {
  std::vector<BlockRecord> recs;
  for (int i = 0; i < 4; ++i) recs.push_back(Record({{0, 100, 0, 6}, {2048, 50, 1, 9}}));
  // One byte: exactly one step.
  ASSERT_TRUE(AllocateBandwidth(recs.data(), recs.size(), 1));
  EXPECT_EQ(recs[0].current, 0);
  EXPECT_EQ(recs[1].current, 0);
  EXPECT_EQ(recs[2].current, 0);
  EXPECT_EQ(recs[3].current, 1);
  // A re-inserted record goes behind the ones inserted before it.
  std::vector<BlockRecord> two = {Record({{0, 100, 0, 0}, {2048, 50, 1, 0}, {4096, 0, 2, 0}}),
                                  Record({{0, 100, 0, 0}, {2048, 50, 1, 0}})};
  ASSERT_TRUE(AllocateBandwidth(two.data(), 2, 2));
  EXPECT_EQ(two[1].current, 1);  // first step: record 1 (inserted last)
  EXPECT_EQ(two[0].current, 1);  // second: record 0; its next step is left unpaid
}

TEST(AllocateBandwidth, BudgetsAboveTwoGigabitsAreNotCapped) {
  // Three steps of 2^30 bits x 256 each: 1.5 MiB pays for all three.
  std::vector<BlockRecord> recs;
  for (int i = 0; i < 3; ++i) recs.push_back(Record({{0, 1000, 0, 0}, {1u << 30, 0, 1, 9}}));
  ASSERT_TRUE(AllocateBandwidth(recs.data(), 3, 3 << 19));
  for (const auto& r : recs) EXPECT_EQ(r.current, 1);
}

// A luma plane of 24 x 17 blocks: 12 x 8 areas; the 17th block row is outside every area.
struct MergeFixture {
  static constexpr uint32_t kW = 192, kH = 136;
  std::vector<BlockRecord> blocks, areas, alpha;
  MergeFixture() {
    blocks.resize(24 * 17);
    for (auto& b : blocks) {
      b = Record({{2048, 100, 7, kBlockRaw}});
      b.chosen_rate = 2048;  // one byte each
      b.chosen_distortion = 100;
      b.chosen_type = kBlockRaw;
      b.chosen_parameter = 7;
    }
    // Each area: a fill of 2 bytes and distortion 1000; keeping the blocks costs 4 bytes
    // and 400.
    areas.assign(12 * 8, Record({{4096, 1000, 55, kBlockFill}}));
  }
  int Merge(int64_t budget) {
    MergePlanes p{};
    p.width = kW;
    p.height = kH;
    p.blocks = blocks.data();
    p.areas = areas.data();
    p.luma_only = true;
    p.alpha_blocks = alpha.data();
    p.alpha_block_count = alpha.size();
    EXPECT_TRUE(MergeResolutions(p, budget));
    int kept = 0;
    for (const auto& a : areas) kept += a.chosen_type == kAreaKeepBlocks;
    return kept;
  }
};

TEST(MergeResolutions, BlocksOutsideAreasCountAgainstTheBudget) {
  // 24 bytes outside the areas + 96 areas x 2 bytes = 216: nothing left to keep blocks.
  MergeFixture f;
  EXPECT_EQ(f.Merge(216), 0);
  MergeFixture g;
  EXPECT_EQ(g.Merge(216 + 8), 4);  // 8 more bytes: four areas keep their blocks
  // Equal slopes: the areas inserted last move first.
  for (int i = 0; i < 96; ++i) EXPECT_EQ(g.areas[i].chosen_type == kAreaKeepBlocks, i >= 92) << i;
}

TEST(MergeResolutions, AlphaBlocksCountAgainstTheBudget) {
  MergeFixture f;
  f.alpha.assign(8, Record({{2048, 0, 0, kBlockFill}}));
  for (auto& a : f.alpha) a.chosen_rate = 2048;
  EXPECT_EQ(f.Merge(216 + 8), 0);
}

TEST(MergeResolutions, AreaChoicesReachTheirBlocks) {
  MergeFixture f;
  ASSERT_EQ(f.Merge(216 + 8), 4);
  const uint32_t bw = 24;
  for (uint32_t ay = 0; ay < 8; ++ay)
    for (uint32_t ax = 0; ax < 12; ++ax) {
      const BlockRecord& a = f.areas[ay * 12 + ax];
      const BlockRecord* tl = &f.blocks[(2 * ay) * bw + 2 * ax];
      if (a.chosen_type == kAreaKeepBlocks) {
        for (const BlockRecord* b : {tl, tl + 1, tl + bw, tl + bw + 1}) EXPECT_EQ(b->chosen_type, kBlockRaw);
        continue;
      }
      EXPECT_EQ(tl[0].chosen_type, kBlockDouble);
      EXPECT_EQ(tl[0].chosen_parameter, 55u);
      EXPECT_EQ(tl[0].chosen_rate, 4096u);
      EXPECT_EQ(tl[0].chosen_distortion, 1000u);
      EXPECT_EQ(tl[1].chosen_type, kBlockFill);
      EXPECT_EQ(tl[bw].chosen_type, kBlockDouble);
      EXPECT_EQ(tl[bw].chosen_rate, 0u);
      EXPECT_EQ(tl[bw + 1].chosen_type, kBlockDouble);
    }
  // The row outside the areas keeps its choices.
  for (uint32_t bx = 0; bx < bw; ++bx) EXPECT_EQ(f.blocks[16 * bw + bx].chosen_type, kBlockRaw);
}

}  // namespace
