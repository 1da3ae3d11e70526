// Damaged and hostile still files: every information call and loader gives a result
// (never a crash, a hang or a write outside the image; ASan and UBSan watch), files cut
// short give an error, and sizes no image should have are refused before allocation.
#include <gtest/gtest.h>

#include <fstream>
#include <random>

#include "tests/media/image_test_util.h"

namespace {

using Bytes = std::vector<uint8_t>;

struct Format {
  const char* name;
  imagetest::InfoFn info;
  imagetest::LoadFn load;
};

const Format kFormats[] = {{"bmp", bmpinfo, loadbmp}, {"pcx", pcxinfo, loadpcx}, {"tga", tgainfo, loadtga},
                           {"gif", gifinfo, loadgif}, {"tif", tiffinfo, loadtif}, {"jpg", jpeginfo, loadjpg},
                           {"png", KitReadPngHeader, KitReadPng}};

class Damaged : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(allocimage(&rgb_, 37, 23, 24), KIT_OK);
    ASSERT_EQ(allocimage(&pal_, 37, 23, 8), KIT_OK);
    for (uint32_t y = 0; y < 23; ++y) {
      for (uint32_t x = 0; x < 37 * 3; ++x) rgb_.ibuff[y * rgb_.buffwidth + x] = static_cast<uint8_t>((x / 9) * 40 + y);
      for (uint32_t x = 0; x < 37; ++x) pal_.ibuff[y * pal_.buffwidth + x] = static_cast<uint8_t>((x / 5) * 16 + y % 3);
    }
  }
  void TearDown() override {
    freeimage(&rgb_);
    freeimage(&pal_);
  }
  std::string Path(const std::string& n) const { return dir_.path() + "/" + n; }
  Bytes Read(const std::string& n) {
    std::ifstream in(Path(n), std::ios::binary);
    return Bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  }
  void Write(const std::string& n, const Bytes& b) {
    std::ofstream(Path(n), std::ios::binary).write(reinterpret_cast<const char*>(b.data()), static_cast<std::streamsize>(b.size()));
  }
  // Information call and loader on the bytes; returns the loader's code (or the info's).
  int32_t Try(const Format& f, const Bytes& b) {
    Write("d", b);
    KitImageInfo info{};
    const int32_t c = f.info(Path("d").c_str(), &info);
    if (c != KIT_OK) return c;
    EXPECT_GT(info.width, 0);
    EXPECT_GT(info.height, 0);
    EXPECT_LE(int64_t{info.width} * info.height, int64_t{KIT_MAX_PIXELS});
    imagedesc im{};
    const int32_t a = allocimage(&im, info.width + 1, info.height, info.bits <= 8 ? 8 : 24);
    if (a != KIT_OK) return a;
    const int32_t l = f.load(Path("d").c_str(), &im);
    freeimage(&im);
    return l;
  }
  // Every format written by the kit (RLE and LZW where the format has them).
  std::vector<std::pair<const Format*, Bytes>> Samples() {
    EXPECT_EQ(KitWriteBmp(Path("s.bmp").c_str(), &pal_, 0), KIT_OK);
    EXPECT_EQ(KitWritePcx(Path("s.pcx").c_str(), &rgb_), KIT_OK);
    EXPECT_EQ(KitWriteTga(Path("s.tga").c_str(), &rgb_, 1), KIT_OK);
    EXPECT_EQ(KitWriteGif(Path("s.gif").c_str(), &pal_), KIT_OK);
    EXPECT_EQ(KitWriteTiff(Path("s.tif").c_str(), &rgb_, 1), KIT_OK);
    EXPECT_EQ(KitWriteJpeg(Path("s.jpg").c_str(), &rgb_, 80), KIT_OK);
    EXPECT_EQ(KitWritePng(Path("s.png").c_str(), &rgb_, 0), KIT_OK);
    std::vector<std::pair<const Format*, Bytes>> out;
    for (const Format& f : kFormats) out.emplace_back(&f, Read(std::string("s.") + f.name));
    return out;
  }
  TempFolder dir_;
  imagedesc rgb_{}, pal_{};
};

TEST_F(Damaged, FilesCutShortGiveAnError) {
  for (auto& [f, bytes] : Samples()) {
    SCOPED_TRACE(f->name);
    ASSERT_EQ(Try(*f, bytes), KIT_OK);
    for (size_t n = 0; n < bytes.size(); n += 1 + n / 8) {
      // PCX and BMP palettes close their files; a cut there still leaves a picture.
      const Bytes cut(bytes.begin(), bytes.begin() + static_cast<long>(n));
      const int32_t c = Try(*f, cut);
      if (n < bytes.size() * 9 / 10) {
        EXPECT_NE(c, KIT_OK) << "cut at " << n << " of " << bytes.size();
      }
    }
  }
}

TEST_F(Damaged, ChangedBytesNeverCrash) {
  std::mt19937 rng(1234);
  for (auto& [f, bytes] : Samples()) {
    SCOPED_TRACE(f->name);
    for (int round = 0; round < 300; ++round) {
      Bytes b = bytes;
      const int changes = 1 + round % 6;
      for (int i = 0; i < changes; ++i) {
        // Headers take most of the damage: that is where sizes and counts live.
        const size_t at = round % 2 ? rng() % std::min<size_t>(b.size(), 140) : rng() % b.size();
        b[at] = static_cast<uint8_t>(round % 3 == 0 ? 0xFF : rng());
      }
      Try(*f, b);
    }
  }
}

