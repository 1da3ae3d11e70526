// GFileOpen: source detection over a table of files, and the common steps (frame range,
// scaled size, crop window, rates) against values worked out by hand.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstring>
#include <string>

#include "jex_media.h"
#include "tests/support/media_files.h"

using namespace media_test;

namespace {

// Opens small generated files with GFileOpen and compares the fields of the returned record with
// values worked out by hand. The fixture writes one Vorn movie into a temporary folder and keeps
// its bytes, so tests can store them under other names or cut them short. Raw builds raw files of
// a chosen size, length and rate word for the checks of frame range, scaling, crop window and
// rates. Frames are never fetched here: each test opens a record, reads its fields and closes it.
// A refused open has to return null and leave an error message.
struct OpenArgs {
  uint32_t flags = 0;
  uint32_t force_num = 0, force_den = 0, out_num = 0, out_den = 0;
  int32_t w = 0, h = 0, cx = 0, cy = 0;
  uint32_t cw = 0, ch = 0, first = 0, last = 0;
};

// Passes neutral values for the palette, halftone and prefix parameters. The caller owns the
// record and has to close it. To look at messages, a test creates a Messages object before calling
// this.
GFile* Open(const std::string& name, const OpenArgs& a = {}) {
  return GFileOpen(name.c_str(), a.flags, a.force_num, a.force_den, a.out_num, a.out_den, a.w, a.h, a.cx, a.cy,
                   a.cw, a.ch, a.first, a.last, 0, 0, 256, 0, 0, 0, nullptr, nullptr, Messages::Callback);
}

// Each frame is one record of w x h bytes, filled with its own frame number. The rate word is
// passed through unchanged.
std::vector<uint8_t> Raw(uint32_t frames, uint32_t w, uint32_t h, int32_t rate) {
  std::vector<RawRecord> records;
  for (uint32_t i = 0; i < frames; ++i) records.push_back({1, std::vector<uint8_t>(size_t(w) * h, uint8_t(i))});
  return RawFile(frames, w, h, rate, records);
}

class Detection : public ::testing::Test {
 protected:
  void SetUp() override {
    VornSpec s;
    s.width = 40;
    s.height = 24;
    s.frames = 6;
    s.rate_num = 30000;
    s.rate_den = 1001;
    ASSERT_TRUE(MakeVorn(dir / "clip.vrn", s));
    // Kept in memory so that a test can write altered copies without touching the original.
    vorn = ReadFile(dir / "clip.vrn");
    ASSERT_GT(vorn.size(), 200u);
  }
  TempDir dir;
  std::vector<uint8_t> vorn;
};

TEST_F(Detection, FindsTheReaderByContentAndReportsWhatItCannotOpen) {
  ASSERT_TRUE(WriteFile(dir / "moved.avi", vorn));
  // Cut inside the header: a cut further on plays the frames it holds.
  ASSERT_TRUE(WriteFile(dir / "cut.vrn", std::vector<uint8_t>(vorn.begin(), vorn.begin() + 40)));
  ASSERT_TRUE(WriteFile(dir / "empty.vrn", {}));
  ASSERT_TRUE(WriteFile(dir / "film.raw", Raw(3, 8, 4, 2500)));
  ASSERT_TRUE(WriteFile(dir / "bare.raw", Raw(2, 8, 4, 2500)));
  ASSERT_TRUE(WriteFile(dir / "bad.raw", {'R', 'A', 'W', 'X', 1, 0, 0, 0, 8, 0, 0, 0, 4, 0, 0, 0, 0, 0, 0, 0}));
  ASSERT_TRUE(WriteFile(dir / "none.raw", Raw(0, 8, 4, 2500)));
  ASSERT_TRUE(WriteFile(dir / "text.vrn", {'h', 'e', 'l', 'l', 'o', '\n'}));
  ASSERT_EQ(mkfifo((dir / "pipe.vrn").c_str(), 0600), 0);  // opening must not wait for a writer
  ASSERT_EQ(mkfifo((dir / "pipe").c_str(), 0600), 0);
  // A name without an extension is tried with the extensions of the readers, so all these
  // candidates for "pipes" have to be turned down without waiting.
  for (const char* ext : {".flc", ".fli", ".flm", ".vrn", ".rla", ".bmp", ".pcx", ".tga", ".gif", ".tif", ".jpg", ".png", ".raw", ".wav"})
    ASSERT_EQ(mkfifo((dir / (std::string("pipes") + ext)).c_str(), 0600), 0);
  ASSERT_EQ(mkdir((dir / "folder").c_str(), 0700), 0);
  ASSERT_EQ(mkdir((dir / "folder.vrn").c_str(), 0700), 0);
  const std::string long_name = dir / (std::string(130, 'n') + ".vrn");
  // The folder, a slash, the run of k and the 4 characters of ".vrn" add up to 127, the longest
  // name accepted here. The folder's path must be shorter than 122 characters, or the subtraction
  // wraps.
  const std::string just_fits = dir.path() + "/" + std::string(127 - dir.path().size() - 5, 'k') + ".vrn";
  ASSERT_EQ(just_fits.size(), 127u);
  ASSERT_TRUE(WriteFile(just_fits, vorn));

  struct Case {
    std::string name;
    uint32_t type;        // 0: refused
    std::string opened;   // the record's name
    std::string type_name;
    uint32_t frames;
  };
  const Case cases[] = {
      {dir / "clip.vrn", GFILE_TYPE_VORN, dir / "clip.vrn", "Vorn", 6},
      {dir / "clip", GFILE_TYPE_VORN, dir / "clip.vrn", "Vorn", 6},  // a bare name gets ".vrn"
      {dir / "moved.avi", GFILE_TYPE_VORN, dir / "moved.avi", "Vorn", 6},  // wrong extension
      {just_fits, GFILE_TYPE_VORN, just_fits, "Vorn", 6},
      {dir / "film.raw", GFILE_TYPE_RAW, dir / "film.raw", "", 3},
      {dir / "bare", GFILE_TYPE_RAW, dir / "bare.raw", "", 2},
      {dir / "cut.vrn", 0, "", "", 0},
      {dir / "empty.vrn", 0, "", "", 0},
      {dir / "bad.raw", 0, "", "", 0},
      {dir / "none.raw", 0, "", "", 0},
      {dir / "text.vrn", 0, "", "", 0},
      {dir / "missing.vrn", 0, "", "", 0},
      {dir / "pipe.vrn", 0, "", "", 0},
      {dir / "pipe", 0, "", "", 0},
      {dir / "pipes", 0, "", "", 0},  // every reader's own extension names a FIFO
      {"/dev/zero", 0, "", "", 0},
      {"/dev/null", 0, "", "", 0},
      {dir / "folder", 0, "", "", 0},
      {dir / "folder.vrn", 0, "", "", 0},
      {long_name, 0, "", "", 0},
      {"", 0, "", "", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A fresh collector for each case, so the last message checked below belongs to this open.
    Messages m;
    GFile* g = Open(c.name);
    if (c.type == 0) {
      EXPECT_EQ(g, nullptr);
      ASSERT_FALSE(m.all.empty());
      // The error has to be the last message; others may come before it.
      EXPECT_EQ(m.all.back().first, MEDIA_MSG_ERROR);
      EXPECT_NE(m.all.back().second.find("Error opening: "), std::string::npos) << m.all.back().second;
      GFileClose(g);
      continue;
    }
    ASSERT_NE(g, nullptr) << (m.all.empty() ? "" : m.all.back().second);
    EXPECT_EQ(g->type, c.type);
    EXPECT_EQ(std::string(g->name), c.opened);
    EXPECT_EQ(std::string(g->typeName), c.type_name);
    EXPECT_EQ(g->sourceFrameCount, c.frames);
    // Without a range the record covers the whole source.
    EXPECT_EQ(g->frameCount, c.frames);
    EXPECT_GT(g->fileSize, 0u);
    GFileClose(g);
  }
}

TEST_F(Detection, VornFieldsComeFromTheMovie) {
  GFile* g = Open(dir / "clip.vrn");
  ASSERT_NE(g, nullptr);
  EXPECT_EQ(g->sourceWidth, 40u);
  EXPECT_EQ(g->sourceHeight, 24u);
  EXPECT_EQ(g->readerDepth, 32u);
  EXPECT_EQ(g->sourceRateNum, 30000u);
  EXPECT_EQ(g->sourceRateDen, 1001u);
  EXPECT_EQ(g->outputRateNum, 30000u);
  // The period is negative and counts hundred-thousandths of a second: 100100000 / 30000 =
  // 3336.67, truncated to 3336.
  EXPECT_EQ(g->outputPeriod, -(100000 * 1001 / 30000));
  EXPECT_EQ(g->hasSound, 0u);
  EXPECT_EQ(g->hasAlpha, 0u);
  // The width rounded up to a multiple of 4, as no frame has been fetched yet.
  EXPECT_EQ(g->outputPitch, 40u);
  EXPECT_STREQ(g->prefix, "Processing");
  GFileClose(g);
}

TEST_F(Detection, VornSoundTracksAreRecordedUpToSeven) {
  VornSpec s;
  s.width = 16;
  s.height = 16;
  s.frames = 3;
  s.alpha = true;
  // One track more than the record takes. Sample sizes alternate, with 16 bits at the even
  // indices, so a shift by one track would be caught.
  for (uint32_t i = 0; i < 8; ++i) {
    SoundSpec t;
    t.id = 100 + i;
    t.rate = 8000;
    t.bits = i % 2 ? 8 : 16;
    s.tracks.push_back(t);
  }
  ASSERT_TRUE(MakeVorn(dir / "eight.vrn", s));
  GFile* g = Open(dir / "eight.vrn");
  ASSERT_NE(g, nullptr);
  EXPECT_EQ(g->hasSound, 1u);
  EXPECT_EQ(g->hasAlpha, 1u);
  for (uint32_t i = 0; i < 7; ++i) {
    EXPECT_EQ(g->trackIds[i], 100 + i);
    // The low 16 bits of the format word hold the sample rate, and bit 30 tells 16-bit sound from
    // 8-bit.
    EXPECT_EQ(g->trackFormats[i] & 0xFFFFu, 8000u);
    EXPECT_EQ((g->trackFormats[i] >> 30) & 1, i % 2 ? 0u : 1u);  // TRACK_16BIT
  }
  // The eighth track is dropped and its slot stays 0.
  EXPECT_EQ(g->trackIds[7], 0u);
  GFileClose(g);
}

TEST_F(Detection, RawRateWordAndZeroRate) {
  struct Case {
    int32_t word;
    uint32_t num, den;
    bool warned;
  };
  // A positive word divides 100000: 2500 gives 40/1, and 3 stays 100000/3. A negative one divides
  // 1000: -40 gives 25/1. Zero falls back to 15/1 and is the one case that warns.
  const Case cases[] = {{2500, 40, 1, false}, {-40, 25, 1, false}, {0, 15, 1, true}, {3, 100000, 3, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.word);
    ASSERT_TRUE(WriteFile(dir / "r.raw", Raw(2, 8, 4, c.word)));
    Messages m;
    GFile* g = Open(dir / "r.raw");
    ASSERT_NE(g, nullptr);
    EXPECT_EQ(g->sourceRateNum, c.num);
    EXPECT_EQ(g->sourceRateDen, c.den);
    EXPECT_EQ(m.Has(MEDIA_MSG_WARNING, ""), c.warned);
    EXPECT_EQ(g->readerDepth, 8u);
    GFileClose(g);
  }
}

TEST_F(Detection, FrameRange) {
  ASSERT_TRUE(WriteFile(dir / "r.raw", Raw(20, 8, 4, 2500)));
  struct Case {
    uint32_t first, last, first_frame, count;
  };
  // Ranges count from 1 and include both ends, so 3 to 7 is index 2 with 5 frames. Zero leaves an
  // end open. A start past the end is pulled back to the last frame, and an end before the start
  // leaves a single frame.
  const Case cases[] = {{0, 0, 0, 20}, {50, 0, 19, 1}, {10, 5, 9, 1}, {3, 7, 2, 5}, {20, 20, 19, 1}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.first << "-" << c.last);
    OpenArgs a;
    a.first = c.first;
    a.last = c.last;
    GFile* g = Open(dir / "r.raw", a);
    ASSERT_NE(g, nullptr);
    EXPECT_EQ(g->firstFrame, c.first_frame);
    EXPECT_EQ(g->frameCount, c.count);
    EXPECT_EQ(g->sourceFrameCount, 20u);
    GFileClose(g);
  }
}

TEST_F(Detection, ScaledSize) {
  ASSERT_TRUE(WriteFile(dir / "r.raw", Raw(1, 320, 200, 2500)));
  struct Case {
    int32_t w, h;
    uint32_t flags, sw, sh, depth;
  };
  // -3000 is -(1000 + 2000), a factor of two, the same as -2. Doubling and then halving the width
  // comes back to 320 x 200, which counts as unscaled.
  const Case cases[] = {
      {0, 0, 0, 320, 200, 8},        {-1, 240, 0, 384, 240, 32},  {160, -1, 0, 160, 100, 32},
      {-1, -1, 0, 320, 200, 8},      {-1500, 0, 0, 160, 200, 32}, {-3000, -2, 0, 640, 400, 32},
      {-2, 0, GFILE_HALF_WIDTH, 320, 200, 8},
      {1, 1, GFILE_HALF_WIDTH | GFILE_HALF_HEIGHT, 1, 1, 32},
      {0, 0, GFILE_HALF_HEIGHT, 320, 100, 32},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.w << " x " << c.h << " flags " << c.flags);
    OpenArgs a;
    a.w = c.w;
    a.h = c.h;
    a.flags = c.flags;
    GFile* g = Open(dir / "r.raw", a);
    ASSERT_NE(g, nullptr);
    EXPECT_EQ(g->scaledWidth, c.sw);
    EXPECT_EQ(g->scaledHeight, c.sh);
    EXPECT_EQ(g->outputWidth, int32_t(c.sw));
    EXPECT_EQ(g->outputHeight, c.sh);
    // A size that differs from the source needs 32-bit pixels; at the original size the 8 bits of
    // the file are kept. The reader's own depth stays 8 in both cases.
    EXPECT_EQ(g->sourceDepth, c.depth);
    EXPECT_EQ(g->readerDepth, 8u);
    EXPECT_EQ(g->requestedWidth, c.w);
    GFileClose(g);
  }
  // A size the frame path could not allocate is refused with a message, never wrapped.
  Messages m;
  OpenArgs huge;
  huge.w = -1000;
  huge.h = -1000;
  EXPECT_EQ(Open(dir / "r.raw", huge), nullptr);
  EXPECT_TRUE(m.Has(MEDIA_MSG_ERROR, "Output size"));
}

