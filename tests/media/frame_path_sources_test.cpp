// The frame path over real readers: RAW frame records and a bottom-up BMP still.
#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "jex_media.h"
#include "media/frame_path.h"
#include "tests/core/temp_folder.h"

namespace {

// Builds tiny RAW and BMP files byte by byte in a temporary folder, opens them through GFileOpen
// and compares the 32-bit pixels that GFileGet leaves in outputBuffer with values worked out by
// hand. Numbers are appended low byte first, whatever the host's byte order. The GFile carries the
// reading position, so successive GFileGet calls step through the pictures and their order
// matters.
void Put32(std::string& s, uint32_t v) {
  for (int i = 0; i < 4; ++i) s.push_back(char(v >> (8 * i)));
}

// Rows are outputPitch bytes apart, which need not be 4 * width. Expected values have the form red
// << 16 | green << 8 | blue, so the top byte must be 0 too.
uint32_t Pixel(const GFile* g, uint32_t x, uint32_t y) {
  uint32_t v;
  std::memcpy(&v, g->outputBuffer + uint64_t{y} * g->outputPitch + 4 * x, 4);
  return v;
}

void Close(GFile* g) { GFileClose(g); }

// A width and height of 0 keep the source size; negative values multiply it.
GFile* OpenPlain(const std::string& name, int32_t w = 0, int32_t h = 0, uint32_t flags = 0) {
  return GFileOpen(name.c_str(), flags, 0, 0, 0, 0, w, h, 0, 0, 0, 0, 0, 0, 0, 0, 256, 0, 2, 2, nullptr, nullptr,
                   nullptr);
}

TEST(FramePathSourcesTest, RawRecordsRepeatPicturesAndTakeTheLastPalette) {
  TempFolder dir;
  ASSERT_FALSE(dir.path().empty());
  std::string raw = "RAWB";
  Put32(raw, 3), Put32(raw, 4), Put32(raw, 2), Put32(raw, 2500);
  for (uint8_t base : {10, 50}) {  // two palettes: the second applies
    // Record type 0 is followed by 768 palette bytes, 1 by the 4 x 2 indices, 2 by nothing.
    Put32(raw, 0);
    for (int c = 0; c < 256; ++c) raw += {char(base + c % 8), char(c), char(255 - c)};
  }
  Put32(raw, 1);
  // The explicit length is needed because the literal begins with a zero byte, which would
  // otherwise end the string.
  raw += std::string("\x00\x01\x02\x03\x04\x05\x06\x07", 8);
  Put32(raw, 2);  // repeats the picture
  Put32(raw, 1);
  raw += std::string("\x07\x07\x07\x07\x00\x00\x00\x00", 8);
  const std::string name = dir.path() + "/clip.raw";
  std::ofstream(name, std::ios::binary) << raw;

  GFile* g = OpenPlain(name);
  ASSERT_NE(g, nullptr);
  EXPECT_EQ(g->outputRateNum, 40u);  // rate word 2500: 100000 / 2500
  ASSERT_EQ(GFileGet(g, 0, 0, 0, 100, 1.0f, 0), 1);
  // Index 1 in the second palette is 50 + 1, 1, 255 - 1; the first palette would give red 11.
  EXPECT_EQ(Pixel(g, 1, 0), uint32_t(51 << 16 | 1 << 8 | 254));
  EXPECT_EQ(Pixel(g, 3, 1), uint32_t(57 << 16 | 7 << 8 | 248));
  // Copied because the next GFileGet may write to the same buffer.
  const std::vector<uint8_t> first(g->outputBuffer, g->outputBuffer + g->outputPitch * 2);
  ASSERT_EQ(GFileGet(g, 0, 0, 0, 100, 1.0f, 0), 1);
  EXPECT_TRUE(std::equal(first.begin(), first.end(), g->outputBuffer));
  ASSERT_EQ(GFileGet(g, 0, 0, 0, 100, 1.0f, 0), 1);
  EXPECT_EQ(Pixel(g, 0, 0), uint32_t(57 << 16 | 7 << 8 | 248));
  EXPECT_EQ(Pixel(g, 0, 1), uint32_t(50 << 16 | 0 << 8 | 255));
  EXPECT_TRUE(g->atEnd);
  Close(g);
}

std::string Bmp24(uint32_t w, uint32_t h, uint32_t (*rgb)(uint32_t x, uint32_t y)) {
  // Rows are padded to a multiple of 4 bytes: width 5 gives 15, stored as 16.
  const uint32_t row = (3 * w + 3) & ~3u;
  std::string s = "BM";
  Put32(s, 54 + row * h), Put32(s, 0), Put32(s, 54);
  Put32(s, 40), Put32(s, w), Put32(s, h);
  s += {1, 0, 24, 0};
  Put32(s, 0), Put32(s, row * h), Put32(s, 2835), Put32(s, 2835), Put32(s, 0), Put32(s, 0);
  // Testing before the decrement lets the unsigned y reach row 0 and stop.
  for (uint32_t y = h; y-- > 0;) {  // bottom row first
    std::string r;
    for (uint32_t x = 0; x < w; ++x) {
      const uint32_t c = rgb(x, y);
      // BMP stores blue, green, red.
      r += {char(c & 255), char(c >> 8 & 255), char(c >> 16)};
    }
    r.resize(row, 0);
    s += r;
  }
  return s;
}

TEST(FramePathSourcesTest, ABottomUpStillIsDeliveredTopRowFirstAndScaled) {
  TempFolder dir;
  ASSERT_FALSE(dir.path().empty());
  auto rgb = [](uint32_t x, uint32_t y) { return 100u << 16 | (y * 20) << 8 | x * 10; };
  const std::string name = dir.path() + "/still.bmp";
  std::ofstream(name, std::ios::binary) << Bmp24(5, 3, rgb);
  GFile* g = OpenPlain(name);
  ASSERT_NE(g, nullptr);
  ASSERT_EQ(GFileGet(g, 0, 0, 0, 100, 1.0f, 0), 1);
  for (uint32_t y = 0; y < 3; ++y)
    for (uint32_t x = 0; x < 5; ++x) EXPECT_EQ(Pixel(g, x, y), rgb(x, y)) << x << "," << y;
  Close(g);

  // Twice the size with the triangle kernel: the corners line up with the source corners.
  g = OpenPlain(name, -2, -2, GFILE_SCALE_BILINEAR);
  ASSERT_NE(g, nullptr);
  // -2 doubles 5 x 3 to 10 x 6, so the last pixel is (9, 5).
  ASSERT_EQ(g->scaledWidth, 10u);
  ASSERT_EQ(GFileGet(g, 0, 0, 0, 100, 1.0f, 0), 1);
  EXPECT_EQ(Pixel(g, 0, 0), rgb(0, 0));
  EXPECT_EQ(Pixel(g, 9, 5), rgb(4, 2));
  EXPECT_EQ(Pixel(g, 9, 0), rgb(4, 0));
  Close(g);
}

}  // namespace
