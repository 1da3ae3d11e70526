// The frame path over an injected test reader: output sizes and placement, rate conversion,
// skipping, the crash substitute, palettized output, halftoning, lists and hostile input.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <fstream>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "jex_media.h"
#include "media/frame_path.h"
#include "media/gfile_internal.h"
#include "media/readers.h"
#include "tests/core/temp_folder.h"

namespace {

using namespace jex::media;

// A synthetic source: frame i holds pixel (x, y) = B i, G y, R x (32 and 24 bits), or index
// (x + y + i) mod colours through a palette that differs per palette epoch (8 bits).
struct TestSource {
  uint32_t width = 8, height = 6, frames = 10, depth = 32;
  uint32_t rate_num = 30, rate_den = 1;
  bool sequential = false;  // reads in order and skips; otherwise by absolute frame number
  bool bottom_up = false;
  uint32_t colors = 16;
  std::set<uint32_t> malformed;       // frames the reader cannot decode
  std::set<uint32_t> palette_epochs;  // frames at which the palette changes (8 bits)
  uint32_t bad_depth_at = UINT32_MAX; // a frame delivered with an unreadable depth
  bool gradient = false;              // a smooth 32-bit gradient for halftoning
};

// Keyed by the name handed to GFileOpen. TestOpen refuses a name that has no entry here, so a test
// registers its source before it opens it, and erasing an entry makes the source unopenable from
// then on.
std::map<std::string, TestSource> g_sources;
std::vector<std::pair<std::string, uint32_t>> g_reads;  // (name, frame) of every read
// Keyed by record and not by name, so two records open on the same source keep separate positions.
std::map<const GFile*, uint32_t> g_cursor;              // sequential readers' next frame
// Owns the pixels that frameBase points into. TestClose drops the entry, after which that pointer
// is dead.
std::map<const GFile*, std::vector<uint8_t>> g_frames;

// Counts the palette changes at or before frame i. With palette_epochs {4}, frames 0 to 3 give 0
// and frames from 4 on give 1.
uint32_t PaletteEpoch(const TestSource& s, uint32_t i) {
  uint32_t e = 0;
  for (uint32_t p : s.palette_epochs) e += p <= i;
  return e;
}

// Stands in for a file header: the source's size, depth, frame count and rate go straight into the
// record. A refusal returns before the record is touched.
DetectResult TestOpen(GFile* g, const std::string& name, const GFileOpenArgs&) {
  auto it = g_sources.find(name);
  if (it == g_sources.end()) return {Detect::kRefused};
  const TestSource& s = it->second;
  g->type = s.sequential ? GFILE_TYPE_FLIC : GFILE_TYPE_AVI;
  std::snprintf(g->typeName, sizeof g->typeName, "Test");
  g->sourceWidth = s.width;
  g->sourceHeight = s.height;
  g->readerDepth = s.depth;
  g->sourceFrameCount = s.frames;
  g->sourceRateNum = s.rate_num;
  g->sourceRateDen = s.rate_den;
  return {Detect::kAccepted};
}

// Builds frame i in the record's own buffer and then describes it in the record: base, pitch,
// depth and, at 8 bits, the palette. A malformed frame returns before any of that, so the record
// still describes the frame before it.
ReadResult Produce(GFile* g, uint32_t i) {
  const TestSource& s = g_sources.at(g->name);
  // Logged ahead of the malformed check, so failed reads are in the log as well.
  g_reads.emplace_back(g->name, i);
  if (s.malformed.count(i)) return ReadResult::kMalformed;
  const uint32_t bpp = s.depth / 8;
  // Rows are rounded up to a multiple of 4 bytes: 9 pixels at 24 bits take 27 bytes and get a
  // pitch of 28.
  const uint32_t pitch = (s.width * bpp + 3) & ~3u;
  std::vector<uint8_t>& buf = g_frames[g];
  buf.assign(uint64_t{pitch} * s.height, 0);
  for (uint32_t y = 0; y < s.height; ++y) {
    // A bottom-up source stores image row y at height - 1 - y, so with 7 rows the top row lies in
    // the last one of the buffer.
    uint8_t* row = buf.data() + uint64_t{s.bottom_up ? s.height - 1 - y : y} * pitch;
    for (uint32_t x = 0; x < s.width; ++x) {
      if (s.depth == 8) {
        row[x] = uint8_t((x + y + i) % s.colors);
      } else {
        uint8_t* p = row + bpp * x;
        if (s.gradient) {
          // The divisions keep neighbouring pixels at most one step apart in each channel; over 30
          // columns blue runs from 60 to 69.
          p[0] = uint8_t(60 + x / 3), p[1] = uint8_t(70 + y / 3), p[2] = uint8_t(80 + (x + y) / 5);
        } else {
          p[0] = uint8_t(i), p[1] = uint8_t(y), p[2] = uint8_t(x);
        }
        // A nonzero alpha lets a test tell kept alpha from dropped alpha.
        if (bpp == 4) p[3] = 0xA0;
      }
    }
  }
  // frameBase is the top image row in both layouts. Bottom-up, that is the last row in memory, and
  // the negative pitch walks back from it: with 7 rows of 28 bytes the base is at offset 168 and
  // six steps of -28 end at offset 0.
  g->frameBase = s.bottom_up ? buf.data() + uint64_t{pitch} * (s.height - 1) : buf.data();
  g->sourcePitch = s.bottom_up ? -int32_t(pitch) : int32_t(pitch);
  // Only the reported depth changes. The pixels are still laid out at s.depth and the read still
  // returns success.
  g->frameDepth = i == s.bad_depth_at ? 12 : s.depth;
  g->frameBytes = pitch * s.height;
  // Called once the base, pitch and depth of the new frame are set, since the record is all it is
  // given.
  GFileSetCopySource(g);
  if (s.depth != 8) return ReadResult::kOk;
  uint8_t pal[768];
  const uint32_t e = PaletteEpoch(s, i);
  for (uint32_t c = 0; c < 256; ++c) {
    // Values wrap at 8 bits, so the colours repeat every 16 entries. Entry 5 is (80, 175, 0) in
    // epoch 0 and (130, 175, 90) in epoch 1, so red and blue both tell the epochs apart.
    pal[3 * c] = uint8_t(c * 16 + e * 50);
    pal[3 * c + 1] = uint8_t(255 - c * 16);
    pal[3 * c + 2] = uint8_t(e * 90);
  }
  // Compared before the copy on the next line; after it the two would be equal and no change could
  // be reported.
  const bool changed = std::memcmp(pal, g->sourcePalette, 768) != 0;
  std::memcpy(g->sourcePalette, pal, 768);
  return changed ? ReadResult::kPaletteChanged : ReadResult::kOk;
}

// A sequential source returns the frame at its cursor and moves on. The other kind works out the
// frame from the record: opened with first = 5, firstFrame is 4 and the first read yields frame 4.
ReadResult TestRead(GFile* g) {
  const TestSource& s = g_sources.at(g->name);
  const uint32_t i = s.sequential ? g_cursor[g]++ : g->firstFrame + g->framesRead;
  return Produce(g, i);
}
// Moves the cursor without producing pixels. The ":skip" suffix keeps these entries apart from
// real reads in g_reads.
ReadResult TestSkip(GFile* g) {
  g_reads.emplace_back(std::string(g->name) + ":skip", g_cursor[g]);
  ++g_cursor[g];
  return ReadResult::kOk;
}
void TestReset(GFile* g) { g_cursor[g] = 0; }
// Both maps are keyed by address, and a later record may be allocated at the same one. A cursor
// left behind would start that record in the middle of its clip.
void TestClose(GFile* g) {
  g_cursor.erase(g);
  g_frames.erase(g);
}

const GFileReader kTestReader{"Test", 0, TestOpen, TestRead, TestSkip, TestReset, TestClose,
                              "The test reader crashed (possibly corrupted)!!", true};
// Holds the list reader next to the test reader, so a list file on disk can name entries that
// exist only in g_sources.
const GFileReader* const kTable[] = {&kListReader, &kTestReader};

std::vector<std::pair<std::string, int>> g_messages;
std::string g_cancel_text;  // cancel at the message that starts with this text
// Returns 1 to cancel when the message starts with g_cancel_text; rfind from position 0 is a
// prefix test. The check for an empty text is needed because an empty prefix matches every message
// and would cancel at the first one.
uint8_t Record(const char* text, int32_t level) {
  g_messages.emplace_back(text ? text : "", level);
  return !g_cancel_text.empty() && text && std::string(text).rfind(g_cancel_text, 0) == 0;
}

void Close(GFile* g) { GFileClose(g); }

struct OpenArgs {
  uint32_t flags = 0;
  uint32_t fnum = 0, fden = 0, onum = 0, oden = 0;
  int32_t w = 0, h = 0, cx = 0, cy = 0;
  uint32_t cw = 0, ch = 0, first = 0, last = 0;
  // Halftone 0 is the automatic mode, which HalftoningStartsAtTenFramesInAutomaticMode sets for
  // itself; the other tests run with a fixed choice.
  uint32_t interval = 0, pfirst = 0, pcount = 256, rotate = 0, sys = 2, halftone = 2;
  const char* palette_file = nullptr;
};

class FramePathTest : public ::testing::Test {
 protected:
  // These globals outlive a test, so leftovers would leak into the next one. The crash warnings
  // are reset as well, because one test counts exactly one warning. The maps keyed by record need
  // no clearing here, as TestClose empties them.
  void SetUp() override {
    g_sources.clear();
    g_reads.clear();
    g_messages.clear();
    g_cancel_text.clear();
    ResetCrashWarningsForTest();
  }
  void TearDown() override {
    // The record is closed here, while table_ still exists: members are destroyed after TearDown
    // has run.
    Close(g_);
    g_sources.clear();
  }
  // Closes the previous record first, so tests can call it in a loop. Pointers taken from the
  // earlier record are dead afterwards. On a refused open g_ becomes null, which the next Close
  // accepts.
  GFile* Open(const std::string& name, const OpenArgs& a = {}) {
    Close(g_);
    g_ = GFileOpen(name.c_str(), a.flags, a.fnum, a.fden, a.onum, a.oden, a.w, a.h, a.cx, a.cy, a.cw, a.ch, a.first,
                   a.last, a.interval, a.pfirst, a.pcount, a.rotate, a.sys, a.halftone, a.palette_file, nullptr,
                   Record);
    return g_;
  }
  // Needs a GFileGet before it. The pitch is in bytes, so it scales y, while x is scaled by the 4
  // bytes of a pixel. On a little-endian machine the value reads as alpha, red, green, blue from
  // the top byte down.
  uint32_t Out32(uint32_t x, uint32_t y) const {
    uint32_t v;
    std::memcpy(&v, g_->outputBuffer + uint64_t{y} * g_->outputPitch + 4 * x, 4);
    return v;
  }
  // The palette index at (x, y) when the output has one byte per pixel.
  uint8_t Out8(uint32_t x, uint32_t y) const { return g_->outputBuffer[uint64_t{y} * g_->outputPitch + x]; }
  // Frames read for output frame after frame.
  std::vector<uint32_t> DeliveredFrames(uint32_t n) {
    std::vector<uint32_t> shown;
    for (uint32_t k = 0; k < n && !g_->atEnd; ++k) {
      // An EXPECT, because the ASSERT macros return without a value and cannot be used in a
      // function that returns one.
      EXPECT_EQ(GFileGet(g_, 0, 0, 0, 100, 1.0f, 0), 1);
      // Only the low byte is kept, so frame numbers have to stay below 256.
      shown.push_back(Out32(0, 0) & 255);  // the frame number is in the blue byte
    }
    return shown;
  }