// Hand-made headers with sizes and counts that must be refused or bounded.
TEST_F(Damaged, HostileHeaders) {
  auto le16 = [](Bytes& b, size_t at, uint32_t v) { b[at] = static_cast<uint8_t>(v), b[at + 1] = static_cast<uint8_t>(v >> 8); };
  auto le32 = [&](Bytes& b, size_t at, uint32_t v) { le16(b, at, v & 0xFFFF), le16(b, at + 2, v >> 16); };
  ASSERT_EQ(KitWriteBmp(Path("s.bmp").c_str(), &rgb_, 0), KIT_OK);
  const Bytes bmp = Read("s.bmp");
  {
    Bytes b = bmp;  // 2^31 - 1 wide: refused before any allocation
    le32(b, 18, 0x7FFFFFFF);
    EXPECT_EQ(Try(kFormats[0], b), KIT_BAD_MEMORY);
    le32(b, 18, 0);
    EXPECT_EQ(Try(kFormats[0], b), KIT_BAD_DATA);
    b = bmp;  // top-down with the most negative height
    le32(b, 22, 0x80000000u);
    EXPECT_NE(Try(kFormats[0], b), KIT_OK);
    b = bmp;  // pixel data offset past the end
    le32(b, 10, 0xFFFFFFF0u);
    EXPECT_EQ(Try(kFormats[0], b), KIT_BAD_DATA);
    b = bmp;  // a header size no BMP has
    le32(b, 14, 0xFFFF);
    EXPECT_EQ(Try(kFormats[0], b), KIT_BAD_TYPE);
  }
  {
    // RLE8 whose deltas and runs leave the image: clipped, and the missing end code of
    // data that stops early is an error.
    Bytes b(bmp.begin(), bmp.begin() + 54);
    le16(b, 28, 8);
    le32(b, 30, 1);
    le32(b, 46, 2);
    b.insert(b.end(), {0, 0, 0, 0, 255, 255, 255, 0});  // palette
    le32(b, 10, static_cast<uint32_t>(b.size()));
    const Bytes codes = {255, 1, 0, 2, 250, 1, 200, 7, 0, 0, 0, 5, 1, 2, 3, 4, 5, 0, 0, 0, 0, 2, 10, 3, 0, 1};
    b.insert(b.end(), codes.begin(), codes.end());
    EXPECT_EQ(Try(kFormats[0], b), KIT_OK);
    b.resize(b.size() - 2);
    EXPECT_EQ(Try(kFormats[0], b), KIT_BAD_DATA);
  }
  {
    Bytes pcx(128, 0);  // PCX with a line shorter than its width
    pcx[0] = 0x0A, pcx[1] = 5, pcx[2] = 1, pcx[3] = 8, pcx[65] = 1;
    le16(pcx, 8, 999), le16(pcx, 10, 9), le16(pcx, 66, 4);
    EXPECT_EQ(Try(kFormats[1], pcx), KIT_BAD_DATA);
    le16(pcx, 66, 1000);
    pcx.insert(pcx.end(), {0xFF, 7});  // a run of 63 and then nothing
    EXPECT_EQ(Try(kFormats[1], pcx), KIT_BAD_DATA);
  }
  {
    Bytes tga(18, 0);  // colour map reaching past entry 255
    tga[1] = 1, tga[2] = 1, tga[7] = 24, tga[16] = 8;
    le16(tga, 3, 200), le16(tga, 5, 100), le16(tga, 12, 4), le16(tga, 14, 4);
    EXPECT_EQ(Try(kFormats[2], tga), KIT_BAD_DATA);
    tga[2] = 10, tga[1] = 0, tga[16] = 24;  // RLE true colour, 65535 x 65535, no data
    le16(tga, 12, 65535), le16(tga, 14, 65535);
    EXPECT_EQ(Try(kFormats[2], tga), KIT_BAD_MEMORY);
    le16(tga, 12, 4000), le16(tga, 14, 4000);
    tga.insert(tga.end(), {0xFF, 1, 2, 3});  // one run, then the data ends
    EXPECT_EQ(Try(kFormats[2], tga), KIT_BAD_DATA);
  }
  {
    // GIF whose logical screen is 65535 x 65535.
    Bytes gif = {'G', 'I', 'F', '8', '9', 'a', 0xFF, 0xFF, 0xFF, 0xFF, 0, 0, 0, ',', 0, 0, 0, 0, 1, 0, 1, 0, 0, 2, 2, 0x44, 1, 0, ';'};
    EXPECT_EQ(Try(kFormats[3], gif), KIT_BAD_MEMORY);
    gif[6] = 1, gif[7] = 0, gif[8] = 1, gif[9] = 0;
    EXPECT_EQ(Try(kFormats[3], gif), KIT_OK);
    gif.resize(gif.size() - 4);
    EXPECT_NE(Try(kFormats[3], gif), KIT_OK);
  }
}

}  // namespace
