// Motion search against a brute-force model of its visiting order, plane statistics, the error
// sum and the worker pool.
#include "vorn/compressor/frame_compressor.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

#include "vorn/compressor/rate_control.h"
#include "vorn/compressor/workers.h"
#include "vornmake.h"

namespace {

// Full search: the smallest sum of absolute differences, ties to the first position in the order
// dy = 0..max then min..-1 (dx likewise within each row), ignoring early stops.
void ModelSearch(const std::vector<uint8_t>& p, const std::vector<uint8_t>& r, int w, int h, int bx,
                 int by, int* bdx, int* bdy, uint32_t* bcost) {
  const int x0 = 8 * bx, y0 = 8 * by;
  std::vector<int> ys, xs;
  for (int d = 0; d <= std::min(15, h - y0 - 8); ++d) ys.push_back(d);
  for (int d = std::max(-15, -y0); d < 0; ++d) ys.push_back(d);
  for (int d = 0; d <= std::min(15, w - x0 - 8); ++d) xs.push_back(d);
  for (int d = std::max(-15, -x0); d < 0; ++d) xs.push_back(d);
  *bcost = ~0u;
  *bdx = *bdy = 0;
  for (int dy : ys)
    for (int dx : xs) {
      uint32_t c = 0;
      for (int y = 0; y < 8; ++y)
        for (int x = 0; x < 8; ++x)
          c += uint32_t(std::abs(p[(y0 + y) * w + x0 + x] - r[(y0 + dy + y) * w + x0 + dx + x]));
      if (c < *bcost) *bcost = c, *bdx = dx, *bdy = dy;
    }
}

uint32_t Sad(const std::vector<uint8_t>& p, const std::vector<uint8_t>& r, int w, int x0, int y0,
             int dx, int dy) {
  uint32_t c = 0;
  for (int y = 0; y < 8; ++y)
    for (int x = 0; x < 8; ++x)
      c += uint32_t(std::abs(p[(y0 + y) * w + x0 + x] - r[(y0 + dy + y) * w + x0 + dx + x]));
  return c;
}

TEST(MotionSearch, FindsAKnownShiftAndAgreesWithTheModel) {
  const int w = 64, h = 48;
  std::mt19937 rng(5);
  std::vector<uint8_t> ref(w * h), cur(w * h);
  for (auto& v : ref) v = uint8_t(rng());
  // The current plane is the reference moved by (+3, -2) plus noise in one area.
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      int sx = std::clamp(x + 3, 0, w - 1), sy = std::clamp(y - 2, 0, h - 1);
      cur[y * w + x] = ref[sy * w + sx];
    }
  int8_t dx, dy;
  MotionSearch(cur.data(), ref.data(), w, h, 2, 2, &dx, &dy);
  EXPECT_EQ(dx, 3);
  EXPECT_EQ(dy, -2);
  // Smooth content gives many near-ties; the early stop at a zero cost on a column of 4 may end
  // the search before the model's full scan, but never with a worse cost than any position seen.
  std::vector<uint8_t> smooth(w * h), cur2(w * h);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      smooth[y * w + x] = uint8_t((x / 3) * 5 + (y / 4) * 3);
      cur2[y * w + x] = uint8_t(smooth[y * w + x] + (rng() % 3));
    }
  for (int by = 0; by < h / 8; ++by)
    for (int bx = 0; bx < w / 8; ++bx) {
      int mdx, mdy;
      uint32_t mcost;
      ModelSearch(cur2, smooth, w, h, bx, by, &mdx, &mdy, &mcost);
      MotionSearch(cur2.data(), smooth.data(), w, h, bx, by, &dx, &dy);
      uint32_t got = Sad(cur2, smooth, w, 8 * bx, 8 * by, dx, dy);
      if (mcost > 0) {
        EXPECT_EQ(got, mcost) << bx << "," << by;
        EXPECT_EQ(dx, mdx);
        EXPECT_EQ(dy, mdy);
      } else {
        EXPECT_EQ(got, 0u);
      }
      EXPECT_GE(8 * bx + dx, 0);
      EXPECT_GE(8 * by + dy, 0);
      EXPECT_LE(8 * bx + dx + 8, w);
      EXPECT_LE(8 * by + dy + 8, h);
    }
}

