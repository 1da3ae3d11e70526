// The kit's image record, its information calls' answers for files of other formats, and
// the depth conversions.
#include <gtest/gtest.h>

#include <cstring>
#include <set>

#include "tests/media/image_test_util.h"

namespace {

using imagetest::KitLoad;
using jex::test::Rgba;

TEST(AllocImage, MakesZeroedBottomUpImagesWithPaddedRows) {
  // The expected results: row is the padded row length in bytes, colors the palette size (0 means
  // no palette at all), and bmh_bits the depth stored in the header.
  struct Case {
    int bits, width;
    uint32_t row, colors, bmh_bits;
  };
  // Rows round up to 4 bytes: 33 one-bit pixels need 5 bytes and get 8, 5 pixels of 24 bits need
  // 15 and get 16, and 4 pixels need exactly 12 and gain nothing. A 4-bit request comes back as an
  // 8-bit image with 256 colours.
  const Case cases[] = {
      {1, 33, 8, 2, 1}, {4, 5, 8, 256, 8}, {8, 5, 8, 256, 8}, {16, 3, 8, 0, 16}, {24, 5, 16, 0, 24}, {24, 4, 12, 0, 24},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.bits);
    imagedesc im{};
    ASSERT_EQ(allocimage(&im, c.width, 7, c.bits), KIT_OK);
    EXPECT_EQ(im.buffwidth, c.row);
    EXPECT_EQ(static_cast<uint32_t>(im.colors), c.colors);
    EXPECT_EQ(im.bmh->biBitCount, c.bmh_bits);
    EXPECT_EQ(im.bmh->biWidth, c.width);
    EXPECT_EQ(im.bmh->biHeight, 7);
    // The area of interest starts as the whole image with inclusive ends, so 7 rows end at 6.
    EXPECT_EQ(im.stx, 0u);
    EXPECT_EQ(im.endx, static_cast<uint32_t>(c.width - 1));
    EXPECT_EQ(im.endy, 6u);
    EXPECT_EQ(im.hBitmap, 0u);
    EXPECT_EQ(im.palette == nullptr, c.colors == 0);
    // The padding bytes are checked too. ASSERT stops at the first non-zero byte, which avoids a
    // failure for each one.
    for (uint32_t i = 0; i < c.row * 7; ++i) ASSERT_EQ(im.ibuff[i], 0) << i;
    freeimage(&im);
    EXPECT_EQ(im.ibuff, nullptr);
    freeimage(&im);  // a record without pixels is left alone
  }
}

TEST(AllocImage, RefusesBadSizesAndDepths) {
  imagedesc im{};
  EXPECT_EQ(allocimage(&im, 10, 10, 2), KIT_BAD_BITS);
  EXPECT_EQ(allocimage(&im, 10, 10, 32), KIT_BAD_BITS);
  EXPECT_EQ(allocimage(&im, 0, 10, 8), KIT_BAD_RANGE);
  EXPECT_EQ(allocimage(&im, 10, -1, 8), KIT_BAD_RANGE);
  // Sizes of zero or below are range errors, while sizes that are too large are memory errors. The
  // second call asks for 400 million pixels, 1.2 GB at 24 bits.
  EXPECT_EQ(allocimage(&im, KIT_MAX_SIDE + 1, 1, 8), KIT_BAD_MEMORY);
  EXPECT_EQ(allocimage(&im, 20000, 20000, 24), KIT_BAD_MEMORY);
  EXPECT_EQ(allocimage(nullptr, 10, 10, 8), KIT_BAD_IMAGE);
  // None of the refusals left a buffer in the record, so there is nothing to free.
  EXPECT_EQ(im.ibuff, nullptr);
}

