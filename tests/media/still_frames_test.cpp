// GFile frames of PNG and JPEG stills of every 24-bit kind ImageMagick writes, against the
// kit's own loader: the unscaled frame must be the loader's picture with a 0 top byte, and
// every frame (scaled, halved, filtered, cropped, 8-bit, with alpha kept) the one GFile makes
// of the same picture stored as a BMP, which goes through the kit image path. A JPEG frame
// that needs no stage is decoded into the output buffer itself; the rest of that buffer
// (row padding, the rows up to a multiple of 4, the 4 bytes past it) must stay zero.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "jex_image.h"
#include "jex_media.h"
#include "tests/core/temp_folder.h"
#include "tests/support/media_tools.h"

namespace {

struct Frame {
  uint32_t width = 0, height = 0, bytes_per_pixel = 0;
  std::vector<uint8_t> bytes;    // width x bytes_per_pixel per row, top row first
  std::vector<uint8_t> palette;  // 8-bit output: the output palette
  int32_t source_pitch = 0;      // of the source frame read
  bool in_output = false;        // the frame in hand is the output buffer itself
  bool margins_zero = false;     // row padding, rows past the frame up to a multiple of 4 and the 4 bytes after
  uint32_t word(uint32_t x, uint32_t y) const {
    uint32_t v;
    std::memcpy(&v, &bytes[(size_t{y} * width + x) * 4], 4);
    return v;
  }
};

struct Setting {
  const char* what;
  uint32_t flags;
  int32_t width, height;
  int32_t contrast, brightness;
  int32_t crop_x = 0, crop_y = 0;
  uint32_t crop_width = 0, crop_height = 0;
  int32_t smooth = 0;
  bool direct = false;  // a JPEG's frame goes straight into the output buffer
  int32_t denoise = 0, black = 0;
  float gamma = 1.0f;
};

// The output frame of the GFile's last GFileGet.
Frame Take(const GFile* g) {
  Frame f;
  f.source_pitch = g->sourcePitch;
  f.in_output = g->frameBase == g->outputBuffer;
  f.width = uint32_t(g->outputWidth);
  f.height = g->outputHeight;
  f.bytes_per_pixel = g->trueColor ? 4 : 1;
  const size_t row = size_t{f.width} * f.bytes_per_pixel;
  f.bytes.resize(row * f.height);
  for (uint32_t y = 0; y < f.height; ++y)
    std::memcpy(&f.bytes[y * row], g->outputBuffer + size_t{y} * g->outputPitch, row);
  if (!g->trueColor) f.palette.assign(g->outputPalette, g->outputPalette + 768);
  const size_t rows = (size_t{f.height} + 3) / 4 * 4;
  f.margins_zero = true;
  for (size_t y = 0; y < rows; ++y)
    for (size_t x = y < f.height ? row : 0; x < g->outputPitch; ++x) f.margins_zero &= g->outputBuffer[y * g->outputPitch + x] == 0;
  for (size_t i = 0; i < 4; ++i) f.margins_zero &= g->outputBuffer[rows * g->outputPitch + i] == 0;
  return f;
}

GFile* Open(const std::string& name, const Setting& s, uint32_t rate_num = 0) {
  return GFileOpen(name.c_str(), s.flags, 0, 0, rate_num, rate_num ? 1 : 0, s.width, s.height, s.crop_x, s.crop_y,
                   s.crop_width, s.crop_height, 0, 0, 0, 0, 256, 0, 0, 0, nullptr, nullptr, nullptr);
}

// One GFileGet; an empty frame when the open or the read fails.
Frame Get(const std::string& name, const Setting& s) {
  Frame f;
  GFile* g = Open(name, s);
  if (!g) return f;
  if (GFileGet(g, s.denoise, s.smooth, s.contrast, s.brightness, s.gamma, s.black) == 1 && g->outputWidth > 0)
    f = Take(g);
  GFileClose(g);
  return f;
}

void ExpectSameFrame(const Frame& got, const Frame& want, const char* what) {
  EXPECT_EQ(got.width, want.width) << what;
  EXPECT_EQ(got.height, want.height) << what;
  EXPECT_EQ(got.bytes_per_pixel, want.bytes_per_pixel) << what;
  EXPECT_TRUE(got.bytes == want.bytes) << what;
  EXPECT_TRUE(got.palette == want.palette) << what;
  EXPECT_TRUE(got.margins_zero) << what;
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
  // Sizes are of the 67 x 41 picture below; crops inside it, across its edges and around it.
  const Setting settings[] = {
      {"own size", 0, 0, 0, 0, 100, 0, 0, 0, 0, 0, true},
      {"alpha kept", GFILE_KEEP_ALPHA, 0, 0, 0, 100, 0, 0, 0, 0, 0, true},
      {"own size asked for", 0, 67, 41, 0, 100, 0, 0, 67, 41, 0, true},
      {"shrunk", 0, 40, 23, 0, 100},
      {"stretched", 0, 150, 90, 0, 100},
      {"box, halved", GFILE_SCALE_LOW | GFILE_HALF_WIDTH | GFILE_HALF_HEIGHT, 0, 0, 0, 100},
      {"filtered", 0, 0, 0, 40, 120},
      {"contrast only", 0, 0, 0, 30, 100},
      {"brightness only", 0, 0, 0, 0, 99},
      {"gamma", 0, 0, 0, 0, 100, 0, 0, 0, 0, 0, false, 0, 0, 1.4f},
      {"black clamp", 0, 0, 0, 0, 100, 0, 0, 0, 0, 0, false, 0, 60},
      {"de-noised", 0, 0, 0, 0, 100, 0, 0, 0, 0, 0, false, 1},
      {"smoothed", 0, 0, 0, 0, 100, 0, 0, 0, 0, 2000},
      {"de-interlaced", GFILE_DEINTERLACE_1, 0, 0, 0, 100},
      {"cropped inside", 0, 0, 0, 0, 100, 5, 3, 40, 30},
      {"crop across the corner", 0, 0, 0, 0, 100, -4, 20, 60, 30},
      {"crop around the frame", 0, 0, 0, 0, 100, -2, -3, 72, 48},
      {"8-bit output", 1, 0, 0, 0, 100},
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
    for (uint32_t y = 0; y < own.height; ++y)
      for (uint32_t x = 0; x < own.width; ++x) {
        const uint8_t* p = want.at(x, y);
        const uint32_t expected = uint32_t{p[0]} << 16 | uint32_t{p[1]} << 8 | p[2];
        ASSERT_EQ(own.word(x, y), expected) << x << "," << y;
      }
    for (const Setting& s : settings) {
      const Frame got = Get(Path(k.file), s), bmp = Get(Path("same.bmp"), s);
      ASSERT_FALSE(bmp.bytes.empty()) << s.what;
      ExpectSameFrame(got, bmp, s.what);
      if (s.crop_width && !s.width && got.bytes_per_pixel == 4) {  // the window over the own-size frame, black outside
        for (uint32_t y = 0; y < got.height; ++y)
          for (uint32_t x = 0; x < got.width; ++x) {
            const int64_t sx = int64_t{x} + s.crop_x, sy = int64_t{y} + s.crop_y;
            const bool inside = sx >= 0 && sy >= 0 && sx < info.width && sy < info.height;
            ASSERT_EQ(got.word(x, y), inside ? own.word(uint32_t(sx), uint32_t(sy)) : 0u) << s.what << " " << x << "," << y;
          }
      }
      // Which way the frame came: a JPEG needing no stage into the output buffer, the other
      // PNG and JPEG frames decoded into a top-down 24-bit frame.
      if (png || !s.direct) {
        EXPECT_FALSE(got.in_output) << s.what;
        if (!s.width && !s.smooth && !(s.flags & GFILE_DEINTERLACE_1) && !(s.flags & GFILE_HALF_WIDTH) &&
            s.contrast == 0 && s.brightness == 100 && !s.denoise && !s.black && s.gamma == 1.0f) {
          EXPECT_EQ(got.source_pitch, info.width * 3) << s.what;
        }
      } else {
        EXPECT_TRUE(got.in_output) << s.what;
      }
    }
  }
}

// The calls after the first: a still read at twice its rate gives its frame twice (the second
// GFileGet reads nothing, whatever filter values it is given), GFileReset reads it again, and
// a frame with filters after a reset replaces the one without; each step as with the BMP.
TEST_F(StillFrames, LaterCallsAndResetGiveTheSameFramesAsTheKitPath) {
  std::string err;
  ASSERT_TRUE(jex::test::RunTool("convert", {photo_, "-resize", "45x27!", "-quality", "90", Path("p.jpg")}, dir_.path(),
                                 &err)) << err;
  imagedesc im{};
  ASSERT_EQ(allocimage(&im, 45, 27, 24), KIT_OK);
  ASSERT_EQ(loadjpg(Path("p.jpg").c_str(), &im), KIT_OK);
  ASSERT_EQ(KitWriteBmp(Path("p.bmp").c_str(), &im, 0), KIT_OK);
  freeimage(&im);
  struct Step {
    bool reset;
    int32_t contrast, brightness;
  };
  const Step steps[] = {{false, 0, 100}, {false, 40, 120}, {true, 0, 100}, {false, 0, 100},
                        {true, 40, 120}, {false, 0, 100},  {true, 0, 100}};
  const Setting plain{"plain", 0, 0, 0, 0, 100};
  GFile* jpg = Open(Path("p.jpg"), plain, 30);
  GFile* bmp = Open(Path("p.bmp"), plain, 30);
  ASSERT_NE(jpg, nullptr);
  ASSERT_NE(bmp, nullptr);
  ASSERT_EQ(jpg->outputFrameCount, 2u);
  int i = 0;
  for (const Step& s : steps) {
    SCOPED_TRACE(i++);
    if (s.reset) {
      GFileReset(jpg);
      GFileReset(bmp);
    }
    ASSERT_EQ(GFileGet(jpg, 0, 0, s.contrast, s.brightness, 1.0f, 0), 1);
    ASSERT_EQ(GFileGet(bmp, 0, 0, s.contrast, s.brightness, 1.0f, 0), 1);
    ExpectSameFrame(Take(jpg), Take(bmp), "step");
    EXPECT_EQ(jpg->atEnd, bmp->atEnd);
  }
  GFileClose(jpg);
  GFileClose(bmp);
}

// A JPEG cut short or damaged after the open fails its read on the direct path as on the
// others: the frame delivered is the black one that stands in, not part of a picture.
TEST_F(StillFrames, ADamagedJpegGivesTheBlackStandIn) {
  std::string err;
  ASSERT_TRUE(jex::test::RunTool("convert", {photo_, "-resize", "64x48!", "-quality", "95", Path("d.jpg")}, dir_.path(),
                                 &err)) << err;
  std::vector<char> whole;
  {
    std::ifstream in(Path("d.jpg"), std::ios::binary);
    whole.assign(std::istreambuf_iterator<char>(in), {});
  }
  ASSERT_GT(whole.size(), 600u);
  for (const char* setting : {"own size", "filtered"}) {
    SCOPED_TRACE(setting);
    const bool filtered = std::strcmp(setting, "filtered") == 0;
    GFile* g = Open(Path("d.jpg"), Setting{setting, 0, 0, 0, 0, 100});
    ASSERT_NE(g, nullptr);
    {  // the header and the first part of the scan only
      std::ofstream out(Path("d.jpg"), std::ios::binary | std::ios::trunc);
      out.write(whole.data(), std::streamsize(whole.size() * 2 / 3));
    }
    EXPECT_EQ(GFileGet(g, 0, 0, filtered ? 40 : 0, 100, 1.0f, 0), 1);
    const Frame f = Take(g);
    EXPECT_FALSE(f.bytes.empty());
    EXPECT_EQ(std::count(f.bytes.begin(), f.bytes.end(), 0), std::ptrdiff_t(f.bytes.size()));
    EXPECT_TRUE(f.margins_zero);
    GFileClose(g);
    std::ofstream(Path("d.jpg"), std::ios::binary | std::ios::trunc).write(whole.data(), std::streamsize(whole.size()));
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
