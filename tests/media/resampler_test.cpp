// The resampler against a plain double-precision model written from the kernel formulas,
// the stage plan, and hostile sizes.
#include "media/filter/resampler.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <random>
#include <vector>

namespace {

using namespace jexmedia;

double Kernel(uint32_t type, double x) {
  const double a = std::fabs(x);
  switch (type) {
    case 0:  // Mitchell-Netravali with B = C = 1/3
      if (a < 1) return (7.0 * a * a * a - 12.0 * a * a + 16.0 / 3.0) / 6.0;
      if (a < 2) return (-7.0 / 3.0 * a * a * a + 12.0 * a * a - 20.0 * a + 32.0 / 3.0) / 6.0;
      return 0;
    case 1: return a < 1 ? 1 - a : 0;
    default: return (x > -0.5 && x <= 0.5) ? 1 : 0;
  }
}
double Support(uint32_t type) { return type == 0 ? 2.0 : type == 1 ? 1.0 : 0.5; }

// Normalised weights of output sample i over input indices (mirrored), as a dense row.
std::vector<double> ModelWeights(uint32_t type, uint32_t n, uint32_t m, uint32_t i) {
  const double d = (n == 1 || m == 1) ? double(m) / n : double(m - 1) / (n - 1);
  const double c = i / d;
  std::vector<double> w(n, 0.0);
  const bool shrink = d < 1;
  const double half = shrink ? Support(type) / d : Support(type);
  double sum = 0;
  for (long j = long(std::ceil(c - half)); j <= long(std::floor(c + half)); ++j) {
    const double v = shrink ? d * Kernel(type, (c - j) * d) : Kernel(type, c - j);
    long k = j;
    if (k < 0) k = (-k) % long(n);
    if (k >= long(n)) k = long(n) - 1 - (k - long(n) + 1) % long(n);
    w[size_t(k)] += v;
    sum += v;
  }
  for (double& v : w) v /= sum;
  return w;
}

uint32_t ModelChannel(double s) {
  if (s <= 0) return 0;
  if (s >= 254.5) return 255;
  return uint32_t(std::floor(s + 0.499999));
}

TEST(ResamplerTest, TriangleFourToSevenLinesUpTheEnds) {
  Resampler* r = ResamplerCreate(kScaleTriangle, 1, 7, 1, 4);
  ASSERT_NE(r, nullptr);
  // Output i sits on input i / 2: whole positions take one sample, halves two equal ones.
  for (uint32_t i = 0; i < 7; ++i) {
    const ResampleTap* t = r->x.taps + i * r->x.room;
    double pos = 0;
    for (uint32_t k = 0; k < r->x.counts[i]; ++k) pos += t[k].weight * t[k].index;
    EXPECT_NEAR(pos, i * 0.5, 1e-12) << i;
  }
  ResamplerFree(r);
}

TEST(ResamplerTest, ContributionsMatchTheModel) {
  struct Case { uint32_t n, m; };
  for (uint32_t type : {0u, 1u, 2u})
    for (Case c : {Case{4, 7}, Case{100, 50}, Case{17, 3}, Case{1, 5}, Case{9, 1}, Case{1920, 854}, Case{3, 3}}) {
      const uint32_t room = ResampleRoom(c.m, c.n, Support(type));
      std::vector<uint32_t> counts(c.m);
      std::vector<ResampleTap> taps(size_t(c.m) * room);
      ResampleBuildContributions(c.m, c.n, type == 0 ? ResampleFilterCubic : type == 1 ? ResampleFilterTriangle : ResampleFilterBox,
                                 Support(type), room, counts.data(), taps.data());
      for (uint32_t i = 0; i < c.m; ++i) {
        std::vector<double> got(c.n, 0.0);
        ASSERT_LE(counts[i], room);
        for (uint32_t k = 0; k < counts[i]; ++k) {
          const ResampleTap& t = taps[size_t(i) * room + k];
          ASSERT_GE(t.index, 0);
          ASSERT_LT(uint32_t(t.index), c.n);
          got[size_t(t.index)] += t.weight;
        }
        const std::vector<double> want = ModelWeights(type, c.n, c.m, i);
        for (uint32_t j = 0; j < c.n; ++j)
          ASSERT_NEAR(got[j], want[j], 1e-9) << "type " << type << " " << c.n << "->" << c.m << " i " << i << " j " << j;
      }
    }
}

TEST(ResamplerTest, FramesMatchTheModelForEveryKernelAndDepth) {
  std::mt19937 rng(7);
  struct Case { uint32_t w, h, ow, oh; };
  for (uint32_t type : {0u, 1u, 2u})
    for (uint32_t depth : {8u, 16u, 24u, 32u})
      for (Case c : {Case{37, 23, 16, 11}, Case{12, 9, 31, 20}, Case{40, 5, 40, 13}}) {
        const uint32_t bpp = depth / 8;
        const ptrdiff_t pitch = ((c.w * bpp + 3) & ~3u) + 4;
        std::vector<uint8_t> src(size_t(pitch) * c.h), pal(768);
        for (auto& b : src) b = uint8_t(rng());
        for (auto& b : pal) b = uint8_t(rng());
        // A bottom-up frame: the first displayed row is the last in memory.
        FrameRef in{src.data() + pitch * (c.h - 1), -pitch, c.w, c.h, depth, pal.data()};
        Resampler* r = ResamplerCreate(type, c.h, c.ow, c.oh, c.w);
        ASSERT_NE(r, nullptr);
        std::vector<uint32_t> out(size_t(c.ow) * c.oh);
        ASSERT_TRUE(ResamplerApply(r, {reinterpret_cast<uint8_t*>(out.data()), ptrdiff_t(c.ow) * 4}, in));
        ResamplerFree(r);
        const FetchPixelFn fetch = SelectFetcher(depth);
        for (uint32_t oy = 0; oy < c.oh; ++oy) {
          const auto wy = ModelWeights(type, c.h, c.oh, oy);
          for (uint32_t ox = 0; ox < c.ow; ++ox) {
            const auto wx = ModelWeights(type, c.w, c.ow, ox);
            double s[4] = {0, 0, 0, 0};
            for (uint32_t y = 0; y < c.h; ++y)
              for (uint32_t x = 0; x < c.w; ++x) {
                const uint32_t p = fetch(in.Row(y), x, pal.data());
                for (int ch = 0; ch < 4; ++ch) s[ch] += wy[y] * wx[x] * ((p >> (8 * ch)) & 255);
              }
            const uint32_t got = out[size_t(oy) * c.ow + ox];
            for (int ch = 0; ch < 4; ++ch) {
              const int want = int(ModelChannel(s[ch]));
              const int have = int((got >> (8 * ch)) & 255);
              // Sums in another order may land on the other side of a rounding edge.
              ASSERT_LE(std::abs(want - have), 1) << type << " d" << depth << " (" << ox << "," << oy << ") ch " << ch;
            }
          }
        }
      }
}

TEST(ResamplerTest, HalvesRoundDownAndTheTopEdgeRoundsUp) {
  // Box 2 -> 1: weights 1/2 and 1/2, so the sums are exact halves.
  Resampler* r = ResamplerCreate(kScaleBox, 1, 1, 1, 2);
  ASSERT_NE(r, nullptr);
  const uint32_t px[2] = {0x01FE0001u, 0x02FF0002u};
  FrameRef in{reinterpret_cast<const uint8_t*>(px), 8, 2, 1, 32, nullptr};
  uint32_t out = 0;
  ASSERT_TRUE(ResamplerApply(r, {reinterpret_cast<uint8_t*>(&out), 4}, in));
  EXPECT_EQ(out & 255, 1u);          // 1.5 -> 1
  EXPECT_EQ(out >> 16 & 255, 255u);  // 254.5 -> 255
  EXPECT_EQ(out >> 24, 1u);          // 1.5 -> 1 in the top byte too
  ResamplerFree(r);
}

// The 32-bit path through one kernel table, into a guard-padded buffer.
std::vector<uint32_t> ApplyWith(const ResampleKernels& k, const Resampler* r, const std::vector<uint32_t>& src,
                                uint32_t guard) {
  std::vector<uint32_t> out(size_t(r->out_width) * r->out_height + 2 * guard, 0xDEADBEEF);
  const FrameRef in{reinterpret_cast<const uint8_t*>(src.data()), ptrdiff_t(r->in_width) * 4, r->in_width, r->in_height,
                    32, nullptr};
  EXPECT_TRUE(ResamplerApplyWith(k, r, {reinterpret_cast<uint8_t*>(out.data() + guard), ptrdiff_t(r->out_width) * 4}, in));
  return out;
}

// The separable sums written out directly from the tables, pixel by pixel: each tap row's
// horizontal sum, then the vertical sum, in tap order, as the resampler is bound to do.
std::vector<uint32_t> TwoPassModel(const Resampler* r, const std::vector<uint32_t>& src) {
  std::vector<uint32_t> out(size_t(r->out_width) * r->out_height);
  for (uint32_t oy = 0; oy < r->out_height; ++oy)
    for (uint32_t ox = 0; ox < r->out_width; ++ox) {
      const ResampleTap* ty = r->y.taps + size_t(oy) * r->y.room;
      const ResampleTap* tx = r->x.taps + size_t(ox) * r->x.room;
      uint32_t v = 0;
      for (int ch = 0; ch < 4; ++ch) {
        double s = 0;
        for (uint32_t k = 0; k < r->y.counts[oy]; ++k) {
          double h = 0;
          for (uint32_t j = 0; j < r->x.counts[ox]; ++j)
            h += tx[j].weight * double((src[size_t(ty[k].index) * r->in_width + size_t(tx[j].index)] >> (8 * ch)) & 255);
          s += ty[k].weight * h;
        }
        v |= ModelChannel(s) << (8 * ch);
      }
      out[size_t(oy) * r->out_width + ox] = v;
    }
  return out;
}

// Shapes far from square: a tall thin source (a few columns, many rows) shrunk and stretched,
// a wide short one, and sizes whose window of source rows is wider than one strip allows.
TEST(ResamplerTest, TallAndWideShapesGiveTheTwoPassSumsExactly) {
  struct Case { uint32_t w, h, ow, oh; };
  const Case cases[] = {{4, 20000, 40, 20}, {4, 3000, 3, 7},  {3, 500, 300, 501}, {1, 2000, 1, 9},
                        {8000, 4, 30, 40},  {5000, 2, 7, 5},  {2, 3, 500, 400},   {6, 6000, 40, 2}};
  std::mt19937 rng(11);
  for (uint32_t type : {0u, 1u, 2u})
    for (const Case& c : cases) {
      std::vector<uint32_t> src(size_t(c.w) * c.h);
      for (auto& p : src) p = rng();
      Resampler* r = ResamplerCreate(type, c.h, c.ow, c.oh, c.w);
      ASSERT_NE(r, nullptr);
      const auto want = TwoPassModel(r, src);
      for (const ResampleKernels* k : {&ResampleKernelsPlain(), ResampleKernelsAvx2()}) {
        if (!k) continue;
        const auto got = ApplyWith(*k, r, src, 4);
        ASSERT_TRUE(std::equal(want.begin(), want.end(), got.begin() + 4))
            << "type " << type << " " << c.w << "x" << c.h << " -> " << c.ow << "x" << c.oh
            << (k == &ResampleKernelsPlain() ? " plain" : " avx2");
        EXPECT_EQ(got.front(), 0xDEADBEEFu);
        EXPECT_EQ(got.back(), 0xDEADBEEFu);
      }
      ResamplerFree(r);
    }
}

// The window keeps what a shrink of many source rows into few output rows needs, and no more
// than a strip's share of kResampleWindowBytes unless a strip of 8 columns needs it.
TEST(ResamplerTest, TheWindowFollowsTheTapsNotTheSourceHeight) {
  Resampler* r = ResamplerCreate(kScaleBox, 1248004, 640, 480, 4);
  ASSERT_NE(r, nullptr);
  // Box: output rows 1,248,003 / 479 source rows apart, each reading the rows within half that.
  const double reach = 0.5 * 1248003.0 / 479;
  EXPECT_GE(r->span, uint32_t(std::floor(2 * reach)));
  EXPECT_LE(r->span, uint32_t(std::ceil(2 * reach)) + 1);
  EXPECT_EQ(r->strip, std::max<uint64_t>(kResampleWindowBytes / (uint64_t{r->span} * 32), 8));
  ResamplerFree(r);
  r = ResamplerCreate(kScaleCubic, 1080, 854, 480, 1920);
  ASSERT_NE(r, nullptr);
  EXPECT_LE(r->span, 10u);  // 2 x 2 x 1079 / 479 = 9.01 rows wide
  EXPECT_EQ(r->strip, 854u);  // one strip: every source row is summed once
  ResamplerFree(r);
}

TEST(ResamplerTest, Avx2KernelsGiveThePlainBytes) {
  const ResampleKernels* avx2 = ResampleKernelsAvx2();
  if (!avx2) GTEST_SKIP() << "no AVX2";
  std::mt19937 rng(21);
  struct Case { uint32_t w, h, ow, oh; };
  for (uint32_t type : {0u, 1u, 2u})
    for (Case c : {Case{37, 23, 16, 11}, Case{12, 9, 31, 20}, Case{2, 2, 1, 1}, Case{9, 3, 17, 5}, Case{64, 8, 13, 3}})
      for (int pattern = 0; pattern < 4; ++pattern) {
        std::vector<uint32_t> src(size_t(c.w) * c.h);
        for (auto& p : src)
          p = pattern == 0 ? rng() : pattern == 1 ? 0xFFFFFFFFu : pattern == 2 ? (rng() & 1 ? 0xFFFFFFFFu : 0) : 0x01FE0102u;
        Resampler* r = ResamplerCreate(type, c.h, c.ow, c.oh, c.w);
        ASSERT_NE(r, nullptr);
        const auto plain = ApplyWith(ResampleKernelsPlain(), r, src, 8);
        const auto fast = ApplyWith(*avx2, r, src, 8);
        EXPECT_EQ(plain, fast) << "type " << type << " " << c.w << "x" << c.h << " pattern " << pattern;
        EXPECT_EQ(fast.front(), 0xDEADBEEFu);
        EXPECT_EQ(fast.back(), 0xDEADBEEFu);
        ResamplerFree(r);
      }
}

TEST(ResamplerTest, HostileSizesAreRefused) {
  EXPECT_EQ(ResamplerCreate(kScaleCubic, 0, 10, 10, 10), nullptr);
  EXPECT_EQ(ResamplerCreate(kScaleCubic, 10, 0, 10, 10), nullptr);
  EXPECT_EQ(ResamplerCreate(7, 10, 10, 10, 10), nullptr);
  EXPECT_EQ(ResamplerCreate(kScaleCubic, 0xFFFFFFFFu, 0xFFFFFFFFu, 0xFFFFFFFFu, 0xFFFFFFFFu), nullptr);
  // One output sample from a huge input: a window of four million taps, still bounded.
  Resampler* r = ResamplerCreate(kScaleBox, 1, 1, 1, 4000000);
  if (r) {
    EXPECT_LE(r->x.counts[0], r->x.room);
  }
  ResamplerFree(r);
}

TEST(ResamplerTest, UpdateKeepsAStageOfTheSameSizes) {
  Resampler* stage = nullptr;
  ASSERT_TRUE(ResamplerUpdate(&stage, kScaleCubic, 10, 10, 5, 5));
  Resampler* first = stage;
  ASSERT_TRUE(ResamplerUpdate(&stage, kScaleCubic, 10, 10, 5, 5));
  EXPECT_EQ(stage, first);
  ASSERT_TRUE(ResamplerUpdate(&stage, kScaleCubic, 10, 10, 6, 5));
  EXPECT_EQ(stage->out_width, 6u);
  ResamplerFree(stage);
}

TEST(ResamplerTest, StagePlanFollowsTheSmoothAmounts) {
  struct Case {
    uint32_t smooth, w, h, sw, sh, deint;
    bool smooth_stage, scale_stage;
    uint32_t mw, mh;
  };
  const Case cases[] = {
      {0, 100, 80, 50, 80, 0, true, false, 50, 80},           // one stage 100 -> 50
      {6400, 100, 80, 50, 80, 0, true, false, 50, 80},        // 6400 <= 12800 taken off already
      {19200, 100, 80, 50, 80, 0, true, true, 12, 80},        // 50 x 6400 / 25600 = 12
      {0, 100, 80, 100, 80, 0, false, false, 0, 0},           // same size: no stage
      {12800u << 16, 100, 80, 100, 80, 0, true, true, 100, 40},  // vertical halving and back
      {0, 100, 80, 100, 80, 8, true, true, 100, 40},          // blend without a field
      {0xFFFFu | 0xFFFFu << 16, 100, 80, 100, 80, 0, true, true, 1, 1},  // more than 100 %
  };
  for (const Case& c : cases) {
    const ScalerPlan p = PlanScalers(c.smooth, c.w, c.h, c.sw, c.sh, c.deint);
    EXPECT_EQ(p.smooth, c.smooth_stage) << c.smooth;
    EXPECT_EQ(p.scale, c.scale_stage) << c.smooth;
    if (c.smooth_stage) {
      EXPECT_EQ(p.smooth_w, c.mw) << c.smooth;
      EXPECT_EQ(p.smooth_h, c.mh) << c.smooth;
    }
  }
}

}  // namespace