TEST_F(Detection, CropWindow) {
  ASSERT_TRUE(WriteFile(dir / "r.raw", Raw(1, 80, 60, 2500)));
  struct Case {
    int32_t x;
    uint32_t cw;
    int32_t copy_x;
    uint32_t copy_w, pad;
    int32_t offset;
  };
  // A width of 0 means the full 80 columns. The window from 60 with width 40 finds 20 source
  // columns and pads 20. The one from -10 with width 50 starts 10 columns early and copies 40.
  const Case cases[] = {
      {0, 0, 0, 80, 0, 0},        // the whole frame
      {10, 50, 10, 50, 0, 0},     // inside
      {60, 40, 60, 20, 20, 0},    // overlaps the right edge
      {-10, 100, 0, 80, 10, -10}, // wider on both sides
      {-10, 50, 0, 40, 0, -10},   // overlaps the left edge
      {100, 0, 0, 0, 80, 0},      // wholly right: the window is all padding
      {100, 30, 0, 0, 30, 0},
      {-50, 20, 0, 0, 0, -20},    // wholly left
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "x " << c.x << " width " << c.cw);
    OpenArgs a;
    a.cx = c.x;
    a.cw = c.cw;
    a.cy = c.x;  // the Y axis follows the same rules on a scaled height of 60
    a.ch = c.cw;
    GFile* g = Open(dir / "r.raw", a);
    ASSERT_NE(g, nullptr);
    EXPECT_EQ(g->copyX, c.copy_x);
    EXPECT_EQ(g->copyWidth, c.copy_w);
    EXPECT_EQ(g->padRight, c.pad);
    EXPECT_EQ(g->offsetX, c.offset);
    const uint32_t window = c.cw ? c.cw : 80;
    EXPECT_EQ(uint32_t(g->outputWidth), window);
    // One byte per pixel, rounded up to a multiple of 4: a window of 50 gets a pitch of 52.
    EXPECT_EQ(g->outputPitch, (window + 3) & ~3u);
    // Every column of the window is copied, padded or offset: nothing is lost or doubled.
    EXPECT_EQ(uint64_t(-int64_t(g->offsetX)) + g->copyWidth + g->padRight, window) << "x axis";
    EXPECT_EQ(g->cropX, c.x);
    GFileClose(g);
  }
}

