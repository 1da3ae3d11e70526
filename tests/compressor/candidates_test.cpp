// Block and area candidates: the cases worked out by hand, the shape of the stored lists, and
// every stored candidate re-coded by the plane encoder to confirm its distortion.
#include "vorn/compressor/candidates.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <random>
#include <vector>

#include "vorn/compressor/plane_encoder.h"
#include "vorn/playback/video/video_tables.h"

namespace {

const uint32_t kCosts[8] = {500, 400, 1400, 9000, 1500, 2000, 1500, 600};
constexpr uint32_t T = 500, U = 400, C = 1400, P = 9000;

BlockRecord Fresh() {
  BlockRecord r;
  memset(&r, 0x5A, sizeof r);
  return r;
}

int Block8(FrameKind kind, const uint8_t src[64], const uint8_t pred[64], const uint8_t ref[64],
           BlockRecord* r) {
  int8_t diff[64];
  for (int i = 0; i < 64; ++i) diff[i] = static_cast<int8_t>(src[i] - pred[i]);
  return BlockCandidates8(kind, src, diff, pred, ref, r, kCosts);
}

TEST(BlockCandidates8, UnchangedBlockIsOnlySkipped) {
  uint8_t b[64];
  for (int i = 0; i < 64; ++i) b[i] = static_cast<uint8_t>(i * 7);
  BlockRecord r = Fresh();
  ASSERT_EQ(Block8(FrameKind::kInter, b, b, b, &r), 1);
  EXPECT_EQ(r.count, 1);
  EXPECT_EQ(r.types[0], kBlockSkip);
  EXPECT_EQ(r.rates[0], T);
  EXPECT_EQ(r.distortions[0], 0u);
}

TEST(BlockCandidates8, FlatKeyBlockIsOnlyFilled) {
  uint8_t b[64];
  memset(b, 77, 64);
  BlockRecord r = Fresh();
  ASSERT_EQ(Block8(FrameKind::kKey, b, b, b, &r), 1);
  EXPECT_EQ(r.types[0], kBlockFill);
  EXPECT_EQ(r.parameters[0], 77);
  EXPECT_EQ(r.rates[0], T + C);
  EXPECT_EQ(r.distortions[0], 0u);
}

TEST(BlockCandidates8, TwoValuesMakeAnExactPattern) {
  uint8_t b[64];
  for (int i = 0; i < 64; ++i) b[i] = ((i / 8 + i) & 1) ? 255 : 0;
  BlockRecord r = Fresh();
  const int n = Block8(FrameKind::kKey, b, b, b, &r);
  ASSERT_GE(n, 2);
  // The median fill (127) is cheapest; the pattern ends the hull with no distortion.
  EXPECT_EQ(r.types[0], kBlockFill);
  EXPECT_EQ(r.types[n - 1], kBlockPattern);
  EXPECT_EQ(r.parameters[n - 1], 0 + 256 * 255);
  EXPECT_EQ(r.distortions[n - 1], 0u);
  EXPECT_EQ(r.rates[n - 1], T + P + 2 * C);
}

TEST(BlockCandidates16, FlatKeyAreaIsOnlyFilled) {
  uint8_t a[256], half[64], ref[256] = {};
  memset(a, 200, 256);
  ReduceArea(a, 16, half);
  BlockRecord r = Fresh();
  ASSERT_EQ(BlockCandidates16(FrameKind::kKey, a, half, ref, &r, kCosts), 1);
  EXPECT_EQ(r.types[0], kBlockFill);
  EXPECT_EQ(r.rates[0], 2 * T + U + C);
  EXPECT_EQ(r.distortions[0], 0u);
  EXPECT_EQ(r.motion_x, 0);
  EXPECT_EQ(r.motion_y, 0);
}

TEST(BlockCandidates16, AreaMatchingTheReferenceHasNoCandidates) {
  std::mt19937 rng(1);
  uint8_t half[64], area[256];
  for (auto& v : half) v = static_cast<uint8_t>(rng());
  DoubleBlock(half, area, 16);
  uint8_t reduced[64];
  ReduceArea(area, 16, reduced);
  ASSERT_EQ(0, memcmp(reduced, half, 64));  // a doubled block halves back to itself
  BlockRecord r = Fresh();
  EXPECT_EQ(BlockCandidates16(FrameKind::kInter, area, half, area, &r, kCosts), 0);
  EXPECT_EQ(r.count, 0);
}

TEST(ReduceArea, MeanOfTheTwoMiddleValues) {
  std::mt19937 rng(2);
  for (int t = 0; t < 50; ++t) {
    std::vector<uint8_t> plane(40 * 20);
    for (auto& v : plane) v = static_cast<uint8_t>(rng());
    uint8_t out[64];
    ReduceArea(plane.data() + 3 * 40 + 5, 40, out);
    for (int r = 0; r < 8; ++r)
      for (int c = 0; c < 8; ++c) {
        const uint8_t* s = plane.data() + (3 + 2 * r) * 40 + 5 + 2 * c;
        int v[4] = {s[0], s[1], s[40], s[41]};
        std::sort(v, v + 4);
        EXPECT_EQ(out[8 * r + c], (v[1] + v[2]) >> 1);
      }
  }
}

// Stored lists rise in rate and fall in distortion, within the record's capacity.
void CheckList(const BlockRecord& r, int n, int capacity, uint32_t extra) {
  ASSERT_EQ(r.count, n);
  ASSERT_LE(n, capacity);
  for (int k = 0; k < n; ++k) {
    EXPECT_GE(r.rates[k], extra);
    if (k) {
      EXPECT_GT(r.rates[k], r.rates[k - 1]);
      EXPECT_LT(r.distortions[k], r.distortions[k - 1]);
    }
    if (r.types[k] == kBlockResidue) {
      EXPECT_LE(r.parameters[k], 127);
    }
    if (r.types[k] == kBlockIntra || r.types[k] == kBlockInter) {
      EXPECT_LE(r.parameters[k], 15);
    }
  }
}

// Codes one candidate in a one-block (or one-area) plane and measures the decoded result.
uint32_t CodedDistortion(const uint8_t* src, const uint8_t* ref, uint32_t size, uint8_t type,
                         uint16_t parameter) {
  const uint32_t blocks = size / 8;
  std::vector<BlockRecord> recs(blocks * blocks);
  memset(recs.data(), 0, recs.size() * sizeof(BlockRecord));
  if (size == 8) {
    recs[0].chosen_type = type;
    recs[0].chosen_parameter = parameter;
  } else {
    recs[0].chosen_type = kBlockDouble;
    recs[0].chosen_parameter = parameter;
    recs[1].chosen_type = type;
    recs[2].chosen_type = recs[3].chosen_type = kBlockDouble;
  }
  std::vector<uint8_t> out(8192), recon(size * size);
  EXPECT_GT(EncodePlane(out.data(), out.size(), recs.data(), recon.data(), size, size, ref, src, nullptr), 0);
  uint32_t d = 0;
  for (uint32_t i = 0; i < size * size; ++i) d += static_cast<uint32_t>(std::abs(recon[i] - src[i]));
  return d;
}

void Texture(std::mt19937& rng, uint8_t* p, int n, int kind) {
  const int base = static_cast<int>(rng() % 256);
  for (int i = 0; i < n; ++i) {
    int v;
    switch (kind) {
      case 0: v = static_cast<int>(rng() % 256); break;
      case 1: v = base + (i % 8) * 4 + static_cast<int>(rng() % 6); break;
      case 2: v = (rng() % 5 == 0) ? base + 90 : base; break;
      default: v = base + static_cast<int>(rng() % 3); break;
    }
    p[i] = static_cast<uint8_t>(v);
  }
}

// Costs under which the run candidates fill most of the hull.
const uint32_t kRunCosts[8] = {500, 400, 5000, 1000000, 1000000, 1000000, 1000000, 10};

TEST(BlockCandidates8, EveryStoredDistortionIsWhatTheEncoderReconstructs) {
  std::mt19937 rng(7);
  int runs = 0;
  for (int t = 0; t < 240; ++t) {
    const uint32_t* costs = t < 120 ? kCosts : kRunCosts;
    uint8_t src[64], ref[64];
    Texture(rng, src, 64, t % 4);
    Texture(rng, ref, 64, (t / 4) % 4);
    if (t % 3 == 0) {
      for (int i = 0; i < 64; ++i) ref[i] = static_cast<uint8_t>(src[i] + rng() % 7 - 3);
    }
    const FrameKind kind = t % 2 ? FrameKind::kInter : FrameKind::kKey;
    BlockRecord r = Fresh();
    int8_t diff[64];
    for (int i = 0; i < 64; ++i) diff[i] = static_cast<int8_t>(src[i] - ref[i]);
    const int n = BlockCandidates8(kind, src, diff, ref, ref, &r, costs);
    CheckList(r, n, 32, T);
    for (int k = 0; k < n; ++k) {
      runs += r.types[k] == kBlockRun;
      EXPECT_EQ(CodedDistortion(src, ref, 8, r.types[k], r.parameters[k]), r.distortions[k])
          << t << " type " << int(r.types[k]) << " parameter " << r.parameters[k];
    }
  }
  EXPECT_GT(runs, 200);  // run blocks of many thresholds were checked
}

TEST(BlockCandidates8, DifferenceOfMinus128EverywhereCodesAsInter) {
  // Source 0 over a prediction of 128: every difference is -128 and the inter DC at level 0
  // would be -1024, outside the 10 bits of a first inter DC.
  uint8_t src[64] = {}, ref[64];
  memset(ref, 128, 64);
  BlockRecord r = Fresh();
  const int n = Block8(FrameKind::kInter, src, ref, ref, &r);
  CheckList(r, n, 32, T);
  // Kept at -1023, the DC still brings every pixel to 0.
  EXPECT_EQ(CodedDistortion(src, ref, 8, kBlockInter, 0), 0u);
}

TEST(BlockCandidates16, EveryStoredDistortionIsWhatTheEncoderReconstructs) {
  std::mt19937 rng(8);
  for (int t = 0; t < 60; ++t) {
    uint8_t src[256], ref[256], half[64];
    Texture(rng, src, 256, t % 4);
    Texture(rng, ref, 256, (t + 1) % 4);
    ReduceArea(src, 16, half);
    const FrameKind kind = t % 2 ? FrameKind::kInter : FrameKind::kKey;
    BlockRecord r = Fresh();
    const int n = BlockCandidates16(kind, src, half, ref, &r, kCosts);
    CheckList(r, n, 31, 2 * T + U);
    for (int k = 0; k < n; ++k)
      EXPECT_EQ(CodedDistortion(src, ref, 16, r.types[k], r.parameters[k]), r.distortions[k])
          << t << " sub-type " << int(r.types[k]) << " parameter " << r.parameters[k];
  }
}

}  // namespace