// Every SIMD row kernel against the plain one, on random and extreme content, with the
// reference sized to exactly the bytes the candidates cover so any over-read is caught.
TEST(MotionSearch, RowKernelsAgreeWithThePlainOne) {
  std::vector<const MotionKernels*> kernels = {&Motion()};
  if (const MotionKernels* k = MotionSse41()) kernels.push_back(k);
  if (const MotionKernels* k = MotionAvx2()) kernels.push_back(k);
  std::mt19937 rng(9);
  for (const MotionKernels* k : kernels) {
    for (uint32_t count = 1; count <= 31; ++count) {
      for (size_t pitch : {size_t(count + 7), size_t(64), size_t(333)}) {
        for (int pattern = 0; pattern < 4; ++pattern) {
          std::vector<uint8_t> block(7 * pitch + 8), ref(7 * pitch + count + 7);
          for (auto& v : block) v = pattern == 1 ? 255 : pattern == 2 ? 0 : uint8_t(rng());
          for (auto& v : ref) v = pattern == 1 ? 0 : pattern == 2 ? 255 : uint8_t(rng());
          uint32_t want[31], got[31];
          MotionPlain().row_costs(block.data(), ref.data(), pitch, count, want);
          k->row_costs(block.data(), ref.data(), pitch, count, got);
          for (uint32_t i = 0; i < count; ++i)
            ASSERT_EQ(got[i], want[i]) << "count " << count << " pitch " << pitch << " at " << i;
        }
      }
    }
  }
}

// A row's best position from every kernel against the plain one: rows of 1 to 31 costs drawn
// from few values (many ties, on both sides of dx = 0), against bests above, equal to and below
// the row's least cost.
TEST(MotionSearch, RowSelectionAgreesWithThePlainOne) {
  std::vector<const MotionKernels*> kernels = {&Motion()};
  if (const MotionKernels* k = MotionSse41()) kernels.push_back(k);
  if (const MotionKernels* k = MotionAvx2()) kernels.push_back(k);
  std::mt19937 rng(13);
  for (const MotionKernels* k : kernels)
    for (int trial = 0; trial < 20000; ++trial) {
      const int count = 1 + int(rng() % 31), zero = int(rng() % std::min(count, 16));
      uint32_t costs[32];
      const uint32_t spread = 1 + rng() % 6;
      for (int i = 0; i < 32; ++i) costs[i] = i < count ? 16320 - 3 * (rng() % spread) : UINT32_MAX;
      if (trial % 7 == 0) costs[rng() % count] = 0;
      const uint32_t least = *std::min_element(costs, costs + count);
      for (const uint32_t best : {0x7FFFFFFu, least + 1, least, least ? least - 1 : 0}) {
        const int want = MotionPlain().row_best(costs, zero, best);
        ASSERT_EQ(k->row_best(costs, zero, best), want) << "trial " << trial << " best " << best;
        if (best > least) {
          ASSERT_GE(want, 0);
        }
      }
    }
}

TEST(MotionSearch, CornerAndTinyPlanes) {
  std::vector<uint8_t> a(8 * 8, 9), b(8 * 8, 9);
  int8_t dx = 5, dy = 5;
  MotionSearch(a.data(), b.data(), 8, 8, 0, 0, &dx, &dy);  // only (0, 0) exists
  EXPECT_EQ(dx, 0);
  EXPECT_EQ(dy, 0);
}

TEST(ReconstructionError, SumsAbsoluteDifferences) {
  std::vector<uint8_t> a = {0, 255, 10, 20, 0, 0, 0, 0, 1, 1, 1, 1, 1, 1, 1, 1};
  std::vector<uint8_t> b = {255, 0, 20, 10, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 3};
  EXPECT_EQ(ReconstructionError(2, a.data(), b.data(), 8), 255u + 255 + 10 + 10 + 7 + 2);
}

TEST(PlaneStats, ColourCostFromRunsAndChanges) {
  PlaneRateRecord r[4];
  SeedRateRecords(r);
  // A flat plane: only the first byte counts: entropy 0, cost 0 + bias 0 -> lower bound.
  std::vector<uint8_t> flat(64, 7);
  PlaneStats(flat.data(), &r[0], nullptr, 8, 8);
  EXPECT_EQ(r[0].ratio[kRateColour], 640u);
  EXPECT_EQ(r[0].colour.offset, 640u);
  EXPECT_EQ(r[0].colour.bias, 640u >> 8);
  EXPECT_EQ(r[0].colour.count, 1u);
  // Alternating bytes: every byte counts, 1 bit each: 64 bits = 8 bytes; 8 x 2048 / 64 = 256,
  // plus the bias 2 left by the last call, raised to the lower bound 640.
  std::vector<uint8_t> alt(64);
  for (int i = 0; i < 64; ++i) alt[i] = i % 2 ? 1 : 200;
  PlaneStats(alt.data(), &r[1], nullptr, 8, 8);
  EXPECT_EQ(r[1].ratio[kRateColour], 640u);
  EXPECT_EQ(r[1].colour.offset, 640u - 256);
  // Four values in equal numbers, all runs of one: 2 bits a byte, a = 512; a bias of 300 gives
  // 812 within the bounds.
  std::vector<uint8_t> four(64);
  for (int i = 0; i < 64; ++i) four[i] = uint8_t((i % 4) * 60);
  r[2].colour.bias = 300;
  PlaneStats(four.data(), &r[2], nullptr, 8, 8);
  EXPECT_EQ(r[2].ratio[kRateColour], 812u);
  EXPECT_EQ(r[2].colour.offset, 300u);
  // Against an identical reference nothing counts: the lower bound again.
  PlaneStats(four.data(), &r[3], four.data(), 8, 8);
  EXPECT_EQ(r[3].ratio[kRateColour], 640u);
}