TEST_F(Detection, Rates) {
  ASSERT_TRUE(WriteFile(dir / "r100.raw", Raw(100, 4, 4, 2500)));
  OpenArgs a;
  // The forced rate replaces the 40/1 that the rate word 2500 would give.
  a.force_num = 30;
  a.force_den = 1;
  a.out_num = 15;
  a.out_den = 1;
  GFile* g = Open(dir / "r100.raw", a);
  ASSERT_NE(g, nullptr);
  EXPECT_EQ(g->inputRateNum, 30u);
  EXPECT_EQ(g->outputRateNum, 15u);
  // 100 frames at 30/1 last as long as 50 at 15/1. The period is 100000 / 15 = 6666 after
  // truncation.
  EXPECT_EQ(g->outputFrameCount, 50u);
  EXPECT_EQ(g->outputPeriod, -6666);
  GFileClose(g);

  // 10 frames at 30/1 delivered at 1/1000 would be 0 frames: the input rate is kept.
  a.out_num = 1;
  a.out_den = 1000;
  // Counted from 1, frames 91 to 100 leave 10 to deliver.
  a.first = 91;
  g = Open(dir / "r100.raw", a);
  ASSERT_NE(g, nullptr);
  EXPECT_EQ(g->frameCount, 10u);
  EXPECT_EQ(g->outputRateNum, 30u);
  EXPECT_EQ(g->outputRateDen, 1u);
  EXPECT_EQ(g->outputFrameCount, 10u);
  GFileClose(g);

  // Rates are reduced: 60/2 forced is 30/1; 100 frames at 30/1 to 60/1 give 200.
  a = {};
  a.force_num = 60;
  a.force_den = 2;
  a.out_num = 120;
  a.out_den = 2;
  g = Open(dir / "r100.raw", a);
  ASSERT_NE(g, nullptr);
  EXPECT_EQ(g->inputRateNum, 30u);
  EXPECT_EQ(g->inputRateDen, 1u);
  EXPECT_EQ(g->outputRateNum, 60u);
  EXPECT_EQ(g->outputFrameCount, 200u);
  GFileClose(g);
}

