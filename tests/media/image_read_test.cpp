// Every still format the kit reads, made from a photograph by ImageMagick and netpbm and
// compared pixel by pixel with ImageMagick's own decoding of the same file.
#include <gtest/gtest.h>

#include <cstring>
#include <fstream>

#include "tests/media/image_test_util.h"

namespace {

using imagetest::KitLoad;
using imagetest::PhotoTest;
using jex::test::Rgba;

struct Step {
  std::string tool;
  std::vector<std::string> args;  // "@" prefixes a file of the test folder
  std::string stdout_to;          // netpbm tools write to standard output
};

struct ReadCase {
  const char* label;
  std::vector<Step> make;  // from base.png to `file`
  const char* file;
  imagetest::InfoFn info;
  imagetest::LoadFn load;
  int bits;       // the depth the information call reports
  int tolerance;  // largest channel difference allowed against ImageMagick
};

bool IsTga(const std::string& file) { return file.size() > 4 && file.substr(file.size() - 4) == ".tga"; }

// The decoder used as the oracle: ImageMagick, except for TGA, whose rows ImageMagick
// 6.9.11 writes top row first under a bottom-left origin (and reads back the same way)
// while netpbm follows the origin bit, and for 1- and 2-bit PCX, whose header palette
// ImageMagick ignores (black and white) while netpbm, which wrote them, uses it.
std::string OracleTool(const ReadCase& c) {
  if (IsTga(c.file)) return "tgatoppm";
  if (std::string(c.label).find("packed") != std::string::npos) return "pcxtoppm";
  return "";
}

std::ostream& operator<<(std::ostream& o, const ReadCase& c) { return o << c.label; }

std::vector<ReadCase> Cases() {
  const auto pal = [](const char* colors) { return std::vector<std::string>{"-colors", colors, "-type", "Palette"}; };
  auto cv = [](std::vector<std::string> middle, const std::string& out) {
    std::vector<std::string> a{"@base.png"};
    a.insert(a.end(), middle.begin(), middle.end());
    a.push_back(out);
    return Step{"convert", a, ""};
  };
  return {
      {"bmp24", {cv({}, "BMP3:@x.bmp")}, "x.bmp", bmpinfo, loadbmp, 24, 0},
      {"bmp8", {cv(pal("200"), "BMP3:@x.bmp")}, "x.bmp", bmpinfo, loadbmp, 8, 0},
      {"bmp4", {cv(pal("16"), "BMP3:@x.bmp")}, "x.bmp", bmpinfo, loadbmp, 4, 0},
      {"bmp1", {cv({"-monochrome"}, "BMP3:@x.bmp")}, "x.bmp", bmpinfo, loadbmp, 1, 0},
      {"bmp_rle8", {cv({"-colors", "200", "-type", "Palette", "-compress", "RLE"}, "BMP3:@x.bmp")}, "x.bmp", bmpinfo,
       loadbmp, 8, 0},
      {"bmp32_bitfields", {cv({"-alpha", "set", "-channel", "A", "-evaluate", "set", "60%", "+channel"}, "BMP:@x.bmp")},
       "x.bmp", bmpinfo, loadbmp, 32, 0},
      {"bmp16_555", {cv({"-define", "bmp:subtype=RGB555"}, "BMP:@x.bmp")}, "x.bmp", bmpinfo, loadbmp, 16, 8},
      {"bmp8_v5_header", {cv(pal("200"), "BMP:@x.bmp")}, "x.bmp", bmpinfo, loadbmp, 8, 0},
      {"bmp_netpbm", {cv({}, "@x.ppm"), {"ppmtobmp", {"@x.ppm"}, "x.bmp"}}, "x.bmp", bmpinfo, loadbmp, 24, 0},
      {"bmp_os2", {cv({}, "@x.ppm"), {"ppmtobmp", {"-os2", "@x.ppm"}, "x.bmp"}}, "x.bmp", bmpinfo, loadbmp, 24, 0},
      {"pcx24", {cv({}, "PCX:@x.pcx")}, "x.pcx", pcxinfo, loadpcx, 24, 0},
      {"pcx8", {cv(pal("200"), "PCX:@x.pcx")}, "x.pcx", pcxinfo, loadpcx, 8, 0},
      {"pcx1_packed", {cv(pal("2"), "@x.ppm"), {"ppmtopcx", {"-packed", "@x.ppm"}, "x.pcx"}}, "x.pcx", pcxinfo, loadpcx, 8, 0},
      {"pcx2_packed", {cv(pal("4"), "@x.ppm"), {"ppmtopcx", {"-packed", "@x.ppm"}, "x.pcx"}}, "x.pcx", pcxinfo, loadpcx, 8, 0},
      {"pcx_netpbm16", {cv(pal("16"), "@x.ppm"), {"ppmtopcx", {"@x.ppm"}, "x.pcx"}}, "x.pcx", pcxinfo, loadpcx, 8, 0},
      {"pcx_netpbm24", {cv({}, "@x.ppm"), {"ppmtopcx", {"-24bit", "@x.ppm"}, "x.pcx"}}, "x.pcx", pcxinfo, loadpcx, 24, 0},
      {"tga24", {cv({"-compress", "None"}, "TGA:@x.tga")}, "x.tga", tgainfo, loadtga, 24, 0},
      {"tga24_rle", {cv({"-compress", "RLE"}, "TGA:@x.tga")}, "x.tga", tgainfo, loadtga, 24, 0},
      {"tga_mapped", {cv(pal("200"), "TGA:@x.tga")}, "x.tga", tgainfo, loadtga, 8, 0},
      {"tga_mapped_rle", {cv({"-colors", "200", "-type", "Palette", "-compress", "RLE"}, "TGA:@x.tga")}, "x.tga", tgainfo,
       loadtga, 8, 0},
      {"tga_grey", {cv({"-type", "Grayscale"}, "TGA:@x.tga")}, "x.tga", tgainfo, loadtga, 8, 0},
      {"tga32_alpha", {cv({"-alpha", "set", "-channel", "A", "-fx", "i/w", "+channel", "-compress", "RLE"}, "TGA:@x.tga")},
       "x.tga", tgainfo, loadtga, 24, 0},
      {"tga_netpbm", {cv({}, "@x.ppm"), {"ppmtotga", {"-rgb", "@x.ppm"}, "x.tga"}}, "x.tga", tgainfo, loadtga, 24, 0},
      {"tiff_lzw", {cv({"-compress", "LZW"}, "TIFF:@x.tif")}, "x.tif", tiffinfo, loadtif, 24, 0},
      {"tiff_grey", {cv({"-type", "Grayscale", "-compress", "LZW"}, "TIFF:@x.tif")}, "x.tif", tiffinfo, loadtif, 8, 0},
      {"tiff_palette", {cv(pal("200"), "TIFF:@x.tif")}, "x.tif", tiffinfo, loadtif, 8, 0},
      {"tiff_rgba", {cv({"-alpha", "set", "-channel", "A", "-fx", "j/h", "+channel", "-compress", "LZW"}, "TIFF:@x.tif")},
       "x.tif", tiffinfo, loadtif, 24, 0},
      {"tiff_16bit", {cv({"-depth", "16", "-compress", "Zip"}, "TIFF:@x.tif")}, "x.tif", tiffinfo, loadtif, 24, 0},
      {"tiff_tiled", {cv({"-define", "tiff:tile-geometry=32x32", "-compress", "LZW"}, "PTIF:@x.tif")}, "x.tif", tiffinfo,
       loadtif, 24, 0},
      {"tiff_fax", {cv({"-monochrome", "-compress", "Group4"}, "TIFF:@x.tif")}, "x.tif", tiffinfo, loadtif, 8, 0},
      // 16-bit grey is scaled to 8 bits with rounding; ImageMagick's grey path differs by one
      // at some values.
      {"tiff_grey16", {cv({"-type", "Grayscale", "-depth", "16"}, "TIFF:@x.tif")}, "x.tif", tiffinfo, loadtif, 24, 1},
      {"tiff_netpbm", {cv({}, "@x.ppm"), {"pnmtotiff", {"-lzw", "@x.ppm"}, "x.tif"}}, "x.tif", tiffinfo, loadtif, 24, 0},
      {"gif", {cv({}, "GIF:@x.gif")}, "x.gif", gifinfo, loadgif, 8, 0},
      {"gif_interlaced", {cv({"-interlace", "GIF"}, "GIF:@x.gif")}, "x.gif", gifinfo, loadgif, 8, 0},
      {"gif_netpbm", {cv(pal("64"), "@x.ppm"), {"ppmtogif", {"@x.ppm"}, "x.gif"}}, "x.gif", gifinfo, loadgif, 8, 0},
      {"png24", {cv({}, "PNG24:@x.png")}, "x.png", KitReadPngHeader, KitReadPng, 24, 0},
      {"png_palette", {cv(pal("200"), "PNG8:@x.png")}, "x.png", KitReadPngHeader, KitReadPng, 8, 0},
      {"png_alpha", {cv({"-alpha", "set", "-channel", "A", "-fx", "i/w", "+channel"}, "PNG32:@x.png")}, "x.png",
       KitReadPngHeader, KitReadPng, 24, 0},
      {"png_16bit", {cv({"-depth", "16"}, "PNG48:@x.png")}, "x.png", KitReadPngHeader, KitReadPng, 24, 0},
      {"png_grey", {cv({"-type", "Grayscale"}, "PNG:@x.png")}, "x.png", KitReadPngHeader, KitReadPng, 8, 0},
      {"png_grey2", {cv({"-type", "Grayscale", "-depth", "2"}, "PNG:@x.png")}, "x.png", KitReadPngHeader, KitReadPng, 8, 0},
      {"png_grey16", {cv({"-type", "Grayscale", "-depth", "16"}, "PNG:@x.png")}, "x.png", KitReadPngHeader, KitReadPng, 24, 1},
      {"png_interlaced", {cv({"-interlace", "PNG"}, "PNG24:@x.png")}, "x.png", KitReadPngHeader, KitReadPng, 24, 0},
      {"png_netpbm", {cv({}, "@x.ppm"), {"pnmtopng", {"@x.ppm"}, "x.png"}}, "x.png", KitReadPngHeader, KitReadPng, 24, 0},
      {"jpeg", {cv({"-quality", "90"}, "JPEG:@x.jpg")}, "x.jpg", jpeginfo, loadjpg, 24, 0},
      {"jpeg_grey", {cv({"-type", "Grayscale"}, "JPEG:@x.jpg")}, "x.jpg", jpeginfo, loadjpg, 8, 0},
      {"jpeg_cmyk", {cv({"-colorspace", "CMYK"}, "JPEG:@x.jpg")}, "x.jpg", jpeginfo, loadjpg, 24, 2},
      {"jpeg_progressive", {cv({"-interlace", "JPEG"}, "JPEG:@x.jpg")}, "x.jpg", jpeginfo, loadjpg, 24, 0},
  };
}

class StillReadTest : public PhotoTest, public ::testing::WithParamInterface<ReadCase> {};

TEST_P(StillReadTest, MatchesImageMagick) {
  const ReadCase& c = GetParam();
  for (const Step& s : c.make) {
    std::vector<std::string> args;
    for (const std::string& a : s.args) {
      const size_t at = a.find('@');
      args.push_back(at == std::string::npos ? a : a.substr(0, at) + Path(a.substr(at + 1)));
    }
    if (jex::test::FindTool(s.tool).empty()) GTEST_SKIP() << s.tool << " is not installed";
    ASSERT_TRUE(Tool(s.tool, args, s.stdout_to));
  }
  Rgba ours;
  KitImageInfo info{};
  ASSERT_EQ(KitLoad(Path(c.file), c.info, c.load, &ours, &info), KIT_OK);
  EXPECT_EQ(info.width, 97);
  EXPECT_EQ(info.height, 61);
  EXPECT_EQ(info.bits, c.bits);
  Rgba magick;
  if (const std::string tool = OracleTool(c); !tool.empty()) {
    ASSERT_TRUE(Tool(tool, {Path(c.file)}, "oracle.ppm"));
    ASSERT_TRUE(jex::test::ReadPnm(Path("oracle.ppm"), &magick));
  } else {
    // A CMYK file is compared in RGB.
    magick = Magick(c.file, true, std::string(c.label) == "jpeg_cmyk" ? std::vector<std::string>{"-colorspace", "sRGB"}
                                                                       : std::vector<std::string>{});
  }
  int largest = 0;
  EXPECT_EQ(jex::test::CountDifferences(ours, magick, c.tolerance, false, &largest), 0u) << "largest difference " << largest << ", first " << jex::test::FirstDifference(ours, magick);
}

INSTANTIATE_TEST_SUITE_P(Formats, StillReadTest, ::testing::ValuesIn(Cases()),
                         [](const auto& i) { return std::string(i.param.label); });

// A still's rows must land in the image whatever order the file stores them in: the
// bottom-up BMP from ImageMagick turned into a top-down one by hand decodes the same.
TEST_F(PhotoTest, TopDownBmpEqualsBottomUp) {
  ASSERT_TRUE(Convert({Path("base.png"), "BMP3:" + Path("up.bmp")}));
  std::ifstream in(Path("up.bmp"), std::ios::binary);
  std::vector<uint8_t> f((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  ASSERT_GT(f.size(), 54u);
  uint32_t offset, height;
  std::memcpy(&offset, &f[10], 4);
  std::memcpy(&height, &f[22], 4);
  ASSERT_EQ(height, 61u);
  const size_t stride = (97 * 3 + 3) & ~size_t{3};
  std::vector<uint8_t> down(f.begin(), f.begin() + offset);
  for (uint32_t y = height; y-- > 0;) down.insert(down.end(), f.begin() + offset + y * stride, f.begin() + offset + (y + 1) * stride);
  const int32_t neg = -61;
  std::memcpy(&down[22], &neg, 4);
  std::ofstream(Path("down.bmp"), std::ios::binary).write(reinterpret_cast<const char*>(down.data()), static_cast<std::streamsize>(down.size()));
  Rgba up, dn;
  KitImageInfo info{};
  ASSERT_EQ(KitLoad(Path("up.bmp"), bmpinfo, loadbmp, &up), KIT_OK);
  ASSERT_EQ(KitLoad(Path("down.bmp"), bmpinfo, loadbmp, &dn, &info), KIT_OK);
  EXPECT_EQ(info.topdown, 1);
  EXPECT_EQ(info.height, 61);
  EXPECT_EQ(jex::test::CountDifferences(up, dn, 0, false), 0u);
  EXPECT_EQ(jex::test::CountDifferences(dn, Magick("up.bmp"), 0, false), 0u);
}

// RLE4, which ImageMagick does not write (and 6.9.11 decodes this file as all black,
// complaining of its length), built by hand with every kind of code: the pixels are worked
// out by hand.
TEST_F(PhotoTest, Rle4BmpByHand) {
  std::vector<uint8_t> f(54 + 16 * 4, 0);
  auto le32 = [&](size_t at, uint32_t v) { for (int k = 0; k < 4; ++k) f[at + k] = static_cast<uint8_t>(v >> (8 * k)); };
  f[0] = 'B', f[1] = 'M';
  le32(10, 54 + 64);
  le32(14, 40);
  le32(18, 7);  // 7 x 5
  le32(22, 5);
  f[26] = 1, f[28] = 4;
  le32(30, 2);  // RLE4
  le32(46, 16);
  for (int i = 0; i < 16; ++i) f[54 + i * 4] = static_cast<uint8_t>(i * 16), f[54 + i * 4 + 1] = static_cast<uint8_t>(255 - i * 8);
  const std::vector<uint8_t> codes = {
      7, 0x12,                    // bottom row: 1 2 1 2 1 2 1
      0, 0,                       // end of line
      0, 5, 0x34, 0x56, 0x70, 0,  // absolute: 3 4 5 6 7, padded to a word
      2, 0xFF, 0, 0,              // 15 15, end of line
      0, 2, 3, 0,                 // delta three right
      4, 0x9A,                    // 9 10 9 10
      0, 2, 0, 1,                 // delta one row up (past the row's end there)
      0, 0, 3, 0xBC,              // end of line; top row 11 12 11
      0, 1};                      // end of bitmap
  f.insert(f.end(), codes.begin(), codes.end());
  le32(2, static_cast<uint32_t>(f.size()));
  std::ofstream(Path("rle4.bmp"), std::ios::binary).write(reinterpret_cast<const char*>(f.data()), static_cast<std::streamsize>(f.size()));
  imagedesc im{};
  ASSERT_EQ(allocimage(&im, 7, 5, 8), KIT_OK);
  ASSERT_EQ(loadbmp(Path("rle4.bmp").c_str(), &im), KIT_OK);
  const uint8_t want[5][7] = {{11, 12, 11, 0, 0, 0, 0}, {0, 0, 0, 0, 0, 0, 0}, {0, 0, 0, 9, 10, 9, 10}, {3, 4, 5, 6, 7, 15, 15},
                              {1, 2, 1, 2, 1, 2, 1}};
  for (uint32_t y = 0; y < 5; ++y)
    for (uint32_t x = 0; x < 7; ++x) EXPECT_EQ(im.ibuff[(4 - y) * im.buffwidth + x], want[y][x]) << x << "," << y;
  freeimage(&im);
}

// The alpha loaders return the file's alpha beside the colour, unmultiplied, as
// ImageMagick reads it.
TEST_F(PhotoTest, AlphaLoadersMatchImageMagick) {
  struct AlphaCase {
    const char* out;
    std::vector<std::string> args;
    imagetest::InfoFn info;
    int32_t (*load)(const char*, imagedesc*, imagedesc*);
  };
  const std::vector<std::string> ramp{"-alpha", "set", "-channel", "A", "-fx", "(i+j)/(w+h)", "+channel"};
  std::vector<AlphaCase> cases = {
      {"a.tga", ramp, tgainfo, KitReadTgaWithAlpha},
      {"a.tif", ramp, tiffinfo, KitReadTiffWithAlpha},
      {"ga.tif", ramp, tiffinfo, KitReadTiffWithAlpha},
  };
  cases[2].args.insert(cases[2].args.begin(), {"-colorspace", "Gray"});
  for (const AlphaCase& c : cases) {
    SCOPED_TRACE(c.out);
    std::vector<std::string> args{Path("base.png")};
    args.insert(args.end(), c.args.begin(), c.args.end());
    args.push_back(Path(c.out));
    ASSERT_TRUE(Convert(args));
    KitImageInfo info{};
    ASSERT_EQ(c.info(Path(c.out).c_str(), &info), KIT_OK);
    EXPECT_EQ(info.bits, 24);
    if (c.info == tgainfo) {
      EXPECT_EQ(info.attrbits, 8);
    } else {
      EXPECT_EQ(info.samplesperpixel, std::string(c.out) == "ga.tif" ? 2 : 4);
    }
    imagedesc im{}, alpha{};
    ASSERT_EQ(allocimage(&im, 98, 61, 24), KIT_OK);
    ASSERT_EQ(allocimage(&alpha, 97, 61, 8), KIT_OK);
    ASSERT_EQ(c.load(Path(c.out).c_str(), &im, &alpha), KIT_OK);
    Rgba ours = jex::test::ImageToRgba(im, 97, 61);
    jex::test::ApplyAlpha(alpha, &ours);
    freeimage(&im);
    freeimage(&alpha);
    Rgba oracle;
    if (IsTga(c.out)) {
      ASSERT_TRUE(Tool("tgatoppm", {"-alphaout=" + Path("alpha.pgm"), Path(c.out)}, "oracle.ppm"));
      Rgba alpha_oracle;
      ASSERT_TRUE(jex::test::ReadPnm(Path("oracle.ppm"), &oracle));
      ASSERT_TRUE(jex::test::ReadPnm(Path("alpha.pgm"), &alpha_oracle));
      for (size_t i = 0; i < size_t{97} * 61; ++i) oracle.px[i * 4 + 3] = alpha_oracle.px[i * 4];
    } else {
      oracle = Magick(c.out, false);
    }
    int largest = 0;
    EXPECT_EQ(jex::test::CountDifferences(ours, oracle, 0, true, &largest), 0u)
        << largest << ", first " << jex::test::FirstDifference(ours, oracle);
  }
}

// An animated GIF counts its images; its first image is the still.
TEST_F(PhotoTest, AnimatedGifCountsImagesAndLoadsTheFirst) {
  ASSERT_TRUE(Convert({Path("base.png"), "(", Path("base.png"), "-negate", ")", "(", Path("base.png"), "-flip", ")", "-loop",
                       "0", Path("anim.gif")}));
  int32_t count = 0;
  ASSERT_EQ(KitGifImageCount(Path("anim.gif").c_str(), &count), KIT_OK);
  EXPECT_EQ(count, 3);
  ASSERT_TRUE(Convert({Path("base.png"), Path("one.gif")}));
  ASSERT_EQ(KitGifImageCount(Path("one.gif").c_str(), &count), KIT_OK);
  EXPECT_EQ(count, 1);
  Rgba ours;
  ASSERT_EQ(KitLoad(Path("anim.gif"), gifinfo, loadgif, &ours), KIT_OK);
  EXPECT_EQ(jex::test::CountDifferences(ours, Magick("anim.gif"), 0, false), 0u);
}

// Photographs at their full size: the JPEG reader agrees with ImageMagick on outside files
// (both use libjpeg-turbo's default decoding), and the coding type is found.
TEST_F(PhotoTest, FullSizePhotographDecodes) {
  const std::string name = photo_.string();
  KitImageInfo info{};
  ASSERT_EQ(jpeginfo(name.c_str(), &info), KIT_OK);
  EXPECT_EQ(info.bits, 24);
  EXPECT_GE(info.ctype, 0);
  EXPECT_GT(info.width, 1000);
  ASSERT_TRUE(Convert({name, "-crop", "256x256+0+0", "+repage", "-depth", "8", "PAM:" + Path("crop.pam")}));
  Rgba magick;
  ASSERT_TRUE(jex::test::ReadPnm(Path("crop.pam"), &magick));
  imagedesc im{};
  ASSERT_EQ(allocimage(&im, info.width, info.height, 24), KIT_OK);
  // Loading into a smaller area of interest clips the picture to it.
  im.endx = 255;
  im.endy = 255;
  ASSERT_EQ(loadjpg(name.c_str(), &im), KIT_OK);
  const Rgba ours = jex::test::ImageToRgba(im, 256, 256);
  freeimage(&im);
  EXPECT_EQ(jex::test::CountDifferences(ours, magick, 0, false), 0u);
}

}  // namespace
