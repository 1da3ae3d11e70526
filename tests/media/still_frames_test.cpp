// GFile frames of PNG and JPEG stills of every 24-bit kind ImageMagick writes, against the
// kit's own loader: the unscaled frame must be the loader's picture with a 0 top byte, and
// every frame (scaled, halved, filtered, with alpha kept) the one GFile makes of the same
// picture stored as a BMP, which goes through the kit image path.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "jex_image.h"
#include "jex_media.h"
#include "tests/core/temp_folder.h"
#include "tests/support/media_tools.h"

namespace {

struct Frame {
  uint32_t width = 0, height = 0;
  std::vector<uint32_t> words;  // width per row, top row first
  int32_t source_pitch = 0;     // of the source frame read
};

struct Setting {
  const char* what;
  uint32_t flags;
  int32_t width, height;
  int32_t contrast, brightness;
};

// One GFileGet at true colour; an empty frame when the open or the read fails.
Frame Get(const std::string& name, const Setting& s) {
  Frame f;
  GFile* g = GFileOpen(name.c_str(), s.flags, 0, 0, 0, 0, s.width, s.height, 0, 0, 0, 0, 0, 0, 0, 0, 256, 0, 0, 0,
                       nullptr, nullptr, nullptr);
  if (!g) return f;
  if (GFileGet(g, 0, 0, s.contrast, s.brightness, 1.0f, 0) == 1 && g->outputWidth > 0) {
    f.source_pitch = g->sourcePitch;
    f.width = uint32_t(g->outputWidth);
    f.height = g->outputHeight;
    f.words.resize(size_t{f.width} * f.height);
    for (uint32_t y = 0; y < f.height; ++y)
      std::memcpy(&f.words[size_t{y} * f.width], g->outputBuffer + size_t{y} * g->outputPitch, size_t{f.width} * 4);
  }
  GFileClose(g);
  return f;
}

class StillFrames : public ::testing::Test {
 protected:
  void SetUp() override {
    if (jex::test::FindTool("convert").empty()) GTEST_SKIP() << "ImageMagick's convert is not installed";
    const auto photos = jex::test::Photographs();
    if (photos.empty()) GTEST_SKIP() << "lomiri-wallpapers is not installed";
    photo_ = photos[0].string();
  }
  std::string Path(const std::string& name) const { return dir_.path() + "/" + name; }
  TempFolder dir_;
  std::string photo_;
};

TEST_F(StillFrames, PngAndJpegFramesAreTheKitPictures) {
  struct Kind {
    const char* file;
    std::vector<std::string> options;
  };
  const Kind kinds[] = {
      {"rgb8.png", {"-type", "TrueColor", "-depth", "8"}},
      {"rgba8.png", {"-type", "TrueColorAlpha", "-depth", "8"}},
      {"rgb16.png", {"-type", "TrueColor", "-depth", "16"}},
      {"grey16.png", {"-type", "Grayscale", "-depth", "16"}},
      {"greyalpha.png", {"-alpha", "set", "-channel", "A", "-evaluate", "set", "50%", "+channel", "-type",
                         "GrayscaleAlpha", "-depth", "8"}},
      {"interlaced.png", {"-type", "TrueColor", "-depth", "8", "-interlace", "PNG"}},
      {"colour.jpg", {"-quality", "90"}},
      {"sub444.jpg", {"-quality", "95", "-sampling-factor", "1x1"}},
      {"progressive.jpg", {"-quality", "85", "-interlace", "JPEG"}},
      {"cmyk.jpg", {"-colorspace", "CMYK", "-quality", "90"}},
  };
  const Setting settings[] = {
      {"own size", 0, 0, 0, 0, 100},
      {"alpha kept", GFILE_KEEP_ALPHA, 0, 0, 0, 100},
      {"shrunk", 0, 40, 23, 0, 100},
      {"stretched", 0, 150, 90, 0, 100},
      {"box, halved", GFILE_SCALE_LOW | GFILE_HALF_WIDTH | GFILE_HALF_HEIGHT, 0, 0, 0, 100},
      {"filtered", 0, 0, 0, 40, 120},
  };
  for (const Kind& k : kinds) {
    SCOPED_TRACE(k.file);
    // An odd size, so that the rows of a 24-bit kit image need padding.
    std::vector<std::string> args = {photo_, "-resize", "67x41!"};
    args.insert(args.end(), k.options.begin(), k.options.end());
    args.push_back(Path(k.file));
    std::string err;
    ASSERT_TRUE(jex::test::RunTool("convert", args, dir_.path(), &err)) << err;
    KitImageInfo info{};
    const bool png = std::strstr(k.file, ".png") != nullptr;
    ASSERT_EQ(png ? KitReadPngHeader(Path(k.file).c_str(), &info) : jpeginfo(Path(k.file).c_str(), &info), KIT_OK);
    ASSERT_EQ(info.bits, 24);
    imagedesc im{};
    ASSERT_EQ(allocimage(&im, info.width, info.height, 24), KIT_OK);
    ASSERT_EQ(png ? KitReadPng(Path(k.file).c_str(), &im) : loadjpg(Path(k.file).c_str(), &im), KIT_OK);
    const jex::test::Rgba want = jex::test::ImageToRgba(im, uint32_t(info.width), uint32_t(info.height));
    ASSERT_EQ(KitWriteBmp(Path("same.bmp").c_str(), &im, 0), KIT_OK);
    freeimage(&im);

    const Frame own = Get(Path(k.file), settings[0]);
    ASSERT_EQ(own.width, uint32_t(info.width));
    ASSERT_EQ(own.height, uint32_t(info.height));
    EXPECT_EQ(own.source_pitch, info.width * 3);  // decoded straight into a top-down frame
    for (uint32_t y = 0; y < own.height; ++y)
      for (uint32_t x = 0; x < own.width; ++x) {
        const uint8_t* p = want.at(x, y);
        const uint32_t expected = uint32_t{p[0]} << 16 | uint32_t{p[1]} << 8 | p[2];
        ASSERT_EQ(own.words[size_t{y} * own.width + x], expected) << x << "," << y;
      }
    for (const Setting& s : settings) {
      const Frame got = Get(Path(k.file), s), bmp = Get(Path("same.bmp"), s);
      ASSERT_FALSE(bmp.words.empty()) << s.what;
      EXPECT_EQ(got.width, bmp.width) << s.what;
      EXPECT_EQ(got.height, bmp.height) << s.what;
      EXPECT_TRUE(got.words == bmp.words) << s.what;
    }
  }
}

// A file replaced after the open by one of another size is read the kit's way (the frame
// is the open's size); one damaged after the open still fails as before.
TEST_F(StillFrames, AStillChangedAfterTheOpen) {
  std::string err;
  for (const char* ext : {".png", ".jpg"}) {
    SCOPED_TRACE(ext);
    const std::string a = Path(std::string("a") + ext), b = Path(std::string("b") + ext);
    ASSERT_TRUE(jex::test::RunTool("convert", {photo_, "-resize", "30x20!", "-type", "TrueColor", a}, dir_.path(), &err));
    ASSERT_TRUE(jex::test::RunTool("convert", {photo_, "-resize", "20x30!", "-type", "TrueColor", b}, dir_.path(), &err));
    GFile* g = GFileOpen(a.c_str(), 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 256, 0, 0, 0, nullptr, nullptr,
                         nullptr);
    ASSERT_NE(g, nullptr);
    std::filesystem::copy_file(b, a, std::filesystem::copy_options::overwrite_existing);
    EXPECT_EQ(GFileGet(g, 0, 0, 0, 100, 1.0f, 0), 1);
    EXPECT_EQ(g->outputWidth, 30);
    EXPECT_EQ(g->outputHeight, 20u);
    // Rows the smaller width of the new picture covers are its pixels; the rest stays black.
    imagedesc im{};
    ASSERT_EQ(allocimage(&im, 20, 30, 24), KIT_OK);
    ASSERT_EQ(std::string(ext) == ".png" ? KitReadPng(b.c_str(), &im) : loadjpg(b.c_str(), &im), KIT_OK);
    const jex::test::Rgba want = jex::test::ImageToRgba(im, 20, 30);
    freeimage(&im);
    for (uint32_t y = 0; y < 20; ++y)
      for (uint32_t x = 0; x < 20; ++x) {
        const uint8_t* p = want.at(x, y);
        uint32_t v;
        std::memcpy(&v, g->outputBuffer + size_t{y} * g->outputPitch + x * 4, 4);
        ASSERT_EQ(v, uint32_t{p[0]} << 16 | uint32_t{p[1]} << 8 | p[2]) << x << "," << y;
      }
    for (uint32_t y = 0; y < 20; ++y)
      for (uint32_t x = 20; x < 30; ++x) {
        uint32_t v;
        std::memcpy(&v, g->outputBuffer + size_t{y} * g->outputPitch + x * 4, 4);
        ASSERT_EQ(v, 0u) << x << "," << y;
      }
    GFileClose(g);
  }
}

}  // namespace