namespace {

// The rate of coding scanned values as runs (up to 16 equal values: one colour) and literals
// (up to 16 values, each a colour, none equal to the one after it but the last), each token with
// its length code; a single value left at the very end costs a colour of its own.
uint32_t RunsRateByHand(const uint8_t p[64], uint32_t colour, uint32_t run) {
  uint32_t cost = 0;
  int i = 0;
  while (i < 63) {
    int len = 1;
    if (p[i] == p[i + 1]) {
      while (len < 16 && i + len < 64 && p[i + len] == p[i]) ++len;
      cost += colour;
    } else {
      while (len < 16 && i + len < 64 && (i + len == 63 || p[i + len] != p[i + len + 1])) ++len;
      cost += colour * uint32_t(len);
    }
    cost += run + 256;
    i += len;
  }
  return cost + (i == 63 ? colour : 0);
}

// Every run candidate against a block built from its threshold and measured from scratch, and
// no threshold where the run block changes left out: the block stays the same from each listed
// threshold until the next (and from the last to 255).
TEST(RunCandidates, EachListedThresholdIsRecomputedAndNoneIsMissed) {
  std::mt19937 rng(515);
  const uint32_t costs[8] = {300, 200, 1800, 900, 700, 500, 400, 650};
  for (int trial = 0; trial < 300; ++trial) {
    uint8_t block[64], area[256];
    const int kind = trial % 5;  // noise, smooth ramp, few levels, ramp with noise, flat-ish
    for (int i = 0; i < 64; ++i) {
      const int x = i & 7, y = i >> 3;
      int v = kind == 0 ? int(rng() & 255)
              : kind == 1 ? x * 13 + y * 9 + int(rng() % 3)
              : kind == 2 ? int(rng() % 4) * 60
              : kind == 3 ? x * 20 + int(rng() % 40)
                          : 128 + int(rng() % 5);
      block[i] = uint8_t(std::clamp(v, 0, 255));
    }
    for (int i = 0; i < 256; ++i)
      area[i] = uint8_t(std::clamp(int(block[(i >> 5) * 8 + ((i & 15) >> 1)]) + int(rng() % 21) - 10, 0, 255));
    for (const uint8_t* a : {static_cast<const uint8_t*>(nullptr), static_cast<const uint8_t*>(area)}) {
      SCOPED_TRACE(::testing::Message() << "trial " << trial << (a ? " area" : " block"));
      BlockCandidate runs[257];
      const int n = RunCandidates(block, a, costs, runs);
      ASSERT_GT(n, 0);
      const int scan = runs[0].parameter >> 8;
      EXPECT_EQ(runs[0].parameter & 255, 0);
      for (int k = 0; k < n; ++k) {
        ASSERT_EQ(runs[k].parameter >> 8, scan);
        const int t = runs[k].parameter & 255;
        if (k) {
          ASSERT_GT(t, runs[k - 1].parameter & 255);
        }
        uint8_t built[64];
        BuildRunBlock(block, scan, t, built);
        uint32_t d = 0;
        for (int i = 0; i < 256 && a; ++i) d += uint32_t(std::abs(a[i] - built[(i >> 5) * 8 + ((i & 15) >> 1)]));
        for (int i = 0; i < 64 && !a; ++i) d += uint32_t(std::abs(block[i] - built[i]));
        EXPECT_EQ(runs[k].distortion, d) << "threshold " << t;
        uint8_t scanned[64];
        for (int i = 0; i < 64; ++i) scanned[i] = built[VideoRunScans[scan][i]];
        EXPECT_EQ(runs[k].rate, RunsRateByHand(scanned, costs[kCostColour], costs[kCostRun]) + 1024)
            << "threshold " << t;
        const int until = k + 1 < n ? runs[k + 1].parameter & 255 : 256;
        for (int u = t + 1; u < until; ++u) {
          uint8_t same[64];
          BuildRunBlock(block, scan, u, same);
          ASSERT_EQ(0, memcmp(same, built, 64)) << "threshold " << u << " changes the block";
        }
      }
    }
  }
}

}  // namespace
