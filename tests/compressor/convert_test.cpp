// BGRA to planes: known colours worked out by hand, a double-precision BT.601 model, and the
// padding of odd sizes.
#include "vorn/compressor/convert.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <random>
#include <vector>

namespace {

using Bytes = std::vector<uint8_t>;

// Runs the converter on small pictures and compares the planes it fills with worked values, a
// floating-point model or a second conversion. Except for the null-plane test, the tests go
// through one helper, which lays packed colours out as bytes, sizes the planes and returns them
// with their padded widths and heights. The padded width is also the row stride, so a sample is
// found at row times padded width plus column. Chroma is halved, rounding up, before it is padded:
// a width of 5 gives 3 samples and a stride of 8.
uint32_t Pad8(uint32_t v) { return (v + 7) & ~7u; }

struct Planes {
  uint32_t pw, ph, cw, ch;
  Bytes y, cr, cb, a;
};

Planes Convert(const std::vector<uint32_t>& argb, uint32_t w, uint32_t h, bool bottom_up = false) {
  Planes p;
  p.pw = Pad8(w);
  p.ph = Pad8(h);
  p.cw = Pad8((w + 1) / 2);
  p.ch = Pad8((h + 1) / 2);
  // The 0xEE fill stands for unwritten memory, so a sample that the converter skips shows up as
  // 238 in the comparisons.
  p.y.assign(size_t{p.pw} * p.ph, 0xEE);
  p.a.assign(p.y.size(), 0xEE);
  p.cr.assign(size_t{p.cw} * p.ch, 0xEE);
  p.cb.assign(p.cr.size(), 0xEE);
  Bytes px(size_t{w} * h * 4);
  for (size_t i = 0; i < argb.size(); ++i) {
    px[4 * i] = static_cast<uint8_t>(argb[i]);  // B, G, R, A in memory
    px[4 * i + 1] = static_cast<uint8_t>(argb[i] >> 8);
    px[4 * i + 2] = static_cast<uint8_t>(argb[i] >> 16);
    px[4 * i + 3] = static_cast<uint8_t>(argb[i] >> 24);
  }
  if (bottom_up) {
    // Same picture stored last row first, walked with a negative pitch.
    Bytes flipped(px.size());
    for (uint32_t r = 0; r < h; ++r) memcpy(&flipped[size_t{h - 1 - r} * w * 4], &px[size_t{r} * w * 4], w * 4);
    // The source pointer starts at the last stored row, which holds the picture's top row, and the
    // pitch steps back from there. The width is cast before the minus, as negating an unsigned
    // value would wrap.
    ConvertBgraToPlanes(p.y.data(), p.cr.data(), p.cb.data(), p.a.data(),
                        flipped.data() + size_t{h - 1} * w * 4, -static_cast<ptrdiff_t>(w) * 4, w, h);
  } else {
    ConvertBgraToPlanes(p.y.data(), p.cr.data(), p.cb.data(), p.a.data(), px.data(),
                        static_cast<ptrdiff_t>(w) * 4, w, h);
  }
  return p;
}

TEST(ConvertBgraToPlanes, KnownColours) {
  struct Case {
    uint32_t argb;
    uint8_t y, cr, cb, a;
  } cases[] = {
      {0xFFFFFFFF, 235, 128, 128, 255},  // white
      {0x00000000, 16, 128, 128, 0},     // black
      // Red: Y = (17179605 + 131071) >> 18 = 66, + 16; Cr = (117382620 + 524287) / 2^20 =
      // 112, + 128; Cb = trunc((-39572940 + 524287) / 2^20) = -37, + 128.
      {0x80FF0000, 82, 240, 91, 128},
      // Blue: Y = (6550950 + 131071) >> 18 = 25, + 16; Cr = trunc((-18984240 + 524287) /
      // 2^20) = -17, + 128; Cb = (117382620 + 524287) / 2^20 = 112, + 128.
      {0x010000FF, 41, 111, 240, 1},
  };
  for (const Case& c : cases) {
    // Four equal pixels make the 2 x 2 chroma average equal the colour itself, so the expected
    // chroma can be worked out from one pixel.
    Planes p = Convert(std::vector<uint32_t>(4, c.argb), 2, 2);
    EXPECT_EQ(p.y[0], c.y) << std::hex << c.argb;
    EXPECT_EQ(p.y[p.pw + 1], c.y);
    EXPECT_EQ(p.cr[0], c.cr) << std::hex << c.argb;
    EXPECT_EQ(p.cb[0], c.cb) << std::hex << c.argb;
    EXPECT_EQ(p.a[1], c.a);
  }
}

TEST(ConvertBgraToPlanes, FollowsStudioRangeBt601) {
  std::mt19937 rng(4);
  // Both sizes are even, so each chroma sample has a full 2 x 2 block, yet neither is a multiple
  // of 8: luma is stored as 40 x 24, and the 19 x 11 chroma samples as 24 x 16.
  const uint32_t w = 38, h = 22;
  std::vector<uint32_t> px(size_t{w} * h);
  for (auto& v : px) v = rng();
  Planes p = Convert(px, w, h);
  auto comp = [&](uint32_t x, uint32_t y, int shift) { return double((px[size_t{y} * w + x] >> shift) & 255); };
  for (uint32_t y = 0; y < h; ++y)
    for (uint32_t x = 0; x < w; ++x) {
      const double r = comp(x, y, 16), g = comp(x, y, 8), b = comp(x, y, 0);
      const double ey = 16 + 219.0 / 255 * (0.299 * r + 0.587 * g + 0.114 * b);
      EXPECT_NEAR(p.y[size_t{y} * p.pw + x], ey, 1.0);
      EXPECT_EQ(p.a[size_t{y} * p.pw + x], px[size_t{y} * w + x] >> 24);
    }
  for (uint32_t y = 0; y < h / 2; ++y)
    for (uint32_t x = 0; x < w / 2; ++x) {
      double r = 0, g = 0, b = 0;
      for (uint32_t k = 0; k < 4; ++k) {
        r += comp(2 * x + (k & 1), 2 * y + (k >> 1), 16) / 4;
        g += comp(2 * x + (k & 1), 2 * y + (k >> 1), 8) / 4;
        b += comp(2 * x + (k & 1), 2 * y + (k >> 1), 0) / 4;
      }
      // A half is added before truncating toward zero.
      const double ecr = 128 + std::trunc(224.0 / 255 * (0.5 * r - 0.418688 * g - 0.081312 * b) + 0.5);
      const double ecb = 128 + std::trunc(224.0 / 255 * (0.5 * b - 0.168736 * r - 0.331264 * g) + 0.5);
      EXPECT_NEAR(p.cr[size_t{y} * p.cw + x], ecr, 1.0);
      EXPECT_NEAR(p.cb[size_t{y} * p.cw + x], ecb, 1.0);
    }
}

TEST(ConvertBgraToPlanes, OddSizesPairEdgesWithThemselvesAndRepeatIntoThePadding) {
  // Width 5, height 3: padded 8 x 8, chroma 3 x 2 padded 8 x 8.
  const uint32_t w = 5, h = 3;
  std::vector<uint32_t> px(w * h);
  // The largest index is 14, giving 210, 154 and 98 in the colour bytes, so no byte carries into
  // the next and alpha stays 255.
  for (uint32_t i = 0; i < px.size(); ++i) px[i] = 0xFF000000u | (i * 0x0F0B07u);
  Planes p = Convert(px, w, h);
  ASSERT_EQ(p.pw, 8u);
  ASSERT_EQ(p.ph, 8u);
  ASSERT_EQ(p.cw, 8u);
  ASSERT_EQ(p.ch, 8u);
  // A single pixel converts the same as a 2 x 2 block of it.
  auto alone = [&](uint32_t argb) { return Convert(std::vector<uint32_t>(4, argb), 2, 2); };
  // Chroma row 1 comes from the last picture row alone; its column 2 from pixel (4, 2).
  EXPECT_EQ(p.cr[p.cw + 2], alone(px[14]).cr[0]);
  EXPECT_EQ(p.cb[p.cw + 2], alone(px[14]).cb[0]);
  // Chroma column 2 of row 0 pairs pixel (4, 0) with (4, 1).
  {
    // The last column has no right neighbour, so its pixels count twice; a 2 x 2 picture with each
    // of the two pixels doubled must give the same average.
    Planes two = Convert({px[4], px[4], px[9], px[9]}, 2, 2);
    EXPECT_EQ(p.cr[2], two.cr[0]);
    EXPECT_EQ(p.cb[2], two.cb[0]);
  }
  for (uint32_t y = 0; y < 8; ++y) {
    const uint32_t sy = y < h ? y : h - 1;
    for (uint32_t x = 0; x < 8; ++x) {
      const uint32_t sx = x < w ? x : w - 1;
      EXPECT_EQ(p.y[y * 8 + x], p.y[sy * 8 + sx]) << x << "," << y;
      EXPECT_EQ(p.a[y * 8 + x], 255);
      const uint32_t cy = y < 2 ? y : 1, cx = x < 3 ? x : 2;
      EXPECT_EQ(p.cr[y * 8 + x], p.cr[cy * 8 + cx]) << x << "," << y;
      EXPECT_EQ(p.cb[y * 8 + x], p.cb[cy * 8 + cx]) << x << "," << y;
    }
  }
  // The loop above compares the luma plane only with itself, so this ties the last picture pixel
  // to a value converted separately.
  EXPECT_EQ(p.y[2 * 8 + 4], alone(px[14]).y[0]);
}

TEST(ConvertBgraToPlanes, NegativePitchReadsTheSamePicture) {
  std::mt19937 rng(8);
  for (auto [w, h] : {std::pair{7u, 5u}, std::pair{16u, 9u}, std::pair{1u, 1u}}) {
    std::vector<uint32_t> px(size_t{w} * h);
    for (auto& v : px) v = rng();
    Planes a = Convert(px, w, h), b = Convert(px, w, h, true);
    EXPECT_EQ(a.y, b.y);
    EXPECT_EQ(a.cr, b.cr);
    EXPECT_EQ(a.cb, b.cb);
    EXPECT_EQ(a.a, b.a);
  }
}

TEST(ConvertBgraToPlanes, NullPlanesAreSkipped) {
  const uint32_t px[4] = {0xFFFFFFFF, 0xFFFFFFFF, 0xFFFFFFFF, 0xFFFFFFFF};
  // The 2 x 2 pixels pad to 8 x 8, hence 64 bytes, and white fills them with 235, padding
  // included.
  Bytes y(64, 0);
  ConvertBgraToPlanes(y.data(), nullptr, nullptr, nullptr, reinterpret_cast<const uint8_t*>(px), 8, 2, 2);
  EXPECT_EQ(y, Bytes(64, 235));
}

}  // namespace