// A file of one format, written by the kit, in every format.
class KitFiles : public ::testing::Test {
 protected:
  // Both images are 13 x 9. A 24-bit row holds 39 bytes in 40, so rows are addressed through
  // buffwidth. The indexed image uses x + 13 * y, which gives each pixel its own index from 0 to
  // 116. Palette byte 0 falls from 255 to 0 and so keeps all 256 entries distinct, even though
  // byte 2 wraps (86 * 3 = 258 becomes 2).
  void SetUp() override {
    ASSERT_EQ(allocimage(&rgb_, 13, 9, 24), KIT_OK);
    for (uint32_t y = 0; y < 9; ++y)
      for (uint32_t x = 0; x < 13 * 3; ++x) rgb_.ibuff[y * rgb_.buffwidth + x] = static_cast<uint8_t>(x * 7 + y * 19);
    ASSERT_EQ(allocimage(&pal_, 13, 9, 8), KIT_OK);
    for (uint32_t y = 0; y < 9; ++y)
      for (uint32_t x = 0; x < 13; ++x) pal_.ibuff[y * pal_.buffwidth + x] = static_cast<uint8_t>(x + 13 * y);
    for (int i = 0; i < 256; ++i) pal_.palette[i * 4] = static_cast<uint8_t>(255 - i), pal_.palette[i * 4 + 2] = static_cast<uint8_t>(i * 3);
  }
  // GoogleTest runs this even when an ASSERT in SetUp fails. The records start zeroed, and
  // freeimage accepts one without pixels.
  void TearDown() override {
    freeimage(&rgb_);
    freeimage(&pal_);
  }
  std::string Path(const std::string& n) const { return dir_.path() + "/" + n; }
  TempFolder dir_;
  imagedesc rgb_{}, pal_{};
};

TEST_F(KitFiles, EachInformationCallTakesOnlyItsOwnFormat) {
  struct Format {
    const char* file;
    imagetest::InfoFn info;
  };
  const Format formats[] = {{"a.bmp", bmpinfo}, {"a.pcx", pcxinfo}, {"a.tga", tgainfo}, {"a.gif", gifinfo},
                            {"a.tif", tiffinfo}, {"a.jpg", jpeginfo}, {"a.png", KitReadPngHeader}};
  ASSERT_EQ(KitWriteBmp(Path("a.bmp").c_str(), &pal_, 0), KIT_OK);
  ASSERT_EQ(KitWritePcx(Path("a.pcx").c_str(), &pal_), KIT_OK);
  ASSERT_EQ(KitWriteTga(Path("a.tga").c_str(), &rgb_, 1), KIT_OK);
  ASSERT_EQ(KitWriteGif(Path("a.gif").c_str(), &pal_), KIT_OK);
  ASSERT_EQ(KitWriteTiff(Path("a.tif").c_str(), &rgb_, 1), KIT_OK);
  ASSERT_EQ(KitWriteJpeg(Path("a.jpg").c_str(), &rgb_, 75), KIT_OK);
  ASSERT_EQ(KitWritePng(Path("a.png").c_str(), &pal_, 0), KIT_OK);
  // All 49 pairs of file and call are tried. TGA has no signature at its start, so its call can
  // only turn other files away by what their header fields hold.
  for (const Format& file : formats) {
    for (const Format& call : formats) {
      KitImageInfo info{};
      const int32_t c = call.info(Path(file.file).c_str(), &info);
      // Both loops walk the same array by reference, so equal addresses mean the call belongs to
      // the file's format.
      if (&file == &call) {
        EXPECT_EQ(c, KIT_OK) << file.file;
        EXPECT_EQ(info.width, 13);
        EXPECT_EQ(info.height, 9);
      } else {
        EXPECT_NE(c, KIT_OK) << file.file << " taken by the information call of " << call.file;
      }
    }
  }
  KitImageInfo info{};
  EXPECT_EQ(bmpinfo(Path("missing.bmp").c_str(), &info), KIT_BAD_OPEN);
  // On Linux a folder can be opened for reading and fails only when read, yet it has to be
  // reported as an open error.
  EXPECT_EQ(bmpinfo(dir_.path().c_str(), &info), KIT_BAD_OPEN);
  EXPECT_EQ(bmpinfo(nullptr, &info), KIT_BAD_OPEN);
  EXPECT_EQ(bmpinfo(Path("a.bmp").c_str(), nullptr), KIT_BAD_RANGE);
  EXPECT_EQ(jpeginfo(Path("a.jpg").c_str(), &info), KIT_OK);
  EXPECT_EQ(info.ctype, 0);  // baseline
}

