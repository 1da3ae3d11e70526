// GFile rules over real files: a Flimber file cut short, lists opened with the halving
// flags, and the frame-rate warning of stills.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "flimber/flimber_reader.h"
#include "flimber/flimber_video.h"
#include "jex_image.h"
#include "jex_media.h"
#include "media/gfile_internal.h"
#include "tests/support/media_files.h"

using namespace media_test;
using namespace jex::media;

namespace {

// A picture where every 4 x 4 block differs, so that it is coded with full blocks.
std::vector<uint8_t> Busy(uint32_t w, uint32_t h, uint32_t seed) {
  // Indices run from 1 to 23, so 0 never occurs. One more seed adds 31, which is 8 modulo 23, so
  // two pictures with neighbouring seeds differ at each pixel: (0, 0) is 1 for seed 0 and 9 for
  // seed 1.
  std::vector<uint8_t> p(size_t(w) * h);
  for (uint32_t y = 0; y < h; ++y)
    for (uint32_t x = 0; x < w; ++x) p[size_t(y) * w + x] = uint8_t((x * 7 + y * 13 + seed * 31 + x * y) % 23 + 1);
  return p;
}

// Packs the 8-bit source frame into tight rows, dropping any padding the pitch adds. The int64_t
// keeps the row offset signed, so a negative pitch would step backwards from frameBase instead of
// wrapping. It is valid only after a read has set frameBase.
std::vector<uint8_t> Rows8(const GFile* g) {
  std::vector<uint8_t> out;
  for (uint32_t y = 0; y < g->sourceHeight; ++y) {
    const uint8_t* row = g->frameBase + int64_t(y) * g->sourcePitch;
    out.insert(out.end(), row, row + g->sourceWidth);
  }
  return out;
}

class OpenRules : public ::testing::Test {
 protected:
  // Crash warnings are given once per process, so without this reset a test that expects one would
  // depend on which tests ran before it.
  void SetUp() override { ResetCrashWarningsForTest(); }
  TempDir dir;
};

// The same cut file is read at three levels: the Flimber reader itself, GFileReadSource and
// GFileGet. Each must still deliver frame 0 exactly.
TEST_F(OpenRules, AFlimberFileCutShortDecodesItsCompleteFrames) {
  const uint32_t W = 32, H = 32;
  const std::vector<std::vector<uint8_t>> pictures = {Busy(W, H, 0), Busy(W, H, 1)};
  const std::string path = dir / "cut.flm";
  ASSERT_TRUE(MakeFlimber(path, W, H, 66, pictures, nullptr));
  std::vector<uint8_t> bytes = ReadFile(path);
  {
    auto whole = FlimbOpen(FlimbSource::Name(path.c_str()));
    ASSERT_TRUE(whole.ok());
    ASSERT_TRUE((*whole)->openFlags & FLIMB_PRELOADED);
    // The cut falls inside the last frame only.
    ASSERT_GT((*whole)->frameSizes[1] & ~3u, 40u);
    FlimbClose(*whole);
  }
  // The assertion above showed that the last frame is longer than 40 bytes, so this cut damages
  // frame 1 and leaves the data of frame 0 complete.
  bytes.resize(bytes.size() - 40);
  ASSERT_TRUE(WriteFile(path, bytes));

  // Directly: frame 0 whole, then the read error at frame 1.
  auto opened = FlimbOpen(FlimbSource::Name(path.c_str()));
  ASSERT_TRUE(opened.ok()) << opened.status().message();
  FlimbReader* r = *opened;
  // 0xEE lies outside the 1 to 23 that Busy produces, so a pixel the decoder fails to write shows
  // up in the comparison.
  std::vector<uint8_t> out(size_t(W) * H, 0xEE);
  ASSERT_TRUE(FlimbSetOutputBuffer(r, 0, 0, W, out.data(), out.size()).ok());
  EXPECT_EQ(r->readError, 0u);
  ASSERT_TRUE(FlimbDecodeFrame(r).ok());
  EXPECT_EQ(out, pictures[0]);
  // Advancing is what loads the next frame, so the cut shows here as readError going from 0 to 1,
  // before frame 1 is ever decoded.
  FlimbAdvance(r);
  EXPECT_EQ(r->readError, 1u);
  FlimbClose(r);

  // Through GFile: the first frame is delivered, the cut one reads as malformed.
  Messages m;
  // The Messages object is declared before the open, so that it also collects what is reported
  // while opening.
  GFile* g = OpenSource(path);
  ASSERT_NE(g, nullptr);
  EXPECT_EQ(g->type, uint32_t(GFILE_TYPE_FLIMBER));
  // The first frame brings its palette with it, so success is reported as kPaletteChanged and not
  // as kOk.
  EXPECT_EQ(GFileReadSource(g, ReadStep::kRead), ReadResult::kPaletteChanged);
  EXPECT_EQ(Rows8(g), pictures[0]);
  EXPECT_EQ(GFileReadSource(g, ReadStep::kRead), ReadResult::kMalformed);
  EXPECT_TRUE(m.Has(MEDIA_MSG_WARNING, "Crashed while reading this Flimber file"));
  GFileClose(g);

  // Through GFileGet with the source palette kept: the indices of frame 0.
  g = OpenSource(path, 1);
  ASSERT_NE(g, nullptr);
  ASSERT_EQ(GFileGet(g, 0, 0, 0, 100, 1.0f, 0), 1);
  // Rows are compared one at a time because outputPitch may be larger than W; the bytes between W
  // and the pitch are not checked.
  for (uint32_t y = 0; y < H; ++y)
    ASSERT_EQ(0, std::memcmp(g->outputBuffer + size_t(y) * g->outputPitch, &pictures[0][size_t(y) * W], W)) << y;
  GFileClose(g);
}

// RAW file of `frames` pictures whose pixel (x, y) of frame k is index (x * 3 + y * 5 + k) % 64,
// through a grey-blue palette.
void WriteRaw(const std::string& path, uint32_t w, uint32_t h, uint32_t frames) {
  std::vector<uint8_t> palette(768);
  // Red wraps from index 64 on, but the pictures use only indices 0 to 63, where it climbs to 63 *
  // 4 = 252 without repeating. Different indices therefore give different true colours, and a
  // misplaced pixel can be told apart.
  for (uint32_t i = 0; i < 256; ++i) palette[3 * i] = uint8_t(i * 4), palette[3 * i + 1] = uint8_t(i * 3), palette[3 * i + 2] = uint8_t(255 - i);
  std::vector<RawRecord> records = {{0, palette}};
  for (uint32_t k = 0; k < frames; ++k) {
    std::vector<uint8_t> p(size_t(w) * h);
    for (uint32_t y = 0; y < h; ++y)
      for (uint32_t x = 0; x < w; ++x) p[size_t(y) * w + x] = uint8_t((x * 3 + y * 5 + k) % 64);
    // Record kind 1 is a picture and kind 0 a palette. The single palette written first serves all
    // the frames, as a picture without its own palette record keeps the one before.
    records.push_back({1, p});
  }
  ASSERT_TRUE(WriteFile(path, RawFile(frames, w, h, 2500, records)));
}

// The list and its entries are both opened through this call, so a difference between their frames
// cannot come from other open arguments.
GFile* OpenFlags(const std::string& name, uint32_t flags) {
  return GFileOpen(name.c_str(), flags, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 256, 0, 0, 2, nullptr, nullptr,
                   Messages::Callback);
}

// Output pixel (x, y) of a true-colour GFile.
uint32_t Pixel(const GFile* g, uint32_t x, uint32_t y) {
  // memcpy reads the four bytes without relying on alignment. They are stored as B, G, R, 0, so on
  // a little-endian machine B = 1, G = 2, R = 3 gives 0x00030201.
  uint32_t v;
  std::memcpy(&v, g->outputBuffer + size_t(y) * g->outputPitch + 4 * size_t(x), 4);
  return v;
}

// The list's output takes the size of its larger entry after halving, and a smaller entry sits at
// the top left with zeros around it.
TEST_F(OpenRules, AHalvedListDeliversItsEntriesHalved) {
  WriteRaw(dir / "big.raw", 40, 24, 2);
  WriteRaw(dir / "small.raw", 20, 12, 2);
  ASSERT_TRUE(WriteText(dir / "two.lst", dir / "big.raw\n" + dir / "small.raw\n"));
  struct Case {
    uint32_t flags;
    uint32_t big_w, big_h;
  };
  // A direction whose flag is absent keeps its size: from 40 x 24, halving the width alone gives
  // 20 x 24.
  const Case cases[] = {
      {GFILE_HALF_WIDTH | GFILE_HALF_HEIGHT, 20, 12},
      {GFILE_HALF_WIDTH, 20, 24},
      {GFILE_HALF_HEIGHT | GFILE_SCALE_LOW, 40, 12},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.flags);
    Messages m;
    GFile* list = OpenFlags(dir / "two.lst", c.flags);
    ASSERT_NE(list, nullptr);
    EXPECT_EQ(list->outputWidth, int32_t(c.big_w));
    EXPECT_EQ(list->outputHeight, c.big_h);
    ASSERT_EQ(list->outputFrameCount, 4u);
    // Oracle: each entry opened on its own with the same flags.
    for (const char* entry : {"big.raw", "small.raw"}) {
      GFile* one = OpenFlags(dir / entry, c.flags);
      ASSERT_NE(one, nullptr);
      for (uint32_t k = 0; k < 2; ++k) {
        // The list is never reset between entries, so its four frames run on from big.raw into
        // small.raw, while the single file starts afresh for each entry.
        ASSERT_EQ(GFileGet(list, 0, 0, 0, 100, 1.0f, 0), 1);
        ASSERT_EQ(GFileGet(one, 0, 0, 0, 100, 1.0f, 0), 1);
        for (uint32_t y = 0; y < list->outputHeight; ++y)
          for (int32_t x = 0; x < list->outputWidth; ++x) {
            // With both halvings small.raw becomes 10 x 6 inside a 20 x 12 list frame, so the
            // pixel at x = 10, y = 0 is outside it and must be 0.
            const bool inside = x < one->outputWidth && y < one->outputHeight;
            ASSERT_EQ(Pixel(list, uint32_t(x), y), inside ? Pixel(one, uint32_t(x), y) : 0u)
                << entry << " frame " << k << " at " << x << "," << y;
          }
      }
      GFileClose(one);
    }
    GFileClose(list);
  }
}