TEST(WorkerPool, EveryIndexRunsOnceForAnyThreadCount) {
  for (uint32_t threads : {1u, 2u, 4u, 15u, 32u, 40u}) {
    WorkerPool pool(threads);
    EXPECT_EQ(pool.helpers(), std::min(threads, 32u) - 1);  // one thread: the caller alone
    for (uint32_t count : {0u, 1u, 5u, 1000u}) {
      std::vector<std::atomic<int>> hits(count);
      for (int round = 0; round < 3; ++round)
        pool.Run(count, [&](uint32_t i) { hits[i].fetch_add(1); });
      for (uint32_t i = 0; i < count; ++i) ASSERT_EQ(hits[i].load(), 3) << threads << " " << i;
    }
  }
}

TEST(WorkerPool, ThreadsThatCannotStartLeaveTheirShareToTheCaller) {
  for (uint32_t startable : {0u, 2u}) {
    WorkerPool pool(8, startable);
    EXPECT_EQ(pool.helpers(), startable);
    std::vector<std::atomic<int>> hits(500);
    pool.Run(500, [&](uint32_t i) { hits[i].fetch_add(1); });
    for (auto& h : hits) ASSERT_EQ(h.load(), 1);
  }
}

std::vector<std::string>* g_stages = nullptr;

int32_t RecordStages(int32_t type, void* job, const char* text) {
  if (type == 1 && g_stages && static_cast<VornMakeJob*>(job)->progress_frame == -1)
    g_stages->push_back(text);
  return 0;
}

TEST(CompressFrame, StagesFollowThePlanesOfTheJob) {
  const std::vector<std::string> colour = {"Compressing Y plane",
                                           "Compressing Cr plane",
                                           "Compressing Cb plane",
                                           "Compressing Y high-plane",
                                           "Compressing Cr high-plane",
                                           "Allocating bandwidth",
                                           "Merging multi-resolution planes",
                                           "Encoding Y plane",
                                           "Encoding Cr plane",
                                           "Encoding Cb plane"};
  const std::vector<std::string> grey = {"Compressing Y plane", "Compressing Y high-plane",
                                         "Allocating bandwidth", "Merging multi-resolution planes",
                                         "Encoding Y plane"};
  const std::vector<std::string> alpha = {"Compressing Y plane",
                                          "Compressing Cr plane",
                                          "Compressing Cb plane",
                                          "Compressing alpha plane",
                                          "Compressing Y high-plane",
                                          "Compressing Cr high-plane",
                                          "Compressing alpha high-plane",
                                          "Allocating bandwidth",
                                          "Merging multi-resolution planes",
                                          "Encoding Y plane",
                                          "Encoding Cr plane",
                                          "Encoding Cb plane",
                                          "Encoding alpha plane"};
  struct Case {
    uint32_t options;
    const std::vector<std::string>* stages;
  };
  const Case cases[] = {{0, &colour}, {100, &grey}, {1000, &alpha}};
  char tmpl[] = "/tmp/vornmake_stages_XXXXXX";
  ASSERT_NE(mkdtemp(tmpl), nullptr);
  const std::string name = std::string(tmpl) + "/s.vrn";
  for (const Case& c : cases) {
    std::vector<std::string> stages;
    g_stages = &stages;
    VornMakeJob* job =
        VornMake(name.c_str(), 64, 16, 16, 1, 0, c.options, 25, 1, 0, nullptr, 2, RecordStages);
    ASSERT_NE(job, nullptr);
    std::vector<uint32_t> px(256, 0xFF336699u);
    VornMakePutVideo(job, 500, 2000, 0, px.data());
    g_stages = nullptr;
    EXPECT_GT(VornMakeClose(job, 0), 0u);
    EXPECT_EQ(stages, *c.stages) << c.options;
  }
  std::remove(name.c_str());
  rmdir(tmpl);
}

}  // namespace
