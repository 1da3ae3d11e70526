// The kit's writers: every file they write is read back by ImageMagick (netpbm for TGA)
// and by the kit itself and holds the image's pixels.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>

#include "tests/media/image_test_util.h"

namespace {

using imagetest::KitLoad;
using imagetest::PhotoTest;
using jex::test::Rgba;

// Checks the still writers by a round trip: a known picture is written, then decoded once by an
// outside tool and once by the kit, and both results are compared with pixels taken from memory
// before the write. The parameterised test draws its writer, header reader and loader from one row
// of kCases, and LoadSource supplies the picture at that row's depth. Two further tests cover
// writing part of an image over an existing file, and the codes returned for input a writer
// refuses.
struct WriteCase {
  const char* label;
  const char* file;
  int bits;  // 8 or 24
  int32_t (*write)(const char*, const imagedesc*);
  imagetest::InfoFn info;
  imagetest::LoadFn load;
  bool lossy;
};

// These adapters fix the last argument of each writer so that it fits the two-argument pointer in
// WriteCase; KitWritePcx and KitWriteGif have that shape already and go into the table directly.
int32_t Bmp(const char* n, const imagedesc* i) { return KitWriteBmp(n, i, 0); }
int32_t TgaRle(const char* n, const imagedesc* i) { return KitWriteTga(n, i, 1); }
int32_t TgaPlain(const char* n, const imagedesc* i) { return KitWriteTga(n, i, 0); }
int32_t TiffLzw(const char* n, const imagedesc* i) { return KitWriteTiff(n, i, 1); }
int32_t TiffPlain(const char* n, const imagedesc* i) { return KitWriteTiff(n, i, 0); }
int32_t Png(const char* n, const imagedesc* i) { return KitWritePng(n, i, 0); }
int32_t Jpeg(const char* n, const imagedesc* i) { return KitWriteJpeg(n, i, 90); }

// Labels become test names, so they must be unique and hold only letters, digits and underscores.
// GIF has no 24-bit row because its writer refuses that depth with KIT_BAD_BITS.
const WriteCase kCases[] = {
    {"bmp24", "w.bmp", 24, Bmp, bmpinfo, loadbmp, false},
    {"bmp8", "w.bmp", 8, Bmp, bmpinfo, loadbmp, false},
    {"tga24_rle", "w.tga", 24, TgaRle, tgainfo, loadtga, false},
    {"tga8_rle", "w.tga", 8, TgaRle, tgainfo, loadtga, false},
    {"tga24", "w.tga", 24, TgaPlain, tgainfo, loadtga, false},
    {"tiff24_lzw", "w.tif", 24, TiffLzw, tiffinfo, loadtif, false},
    {"tiff8_lzw", "w.tif", 8, TiffLzw, tiffinfo, loadtif, false},
    {"tiff24", "w.tif", 24, TiffPlain, tiffinfo, loadtif, false},
    {"pcx24", "w.pcx", 24, KitWritePcx, pcxinfo, loadpcx, false},
    {"pcx8", "w.pcx", 8, KitWritePcx, pcxinfo, loadpcx, false},
    {"gif8", "w.gif", 8, KitWriteGif, gifinfo, loadgif, false},
    {"png24", "w.png", 24, Png, KitReadPngHeader, KitReadPng, false},
    {"png8", "w.png", 8, Png, KitReadPngHeader, KitReadPng, false},
    {"jpeg24", "w.jpg", 24, Jpeg, jpeginfo, loadjpg, true},
    {"jpeg8", "w.jpg", 8, Jpeg, jpeginfo, loadjpg, true},
};

class StillWriteTest : public PhotoTest, public ::testing::WithParamInterface<WriteCase> {
 protected:
  // base.png at 24 bits, or its 200-colour version at 8 bits, loaded by the kit.
  void LoadSource(int bits, imagedesc* im, Rgba* rgba) {
    std::string src = Path("base.png");
    if (bits == 8) {
      ASSERT_TRUE(Convert({src, "-colors", "200", "-type", "Palette", "PNG8:" + Path("pal.png")}));
      src = Path("pal.png");
    }
    // At 97 pixels a 24-bit row takes 291 bytes and an 8-bit row 97, neither a multiple of 4, so a
    // BMP writer that forgot the row padding would be caught.
    ASSERT_EQ(allocimage(im, 97, 61, bits), KIT_OK);
    ASSERT_EQ(KitReadPng(src.c_str(), im), KIT_OK);
    if (bits == 8) im->colors = 256;  // as the frame path does before writing
    *rgba = jex::test::ImageToRgba(*im, 97, 61);
  }
};

TEST_P(StillWriteTest, ReadBackByOutsideDecoderAndKit) {
  const WriteCase& c = GetParam();
  imagedesc im{};
  Rgba source;
  LoadSource(c.bits, &im, &source);
  ASSERT_EQ(c.write(Path(c.file).c_str(), &im), KIT_OK);
  freeimage(&im);

  Rgba outside;
  if (std::string(c.file).ends_with(".tga")) {
    // tgatoppm writes the picture to standard output; Tool renames that capture to back.ppm for
    // ReadPnm.
    ASSERT_TRUE(Tool("tgatoppm", {Path(c.file)}, "back.ppm"));
    ASSERT_TRUE(jex::test::ReadPnm(Path("back.ppm"), &outside));
  } else {
    outside = Magick(c.file);
  }
  Rgba ours;
  // KitLoad gives the loader an image one pixel wider than the file, so the two widths differ
  // here.
  ASSERT_EQ(KitLoad(Path(c.file), c.info, c.load, &ours), KIT_OK);
  if (!c.lossy) {
    EXPECT_EQ(jex::test::CountDifferences(outside, source, 0, false), 0u) << jex::test::FirstDifference(outside, source);
    EXPECT_EQ(jex::test::CountDifferences(ours, source, 0, false), 0u) << jex::test::FirstDifference(ours, source);
    return;
  }
  // JPEG: close to the source, and decoded alike by both.
  EXPECT_EQ(jex::test::CountDifferences(ours, outside, 0, false), 0u);
  // The mean error has to stay under 4 per colour byte: 97 x 61 x 3 is 17751 bytes, so the sum
  // must be below 71004.
  uint64_t sum = 0;
  for (size_t i = 0; i < source.px.size(); ++i) sum += std::abs(ours.px[i] - source.px[i]);
  EXPECT_LT(static_cast<double>(sum) / (97.0 * 61 * 3), 4.0);
}

INSTANTIATE_TEST_SUITE_P(Formats, StillWriteTest, ::testing::ValuesIn(kCases),
                         [](const auto& i) { return std::string(i.param.label); });

// Writers write the area of interest only, and replace an existing file whole, leaving no
// temporary file behind.
TEST_F(PhotoTest, WritesTheAreaOfInterestAndReplacesTargets) {
  imagedesc im{};
  ASSERT_EQ(allocimage(&im, 97, 61, 24), KIT_OK);
  ASSERT_EQ(KitReadPng(Path("base.png").c_str(), &im), KIT_OK);
  const Rgba whole = jex::test::ImageToRgba(im, 97, 61);
  // Both ends belong to the area: columns 10 to 40 make 31 and rows 5 to 24 make 20, the size
  // checked below.
  im.stx = 10;
  im.sty = 5;
  im.endx = 40;
  im.endy = 24;
  // A 3x3 picture under the target's name has to be gone after the write; were it still there, the
  // size checks would fail.
  ASSERT_TRUE(Convert({"-size", "3x3", "xc:red", Path("area.png")}));
  ASSERT_EQ(KitWritePng(Path("area.png").c_str(), &im, 0), KIT_OK);
  freeimage(&im);
  const Rgba back = Magick("area.png");
  ASSERT_EQ(back.width, 31u);
  ASSERT_EQ(back.height, 20u);
  for (uint32_t y = 0; y < 20; ++y)
    for (uint32_t x = 0; x < 31; ++x) ASSERT_EQ(std::memcmp(back.at(x, y), whole.at(10 + x, 5 + y), 3), 0) << x << "," << y;
  int files = 0;
  // A temporary file left by the writer would raise the count to 5.
  for ([[maybe_unused]] const auto& e : std::filesystem::directory_iterator(dir_.path())) ++files;
  EXPECT_EQ(files, 2 + 2);  // base.png, area.png, and the tools' stdout and stderr
}

TEST(StillWriteErrors, RefusesWhatTheFormatCannotHold) {
  TempFolder dir;
  imagedesc rgb{}, pal{};
  ASSERT_EQ(allocimage(&rgb, 8, 8, 24), KIT_OK);
  ASSERT_EQ(allocimage(&pal, 8, 8, 8), KIT_OK);
  const std::string name = dir.path() + "/x";
  EXPECT_EQ(KitWriteGif((name + ".gif").c_str(), &rgb), KIT_BAD_BITS);
  EXPECT_EQ(KitWriteBmp((name + ".bmp").c_str(), &rgb, 1), KIT_BAD_COMPRESSION);
  EXPECT_EQ(KitWritePng((name + ".png").c_str(), &rgb, 1), KIT_BAD_RANGE);
  EXPECT_EQ(KitWriteJpeg((name + ".jpg").c_str(), &rgb, 0), KIT_BAD_RANGE);
  EXPECT_EQ(KitWriteBmp((dir.path() + "/no/such/folder.bmp").c_str(), &rgb, 0), KIT_BAD_WRITE);
  imagedesc empty{};
  EXPECT_EQ(KitWriteTga((name + ".tga").c_str(), &empty, 1), KIT_BAD_IMAGE);
  EXPECT_EQ(KitWriteTga((name + ".tga").c_str(), nullptr, 1), KIT_BAD_IMAGE);
  // The end column is inclusive, so 7 is the last valid one in an image 8 wide.
  pal.endx = 8;  // area past the image
  EXPECT_EQ(KitWritePcx((name + ".pcx").c_str(), &pal), KIT_BAD_IMAGE);
  EXPECT_FALSE(std::filesystem::exists(name + ".gif"));
  EXPECT_FALSE(std::filesystem::exists(name + ".pcx"));
  freeimage(&rgb);
  freeimage(&pal);
}

}  // namespace