TEST_F(OpenRules, AKeptSourcePaletteIsNotNarrowedByRotation) {
  // Palettes of distinct random colours that change every frame; the top 16 entries are
  // used as much as the others.
  const uint32_t W = 32, H = 16, N = 3;
  // A fixed seed gives the same palettes on each run, so a failure can be repeated.
  std::mt19937 rng(21);
  std::vector<std::vector<uint8_t>> palettes, pictures;
  std::vector<RawRecord> records;
  for (uint32_t k = 0; k < N; ++k) {
    std::vector<uint8_t> pal(768);
    for (uint8_t& c : pal) c = uint8_t(rng());
    std::vector<uint8_t> pic(size_t(W) * H);
    // Odd positions walk through the top 16 entries and even ones step through the palette by 10.
    // For k = 0, i = 1 gives 240, i = 2 gives 10 and i = 3 gives 241. Adding k shifts the indices
    // from frame to frame.
    for (uint32_t i = 0; i < W * H; ++i) pic[i] = uint8_t(i % 2 ? 240 + (i / 2 + k) % 16 : (i * 5 + k) % 256);
    records.push_back({0, pal});
    records.push_back({1, pic});
    palettes.push_back(pal);
    pictures.push_back(pic);
  }
  ASSERT_TRUE(WriteFile(dir / "pal.raw", RawFile(N, W, H, 2500, records)));
  for (uint32_t rotate : {0u, 16u, 100u}) {
    SCOPED_TRACE(rotate);
    GFile* g = GFileOpen((dir / "pal.raw").c_str(), 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 256, rotate, 2, 2,
                         nullptr, nullptr, nullptr);
    ASSERT_NE(g, nullptr);
    for (uint32_t k = 0; k < N; ++k) {
      ASSERT_EQ(GFileGet(g, 0, 0, 0, 100, 1.0f, 0), 1);
      // Mismatches are counted and checked once a frame, so a wrong palette gives one failure and
      // not up to 512.
      uint64_t wrong = 0;
      for (uint32_t y = 0; y < H; ++y)
        for (uint32_t x = 0; x < W; ++x) {
          const uint8_t out = g->outputBuffer[size_t(y) * g->outputPitch + x], in = pictures[k][size_t(y) * W + x];
          // Colours are compared, not indices: the output may order its palette differently, as
          // long as each pixel still leads to the exact source colour.
          wrong += std::memcmp(g->outputPalette + 3 * out, &palettes[k][3 * size_t(in)], 3) != 0;
        }
      EXPECT_EQ(wrong, 0u) << "frame " << k;
    }
    GFileClose(g);
  }
}