TEST_F(Detection, ParametersOfTheOpen) {
  GFile* g = GFileOpen((dir / "clip.vrn").c_str(), 3 | GFILE_KEEP_ALPHA | GFILE_SCALE_LOW | GFILE_DEINTERLACE_2 |
                                                       GFILE_DEINTERLACE_BLEND | GFILE_HALF_WIDTH,
                       0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 10, 200, 150, 1, 2, (dir / "pal.bmp").c_str(),
                       "Reading", Messages::Callback);
  ASSERT_NE(g, nullptr);
  EXPECT_EQ(g->trueColor, 0u);
  EXPECT_EQ(g->keepAlpha, 1u);
  EXPECT_EQ(g->scalingType, 2u);
  // One less than the 3 in the flags.
  EXPECT_EQ(g->paletteMode, 2u);
  // The mode, 2, plus 8 for blending.
  EXPECT_EQ(g->deinterlace, 10u);
  // Holds the flags as given apart from the half width, which shows only in the scaled size of 20
  // below.
  EXPECT_EQ(g->entryFlags, GFILE_KEEP_ALPHA | GFILE_SCALE_LOW | GFILE_DEINTERLACE_2 | GFILE_DEINTERLACE_BLEND | 3u);
  // An interval of 0 is stored as 0x10000.
  EXPECT_EQ(g->paletteInterval, 0x10000u);
  EXPECT_EQ(g->paletteFirst, 10u);
  EXPECT_EQ(g->paletteFirstGiven, 10u);
  EXPECT_EQ(g->paletteCountGiven, 200u);
  // The 150 asked for is cut to (200 + 1) / 2 = 100, and the palette keeps the other 200 - 100 =
  // 100 entries.
  EXPECT_EQ(g->paletteRotate, 100u);  // at most (200 + 1) / 2
  EXPECT_EQ(g->paletteCount, 100u);
  EXPECT_EQ(g->systemColors, 1u);
  EXPECT_EQ(g->halftone, 2u);
  EXPECT_STREQ(g->paletteFile, (dir / "pal.bmp").c_str());
  EXPECT_STREQ(g->prefix, "Reading");
  EXPECT_EQ(g->scaledWidth, 20u);
  // The record points into itself, so a plain copy of it would still refer to the original's
  // image.
  EXPECT_EQ(g->image, &g->imageDesc);
  GFileClose(g);

  // Palette ranges past the 256 entries are refused; ranges up to the last entry are not.
  struct Range {
    uint32_t first, count;
    bool opens;
  };
  // The third range wraps in 32 bits, where 0xFFFFFFFF + 2 is 1, so checking the plain sum against
  // 256 would let it through. 255 + 1 ends exactly at 256 and opens.
  for (Range r : {Range{250, 100, false}, Range{300, 0, false}, Range{0xFFFFFFFFu, 2, false}, Range{255, 1, true},
                  Range{0, 256, true}, Range{0, 0, true}}) {
    SCOPED_TRACE(testing::Message() << r.first << " + " << r.count);
    Messages m;
    GFile* p = GFileOpen((dir / "clip.vrn").c_str(), 2, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, r.first, r.count, 0, 0,
                         0, nullptr, nullptr, Messages::Callback);
    EXPECT_EQ(p != nullptr, r.opens);
    EXPECT_EQ(m.Has(MEDIA_MSG_ERROR, "Error opening: "), !r.opens);
    GFileClose(p);
  }

  // Texts longer than their fields are refused, not cut.
  Messages m;
  const std::string long_prefix(40, 'p');
  EXPECT_EQ(GFileOpen((dir / "clip.vrn").c_str(), 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 256, 0, 0, 0,
                      nullptr, long_prefix.c_str(), Messages::Callback),
            nullptr);
  EXPECT_TRUE(m.Has(MEDIA_MSG_ERROR, "Error opening: "));
}

