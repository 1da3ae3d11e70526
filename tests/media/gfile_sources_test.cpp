// The readers over the other modules: Flimber, FLIC, the kit's stills and a player with an
// appended movie, found in the detection order and read through the reader table.
#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "jex_flic.h"
#include "jex_image.h"
#include "jex_media.h"
#include "media/gfile_internal.h"
#include "media/readers.h"
#include "platform/avi/avi.h"
#include "tests/support/avi_files.h"
#include "tests/support/flimber_builder.h"
#include "tests/support/media_files.h"

using namespace media_test;
using namespace jex::media;

namespace {

GFile* Open(const std::string& name, uint32_t flags = 0) { return OpenSource(name, flags); }

// Blocks of 4 x 4 pixels whose 16 possible values start at `seed`, so pictures with different
// seeds differ. With seed 1, pixel (0, 0) is (0 + 0 + 5) % 16 + 1 = 6 and pixel (4, 4) is (1 + 3 +
// 5) % 16 + 1 = 10.
std::vector<uint8_t> Picture(uint32_t w, uint32_t h, uint32_t seed) {
  std::vector<uint8_t> p(size_t(w) * h);
  for (uint32_t y = 0; y < h; ++y)
    for (uint32_t x = 0; x < w; ++x) p[size_t(y) * w + x] = uint8_t((x / 4 + y / 4 * 3 + seed * 5) % 16 + seed);
  return p;
}

// The delivered frame's rows, top row first, `bpp` bytes a pixel.
std::vector<uint8_t> Rows(const GFile* g, uint32_t bpp) {
  std::vector<uint8_t> out;
  for (uint32_t y = 0; y < g->sourceHeight; ++y) {
    // The pitch is negative for bottom-up frames, with frameBase at the top row. The cast keeps
    // the product signed: an unsigned `y` would otherwise turn a negative pitch into a huge
    // positive step.
    const uint8_t* row = g->frameBase + int64_t(y) * g->sourcePitch;
    // Only the pixels are copied, so row padding never reaches a comparison.
    out.insert(out.end(), row, row + size_t(g->sourceWidth) * bpp);
  }
  return out;
}

class Sources : public ::testing::Test {
 protected:
  void SetUp() override { ResetCrashWarningsForTest(); }
  // GoogleTest builds a new fixture for each test, so tests can reuse file names without meeting
  // each other's files.
  TempDir dir;
};

TEST_F(Sources, FlimberComesBeforeVornAndDeliversItsPictures) {
  std::vector<std::vector<uint8_t>> pictures;
  for (uint32_t k = 0; k < 4; ++k) pictures.push_back(Picture(16, 8, k));
  std::vector<uint8_t> palette;
  ASSERT_TRUE(MakeFlimber(dir / "clip.flm", 16, 8, 66, pictures, &palette));
  VornSpec s;
  ASSERT_TRUE(MakeVorn(dir / "clip.vrn", s));
  // The name has no extension and both clip.flm and clip.vrn exist, so what opens shows which
  // format is tried first.
  GFile* g = Open(dir / "clip");
  ASSERT_NE(g, nullptr);
  EXPECT_EQ(g->type, uint32_t(GFILE_TYPE_FLIMBER));
  EXPECT_STREQ(g->typeName, "Flimber");
  EXPECT_STREQ(g->name, (dir / "clip.flm").c_str());
  EXPECT_EQ(g->sourceFrameCount, 4u);
  EXPECT_EQ(g->sourceRateNum, 500u);  // 1000 / 66 ms
  EXPECT_EQ(g->sourceRateDen, 33u);
  EXPECT_EQ(g->readerDepth, 8u);
  for (uint32_t k = 0; k < 4; ++k) {
    const ReadResult r = GFileReadSource(g, ReadStep::kRead);
    // The palette is reported with the first frame only; later reads return kOk while
    // sourcePalette keeps its contents for the check after the loop.
    EXPECT_EQ(r, k == 0 ? ReadResult::kPaletteChanged : ReadResult::kOk) << k;
    EXPECT_EQ(Rows(g, 1), pictures[k]) << "frame " << k;
  }
  EXPECT_EQ(std::vector<uint8_t>(g->sourcePalette, g->sourcePalette + 768), palette);
  GFileReset(g);
  // After a reset either kOk or kPaletteChanged will do; what matters is that the first picture
  // comes back.
  ASSERT_NE(GFileReadSource(g, ReadStep::kRead), ReadResult::kMalformed);
  EXPECT_EQ(Rows(g, 1), pictures[0]);
  // Skipping decodes frame after frame.
  EXPECT_EQ(GFileReadSource(g, ReadStep::kSkip), ReadResult::kOk);
  EXPECT_EQ(GFileReadSource(g, ReadStep::kRead), ReadResult::kOk);
  // The read after the reset gave picture 0 and the skip passed picture 1, so this one must be
  // picture 2. A skip that did not decode would leave the wrong base for a frame stored as a
  // difference.
  EXPECT_EQ(Rows(g, 1), pictures[2]);
  GFileClose(g);
}

TEST_F(Sources, FlicUsesTheReadersPitch) {
  // 10 x 6: rows the reader pads to 12 bytes, 8 rows.
  JexOFlic* w = JexOFlicCreate((dir / "anim.flc").c_str(), 10, 6, -4000);
  ASSERT_NE(w, nullptr);
  std::vector<uint8_t> palette(768);
  // Multiplying by 7 wraps at 256 (entry 37 gives 259, stored as 3), so neighbouring palette bytes
  // differ and a swapped or shifted channel shows up.
  for (int i = 0; i < 768; ++i) palette[i] = uint8_t(i * 7);
  std::vector<std::vector<uint8_t>> pictures;
  for (uint32_t k = 0; k < 3; ++k) {
    pictures.push_back(Picture(10, 6, k));
    // Only the first frame brings a palette; the null for the others is why the reads below expect
    // kPaletteChanged just once.
    ASSERT_EQ(JexOFlicPutNext(w, pictures.back().data(), k == 0 ? palette.data() : nullptr), 1);
  }
  // The writer has to be closed before the file is opened for reading, and a result of 0 counts as
  // failure here.
  ASSERT_GT(JexOFlicClose(w), 0u);
  GFile* g = Open(dir / "anim");
  ASSERT_NE(g, nullptr);
  EXPECT_EQ(g->type, uint32_t(GFILE_TYPE_FLIC));
  EXPECT_STREQ(g->typeName, "Flic");
  EXPECT_STREQ(g->name, (dir / "anim.flc").c_str());
  // The -4000 passed to JexOFlicCreate comes back as 25 frames per second.
  EXPECT_EQ(g->sourceRateNum, 25u);
  EXPECT_EQ(g->sourceRateDen, 1u);
  EXPECT_EQ(g->sourceFrameCount, 3u);
  for (uint32_t k = 0; k < 3; ++k) {
    const ReadResult r = GFileReadSource(g, ReadStep::kRead);
    EXPECT_EQ(r, k == 0 ? ReadResult::kPaletteChanged : ReadResult::kOk);
    // The width of 10 rounded up to a multiple of 4. Rows() drops the two padding bytes, so the
    // pictures still compare at 10 bytes a row.
    EXPECT_EQ(g->sourcePitch, 12);
    EXPECT_EQ(Rows(g, 1), pictures[k]) << "frame " << k;
  }
  EXPECT_EQ(std::vector<uint8_t>(g->sourcePalette, g->sourcePalette + 768), palette);
  GFileReset(g);
  EXPECT_NE(GFileReadSource(g, ReadStep::kRead), ReadResult::kMalformed);
  EXPECT_EQ(Rows(g, 1), pictures[0]);
  GFileClose(g);
}

// An image made with the kit: 8-bit with a palette or 24-bit, pixel (x, y) from a formula.
imagedesc MakeImage(uint32_t w, uint32_t h, int32_t bits) {
  imagedesc im{};
  // EXPECT rather than ASSERT, because a fatal assertion returns without a value and cannot be
  // used in a function that returns one.
  EXPECT_EQ(allocimage(&im, int32_t(w), int32_t(h), bits), KIT_OK);
  for (uint32_t y = 0; y < h; ++y) {
    // Picture row 0 is stored last: with h = 7 it starts 6 * buffwidth bytes into the buffer.
    uint8_t* row = im.ibuff + size_t(h - 1 - y) * im.buffwidth;  // bottom-up
    for (uint32_t x = 0; x < w; ++x) {
      if (bits == 8) {
        row[x] = uint8_t(x + 10 * y);
      } else {
        row[3 * x] = uint8_t(x * 9), row[3 * x + 1] = uint8_t(y * 11), row[3 * x + 2] = uint8_t(200 - x);
      }
    }
  }
  // The condition on `bits` is part of the loop test, so a 24-bit image skips the palette
  // entirely.
  for (int i = 0; bits == 8 && i < 256; ++i) {
    // Entries are four bytes apart here but three in sourcePalette. The three channels hold
    // different functions of the index, so a mixed-up channel order cannot pass.
    im.palette[4 * i] = uint8_t(i), im.palette[4 * i + 1] = uint8_t(255 - i), im.palette[4 * i + 2] = uint8_t(i / 2);
  }
  return im;
}

TEST_F(Sources, StillsAreOneTopRowFirstFrame) {
  // An odd width makes the row padding matter at both depths, and unequal sides expose a swapped
  // width and height.
  const uint32_t W = 13, H = 7;
  imagedesc pal = MakeImage(W, H, 8), rgb = MakeImage(W, H, 24);
  ASSERT_EQ(KitWriteBmp((dir / "a.bmp").c_str(), &pal, 0), KIT_OK);
  ASSERT_EQ(KitWritePng((dir / "b.png").c_str(), &rgb, 0), KIT_OK);
  ASSERT_EQ(KitWriteTga((dir / "c.tga").c_str(), &rgb, 1), KIT_OK);
  ASSERT_EQ(KitWritePcx((dir / "d.pcx").c_str(), &pal), KIT_OK);
  ASSERT_EQ(KitWriteTiff((dir / "e.tif").c_str(), &rgb, 1), KIT_OK);
  ASSERT_EQ(KitWriteGif((dir / "f.gif").c_str(), &pal), KIT_OK);
  ASSERT_EQ(KitWriteJpeg((dir / "g.jpg").c_str(), &rgb, 95), KIT_OK);
  struct Case {
    const char* name;
    uint32_t type;
    const char* type_name;
    uint32_t depth;
    bool exact;
  };
  const Case cases[] = {
      {"a.bmp", GFILE_TYPE_BMP, "BMP still image", 8, true},   {"b.png", GFILE_TYPE_PNG, "PNG still image", 24, true},
      {"c.tga", GFILE_TYPE_TGA, "TGA still image", 24, true},  {"d.pcx", GFILE_TYPE_PCX, "PCX still image", 8, true},
      {"e.tif", GFILE_TYPE_TIFF, "TIF still image", 24, true}, {"f.gif", GFILE_TYPE_GIF, "GIF still image", 8, true},
      {"g.jpg", GFILE_TYPE_JPEG, "JPEG still image", 24, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    GFile* g = Open(dir / c.name);
    ASSERT_NE(g, nullptr);
    EXPECT_EQ(g->type, c.type);
    EXPECT_STREQ(g->typeName, c.type_name);
    EXPECT_EQ(g->sourceFrameCount, 1u);
    EXPECT_EQ(g->sourceRateNum, 15u);
    EXPECT_EQ(g->sourceRateDen, 1u);
    EXPECT_EQ(g->readerDepth, c.depth);
    EXPECT_EQ(g->sourceWidth, W);
    ASSERT_NE(GFileReadSource(g, ReadStep::kRead), ReadResult::kMalformed);
    EXPECT_EQ(g->frameDepth, c.depth);
    // With W = 13 the straight decoders give 39 bytes a row. The others count 14 pixels: 14 bytes
    // padded to 16 at 8 bits, 42 padded to 44 at 24 bits, both negative.
    if (c.type == GFILE_TYPE_PNG || c.type == GFILE_TYPE_JPEG) {
      EXPECT_EQ(g->sourcePitch, int32_t(W * 3));  // decoded straight, top-down
    } else {
      // One pixel wider than the still, rows padded to 4, bottom-up.
      EXPECT_EQ(g->sourcePitch, -int32_t(((W + 1) * c.depth / 8 + 3) & ~3u));
    }
    const std::vector<uint8_t> rows = Rows(g, c.depth / 8);
    // The largest channel error over the whole picture, so a bad still gives one failure instead
    // of one for each pixel.
    int worst = 0;
    for (uint32_t y = 0; y < H; ++y)
      for (uint32_t x = 0; x < W; ++x) {
        if (c.depth == 8) {
          const uint8_t i = rows[y * W + x];
          // Compare colours: a writer may reorder the palette.
          const uint8_t* p = g->sourcePalette + 3 * i;
          const uint8_t want = uint8_t(x + 10 * y);
          // The kit's palette entry has the index in its first byte, the reader's has it in the
          // last, so the order is reversed. Pixel (3, 2) has index 23 and must show 11, 232, 23.
          worst = std::max({worst, std::abs(p[0] - want / 2), std::abs(p[1] - (255 - want)), std::abs(p[2] - want)});
        } else {
          const uint8_t* p = &rows[(y * W + x) * 3];
          worst = std::max({worst, std::abs(p[0] - uint8_t(x * 9)), std::abs(p[1] - uint8_t(y * 11)),
                            std::abs(p[2] - uint8_t(200 - x))});
        }
      }
    // JPEG is lossy even at quality 95, hence the tolerance of 40 for each channel; the other
    // formats must match exactly.
    EXPECT_LE(worst, c.exact ? 0 : 40);
    // A still has one frame, so reading it accounts for the whole file.
    EXPECT_EQ(g->frameBytes, g->fileSize);
    GFileClose(g);
  }
  freeimage(&pal);
  freeimage(&rgb);
}

TEST_F(Sources, JpegRulesOfTheDetectionOrder) {
  imagedesc rgb = MakeImage(16, 16, 24);
  ASSERT_EQ(KitWriteJpeg((dir / "photo.jpg").c_str(), &rgb, 90), KIT_OK);
  ASSERT_EQ(KitWriteJpeg((dir / "clip.mov").c_str(), &rgb, 90), KIT_OK);
  freeimage(&rgb);
  // A JPEG named .mov is left to QuickTime (not part of this build): nothing takes it.
  Messages m;
  EXPECT_EQ(Open(dir / "clip.mov"), nullptr);
  EXPECT_TRUE(m.Has(MEDIA_MSG_ERROR, "Error opening: "));
  // A ".jpg" name is never offered to DirectShow or AVI.
  static std::vector<uint32_t> probed;
  // A member function of a local class cannot use the enclosing function's automatic variables,
  // which is why `probed` is static.
  struct Probe {
    static DetectResult Open(GFile* g, const std::string&, const GFileOpenArgs&) {
      probed.push_back(g->type);
      // Refusing lets the search go on to the readers after this one, so the JPEG reader still
      // gets its turn.
      return {Detect::kRefused};
    }
  };
  const GFileReader ds{"ds probe", GFILE_TYPE_DIRECTSHOW, Probe::Open, nullptr, nullptr, nullptr, nullptr, nullptr, true};
  // The order is the point of the test: the name gate stands before the probe and the JPEG reader
  // comes last.
  const GFileReader* table[] = {&kJpegNameGate, &ds, &kTiffReader, &kJpegReader};
  // The replacement table holds for the rest of this scope, so both opens below go through it.
  ScopedReaderTable swap(table);
  GFile* g = Open(dir / "photo.jpg");
  ASSERT_NE(g, nullptr);
  EXPECT_EQ(g->type, uint32_t(GFILE_TYPE_JPEG));
  EXPECT_TRUE(probed.empty());
  GFileClose(g);
  // The same bytes under another extension: only the name can explain why the probe is now asked
  // once.
  ASSERT_TRUE(WriteFile(dir / "photo.dat", ReadFile(dir / "photo.jpg")));
  g = Open(dir / "photo.dat");
  ASSERT_NE(g, nullptr);
  EXPECT_EQ(probed.size(), 1u);  // other names are
  GFileClose(g);
}

TEST_F(Sources, ABrokenStillWarnsAndTheOutputStandsIn) {
  imagedesc rgb = MakeImage(20, 20, 24);
  ASSERT_EQ(KitWritePng((dir / "a.png").c_str(), &rgb, 0), KIT_OK);
  freeimage(&rgb);
  GFile* g = Open(dir / "a.png");
  ASSERT_NE(g, nullptr);
  // The file is damaged after the open: the header still reads, the pixels do not.
  std::vector<uint8_t> bytes = ReadFile(dir / "a.png");
  // Half of the file is kept, enough for the header but not for the compressed pixels.
  bytes.resize(bytes.size() / 2);
  ASSERT_TRUE(WriteFile(dir / "a.png", bytes));
  Messages m;
  EXPECT_EQ(GFileReadSource(g, ReadStep::kRead), ReadResult::kMalformed);
  // After a failed read the frame points at the output buffer, so code that follows frameBase
  // still has a picture to use.
  EXPECT_EQ(g->frameBase, g->outputBuffer);
  EXPECT_TRUE(m.Has(MEDIA_MSG_WARNING, "Crashed while reading this file (possibly corrupted)!!"));
  EXPECT_EQ(m.Count(MEDIA_MSG_PROGRESS, "Crash while reading input file..."), 1u);
  GFileClose(g);
}

TEST_F(Sources, APlayerWithAnAppendedMovie) {
  VornSpec s;
  s.width = 16;
  s.height = 16;
  s.frames = 5;
  ASSERT_TRUE(MakeVorn(dir / "m.vrn", s));
  // The movie's bytes are appended to the player, and the block's text is what names them as a
  // movie.
  ASSERT_TRUE(WriteFile(dir / "show", PlayerWithMovie(":%u /L2", ReadFile(dir / "m.vrn"))));
  GFile* g = Open(dir / "show");
  ASSERT_NE(g, nullptr);
  EXPECT_EQ(g->type, uint32_t(GFILE_TYPE_VORN));
  EXPECT_GE(g->exeHandle, 0);
  // The movie lies behind the player's own bytes, so its offset cannot be 0.
  EXPECT_GT(g->exeOffset, 0u);
  EXPECT_EQ(g->sourceFrameCount, 5u);
  EXPECT_EQ(GFileReadSource(g, ReadStep::kRead), ReadResult::kOk);
  GFileClose(g);

  std::vector<std::vector<uint8_t>> pictures = {Picture(16, 8, 1), Picture(16, 8, 2)};
  ASSERT_TRUE(MakeFlimber(dir / "f.flm", 16, 8, 66, pictures, nullptr));
  ASSERT_TRUE(WriteFile(dir / "show2.scr", PlayerWithMovie(":%u", ReadFile(dir / "f.flm"))));
  g = Open(dir / "show2.scr");
  ASSERT_NE(g, nullptr);
  EXPECT_EQ(g->type, uint32_t(GFILE_TYPE_FLIMBER));
  EXPECT_EQ(GFileReadSource(g, ReadStep::kRead), ReadResult::kPaletteChanged);
  EXPECT_EQ(Rows(g, 1), pictures[0]);
  GFileClose(g);

  // A player whose block names no movie is not a source.
  ASSERT_TRUE(WriteFile(dir / "plain", PlayerWithMovie("/L2", {})));
  Messages m;
  EXPECT_EQ(Open(dir / "plain"), nullptr);
  EXPECT_TRUE(m.Has(MEDIA_MSG_ERROR, "Error opening: "));
}

// --- frame counts ------------------------------------------------------------------------

void PutLe16(std::vector<uint8_t>& b, size_t at, uint32_t v) {
  // Overwrites bytes in place and never grows the vector: the caller must make sure that `at` + 1
  // is inside it.
  b[at] = uint8_t(v);
  b[at + 1] = uint8_t(v >> 8);
}
void PutLe32(std::vector<uint8_t>& b, size_t at, uint32_t v) {
  // 1000000 is 0xF4240, written as 0x4240 and then 0x000F, which gives the bytes 40 42 0F 00.
  PutLe16(b, at, v & 0xFFFF);
  PutLe16(b, at + 2, v >> 16);
}

// An FLC header of w x h claiming `claimed` frames, then `empty` frames of a bare 16-byte
// frame header each and `tail` stray bytes.
std::vector<uint8_t> Flc(uint32_t w, uint32_t h, uint32_t claimed, uint32_t empty, uint32_t tail) {
  std::vector<uint8_t> b(128, 0);
  PutLe16(b, 4, 0xAF12), PutLe16(b, 6, claimed), PutLe16(b, 8, w), PutLe16(b, 10, h), PutLe16(b, 12, 8);
  // The field at offset 80 says where the first frame starts, here right behind the 128-byte
  // header.
  PutLe32(b, 16, 5), PutLe32(b, 80, 128);
  for (uint32_t i = 0; i < empty; ++i) {
    const size_t at = b.size();
    b.resize(at + 16, 0);
    PutLe32(b, at, 16), PutLe16(b, at + 4, 0xF1FA);
  }
  b.resize(b.size() + tail, 0);
  // The size goes in last, when frames and tail are in place, so it is true and only the frame
  // count can be wrong. Two empty frames and a tail of 12 give 128 + 32 + 12 = 172.
  PutLe32(b, 0, uint32_t(b.size()));
  return b;
}

// A one-frame 8 x 8 AVI whose headers claim `claimed` frames.
std::vector<uint8_t> Avi(const std::string& path, uint32_t claimed) {
  std::vector<uint8_t> b = media_test::OneFrameAvi(path, false);
  // The main header's total frames and the stream header's length.
  const std::string text(b.begin(), b.end());
  const size_t avih = text.find("avih"), strh = text.find("strh");
  EXPECT_NE(avih, std::string::npos);
  EXPECT_NE(strh, std::string::npos);
  // The EXPECTs above do not stop the function. Without this return, npos + 24 would wrap round to
  // 23 and overwrite the wrong bytes; the caller's check for empty bytes ends the test instead.
  if (avih == std::string::npos || strh == std::string::npos) return {};
  // The 8 skips the chunk's id and size; the frame count is 16 bytes into the main header and 32
  // bytes into the stream header.
  PutLe32(b, avih + 8 + 16, claimed);
  PutLe32(b, strh + 8 + 32, claimed);
  return b;
}

// A Flimber file of `frames` 8 x 8 pictures whose header claims `claimed` frames.
std::vector<uint8_t> Flimber(uint32_t frames, uint32_t claimed) {
  flimber_builder::VideoCoder coder(8, 8, false);
  flimber_builder::File f;
  for (uint32_t k = 0; k < frames; ++k) {
    coder.Add(std::vector<uint8_t>(64, uint8_t(k + 1)), nullptr);
    // Reserves the frame's place; its video is filled in below, once Finish has produced the coded
    // data for all the pictures.
    f.frames.emplace_back();
  }
  std::vector<std::vector<uint8_t>> videos;
  coder.Finish(&f, &videos);
  for (uint32_t k = 0; k < frames; ++k) f.frames[k].video = videos[k];
  std::vector<uint8_t> b = flimber_builder::Build(f);
  // Patched after the build, so the tables keep the true number of frames and only the header's
  // count is changed.
  PutLe32(b, 12, claimed);
  return b;
}

// Every count a reader takes from its header is bounded by what the file can hold; the
// frames that are there read as before. 0 frames: the file is refused.
TEST_F(Sources, FrameCountsAreBoundedByWhatTheFileHolds) {
  const std::vector<uint8_t> pal(768, 5), pic(6, 3), vga(640 * 480, 1);
  VornSpec spec;
  spec.width = 16;
  spec.height = 16;
  spec.frames = 3;
  ASSERT_TRUE(MakeVorn(dir / "made.vrn", spec));
  std::vector<uint8_t> vorn = ReadFile(dir / "made.vrn");
  ASSERT_GT(vorn.size(), 12u);
  PutLe32(vorn, 8, 1000000);  // frames
  struct Case {
    const char* what;
    const char* name;
    std::vector<uint8_t> bytes;
    uint32_t frames;
  };
  // The RAW counts show how records become frames: a palette belongs to the picture after it, a
  // repeat is a frame, and a palette at the end counts as one too. So b.raw has 7 records but 4
  // frames: palette and picture, two repeats, then two palettes with a picture.
  const std::vector<Case> cases = {
      // 44 bytes after the header hold 2 frames of 16 bytes.
      {"FLC of 8192 x 8192 claiming 65535 frames in 172 bytes", "a.flc", Flc(8192, 8192, 65535, 2, 12), 2},
      {"FLC claiming 3 of its 5 frames", "b.flc", Flc(8, 8, 3, 5, 0), 3},
      {"FLC with no room for a frame", "c.flc", Flc(8, 8, 10, 0, 15), 0},
      {"RAW of 640 x 480 claiming 16777215 frames in 307224 bytes", "a.raw", RawFile(0xFFFFFF, 640, 480, 2500, {{1, vga}}),
       1},
      {"RAW of palettes, pictures and repeats claiming 1000 frames", "b.raw",
       RawFile(1000, 3, 2, 2500, {{0, pal}, {1, pic}, {2, {}}, {7, {}}, {0, pal}, {0, pal}, {1, pic}}), 4},
      {"RAW claiming 2 of its 3 frames", "c.raw", RawFile(2, 3, 2, 2500, {{1, pic}, {1, pic}, {1, pic}}), 2},
      {"RAW whose last picture is cut short", "d.raw", RawFile(50, 3, 2, 2500, {{1, pic}, {1, {1, 2}}}), 2},
      {"RAW ending in a palette", "e.raw", RawFile(50, 3, 2, 2500, {{1, pic}, {0, pal}}), 2},
      {"AVI claiming 1000 frames with one in its index", "a.avi", Avi(dir / "made.avi", 1000), 1},
      {"Flimber claiming more frames than its tables hold", "a.flm", Flimber(2, 1000000), 0},
      {"Flimber claiming 1 of its 2 frames", "b.flm", Flimber(2, 1), 1},
      {"Vorn claiming more frames than its index holds", "a.vrn", vorn, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ASSERT_FALSE(c.bytes.empty());
    ASSERT_TRUE(WriteFile(dir / c.name, c.bytes));
    Messages m;
    GFile* g = Open(dir / c.name);
    if (c.frames == 0) {
      EXPECT_EQ(g, nullptr);
      // EXPECT_EQ goes on after a failure, so a file that opened against expectation is closed
      // here.
      GFileClose(g);
      continue;
    }
    ASSERT_NE(g, nullptr);
    EXPECT_EQ(g->sourceFrameCount, c.frames);
    GFileClose(g);
  }
  // These two checks go by position in the table: a case inserted before either of them shifts the
  // index. They hold the sizes quoted in the descriptions to the real bytes.
  EXPECT_EQ(cases[3].bytes.size(), 307224u);
  EXPECT_EQ(cases[0].bytes.size(), 172u);
}

// The RAW frames counted by walking the records read as before: pictures through the
// palette, repeats, and a cut-short last picture that warns and keeps the previous one.
TEST_F(Sources, RawFramesAfterTheCountReadAsBefore) {
  std::vector<uint8_t> pal(768);
  for (size_t i = 0; i < 256; ++i) pal[3 * i] = uint8_t(i), pal[3 * i + 1] = uint8_t(2 * i), pal[3 * i + 2] = 9;
  const std::vector<uint8_t> one(6, 10), two(6, 20);
  ASSERT_TRUE(WriteFile(dir / "r.raw", RawFile(1000, 3, 2, 2500,
                                               {{0, pal}, {1, one}, {2, {}}, {1, two}, {1, {7, 7}}})));
  GFile* g = Open(dir / "r.raw");
  ASSERT_NE(g, nullptr);
  // The header claims 1000 frames; the five records hold a palette, three pictures and one repeat.
  ASSERT_EQ(g->outputFrameCount, 4u);
  Messages m;
  // The palette index each frame should show: the repeat gives 10 again, and the cut-short picture
  // of 7s must leave the 20 before it.
  const uint8_t index[4] = {10, 10, 20, 20};
  for (uint32_t k = 0; k < 4; ++k) {
    ASSERT_EQ(GFileGet(g, 0, 0, 0, 100, 1.0f, 0), 1) << "frame " << k + 1;
    uint32_t px;
    std::memcpy(&px, g->outputBuffer + g->outputPitch + 8, 4);  // pixel (2, 1)
    // Entry i is (i, 2i, 9), so index 10 must give 0x0A1409 and index 20 gives 0x142809. The whole
    // word is compared, so its top byte must be 0.
    EXPECT_EQ(px, uint32_t(index[k]) << 16 | uint32_t(2 * index[k]) << 8 | 9) << "frame " << k + 1;
  }
  EXPECT_EQ(g->atEnd, 1u);
  EXPECT_EQ(m.Count(MEDIA_MSG_WARNING, "This RAW file ends before its last frame (possibly truncated)."), 1u);
  GFileClose(g);
}

}  // namespace