  ScopedReaderTable table_{kTable};
  GFile* g_ = nullptr;
};

TEST_F(FramePathTest, CropWindowPlacesTheCopiedAreaAndLeavesPaddingBlack) {
  g_sources["clip"] = TestSource{};
  OpenArgs a;
  a.cx = -2, a.cy = 1, a.cw = 12, a.ch = 4;
  ASSERT_TRUE(Open("clip", a));
  // Hand-worked: X copies all 8 columns after 2 padding columns and before 2 more; Y copies
  // rows 1..4 of the 6.
  EXPECT_EQ(g_->outputWidth, 12);
  EXPECT_EQ(g_->outputHeight, 4u);
  EXPECT_EQ(g_->copyWidth, 8u);
  // Padding on the left is held as a negative offset, while padding on the right is a positive
  // count: 2 + 8 + 2 makes the 12 columns.
  EXPECT_EQ(g_->offsetX, -2);
  EXPECT_EQ(g_->padRight, 2u);
  EXPECT_EQ(g_->copyY, 1);
  ASSERT_EQ(GFileGet(g_, 0, 0, 0, 100, 1.0f, 0), 1);
  EXPECT_EQ(g_->outputPitch, 48u);
  for (uint32_t y = 0; y < 4; ++y)
    for (uint32_t x = 0; x < 12; ++x) {
      // Output (5, 0) shows source column 3 of row 1, which is 0x030100.
      const uint32_t want = (x >= 2 && x < 10) ? ((x - 2) << 16 | (y + 1) << 8 | 0) : 0;
      ASSERT_EQ(Out32(x, y), want) << x << "," << y;  // alpha dropped without GFILE_KEEP_ALPHA
    }
}

TEST_F(FramePathTest, ScalingHalvingAndAspectGiveTheHandWorkedSizes) {
  struct Case {
    uint32_t sw, sh, flags;
    int32_t w, h;
    uint32_t want_w, want_h;
  };
  // A size of 0 keeps the source's own, and -1 follows the other axis: 240 x 320 / 200 = 384. -2
  // is a factor of two, and -1500 stands for -(1000 + 500), a factor of 500 thousandths. The
  // halving flags apply after that and truncate, so 41 columns become 20, but a size of 1 stays 1.
  const Case cases[] = {
      {320, 200, 0, -1, 240, 384, 240},                                     // keep aspect
      {320, 200, 0, -1500, 0, 160, 200},                                    // half the width
      {320, 200, 0, -2, -1, 640, 400},                                      // twice, aspect
      {40, 30, GFILE_HALF_WIDTH | GFILE_HALF_HEIGHT, 0, 0, 20, 15},         // halved
      {41, 31, GFILE_HALF_WIDTH | GFILE_SCALE_LOW, 0, 0, 20, 31},           // truncating
      {3, 3, GFILE_HALF_WIDTH | GFILE_HALF_HEIGHT | GFILE_SCALE_BILINEAR, 1, 1, 1, 1},  // never 0
  };
  for (const Case& c : cases) {
    TestSource s;
    s.width = c.sw, s.height = c.sh, s.frames = 1;
    g_sources["clip"] = s;
    OpenArgs a;
    a.flags = c.flags, a.w = c.w, a.h = c.h;
    ASSERT_TRUE(Open("clip", a));
    EXPECT_EQ(g_->scaledWidth, c.want_w);
    EXPECT_EQ(g_->scaledHeight, c.want_h);
    ASSERT_EQ(GFileGet(g_, 0, 0, 0, 100, 1.0f, 0), 1);
    // Blue (the frame number 0) stays 0 and green follows the rows monotonically.
    for (uint32_t y = 0; y < c.want_h; ++y) {
      // The two masks on the right share no bit, so the right side is 0 and the check demands zero
      // alpha together with zero blue.
      ASSERT_EQ(Out32(c.want_w - 1, y) & 0xFF0000FFu, Out32(c.want_w - 1, y) & 0xFF0000FFu & 0xFF0000u);
      if (y) {
        // Green is the source row. Equal neighbours are allowed, since doubling 200 rows to 400
        // repeats values.
        ASSERT_GE(Out32(0, y) >> 8 & 255, Out32(0, y - 1) >> 8 & 255);
      }
    }
  }
}

TEST_F(FramePathTest, BoxHalvingAveragesPairsOfPixels) {
  TestSource s;
  s.width = 16, s.height = 2, s.frames = 1;
  g_sources["clip"] = s;
  OpenArgs a;
  a.flags = GFILE_HALF_WIDTH | GFILE_SCALE_LOW;
  ASSERT_TRUE(Open("clip", a));
  ASSERT_EQ(GFileGet(g_, 0, 0, 0, 100, 1.0f, 0), 1);
  // 16 -> 8 with the box kernel: output x sits on input x * 15/7; red is x of the source.
  for (uint32_t x = 0; x < 8; ++x) {
    // The 16 input columns 0 to 15 are spread over outputs 0 to 7, so both ends match exactly.
    // Output 3 sits on 6.43, and the tolerance of 1 accepts a red of 6 or 7.
    const double c = x * 15.0 / 7.0;
    EXPECT_NEAR(double(Out32(x, 0) >> 16 & 255), c, 1.0) << x;
  }
}

TEST_F(FramePathTest, RateConversionShowsFrameFloorKTimesInputOverOutput) {
  struct Case { uint32_t in_num, in_den, out_num, out_den, frames; };
  for (Case c : {Case{30000, 1001, 25, 1, 60}, Case{15, 1, 30, 1, 12}, Case{30, 1, 10, 1, 30}, Case{25, 1, 30000, 1001, 40}}) {
    TestSource s;
    s.frames = c.frames, s.rate_num = c.in_num, s.rate_den = c.in_den;
    g_sources["clip"] = s;
    OpenArgs a;
    a.onum = c.out_num, a.oden = c.out_den;
    ASSERT_TRUE(Open("clip", a));
    // The count is rounded down. 60 frames at 30000/1001 delivered at 25/1 give 1501500 / 30000 =
    // 50.05, so 50 frames.
    const uint64_t expect_count = uint64_t{c.out_num} * c.frames * c.in_den / (uint64_t{c.in_num} * c.out_den);
    ASSERT_EQ(g_->outputFrameCount, expect_count);
    const std::vector<uint32_t> shown = DeliveredFrames(g_->outputFrameCount);
    ASSERT_EQ(shown.size(), expect_count);
    for (uint32_t k = 0; k < shown.size(); ++k) {
      // Frame k shows floor(k x input rate / output rate).
      const uint64_t want = uint64_t{k} * c.in_num * c.out_den / (uint64_t{c.in_den} * c.out_num);
      // From 30000/1001 to 25/1, the last output, k = 49, lands on 58.74 and shows frame 58. From
      // 15 to 30 each input is shown twice, and from 30 to 10 every third one is shown.
      ASSERT_EQ(shown[k], want) << c.in_num << "/" << c.in_den << " -> " << c.out_num << "/" << c.out_den << " k " << k;
    }
    // The end is set by the output count, even where the last input frames are never shown, such
    // as frame 59 in the first case.
    EXPECT_TRUE(g_->atEnd);
  }
}

TEST_F(FramePathTest, TheFirstReadSkipsToTheFirstFrameWithMessages) {
  TestSource s;
  // A sequential source has to be walked to its start through TestSkip.
  s.sequential = true;
  g_sources["clip"] = s;
  OpenArgs a;
  // The range counts from 1: frames 0 to 3 are passed over and frame 4 is delivered.
  a.first = 5;
  ASSERT_TRUE(Open("clip", a));
  // Drops what the open reported, so the first message left is the first one of the get.
  g_messages.clear();
  ASSERT_EQ(GFileGet(g_, 0, 0, 0, 100, 1.0f, 0), 1);
  std::vector<std::pair<std::string, int>> skips;
  for (auto& m : g_messages)
    if (m.first.rfind("Skipping", 0) == 0) skips.push_back(m);
  const std::vector<std::pair<std::string, int>> want = {
      {"Skipping frame 1...", 1}, {"Skipping frame 2...", 0}, {"Skipping frame 3...", 0}, {"Skipping frame 4...", 0}};
  EXPECT_EQ(skips, want);
  EXPECT_EQ(Out32(0, 0) & 255, 4u);  // the fifth frame
  // The progress message is sent before the skipping starts and names the frame that will be
  // delivered.
  EXPECT_EQ(g_messages.front(), (std::pair<std::string, int>("Processing frame 5 of 10...", 0)));
}

TEST_F(FramePathTest, AFrameThatCannotBeReadRedeliversThePreviousOutput) {
  TestSource s;
  s.malformed = {2, 3};
  g_sources["clip"] = s;
  OpenArgs a;
  a.w = 5, a.h = 4;  // scaled, so a second pass through the scalers would show
  ASSERT_TRUE(Open("clip", a));
  ASSERT_EQ(GFileGet(g_, 0, 0, 0, 100, 1.0f, 0), 1);
  ASSERT_EQ(GFileGet(g_, 0, 0, 0, 100, 1.0f, 0), 1);
  // A copy is needed because later gets write into the same output buffer.
  const std::vector<uint8_t> second(g_->outputBuffer, g_->outputBuffer + g_->outputPitch * g_->outputHeight);
  g_messages.clear();
  // Frame 2 fails to decode, yet the get still returns 1 and the earlier picture stays in place.
  ASSERT_EQ(GFileGet(g_, 0, 0, 0, 100, 1.0f, 0), 1);
  EXPECT_TRUE(std::equal(second.begin(), second.end(), g_->outputBuffer));
  ASSERT_EQ(GFileGet(g_, 0, 0, 0, 100, 1.0f, 0), 1);
  EXPECT_TRUE(std::equal(second.begin(), second.end(), g_->outputBuffer));
  int warnings = 0, crashes = 0;
  for (auto& m : g_messages) {
    // Level 4 is counted apart from the level 0 text: the warning comes once for both failures,
    // while the crash message is sent for each of them.
    warnings += m.second == 4;
    crashes += m.first == "Crash while reading input file..." && m.second == 0;
  }
  EXPECT_EQ(warnings, 1);
  EXPECT_EQ(crashes, 2);
  ASSERT_EQ(GFileGet(g_, 0, 0, 0, 100, 1.0f, 0), 1);
  // second[0] is a blue byte from frame 1, and the output now comes from frame 4, so a picture
  // that was still repeated would show up here.
  EXPECT_NE(Out32(0, 0), second[0]);  // frame 4 is read again
}

TEST_F(FramePathTest, AnUnreadableDepthNeverReachesTheStages) {
  TestSource s;
  s.bad_depth_at = 1;
  g_sources["clip"] = s;
  OpenArgs a;
  a.w = 3, a.h = 3;
  ASSERT_TRUE(Open("clip", a));
  // The filter values are far from neutral, so running the stages again over the old picture would
  // alter it.
  ASSERT_EQ(GFileGet(g_, 1, 0, 20, 150, 2.0f, 3), 1);
  const std::vector<uint8_t> first(g_->outputBuffer, g_->outputBuffer + g_->outputPitch * g_->outputHeight);
  // Frame 1 reads successfully but reports 12 bits. It has to be treated like a failed read, with
  // the first output left as it was.
  ASSERT_EQ(GFileGet(g_, 1, 0, 20, 150, 2.0f, 3), 1);
  EXPECT_TRUE(std::equal(first.begin(), first.end(), g_->outputBuffer));
}

TEST_F(FramePathTest, HostileFilterValuesStayInBounds) {
  TestSource s;
  s.width = 9, s.height = 7, s.bottom_up = true;
  for (uint32_t depth : {8u, 16u, 24u, 32u}) {
    s.depth = depth;
    g_sources["clip"] = s;
    for (uint32_t flags : {0u, GFILE_DEINTERLACE_2 | GFILE_DEINTERLACE_BLEND | 2u, GFILE_DEINTERLACE_BLEND | 1u}) {
      OpenArgs a;
      // On the 9 x 7 source this window spans columns -3 to 0 and rows 5 to 13, so just one column
      // and two rows are copied and the rest is padding.
      a.flags = flags, a.cx = -3, a.cy = 5, a.cw = 4, a.ch = 9, a.halftone = 1;
      ASSERT_TRUE(Open("clip", a));
      for (int32_t smooth : {0, -1, 0x7FFF7FFF, 25600}) {
        // Rewinds, so each smoothing value meets the same two frames and the clip never runs out.
        GFileReset(g_);
        ASSERT_EQ(GFileGet(g_, 1, smooth, 1000000, -400, -3.0f, 300), 1);
        // Negative values, a huge brightness and a gamma that is not a number. The test asks for a
        // return of 1 and does not look at the pixels.
        ASSERT_EQ(GFileGet(g_, -5, smooth, -1000000, 2000000000, std::nanf(""), -4), 1);
      }
    }
  }
}

TEST_F(FramePathTest, BrightnessAndGammaRunInTheFramePath) {
  g_sources["clip"] = TestSource{};
  OpenArgs a;
  a.flags = GFILE_KEEP_ALPHA;
  ASSERT_TRUE(Open("clip", a));
  ASSERT_EQ(GFileGet(g_, 0, 0, 0, 200, 1.0f, 0), 1);
  // Pixel (3, 2) of frame 0: R 3, G 2, B 0, alpha A0 kept; brightness doubles R, G, B.
  EXPECT_EQ(Out32(3, 2), 0xA0060400u);
}

TEST_F(FramePathTest, KeptPaletteCopiesIndicesAndTheSourcePalette) {
  TestSource s;
  s.depth = 8;
  g_sources["clip"] = s;
  OpenArgs a;
  a.flags = 1, a.interval = 0x10000;
  ASSERT_TRUE(Open("clip", a));
  ASSERT_EQ(GFileGet(g_, 0, 0, 0, 100, 1.0f, 0), 1);
  for (uint32_t x = 0; x < 8; ++x) EXPECT_EQ(Out8(x, 3), (x + 3) % 16);
  // Entry 5 has red 5 x 16 = 80, as Produce writes it.
  EXPECT_EQ(g_->outputPalette[3 * 5], 80);
}

TEST_F(FramePathTest, KeptPaletteWithSystemColoursRemapsIntoTheFreeRange) {
  TestSource s;
  s.depth = 8;
  g_sources["clip"] = s;
  OpenArgs a;
  a.flags = 1, a.interval = 0x10000, a.sys = 1;
  ASSERT_TRUE(Open("clip", a));
  ASSERT_EQ(GFileGet(g_, 0, 0, 0, 100, 1.0f, 0), 1);
  for (uint32_t x = 0; x < 8; ++x) {
    const uint8_t o = Out8(x, 0);
    // The remap may give a colour another index, so the colours are compared through both palettes
    // instead of the indices.
    const uint8_t* want = g_->sourcePalette + 3 * ((x + 0) % 16);
    const uint8_t* got = g_->outputPalette + 3 * o;
    // Index 0 (black in the Windows colours too) may land on entry 0; the rest keep colours.
    EXPECT_LE(std::abs(want[0] - got[0]) + std::abs(want[1] - got[1]) + std::abs(want[2] - got[2]), 64) << x;
  }
  EXPECT_EQ(g_->outputPalette[3 * 255], 255);  // white at 255
}

TEST_F(FramePathTest, ReducedPaletteReproducesFewColoursAtSixBits) {
  TestSource s;
  s.width = 20, s.height = 10, s.frames = 3;  // (x, y, 0) colours: 200 of them
  g_sources["clip"] = s;
  OpenArgs a;
  a.flags = 2, a.interval = 0x10000, a.sys = 0;
  ASSERT_TRUE(Open("clip", a));
  ASSERT_EQ(GFileGet(g_, 0, 0, 0, 100, 1.0f, 0), 1);
  for (uint32_t y = 0; y < 10; ++y)
    for (uint32_t x = 0; x < 20; ++x) {
      const uint8_t o = Out8(x, y);  // black may map onto the Windows black at entry 0
      // Dropping two bits leaves the six that have to match: x = 7 gives 1. The 200 source colours
      // fall into 5 x 3 = 15 such groups.
      EXPECT_EQ(g_->outputPalette[3 * o] >> 2, x >> 2);
      EXPECT_EQ(g_->outputPalette[3 * o + 1] >> 2, y >> 2);
    }
  // One of the 0x10000 frames this palette serves has just been delivered.
  EXPECT_EQ(g_->paletteCountdown, int32_t(0x10000 - 1));
  EXPECT_EQ(g_->paletteSource, nullptr);  // it reached its end and was closed
  ASSERT_EQ(GFileGet(g_, 0, 0, 0, 100, 1.0f, 0), 1);
  EXPECT_EQ(g_->paletteSource, nullptr);  // no rebuild before the countdown runs out
}

TEST_F(FramePathTest, PaletteModeThreeStopsTheAnalysisAtAPaletteChange) {
  TestSource s;
  s.depth = 8, s.frames = 10, s.palette_epochs = {4};
  g_sources["clip"] = s;
  OpenArgs a;
  // An interval of 100 is longer than the clip, so it is the palette change at frame 4 that ends
  // the analysis.
  a.flags = 3, a.interval = 100, a.sys = 2;
  ASSERT_TRUE(Open("clip", a));
  ASSERT_EQ(GFileGet(g_, 0, 0, 0, 100, 1.0f, 0), 1);
  // Four frames share the first palette and one has been delivered.
  EXPECT_EQ(g_->paletteCountdown, 3);  // frames 0-3 analysed: the next palette starts at frame 4
  ASSERT_NE(g_->paletteSource, nullptr);
  // Frame 4 had to be read to see that its palette differs, and it is held for the next analysis.
  EXPECT_EQ(g_->paletteSource->paletteFramePending, 1u);
}

TEST_F(FramePathTest, ThePaletteSourceSeesTheHalvedFrame) {
  TestSource s;
  s.width = 16, s.height = 12, s.frames = 10;
  g_sources["clip"] = s;
  OpenArgs a;
  a.flags = 2 | GFILE_HALF_WIDTH | GFILE_HALF_HEIGHT, a.interval = 2;
  ASSERT_TRUE(Open("clip", a));
  ASSERT_EQ(GFileGet(g_, 0, 0, 0, 100, 1.0f, 0), 1);
  ASSERT_NE(g_->paletteSource, nullptr);
  // 16 x 12 halves once to 8 x 6. Halving twice would give 4 x 3, and ignoring the flags 16 x 12.
  EXPECT_EQ(g_->paletteSource->scaledWidth, 8u);
  EXPECT_EQ(g_->paletteSource->scaledHeight, 6u);
  EXPECT_EQ(g_->paletteSource->copyWidth, 8u);
  EXPECT_EQ(g_->paletteSource->copyHeight, 6u);
}

TEST_F(FramePathTest, ACancelDuringTheAnalysisFailsTheGet) {
  g_sources["clip"] = TestSource{};
  OpenArgs a;
  a.flags = 2;
  ASSERT_TRUE(Open("clip", a));
  // Set after the open, so it can act only on messages sent by the get.
  g_cancel_text = "Analyzing colors in frame";
  EXPECT_EQ(GFileGet(g_, 0, 0, 0, 100, 1.0f, 0), 0);
}

TEST_F(FramePathTest, AMissingPaletteFileFailsTheGetWithItsMessage) {
  g_sources["clip"] = TestSource{};
  OpenArgs a;
  a.flags = 2, a.palette_file = "no-such-palette.bmp";
  // The palette file is not touched by the open, which succeeds; the failure appears at the first
  // get.
  ASSERT_TRUE(Open("clip", a));
  EXPECT_EQ(GFileGet(g_, 0, 0, 0, 100, 1.0f, 0), 0);
  EXPECT_EQ(g_messages.back(), (std::pair<std::string, int>("Error opening palette graphics file.", 2)));
}

TEST_F(FramePathTest, HalftoningStartsAtTenFramesInAutomaticMode) {
  for (uint32_t frames : {9u, 10u}) {
    TestSource s;
    s.width = 30, s.height = 20, s.frames = frames, s.gradient = true;
    g_sources["clip"] = s;
    OpenArgs a;
    a.flags = 2, a.halftone = 0;
    ASSERT_TRUE(Open("clip", a));
    ASSERT_EQ(GFileGet(g_, 0, 0, 0, 100, 1.0f, 0), 1);
    EXPECT_EQ(g_->frameDepth, frames >= 10 ? 24u : 32u) << frames;
    if (frames >= 10) {
      // The halftoned frame is packed without row padding: 30 columns give a pitch of 90, not 92.
      EXPECT_EQ(g_->sourcePitch, int32_t(3 * g_->copyWidth));
    }
  }
}

TEST_F(FramePathTest, AListStartsInsideItsSecondEntryAndClearsPaddingBetweenSizes) {
  TempFolder dir;
  ASSERT_FALSE(dir.path().empty());
  TestSource a30;
  a30.frames = 30;
  TestSource b30 = a30;
  b30.width = 4, b30.height = 3;
  g_sources["entryA"] = a30;
  g_sources["entryB"] = b30;
  const std::string list = dir.path() + "/two.lst";
  // The temporary stream is destroyed at the end of this statement, which flushes and closes the
  // file before it is opened as a list.
  std::ofstream(list) << "entryA\nentryB\n";
  OpenArgs a;
  // Frame 40 counted from 1 is index 39. Entry A takes 30 of those, which leaves index 9 of entry
  // B.
  a.first = 40;
  ASSERT_TRUE(Open(list, a));
  EXPECT_EQ(g_->type, uint32_t(GFILE_TYPE_LIST));
  // The output keeps the 8 columns of the first entry, although the frame comes from the narrower
  // second one.
  EXPECT_EQ(g_->outputWidth, 8);
  ASSERT_EQ(GFileGet(g_, 0, 0, 0, 150, 1.0f, 0), 1);
  EXPECT_EQ(Out32(0, 0) & 255, 9u * 3 / 2);  // the tenth frame of entry B, brightened
  EXPECT_EQ(Out32(5, 0), 0u);                 // beyond B's 4 columns: black
  GFileReset(g_);
}

TEST_F(FramePathTest, AListEntryThatVanishesEndsTheStreamWithAMessage) {
  TempFolder dir;
  ASSERT_FALSE(dir.path().empty());
  TestSource two;
  two.frames = 2;
  g_sources["entryA"] = two;
  g_sources["entryB"] = two;
  const std::string list = dir.path() + "/two.lst";
  std::ofstream(list) << "entryA\nentryB\n";
  ASSERT_TRUE(Open(list));
  // The list counted both entries at the open, 2 + 2 frames, and still expects the second after it
  // is gone.
  ASSERT_EQ(g_->outputFrameCount, 4u);
  g_sources.erase("entryB");  // gone before it is read
  ASSERT_EQ(GFileGet(g_, 0, 0, 0, 100, 1.0f, 0), 1);
  ASSERT_EQ(GFileGet(g_, 0, 0, 0, 100, 1.0f, 0), 1);
  const std::vector<uint8_t> last(g_->outputBuffer, g_->outputBuffer + g_->outputPitch * g_->outputHeight);
  g_messages.clear();
  // The third get is the first to need entry B. It returns 1 with the end flag set instead of
  // failing.
  ASSERT_EQ(GFileGet(g_, 0, 0, 0, 100, 1.0f, 0), 1);
  EXPECT_TRUE(g_->atEnd);
  EXPECT_TRUE(std::equal(last.begin(), last.end(), g_->outputBuffer));  // the last frame stays
  bool reported = false;
  for (auto& m : g_messages) reported |= m.second == 2;
  EXPECT_TRUE(reported);
}

TEST_F(FramePathTest, RotationAlternatesTheHalvesOfThePaletteRange) {
  TestSource s;
  s.width = 16, s.height = 16, s.frames = 6;
  g_sources["clip"] = s;
  OpenArgs a;
  a.flags = 2, a.interval = 2, a.pfirst = 0, a.pcount = 256, a.rotate = 100, a.sys = 2;
  ASSERT_TRUE(Open("clip", a));
  // 256 entries less the rotation of 100 leave 156 per palette, used as 0 to 155 and then 100 to
  // 255.
  EXPECT_EQ(g_->paletteCount, 156u);
  for (uint32_t k = 0; k < 4; ++k) {
    ASSERT_EQ(GFileGet(g_, 0, 0, 0, 100, 1.0f, 0), 1);
    const uint32_t first = k < 2 ? 0 : 100;  // a new palette every second frame, in the other half
    EXPECT_EQ(g_->paletteFirst, first) << k;
    for (uint32_t y = 0; y < 16; ++y)
      for (uint32_t x = 0; x < 16; ++x) {
        ASSERT_GE(Out8(x, y), first) << k;
        ASSERT_LT(Out8(x, y), first + 156) << k;
      }
  }
}

TEST_F(FramePathTest, HostilePaletteRangesNeverWriteOutsideThePalette) {
  TestSource s;
  for (uint32_t depth : {8u, 32u}) {
    s.depth = depth;
    g_sources["clip"] = s;
    struct Range { uint32_t first, count, rotate; };
    // 250 + 100 runs past entry 255, while 255 + 1 ends exactly on it. The test does not say which
    // ranges open, only that those that do can be read.
    for (Range r : {Range{250, 100, 0}, Range{0, 0, 0}, Range{300, 5, 0}, Range{255, 1, 0}, Range{0, 1000, 900}}) {
      OpenArgs a;
      a.flags = 2, a.interval = 1, a.pfirst = r.first, a.pcount = r.count, a.rotate = r.rotate, a.sys = 0;
      if (!Open("clip", a)) continue;  // refused at the open: nothing to read
      for (int k = 0; k < 3; ++k) ASSERT_EQ(GFileGet(g_, 0, 0, 0, 100, 1.0f, 0), 1);
    }
  }
}

TEST_F(FramePathTest, BestPaletteCopiesAKeptSourcePalette) {
  TestSource s;
  s.depth = 8, s.frames = 2;
  g_sources["clip"] = s;
  OpenArgs a;
  a.flags = 1, a.interval = 0x10000, a.pfirst = 20, a.pcount = 10, a.sys = 1;
  ASSERT_TRUE(Open("clip", a));
  // Starts zeroed, so an entry the call does not write can be recognised.
  uint8_t palette[768] = {};
  EXPECT_EQ(GFileBestPalette(g_, palette, nullptr, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 100, 1.0f, 0), 1u);
  // The range covers entries 20 to 29. Entry 20 has red 320, which wraps to 64.
  EXPECT_EQ(palette[3 * 20], g_->sourcePalette[3 * 20]);
  EXPECT_EQ(palette[3 * 29 + 1], g_->sourcePalette[3 * 29 + 1]);
  EXPECT_EQ(palette[3 * 30], 0);           // outside the range: untouched
  EXPECT_EQ(palette[3 * 255], 255);        // the Windows white
  // A second call in a row returns the interval given at the open.
  EXPECT_EQ(GFileBestPalette(g_, palette, nullptr, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 100, 1.0f, 0), 0x10000u);
}

TEST(UpdatePaletteTest, CopiesQuadsAndReportsChanges) {
  const uint8_t quads[8] = {1, 2, 3, 0, 4, 5, 6, 0};  // B, G, R, reserved
  uint8_t rgb[768] = {};
  EXPECT_TRUE(UpdatePalette(quads, 2, rgb));
  EXPECT_EQ(rgb[0], 3);
  EXPECT_EQ(rgb[2], 1);
  // The second quad starts with blue 4 and ends with red 6. Red comes first in the output, so 6
  // lands at index 3.
  EXPECT_EQ(rgb[3], 6);
  // The same quads again change nothing, so the result is false.
  EXPECT_FALSE(UpdatePalette(quads, 2, rgb));
  EXPECT_FALSE(UpdatePalette(quads, 0, rgb));
}

}  // namespace