// The frame source loads a still into an image one pixel wider than the still: the file's
// pixels fill all but the last column, which stays 0.
TEST_F(KitFiles, LoadsIntoAWiderImageAndExpandsPalettes) {
  ASSERT_EQ(KitWriteBmp(Path("p.bmp").c_str(), &pal_, 0), KIT_OK);
  imagedesc wide{};
  ASSERT_EQ(allocimage(&wide, 14, 9, 8), KIT_OK);
  // The fill is neither 0 nor a value in the picture, so a byte the loader wrote can be told from
  // one it left. The file's rows are padded from 13 to 16 bytes, and copying a whole padded row
  // would overwrite column 13.
  std::memset(wide.ibuff, 0xEE, wide.buffwidth * 9);
  ASSERT_EQ(loadbmp(Path("p.bmp").c_str(), &wide), KIT_OK);
  for (uint32_t y = 0; y < 9; ++y) {
    EXPECT_EQ(std::memcmp(wide.ibuff + y * wide.buffwidth, pal_.ibuff + y * pal_.buffwidth, 13), 0);
    EXPECT_EQ(wide.ibuff[y * wide.buffwidth + 13], 0xEE) << "the extra column is not the file's";
  }
  EXPECT_EQ(std::memcmp(wide.palette, pal_.palette, 1024), 0);
  EXPECT_EQ(wide.colors, 256);
  // An 8-bit file into a 24-bit image goes through the palette; a 24-bit file does not fit
  // an 8-bit image.
  imagedesc rgb{};
  ASSERT_EQ(allocimage(&rgb, 14, 9, 24), KIT_OK);
  ASSERT_EQ(loadbmp(Path("p.bmp").c_str(), &rgb), KIT_OK);
  // Only the 13 columns that come from the file are compared, with no tolerance, since a palette
  // lookup loses nothing.
  const Rgba a = jex::test::ImageToRgba(rgb, 13, 9), b = jex::test::ImageToRgba(pal_, 13, 9);
  EXPECT_EQ(jex::test::CountDifferences(a, b, 0, false), 0u);
  ASSERT_EQ(KitWriteBmp(Path("r.bmp").c_str(), &rgb_, 0), KIT_OK);
  EXPECT_EQ(loadbmp(Path("r.bmp").c_str(), &wide), KIT_BAD_BITS);
  // A record without pixels is refused with the same code as a null one: the caller must allocate
  // before loading.
  imagedesc empty{};
  EXPECT_EQ(loadbmp(Path("r.bmp").c_str(), &empty), KIT_BAD_IMAGE);
  EXPECT_EQ(loadbmp(Path("r.bmp").c_str(), nullptr), KIT_BAD_IMAGE);
  freeimage(&wide);
  freeimage(&rgb);
}

TEST_F(KitFiles, DepthConversions) {
  imagedesc rgb{}, back{};
  ASSERT_EQ(allocimage(&rgb, 13, 9, 24), KIT_OK);
  ASSERT_EQ(convertpaltorgb(&pal_, &rgb), KIT_OK);
  EXPECT_EQ(jex::test::CountDifferences(jex::test::ImageToRgba(rgb, 13, 9), jex::test::ImageToRgba(pal_, 13, 9), 0, false), 0u);
  // 117 colours into 64 entries: every pixel maps to a near colour; with room for all of
  // them the median cut keeps each colour apart.
  ASSERT_EQ(allocimage(&back, 13, 9, 8), KIT_OK);
  // The second pass reuses back, so the conversion must replace the palette and pixels of the
  // first.
  for (int colours : {64, 256}) {
    ASSERT_EQ(convertrgbtopal(colours, &rgb, &back), KIT_OK);
    // The count is an upper limit, and fewer entries may be used.
    EXPECT_LE(back.colors, colours);
    const Rgba a = jex::test::ImageToRgba(back, 13, 9), b = jex::test::ImageToRgba(rgb, 13, 9);
    int largest = 0;
    // This call is made for the largest channel difference it stores; the number of differing
    // pixels is not needed. With 64 entries some of the 117 colours must share one, hence the
    // wider limit of 48.
    jex::test::CountDifferences(a, b, 0, false, &largest);
    EXPECT_LE(largest, colours == 256 ? 8 : 48);
  }
  // One colour is below the accepted range. The other two calls pass a source of the wrong depth:
  // convertrgbtopal needs 24 bits and convertpaltorgb a palette image.
  EXPECT_EQ(convertrgbtopal(1, &rgb, &back), KIT_BAD_RANGE);
  EXPECT_EQ(convertrgbtopal(16, &pal_, &back), KIT_BAD_BITS);
  EXPECT_EQ(convertpaltorgb(&rgb, &back), KIT_BAD_BITS);
  freeimage(&rgb);
  freeimage(&back);
}

}  // namespace
