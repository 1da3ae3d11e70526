// The run candidate list against a model that builds the run block of every listed threshold
// from nothing: the same thresholds, rates and distortions, entry for entry.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <random>
#include <vector>

#include "platform/cpu.h"
#include "vorn/compressor/candidates.h"
#include "vorn/playback/video/video_tables.h"

namespace {

// Scan whose neighbouring values differ least (the first of equal ones).
int ModelScan(const uint8_t block[64]) {
  int best = 0;
  uint32_t best_cost = UINT32_MAX;
  for (int s = 0; s < 16; ++s) {
    uint32_t cost = 1;
    for (int k = 0; k < 63; ++k) {
      const int d = block[VideoRunScans[s][k + 1]] - block[VideoRunScans[s][k]];
      cost += uint32_t(std::abs(d)) + (d != 0);
    }
    if (cost < best_cost) {
      best_cost = cost;
      best = s;
    }
  }
  return best;
}

// Greedy segments of at most 16 values whose max - min stays within t, each filled with its
// median (the mean of the two middle values when even). Returns the smallest spread that
// ended a segment (the spread once the next value is taken in), or 256.
int ModelSegments(const uint8_t p[64], int t, uint8_t q[64]) {
  int next = 256;
  for (int a = 0; a < 64;) {
    int len = 1;
    while (len < 16 && a + len < 64) {
      const int spread = *std::max_element(p + a, p + a + len + 1) - *std::min_element(p + a, p + a + len + 1);
      if (spread > t) {
        next = std::min(next, spread);
        break;
      }
      ++len;
    }
    std::vector<uint8_t> seg(p + a, p + a + len);
    std::sort(seg.begin(), seg.end());
    const int m = len % 2 ? seg[len / 2] : (seg[len / 2 - 1] + seg[len / 2]) / 2;
    std::fill(q + a, q + a + len, uint8_t(m));
    a += len;
  }
  return next;
}

// Runs of up to 16 equal values cost a colour, literals of up to 16 values (none equal to the
// next but the last) a colour each; every token its length code; a lone last value a colour.
uint32_t ModelRate(const uint8_t q[64], uint32_t colour, uint32_t run) {
  uint32_t cost = 0;
  int i = 0;
  while (i < 63) {
    int len = 1;
    if (q[i] == q[i + 1]) {
      while (len < 16 && i + len < 64 && q[i + len] == q[i]) ++len;
      cost += colour;
    } else {
      while (len < 16 && i + len < 64 && (i + len == 63 || q[i + len] != q[i + len + 1])) ++len;
      cost += colour * uint32_t(len);
    }
    cost += run + 256;
    i += len;
  }
  return cost + (i == 63 ? colour : 0);
}

std::vector<BlockCandidate> ModelRuns(const uint8_t block[64], const uint8_t* area, const uint32_t costs[8]) {
  const int scan = ModelScan(block);
  uint8_t p[64];
  for (int k = 0; k < 64; ++k) p[k] = block[VideoRunScans[scan][k]];
  std::vector<BlockCandidate> out;
  for (int t = 0; t <= 255;) {
    uint8_t q[64], raster[64];
    const int next = ModelSegments(p, t, q);
    for (int k = 0; k < 64; ++k) raster[VideoRunScans[scan][k]] = q[k];
    uint32_t d = 0;
    if (area) {
      for (int i = 0; i < 256; ++i) d += uint32_t(std::abs(area[i] - raster[(i >> 5) * 8 + ((i & 15) >> 1)]));
    } else {
      for (int i = 0; i < 64; ++i) d += uint32_t(std::abs(block[i] - raster[i]));
    }
    out.push_back({ModelRate(q, costs[kCostColour], costs[kCostRun]) + 1024, d,
                   uint16_t(scan * 256 + t), kBlockRun});
    t = next;
  }
  return out;
}

// Blocks of the kinds a picture has: noise, flat, two levels, gradients with and without
// noise, edges, small steps and runs of equal values.
void MakeBlock(std::mt19937& rng, int kind, uint8_t b[64]) {
  const int base = int(rng() % 256), amp = 1 + int(rng() % 60);
  const int gx = int(rng() % 41) - 20, gy = int(rng() % 41) - 20;
  for (int i = 0; i < 64; ++i) {
    const int x = i & 7, y = i >> 3;
    int v = 0;
    switch (kind) {
      case 0: v = int(rng() & 255); break;
      case 1: v = base; break;
      case 2: v = rng() % 3 ? base : base + amp; break;
      case 3: v = 128 + gx * (x - 4) + gy * (y - 4); break;
      case 4: v = 128 + gx * (x - 4) / 2 + gy * (y - 4) / 2 + int(rng() % (amp / 4 + 1)); break;
      case 5: v = x + y < 7 ? base : base - amp; break;
      case 6: v = base + int(rng() % 4); break;
      case 7: v = base + int(rng() % 3) * amp; break;
      default: v = (i / 5) % 2 ? base : base + int(rng() % 9) - 4; break;
    }
    b[i] = uint8_t(std::clamp(v, 0, 255));
  }
}

TEST(RunCandidates, MatchTheListBuiltThresholdByThreshold) {
  std::mt19937 rng(20261218);
  const uint32_t cost_sets[3][8] = {{500, 400, 1400, 9000, 1500, 2000, 1500, 600},
                                    {300, 200, 1800, 900, 700, 500, 400, 650},
                                    {500, 400, 5000, 1000000, 1000000, 1000000, 1000000, 10}};
  int entries = 0;
  for (int trial = 0; trial < 2000; ++trial) {
    uint8_t block[64], area[256];
    MakeBlock(rng, trial % 9, block);
    const int noise = trial % 3 == 0 ? 0 : int(rng() % 25);
    for (int i = 0; i < 256; ++i) {
      const int v = block[(i >> 5) * 8 + ((i & 15) >> 1)] + (noise ? int(rng() % (2 * noise + 1)) - noise : 0);
      area[i] = uint8_t(std::clamp(v, 0, 255));
    }
    const uint32_t* costs = cost_sets[trial % 3];
    for (const uint8_t* a : {static_cast<const uint8_t*>(nullptr), static_cast<const uint8_t*>(area)}) {
      SCOPED_TRACE(::testing::Message() << "trial " << trial << (a ? " area" : " block"));
      BlockCandidate runs[257];
      const int n = RunCandidates(block, a, costs, runs);
      const std::vector<BlockCandidate> model = ModelRuns(block, a, costs);
      ASSERT_EQ(n, int(model.size()));
      for (int k = 0; k < n; ++k) {
        ASSERT_EQ(runs[k].parameter, model[k].parameter) << "entry " << k;
        ASSERT_EQ(runs[k].rate, model[k].rate) << "threshold " << (model[k].parameter & 255);
        ASSERT_EQ(runs[k].distortion, model[k].distortion) << "threshold " << (model[k].parameter & 255);
        ASSERT_EQ(runs[k].type, kBlockRun);
      }
      entries += n;
    }
  }
  EXPECT_GT(entries, 50000);  // many thresholds per block were compared, not just a few
}

// The AVX2 scan choice against the plain one, ties included (blocks with several equal
// scans, such as flat ones, take the first).
TEST(ChooseRunScan, Avx2MatchesPlain) {
  if (!(jex::cpu_features() & jex::kCpuAvx2)) GTEST_SKIP() << "no AVX2";
  std::mt19937 rng(77);
  for (int trial = 0; trial < 5000; ++trial) {
    uint8_t block[64];
    MakeBlock(rng, trial % 9, block);
    if (trial % 97 == 0) std::fill(block, block + 64, uint8_t(trial % 2 ? 255 : 0));
    if (trial % 101 == 0) {
      for (int i = 0; i < 64; ++i) block[i] = i % 2 ? 255 : 0;  // differences of 255
    }
    ASSERT_EQ(ChooseRunScanAvx2(block), ChooseRunScanPlain(block)) << "trial " << trial;
    EXPECT_EQ(ModelScan(block), ChooseRunScanPlain(block)) << "trial " << trial;
  }
}

}  // namespace