TEST_F(Detection, HelpersOfTheOpen) {
  EXPECT_EQ(StrCompareNoCase("abc.LST", "ABC.lst"), 0);
  // The result is exactly -1, 0 or 1, and a text that is a prefix of the other sorts first.
  EXPECT_EQ(StrCompareNoCase("a", "b"), -1);
  EXPECT_EQ(StrCompareNoCase("b", "ab"), 1);
  EXPECT_EQ(StrCompareNoCase("ab", "abc"), -1);
  // The fifth characters differ, but only four are compared.
  EXPECT_EQ(StrNCompareNoCase("JPEGx", "jpegy", 4), 0);
  EXPECT_EQ(StrNCompareNoCase("abc", "abd", 3), -1);
  EXPECT_EQ(StrNCompareNoCase("abd", "abc", 3), 1);
  uint32_t n = 0, d = 0;
  // The sign works the other way round from the rate word of a raw file: here the negative value
  // divides 100000 and the positive one 1000. The pair is not reduced.
  SplitRateValue(-2500, &n, &d);
  EXPECT_EQ(n, 100000u);
  EXPECT_EQ(d, 2500u);
  SplitRateValue(40, &n, &d);
  EXPECT_EQ(n, 1000u);
  EXPECT_EQ(d, 40u);
  EXPECT_EQ(FileExists((dir / "clip.vrn").c_str()), 1);
  EXPECT_EQ(FileExists((dir / "nothing").c_str()), 0);
  // A folder does not count as an existing file.
  EXPECT_EQ(FileExists(dir.path().c_str()), 0);
  // Both calls have to accept null; the refused case in the detection test relies on it when it
  // closes its record.
  GFileClose(nullptr);
  GFileReset(nullptr);
}

}  // namespace
