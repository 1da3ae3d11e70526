// Tiny files whose headers ask for huge pictures: every reader refuses them, or bounds what
// it allocates, before a frame buffer is made. The frame allocator's test hook counts the
// bytes asked for and can refuse them as if memory ran out.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "jex_media.h"
#include "media/gfile_internal.h"
#include "media/image/kit.h"
#include "tests/support/flimber_builder.h"
#include "tests/support/media_files.h"

using namespace media_test;
using namespace jex::media;

namespace {

void Le16(std::vector<uint8_t>& b, size_t at, uint32_t v) {
  b[at] = uint8_t(v), b[at + 1] = uint8_t(v >> 8);
}
void Le32(std::vector<uint8_t>& b, size_t at, uint32_t v) {
  Le16(b, at, v & 0xFFFF), Le16(b, at + 2, v >> 16);
}
void Be16(std::vector<uint8_t>& b, size_t at, uint32_t v) {
  b[at] = uint8_t(v >> 8), b[at + 1] = uint8_t(v);
}

// A one-frame Flimber file coded at 16 x 16 whose header then claims w x h.
std::vector<uint8_t> Flimber(uint32_t w, uint32_t h) {
  flimber_builder::VideoCoder coder(16, 16, false);
  flimber_builder::File f;
  coder.Add(std::vector<uint8_t>(256, 3), nullptr);
  f.frames.emplace_back();
  std::vector<std::vector<uint8_t>> videos;
  coder.Finish(&f, &videos);
  f.frames[0].video = videos[0];
  std::vector<uint8_t> b = flimber_builder::Build(f);
  Le32(b, 4, w);
  Le32(b, 8, h);
  return b;
}

std::vector<uint8_t> Raw(uint32_t w, uint32_t h, size_t pixel_bytes) {
  return RawFile(1, w, h, 2500, {{1, std::vector<uint8_t>(pixel_bytes, 7)}});
}

// RLA header of w x h (revision -2, 3 channels of 8 bits), its offset table, then `data`
// bytes of scanline data.
std::vector<uint8_t> Rla(uint32_t w, uint32_t h, size_t data) {
  std::vector<uint8_t> b(740 + 4 * size_t(h), 0);
  Be16(b, 8, 0), Be16(b, 10, w - 1), Be16(b, 12, 0), Be16(b, 14, h - 1);
  Be16(b, 20, 3), Be16(b, 26, 0xFFFE), Be16(b, 658, 8), Be16(b, 662, 8);
  b.resize(b.size() + data, 0);
  return b;
}

// 24-bit BMP header of w x h with `data` bytes of pixels (compression 0) or an 8-bit RLE8
// one (compression 1).
std::vector<uint8_t> Bmp(int32_t w, int32_t h, uint32_t compression, size_t data) {
  const size_t palette = compression == 1 ? 1024 : 0;
  std::vector<uint8_t> b(54 + palette + data, 0);
  b[0] = 'B', b[1] = 'M';
  Le32(b, 10, uint32_t(54 + palette));
  Le32(b, 14, 40);
  Le32(b, 18, uint32_t(w));
  Le32(b, 22, uint32_t(h));
  Le16(b, 26, 1);
  Le16(b, 28, compression == 1 ? 8 : 24);
  Le32(b, 30, compression);
  if (compression == 1 && data >= 2) b[b.size() - 1] = 1;  // ends with "end of bitmap" (0, 1)
  return b;
}

// 8-bit PCX of w x h, run-length coded or plain, with `data` bytes after the header.
std::vector<uint8_t> Pcx(uint32_t w, uint32_t h, bool rle, size_t data) {
  std::vector<uint8_t> b(128, 0);
  b[0] = 0x0A, b[1] = 5, b[2] = rle ? 1 : 0, b[3] = 8, b[65] = 1;
  Le16(b, 8, w - 1), Le16(b, 10, h - 1), Le16(b, 66, w);
  for (size_t i = 0; i < data; ++i) b.push_back(i % 2 == 0 && rle ? 0xFF : 0);  // runs of 63 zeros
  return b;
}

// 24-bit TGA of w x h, run-length coded or plain, with `data` bytes after the header.
std::vector<uint8_t> Tga(uint32_t w, uint32_t h, bool rle, size_t data) {
  std::vector<uint8_t> b(18, 0);
  b[2] = rle ? 10 : 2, b[16] = 24;
  Le16(b, 12, w), Le16(b, 14, h);
  for (size_t i = 0; i < data; ++i) b.push_back(rle && i % 4 == 0 ? 0xFF : 0);  // packets of 128 pixels
  return b;
}

class HostileSizes : public ::testing::Test {
 protected:
  void SetUp() override { (void)TakeLargestFrameAllocForTest(); }
  void TearDown() override { SetFrameAllocCapForTest(0); }
  TempDir dir;
};

TEST_F(HostileSizes, SourcesAreRefusedOrBoundedBeforeTheirFrameBuffer) {
  struct Case {
    const char* what;
    const char* name;
    std::vector<uint8_t> bytes;
    bool opens;
    uint64_t most;  // bytes of the source's frame buffer (the 8 x 8 output takes 256)
  };
  const Case cases[] = {
      {"Flimber, 32-bit width", "a.flm", Flimber(3942383632u, 16), false, 0},
      {"Flimber, 125 million wide", "b.flm", Flimber(125000000, 8), false, 0},
      {"Flimber, as coded", "c.flm", Flimber(16, 16), true, 16 * 16},
      {"RAW, 4 x 1248004 in 28 bytes", "a.raw", Raw(4, 1248004, 4), false, 0},
      {"RAW, a picture short by a byte", "b.raw", Raw(8, 8, 63), false, 0},
      {"RAW, a whole picture", "c.raw", Raw(8, 8, 64), true, 256},
      {"RLA, 4096 x 4096 without data", "a.rla", Rla(4096, 4096, 0), false, 0},
      {"RLA, 64 x 64 with room for runs", "b.rla", Rla(64, 64, 64), true, 64 * 64 * 4},
      {"BMP, 4000 x 4000 without pixels", "a.bmp", Bmp(4000, 4000, 0, 12), false, 0},
      {"TGA, 4000 x 4000 run-coded in 8 bytes", "a.tga", Tga(4000, 4000, true, 8), false, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ASSERT_TRUE(WriteFile(dir / c.name, c.bytes));
    Messages m;
    // A small output, so that the output size never stands in for the source's.
    GFile* g = GFileOpen((dir / c.name).c_str(), 0, 0, 0, 0, 0, 8, 8, 0, 0, 0, 0, 0, 0, 0, 0, 256, 0, 0, 2, nullptr,
                         nullptr, Messages::Callback);
    EXPECT_EQ(g != nullptr, c.opens);
    if (g) {
      EXPECT_EQ(GFileGet(g, 0, 0, 0, 100, 1.0f, 0), 1);
      GFileClose(g);
    } else {
      EXPECT_TRUE(m.Has(MEDIA_MSG_ERROR, "Error opening"));
    }
    const uint64_t asked = TakeLargestFrameAllocForTest();
    EXPECT_EQ(asked, c.opens ? std::max<uint64_t>(c.most, 256) : 0u);
  }
}

TEST_F(HostileSizes, TheKitRefusesPicturesItsFileCannotFill) {
  using Fn = std::function<int32_t(jex::kit::Bytes)>;
  const Fn bmp = [](jex::kit::Bytes b) {
    KitImageInfo i{};
    return jex::kit::BmpInfo(b, &i);
  };
  const Fn pcx = [](jex::kit::Bytes b) {
    KitImageInfo i{};
    return jex::kit::PcxInfo(b, &i);
  };
  const Fn tga = [](jex::kit::Bytes b) {
    KitImageInfo i{};
    return jex::kit::TgaInfo(b, &i);
  };
  const uint64_t row = (3 * 4000 + 3) / 4 * 4;  // a 24-bit BMP row of 4000 pixels
  struct Case {
    const char* what;
    const Fn* info;
    std::vector<uint8_t> bytes;
    bool taken;
  };
  const std::vector<Case> cases = {
      {"BMP plain, one row short", &bmp, Bmp(4000, 10, 0, 9 * row + row - 1), false},
      {"BMP plain, whole", &bmp, Bmp(4000, 10, 0, 10 * row), true},
      {"BMP plain top-down, one row short", &bmp, Bmp(4000, -10, 0, 9 * row), false},
      {"BMP RLE8, 255 pixels per 2 bytes short", &bmp, Bmp(255, 100, 1, 198), false},
      {"BMP RLE8, enough for runs", &bmp, Bmp(255, 100, 1, 200), true},
      {"PCX run-coded, 63 per 2 bytes short", &pcx, Pcx(63, 100, true, 198), false},
      {"PCX run-coded, enough", &pcx, Pcx(63, 100, true, 200), true},
      {"PCX plain, short", &pcx, Pcx(100, 100, false, 9999), false},
      {"PCX plain, whole", &pcx, Pcx(100, 100, false, 10000), true},
      {"TGA plain, short", &tga, Tga(100, 100, false, 29999), false},
      {"TGA plain, whole", &tga, Tga(100, 100, false, 30000), true},
      {"TGA run-coded, 128 per packet short", &tga, Tga(128, 100, true, 396), false},
      {"TGA run-coded, enough", &tga, Tga(128, 100, true, 400), true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const int32_t code = (*c.info)(c.bytes);
    if (c.taken) {
      EXPECT_EQ(code, KIT_OK);
    } else {
      EXPECT_EQ(code, KIT_BAD_DATA);
    }
  }
}

TEST_F(HostileSizes, AFrameBufferThatCannotBeMadeFailsTheFlimberSkip) {
  ASSERT_TRUE(WriteFile(dir / "c.flm", Flimber(16, 16)));
  Messages m;
  GFile* g = OpenSource(dir / "c.flm");
  ASSERT_NE(g, nullptr);
  SetFrameAllocCapForTest(100);  // the 16 x 16 frame cannot be made
  EXPECT_EQ(GFileReadSource(g, ReadStep::kSkip), ReadResult::kNoPicture);
  EXPECT_TRUE(m.Has(MEDIA_MSG_ERROR, "Out of memory"));
  EXPECT_EQ(GFileReadSource(g, ReadStep::kRead), ReadResult::kNoPicture);
  SetFrameAllocCapForTest(0);
  EXPECT_NE(GFileReadSource(g, ReadStep::kRead), ReadResult::kNoPicture);
  GFileClose(g);
}

}  // namespace