// Each comparison adds 0 or 1. The level is tested too, so the same words in a message of another
// level would not count.
size_t RateWarnings(const Messages& m) {
  size_t n = 0;
  for (const auto& [level, text] : m.all) n += level == MEDIA_MSG_WARNING && text.find("gives no frame rate") != std::string::npos;
  return n;
}

TEST_F(OpenRules, StillsGetTheirRateWithoutAWarning) {
  imagedesc im{};
  ASSERT_EQ(allocimage(&im, 8, 6, 24), KIT_OK);
  // Three stills are written: the list names the first two, and the pattern with its range 1-3
  // takes in all three.
  for (uint32_t i = 1; i <= 3; ++i) {
    char name[32];
    std::snprintf(name, sizeof name, "s%03u.bmp", i);
    ASSERT_EQ(KitWriteBmp((dir / name).c_str(), &im, 0), KIT_OK);
  }
  freeimage(&im);
  ASSERT_TRUE(WriteText(dir / "stills.lst", dir / "s001.bmp\n" + dir / "s002.bmp\n"));
  // A RAW file whose rate word is 0 has no rate: that one is still warned about.
  std::vector<RawRecord> one = {{1, std::vector<uint8_t>(16, 1)}};
  ASSERT_TRUE(WriteFile(dir / "norate.raw", RawFile(1, 4, 4, 0, one)));
  struct Case {
    std::string name;
    uint32_t force_num;
    size_t warnings;
  };
  const Case cases[] = {
      {dir / "s001.bmp", 0, 0},  {dir / "s001.bmp", 25, 0}, {dir / "stills.lst", 0, 0},
      {dir / "s???.bmp*1-3", 0, 0}, {dir / "norate.raw", 0, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Messages m;
    // A forced rate is passed as force_num over 1; a force_num of 0 passes 0 over 0, which leaves
    // the rate to the file or the default.
    GFile* g = GFileOpen(c.name.c_str(), 0, c.force_num, c.force_num ? 1 : 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
                         256, 0, 0, 0, nullptr, nullptr, Messages::Callback);
    ASSERT_NE(g, nullptr);
    EXPECT_EQ(RateWarnings(m), c.warnings);
    // Without a forced rate the result is 15/1, both for the stills and for the RAW file with no
    // rate. Only the warning tells these two apart. Forcing 25 gives 25/1.
    EXPECT_EQ(g->inputRateNum, c.force_num ? c.force_num : 15u);
    EXPECT_EQ(g->inputRateDen, 1u);
    while (!g->atEnd) ASSERT_EQ(GFileGet(g, 0, 0, 0, 100, 1.0f, 0), 1);
    // Counted again after the last frame, because a list could still warn while it moves on to a
    // later entry.
    EXPECT_EQ(RateWarnings(m), c.warnings);
    GFileClose(g);
  }
}

// A pattern is opened as a list of numbered files, and a number without a file makes the whole
// open fail. Only p001 to p003 exist here.
TEST_F(OpenRules, ABarePatternCountsFromOneAndNeedsItsRange) {
  imagedesc im{};
  ASSERT_EQ(allocimage(&im, 4, 4, 24), KIT_OK);
  for (uint32_t i = 1; i <= 3; ++i) {
    char name[32];
    std::snprintf(name, sizeof name, "p%03u.bmp", i);
    ASSERT_EQ(KitWriteBmp((dir / name).c_str(), &im, 0), KIT_OK);
  }
  freeimage(&im);
  // The frames field is checked only when the open succeeds, and missing only when it fails.
  struct Case {
    std::string pattern;
    bool opens;
    uint32_t frames;
    const char* missing;  // the entry the failed open names
  };
  const Case cases[] = {
      {"p???.bmp", false, 0, "p004.bmp"},     // no end: runs past the last file
      {"p???.bmp*1-3", true, 3, nullptr},
      {"p???.bmp*2-3", true, 2, nullptr},
      {"p???.bmp*0-3", false, 0, "p000.bmp"},  // counts from the number given
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.pattern);
    Messages m;
    // For the bare pattern the count goes 001, 002, 003 and then asks for p004.bmp, which the
    // error names. The range 2-3 gives two frames, as both ends are included.
    GFile* g = OpenSource(dir / c.pattern);
    EXPECT_EQ(g != nullptr, c.opens);
    if (g) {
      EXPECT_EQ(g->type, uint32_t(GFILE_TYPE_LIST));
      EXPECT_EQ(g->outputFrameCount, c.frames);
      GFileClose(g);
    } else {
      EXPECT_TRUE(m.Has(MEDIA_MSG_ERROR, "Error opening: " + dir / c.missing));
    }
  }
}

