// Per-pixel adjustments, the median de-noise and de-interlacing against models written
// from their rules.
#include "media/filter/adjust.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <random>
#include <vector>

namespace {

using namespace jexmedia;

// A packed 32-bit frame: the stride is w * 4 with no padding. Ref and Out point into px, so they
// hold only while the frame lives and px isn't resized.
struct Frame32 {
  uint32_t w, h;
  std::vector<uint32_t> px;
  Frame32(uint32_t w_, uint32_t h_) : w(w_), h(h_), px(size_t(w_) * h_) {}
  FrameRef Ref() const { return {reinterpret_cast<const uint8_t*>(px.data()), ptrdiff_t(w) * 4, w, h, 32, nullptr}; }
  FrameOut Out() { return {reinterpret_cast<uint8_t*>(px.data()), ptrdiff_t(w) * 4}; }
  uint32_t& at(uint32_t x, uint32_t y) { return px[size_t(y) * w + x]; }
};

// std::mt19937 gives the same numbers for a seed on each platform, so failures repeat. The mask
// clears bits in each pixel, as 0x7F7F7F7F does to keep bytes at 127 or less.
Frame32 Random(uint32_t w, uint32_t h, uint32_t seed, uint32_t mask = 0xFFFFFFFF) {
  std::mt19937 rng(seed);
  Frame32 f(w, h);
  for (auto& p : f.px) p = rng() & mask;
  return f;
}

uint32_t Ch(uint32_t p, int c) { return (p >> (8 * c)) & 255; }

TEST(FiltersTest, ChannelTablesMatchTheirFormulas) {
  for (float g : {0.45f, 1.0f, 2.2f, -1.0f}) {
    uint8_t t[256];
    GammaTable(g, t);
    for (int v = 0; v < 256; ++v) {
      // The constant is slightly more than 1/255, which shows near the top: with gamma 1, v = 254
      // gives about 254.00002, and as that is above 254 the entry is 255, not 254.
      const double x = std::pow(v * 0.003921569, double(g)) * 255.0;  // the rule's 1/255
      const int want = (std::isnan(x) || x < 1.0) ? 0 : x > 254.0 ? 255 : int(std::lround(x));
      ASSERT_NEAR(t[v], want, 0) << g << " " << v;
    }
  }
  for (int k : {1, 20, 100, 127, 128, -50, -2000000000, 2000000000}) {
    uint8_t t[256];
    ContrastTable(k, t);
    for (long v = 0; v < 256; ++v) {
      // With k = 100, v = 128 gives 28 * 255 / 55 = 129. The divisor is odd and so never 0, and
      // the long arithmetic keeps 2 * k from overflowing for the two extreme values.
      long want = v >= 255 - long(k) ? 255 : v > k ? (v - k) * 255 / (255 - 2 * long(k)) : 0;
      want = std::clamp(want, 0L, 255L);
      ASSERT_EQ(t[v], want) << k << " " << v;
    }
  }
  for (int p : {0, 50, 100, 150, 200, -100, 2000000000}) {
    uint8_t t[256];
    BrightnessTable(p, t);
    for (long v = 0; v < 256; ++v) ASSERT_EQ(t[v], std::clamp(v * p / 100, 0L, 255L)) << p << " " << v;
  }
}

TEST(FiltersTest, AdjustmentsTouchOnlyTheChannelsTheyShould) {
  Frame32 f(2, 1);
  f.at(0, 0) = 0x7F10C850u;  // A 7F, R 10, G 200, B 50
  f.at(1, 0) = 0x80090A0Bu;
  Frame32 out(2, 1);
  ASSERT_TRUE(FilterBrightness(f.Ref(), out.Out(), 200));
  EXPECT_EQ(out.at(0, 0), 0x7F20FFA0u);  // 200 -> 255, neighbours doubled, top byte kept
  ASSERT_TRUE(FilterContrast(f.Ref(), out.Out(), 128));
  EXPECT_EQ(out.at(0, 0), 0x7F00FF00u);  // >= 127 -> 255, else 0
  ASSERT_TRUE(FilterBlackClamp(f.Ref(), out.Out(), 11));
  EXPECT_EQ(out.at(0, 0), 0x7F10C850u);
  EXPECT_EQ(out.at(1, 0), 0x80000000u);  // all of R, G, B <= 11: black, alpha kept
  ASSERT_TRUE(FilterGamma(f.Ref(), out.Out(), 1.0f));
  EXPECT_EQ(out.at(0, 0), 0x7F10C850u);
}

TEST(FiltersTest, AdjustmentsReadEveryDepth) {
  // Palette entries are R, G, B triples, so index 1 is 40, 50, 60, or 28323C. Brightness 100
  // changes nothing, which leaves only the conversion to 32 bits to be seen.
  const uint8_t pal[768] = {10, 20, 30, 40, 50, 60};
  const uint8_t row8[2] = {1, 0};
  const uint16_t row16[1] = {uint16_t(1 << 10 | 2 << 5 | 3)};
  const uint8_t row24[3] = {3, 2, 1};
  uint32_t out[2] = {};
  ASSERT_TRUE(FilterBrightness({row8, 2, 2, 1, 8, pal}, {reinterpret_cast<uint8_t*>(out), 8}, 100));
  EXPECT_EQ(out[0], 0x0028323Cu);
  EXPECT_EQ(out[1], 0x000A141Eu);
  ASSERT_TRUE(FilterBrightness({reinterpret_cast<const uint8_t*>(row16), 2, 1, 1, 16, nullptr}, {reinterpret_cast<uint8_t*>(out), 8}, 100));
  EXPECT_EQ(out[0], 0x00081018u);  // 5-5-5 shifted left by 3, no low-bit fill
  ASSERT_TRUE(FilterBrightness({row24, 3, 1, 1, 24, nullptr}, {reinterpret_cast<uint8_t*>(out), 8}, 100));
  EXPECT_EQ(out[0], 0x00010203u);
  EXPECT_FALSE(FilterBrightness({row24, 3, 1, 1, 12, nullptr}, {reinterpret_cast<uint8_t*>(out), 8}, 100));
  EXPECT_FALSE(FilterBrightness({row8, 2, 2, 1, 8, nullptr}, {reinterpret_cast<uint8_t*>(out), 8}, 100));
}

TEST(FiltersTest, MedianIsExactUpTo250AndKeepsItsSlotQuirkAbove) {
  std::mt19937 rng(3);
  for (int i = 0; i < 20000; ++i) {
    uint32_t v[9];
    const uint32_t range = i % 2 ? 251 : 8;  // small ranges give many ties
    for (auto& x : v) x = rng() % range;
    std::vector<uint32_t> s(v, v + 9);
    std::nth_element(s.begin(), s.begin() + 4, s.end());
    ASSERT_EQ(MedianOf9(v, 0), s[4]);
  }
  // Four zeros and five 254s: the slots still hold 251 where the exact median is 254.
  const uint32_t v[9] = {0, 254, 0, 254, 0, 254, 0, 254, 254};
  EXPECT_EQ(MedianOf9(v, 0), 251u);
  // The shift picks the byte to sort: at 8 the nine values are five ABs and four zeros, so the
  // fifth in order is AB.
  const uint32_t w[9] = {0xAB00, 0xAB00, 0xAB00, 0xAB00, 0xAB00, 1, 2, 3, 4};
  EXPECT_EQ(MedianOf9(w, 8), 0xABu);
}

TEST(FiltersTest, DenoiseTakesThePerByteMedianInsideAndCopiesTheBorder) {
  Frame32 f = Random(13, 9, 5, 0x7F7F7F7F);  // bytes up to 127: the median is exact
  Frame32 out(13, 9);
  ASSERT_TRUE(FilterDenoise(f.Ref(), out.Out()));
  for (uint32_t y = 0; y < 9; ++y)
    for (uint32_t x = 0; x < 13; ++x) {
      if (y == 0 || y == 8 || x == 0 || x == 12) {
        ASSERT_EQ(out.at(x, y), f.at(x, y));
        continue;
      }
      for (int c = 0; c < 4; ++c) {
        std::vector<uint32_t> n;
        // x + dx with dx = -1 wraps in unsigned arithmetic to x - 1; the border was left out
        // above, so no index leaves the frame.
        for (int dy = -1; dy <= 1; ++dy)
          for (int dx = -1; dx <= 1; ++dx) n.push_back(Ch(f.at(x + dx, y + dy), c));
        std::nth_element(n.begin(), n.begin() + 4, n.end());
        ASSERT_EQ(Ch(out.at(x, y), c), n[4]) << x << "," << y << " ch " << c;
      }
    }
}

TEST(FiltersTest, DenoiseEqualsTheSlotMedianOverFullRangeBytes) {
  // Bytes from the whole range, often above 250, in frames of odd widths.
  for (uint32_t w : {3u, 4u, 5u, 6u, 9u, 33u}) {
    std::mt19937 rng(w);
    Frame32 f(w, 7);
    for (auto& p : f.px) {
      p = 0;
      // About a quarter of the bytes are drawn from 240 to 255, where MedianOf9 and the exact
      // median can differ; the filter has to follow MedianOf9 there too.
      for (int c = 0; c < 4; ++c) p |= uint32_t(rng() % 4 == 0 ? 240 + rng() % 16 : rng() % 256) << (8 * c);
    }
    Frame32 out(w, 7);
    ASSERT_TRUE(FilterDenoise(f.Ref(), out.Out()));
    for (uint32_t y = 1; y + 1 < 7; ++y)
      for (uint32_t x = 1; x + 1 < w; ++x) {
        const uint32_t n[9] = {f.at(x - 1, y - 1), f.at(x, y - 1), f.at(x + 1, y - 1), f.at(x - 1, y), f.at(x, y),
                               f.at(x + 1, y),     f.at(x - 1, y + 1), f.at(x, y + 1), f.at(x + 1, y + 1)};
        for (uint32_t c = 0; c < 4; ++c)
          ASSERT_EQ(Ch(out.at(x, y), int(c)), MedianOf9(n, 8 * c)) << w << " " << x << "," << y << " ch " << c;
      }
  }
}

TEST(FiltersTest, ThinFramesPassDenoiseUnchanged) {
  // With fewer than three rows or columns each pixel lies on the border, so the frame is copied.
  for (uint32_t h : {1u, 2u}) {
    Frame32 f = Random(7, h, h);
    Frame32 out(7, h);
    ASSERT_TRUE(FilterDenoise(f.Ref(), out.Out()));
    EXPECT_EQ(out.px, f.px);
  }
  Frame32 f = Random(2, 5, 9);
  Frame32 out(2, 5);
  ASSERT_TRUE(FilterDenoise(f.Ref(), out.Out()));
  EXPECT_EQ(out.px, f.px);
}

// The de-interlace rule, written row by row.
std::vector<uint32_t> ModelDeinterlace(Frame32& f, uint32_t mode) {
  const uint32_t w = f.w, h = f.h;
  // The low three bits pick the rows kept, 2 for the odd ones and otherwise the even ones, and bit
  // 3 adds blending. h must be at least 2, or mode 2 would keep no row and kept[0] would not
  // exist.
  const bool second = (mode & 7) == 2;
  auto mix = [](uint32_t a, uint32_t b, bool blend3) {
    uint32_t m = 0;
    // Byte by byte, so no carry passes into the next channel; divisions round down, and alpha is
    // mixed like the rest.
    for (int c = 0; c < 4; ++c) {
      const uint32_t x = Ch(a, c), y = Ch(b, c);
      m |= (blend3 ? (3 * x + y) / 4 : (x + y) / 2) << (8 * c);
    }
    return m;
  };
  std::vector<std::vector<uint32_t>> kept;
  for (uint32_t y = second ? 1 : 0; y < h; y += 2) {
    std::vector<uint32_t> row(w);
    for (uint32_t x = 0; x < w; ++x) {
      row[x] = f.at(x, y);
      if (mode & 8) {
        // The partner is the neighbouring row of the other field. An odd height leaves the last
        // even row without one below, so it takes the one above: with h = 3, row 2 blends with row
        // 1.
        const uint32_t oy = second ? y - 1 : (y + 1 < h ? y + 1 : y - 1);
        row[x] = mix(f.at(x, y), f.at(x, oy), true);
      }
    }
    kept.push_back(row);
  }
  std::vector<uint32_t> out(size_t(w) * h);
  std::vector<bool> done(h, false);
  auto put = [&](uint32_t y, const std::vector<uint32_t>& r) {
    std::copy(r.begin(), r.end(), out.begin() + size_t(y) * w);
    done[y] = true;
  };
  put(0, kept[0]);
  // Kept row i lands on row 2 * i in either mode, with the mean of it and the kept row before at 2
  // * i - 1. With h = 9 and mode 2 the kept rows 1, 3, 5, 7 land on 0, 2, 4, 6, and rows 7 and 8
  // repeat the last.
  for (size_t i = 1; i < kept.size() && 2 * i < h; ++i) {
    std::vector<uint32_t> mid(w);
    for (uint32_t x = 0; x < w; ++x) mid[x] = mix(kept[i - 1][x], kept[i][x], false);
    put(uint32_t(2 * i - 1), mid);
    put(uint32_t(2 * i), kept[i]);
  }
  const auto& last = kept.back();
  for (uint32_t y = 0; y < h; ++y)
    if (!done[y]) put(y, last);
  return out;
}

TEST(FiltersTest, DeinterlaceMatchesTheRowRuleForEveryMode) {
  for (uint32_t h : {2u, 3u, 8u, 9u})
    for (uint32_t mode : {1u, 2u, 9u, 10u}) {
      Frame32 f = Random(5, h, h * 16 + mode);
      Frame32 out(5, h);
      ASSERT_TRUE(FilterDeinterlace(f.Ref(), mode, out.Out()));
      EXPECT_EQ(out.px, ModelDeinterlace(f, mode)) << "h " << h << " mode " << mode;
    }
}

}  // namespace
