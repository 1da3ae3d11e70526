// Halftoning against a per-channel model of the gradient rule and its drifting matrix.
#include "media/filter/halftone.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <vector>

namespace {

using namespace jexmedia;

// Thresholds run from 0 to 15 and are compared with a channel's remainder modulo 16: 0 raises
// every non-zero remainder, 15 raises none.
const int kMatrix[8][8] = {
    {0, 11, 3, 14, 1, 12, 3, 15}, {8, 4, 11, 7, 8, 5, 11, 7},  {2, 13, 1, 12, 2, 14, 2, 13},
    {9, 6, 8, 5, 10, 6, 9, 5},    {0, 12, 3, 15, 0, 12, 3, 14}, {8, 4, 11, 7, 8, 4, 11, 7},
    {2, 14, 1, 13, 2, 14, 1, 13}, {10, 6, 9, 5, 10, 6, 9, 5},
};

// rgb[y][x][c], c = 0 R, 1 G, 2 B; result as B, G, R bytes.
std::vector<uint8_t> Model(const std::vector<std::vector<std::array<int, 3>>>& rgb) {
  // The width comes from the first row, so the picture needs at least one row.
  const size_t h = rgb.size(), w = rgb[0].size();
  std::vector<uint8_t> out(3 * w * h);
  auto put = [&](size_t x, size_t y, int r, int g, int b) {
    uint8_t* p = &out[3 * (y * w + x)];
    p[0] = uint8_t(b), p[1] = uint8_t(g), p[2] = uint8_t(r);
  };
  // The matrix position is carried across the whole picture and never reset per row. The first
  // inner row moves 56 to 63 and its first pixel then uses 55, which is row 6, column 7.
  int pos = 56;
  for (size_t y = 0; y < h; ++y) {
    const bool inner_row = y > 0 && y + 1 < h;
    // Each inner row moves one matrix column to the left, wrapping within the matrix row, starting
    // from wherever the previous row ended. At width 9 the seven inner pixels go from 63 to 7, so
    // the next row begins at 6 and its first pixel uses 62.
    if (inner_row && w >= 3) pos = pos % 8 == 0 ? pos + 7 : pos - 1;
    for (size_t x = 0; x < w; ++x) {
      const auto& v = rgb[y][x];
      // Border pixels lack a full 3 x 3 neighbourhood, so they are copied and leave the position
      // alone.
      if (!inner_row || x == 0 || x + 1 == w) {
        put(x, y, v[0], v[1], v[2]);
        continue;
      }
      // Stepping one matrix row up happens before the gradient test, so pixels that end up copied
      // use up a threshold too.
      pos = pos < 8 ? pos + 56 : pos - 8;
      int mx[3] = {0, 0, 0}, mn[3] = {255, 255, 255};
      for (int dy = -1; dy <= 1; ++dy)
        for (int dx = -1; dx <= 1; ++dx)
          for (int c = 0; c < 3; ++c) {
            mx[c] = std::max(mx[c], rgb[y + dy][x + dx][c]);
            mn[c] = std::min(mn[c], rgb[y + dy][x + dx][c]);
          }
      const int sum = mx[0] - mn[0] + mx[1] - mn[1] + mx[2] - mn[2];
      // Dithering needs one channel reaching 32 somewhere in the window and channel ranges that
      // sum to between 5 and 15.
      if ((mx[0] >= 32 || mx[1] >= 32 || mx[2] >= 32) && sum >= 5 && sum <= 15) {
        const int t = kMatrix[pos / 8][pos % 8];
        int o[3];
        // With v = 37 the base is 32 and the remainder 5: threshold 3 gives 48, threshold 8 gives
        // 32. The cap matters from 240 up, where 240 + 16 would overflow a byte.
        for (int c = 0; c < 3; ++c) o[c] = std::min(255, 16 * (v[c] / 16) + (t < v[c] % 16 ? 16 : 0));
        put(x, y, o[0], o[1], o[2]);
      } else {
        put(x, y, v[0], v[1], v[2]);
      }
    }
  }
  return out;
}

// A gentle gradient with noise: most inner pixels fall in the dithered band.
std::vector<std::vector<std::array<int, 3>>> Gradient(uint32_t w, uint32_t h, uint32_t seed, int step) {
  // The seed is fixed by the caller, so a failing size produces the same picture on each run.
  std::mt19937 rng(seed);
  std::vector<std::vector<std::array<int, 3>>> rgb(h, std::vector<std::array<int, 3>>(w));
  for (uint32_t y = 0; y < h; ++y)
    for (uint32_t x = 0; x < w; ++x)
      for (int c = 0; c < 3; ++c)
        rgb[y][x][c] = std::clamp(int(20 + (x + y * (c + 1)) * step / 4 + int(rng() % 3)), 0, 255);
  return rgb;
}

TEST(HalftoneTest, EveryDepthMatchesTheModel) {
  // Sizes 1 and 2 have no inner pixels, and 3 is the smallest with one. Step 6 makes the ranges
  // sum to at least 21, so it covers the too-steep case.
  for (uint32_t w : {1u, 2u, 3u, 9u, 40u})
    for (uint32_t h : {1u, 2u, 3u, 11u})
      for (int step : {1, 2, 6}) {
        auto rgb = Gradient(w, h, w * 100 + h, step);
        const std::vector<uint8_t> want = Model(rgb);
        // 24 and 32 bits carry the colours as they are.
        std::vector<uint8_t> s24(3 * w * h), s32(4 * w * h);
        for (uint32_t y = 0; y < h; ++y)
          for (uint32_t x = 0; x < w; ++x)
            for (int c = 0; c < 3; ++c) {
              s24[3 * (y * w + x) + 2 - c] = uint8_t(rgb[y][x][c]);
              s32[4 * (y * w + x) + 2 - c] = uint8_t(rgb[y][x][c]);
              // The model knows nothing of this fourth byte, so it must not affect the result.
              s32[4 * (y * w + x) + 3] = 0xEE;
            }
        std::vector<uint8_t> out(3 * w * h + 16, 0xCD);
        ASSERT_TRUE(Halftone({s24.data(), ptrdiff_t(3 * w), w, h, 24, nullptr}, out.data(), 3 * w));
        EXPECT_TRUE(std::equal(want.begin(), want.end(), out.begin())) << w << "x" << h << " step " << step;
        EXPECT_EQ(out[3 * w * h], 0xCD);  // nothing past the frame
        ASSERT_TRUE(Halftone({s32.data(), ptrdiff_t(4 * w), w, h, 32, nullptr}, out.data(), 3 * w));
        EXPECT_TRUE(std::equal(want.begin(), want.end(), out.begin())) << w << "x" << h;
      }
}

TEST(HalftoneTest, SixteenAndEightBitSourcesGoThroughTheirColours) {
  const uint32_t w = 17, h = 6;
  std::mt19937 rng(11);
  std::vector<uint16_t> s16(w * h);
  std::vector<uint8_t> s8(w * h), pal(768);
  // Palette values lie in 32 to 43, so the brightness condition holds everywhere and only the
  // range sum decides.
  for (auto& b : pal) b = uint8_t(32 + rng() % 12);
  std::vector<std::vector<std::array<int, 3>>> rgb16(h, std::vector<std::array<int, 3>>(w)), rgb8 = rgb16;
  for (uint32_t y = 0; y < h; ++y)
    for (uint32_t x = 0; x < w; ++x) {
      // Green alternates by column and adds a range of 8 to each window. One red throughout gives
      // a sum of 8, which is dithered; both reds give 16, which is not.
      const int r = 4 + int(rng() % 2), g = 5 + int(x % 2), b = 6;
      // The top bit is set but left out of the expected colour, so it has to be ignored.
      s16[y * w + x] = uint16_t(r << 10 | g << 5 | b | 0x8000);
      rgb16[y][x] = {r << 3, g << 3, b << 3};
      s8[y * w + x] = uint8_t(rng() % 8);
      const uint8_t* e = &pal[3 * s8[y * w + x]];
      rgb8[y][x] = {e[0], e[1], e[2]};
    }
  std::vector<uint8_t> out(3 * w * h);
  ASSERT_TRUE(Halftone({reinterpret_cast<uint8_t*>(s16.data()), ptrdiff_t(2 * w), w, h, 16, nullptr}, out.data(), 3 * w));
  EXPECT_EQ(out, Model(rgb16));
  ASSERT_TRUE(Halftone({s8.data(), ptrdiff_t(w), w, h, 8, pal.data()}, out.data(), 3 * w));
  EXPECT_EQ(out, Model(rgb8));
}

TEST(HalftoneTest, FlatSharpAndDarkAreasAreLeftAlone) {
  const uint32_t w = 6, h = 5;
  auto make = [&](auto fn) {
    std::vector<uint8_t> s(3 * w * h);
    for (uint32_t y = 0; y < h; ++y)
      for (uint32_t x = 0; x < w; ++x) {
        const int v = fn(x, y);
        for (int c = 0; c < 3; ++c) s[3 * (y * w + x) + c] = uint8_t(v);
      }
    return s;
  };
  const auto flat = make([](uint32_t, uint32_t) { return 100 + 7; });
  const auto sharp = make([](uint32_t x, uint32_t) { return x < 3 ? 100 : 106; });  // ranges sum to 18
  // The ranges sum to 6, inside the band, so only the brightness condition keeps these pixels
  // unchanged.
  const auto dark = make([](uint32_t x, uint32_t) { return 25 + int(x % 3); });      // below 32
  for (const auto* s : {&flat, &sharp, &dark}) {
    std::vector<uint8_t> out(s->size());
    ASSERT_TRUE(Halftone({s->data(), ptrdiff_t(3 * w), w, h, 24, nullptr}, out.data(), 3 * w));
    EXPECT_EQ(out, *s);
  }
  // These 16 bytes are fewer than the 90 of a full frame, so the unsupported depth must be refused
  // before pixels are written.
  std::vector<uint8_t> out(16);
  EXPECT_FALSE(Halftone({flat.data(), ptrdiff_t(3 * w), w, h, 4, nullptr}, out.data(), 3 * w));
}

}  // namespace