TEST_F(OpenRules, AHalvedListTakesItsPalettesFromTheHalvedEntries) {
  // Each quarter of the picture holds its own three colours in 8 x 8 squares; only the
  // top-left quarter survives when the palette is built from entries that are not halved.
  const uint32_t W = 64, H = 32;
  std::vector<uint8_t> palette(768, 0);
  for (uint32_t i = 0; i < 12; ++i) {
    // The twelve colours stay well apart: red repeats 40, 100, 160, 220, while green climbs from 0
    // to 220 and blue falls from 250 to 30.
    palette[3 * i] = uint8_t(40 + 60 * (i % 4)), palette[3 * i + 1] = uint8_t(20 * i), palette[3 * i + 2] = uint8_t(250 - 20 * i);
  }
  std::vector<uint8_t> pic(size_t(W) * H);
  // The quarter number picks a group of three indices and the 8 x 8 square picks one of the group.
  // At x = 40, y = 20 the quarter is 1 + 2 = 3 and the square (5 + 2) % 3 = 1, so the index is 3 *
  // 3 + 1 = 10.
  for (uint32_t y = 0; y < H; ++y)
    for (uint32_t x = 0; x < W; ++x) pic[size_t(y) * W + x] = uint8_t(3 * ((x >= W / 2) + 2 * (y >= H / 2)) + (x / 8 + y / 8) % 3);
  ASSERT_TRUE(WriteFile(dir / "q.raw", RawFile(1, W, H, 2500, {{0, palette}, {1, pic}})));
  ASSERT_TRUE(WriteText(dir / "q.lst", dir / "q.raw\n"));
  const uint32_t half = GFILE_HALF_WIDTH | GFILE_HALF_HEIGHT | GFILE_SCALE_LOW;
  // The same halved list is opened twice: in true colour as the reference, and with flag 2 for
  // palettized output. Both go through the same halving, so what is left to differ is the palette.
  GFile* rgb = GFileOpen((dir / "q.lst").c_str(), half, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 256, 0, 2, 2, nullptr,
                         nullptr, nullptr);
  GFile* pal = GFileOpen((dir / "q.lst").c_str(), half | 2, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 256, 0, 2, 2,
                         nullptr, nullptr, nullptr);
  ASSERT_NE(rgb, nullptr);
  ASSERT_NE(pal, nullptr);
  ASSERT_EQ(GFileGet(rgb, 0, 0, 0, 100, 1.0f, 0), 1);
  ASSERT_EQ(GFileGet(pal, 0, 0, 0, 100, 1.0f, 0), 1);
  ASSERT_EQ(pal->outputWidth, int32_t(W / 2));
  ASSERT_EQ(pal->outputHeight, H / 2);
  double worst = 0;
  for (uint32_t y = 0; y < H / 2; ++y)
    for (uint32_t x = 0; x < W / 2; ++x) {
      const uint32_t want = Pixel(rgb, x, y);
      const uint8_t* got = pal->outputPalette + 3 * pal->outputBuffer[size_t(y) * pal->outputPitch + x];
      // The palette holds R, G, B in that order while the true-colour value has red in bits 16 to
      // 23, so c = 0 shifts by 16, c = 1 by 8 and c = 2 by 0. The largest error over all pixels
      // and channels is kept.
      for (int c = 0; c < 3; ++c) worst = std::max(worst, std::abs(double(got[c]) - double((want >> (16 - 8 * c)) & 255)));
    }
  // Few colours, each kept to 6 bits a channel by the reduction (a missing quarter's colours
  // are 60 or more away).
  EXPECT_LE(worst, 4.0);
  GFileClose(rgb);
  GFileClose(pal);
}

}  // namespace
