// Reading source frames through the reader table: detection by trial with injected
// readers, the crash rules on readers that fail, and the Vorn and RAW readers' frames.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "jex_media.h"
#include "core/alloc.h"
#include "media/gfile_internal.h"
#include "media/readers.h"
#include "tests/support/media_files.h"
#include "vorn/playback/blit/movie_copy.h"
#include "vorn/playback/frame_loop.h"
#include "vorn/playback/movie.h"

using namespace media_test;
using namespace jex::media;

namespace {

GFile* Open(const std::string& name, uint32_t flags = 0) { return OpenSource(name, flags); }

// --- injected readers ---------------------------------------------------------------

std::set<uint32_t> g_bad_frames;  // 0-based reads that fail
// Each fake open adds its name here, so that tests can check which readers were tried and in what
// order.
std::vector<std::string> g_probed;

// The length is tested first because the subtraction is unsigned: for a name of 2 characters and a
// tail of 5 it would wrap, and compare would throw.
bool EndsWith(const std::string& s, const std::string& tail) {
  return s.size() >= tail.size() && s.compare(s.size() - tail.size(), tail.size(), tail) == 0;
}

// The probe is noted before the name is looked at, so a refusal is recorded too. A refused name
// leaves the GFile untouched; an accepted one describes ten frames of 8 x 4 pixels at 32 bits.
DetectResult FakeOpen(GFile* g, const std::string& name, const GFileOpenArgs&) {
  g_probed.push_back("fake");
  if (!EndsWith(name, ".fake")) return {Detect::kRefused};
  g->type = GFILE_TYPE_AVI;
  g->sourceWidth = 8;
  g->sourceHeight = 4;
  g->readerDepth = 32;
  g->sourceFrameCount = 10;
  g->sourceRateNum = 10;
  g->sourceRateDen = 1;
  return {Detect::kAccepted};
}

// The buffer of 8 * 4 * 4 = 128 bytes is made at the first read and kept. The frame fields are set
// before the failure check, so after a failed read a test can see whether the caller left them
// alone or put another frame in their place. A good frame is filled with framesRead + 1.
ReadResult FakeRead(GFile* g) {
  if (!g->frameBuffer) g->frameBuffer = GFileAllocFrame(8 * 4 * 4);
  g->frameBase = g->frameBuffer;
  g->sourcePitch = 32;
  g->frameDepth = 32;
  GFileSetCopySource(g);
  if (g_bad_frames.count(g->framesRead)) return ReadResult::kMalformed;
  std::memset(g->frameBuffer, int(g->framesRead + 1), 8 * 4 * 4);
  return ReadResult::kOk;
}

void FakeClose(GFile* g) {
  AlignedFree(g->frameBuffer);
  // Clearing the pointer leaves no stale address in the GFile and lets FakeRead allocate again.
  g->frameBuffer = nullptr;
}

DetectResult Refuser(GFile*, const std::string&, const GFileOpenArgs&) {
  g_probed.push_back("refuser");
  return {Detect::kRefused};
}

// Detection moves on after this result just as after a refusal; the two fakes differ so that both
// ways of saying no are tried.
DetectResult NotBuiltHere(GFile*, const std::string&, const GFileOpenArgs&) {
  g_probed.push_back("not built");
  return {Detect::kNotBuilt};
}

// The second value names the reader type at which detection goes on; the readers between are not
// asked.
DetectResult SkipToRaw(GFile*, const std::string&, const GFileOpenArgs&) {
  g_probed.push_back("gate");
  return {Detect::kSkipTo, GFILE_TYPE_RAW};
}

// FakeRead serves both the read and the skip step, so g_bad_frames makes either fail. The closing
// true lets the output frame stand in for a frame that could not be read.
const GFileReader kSubstituting{"fake AVI", GFILE_TYPE_AVI, FakeOpen, FakeRead, FakeRead, nullptr, FakeClose,
                                "fake warning", true};
// The same functions as above but with false at the end: after a failed read the reader's own
// buffer stays the source frame.
const GFileReader kDecoder{"fake decoder", GFILE_TYPE_RLA, FakeOpen, FakeRead, FakeRead, nullptr, FakeClose,
                           "decoder warning", false};
// These three never accept a file, so detection uses nothing but their open function and the rest
// can be null.
const GFileReader kRefusing{"refuser", 1000, Refuser, nullptr, nullptr, nullptr, nullptr, nullptr, false};
const GFileReader kAbsent{"absent", 1001, NotBuiltHere, nullptr, nullptr, nullptr, nullptr, nullptr, false};
const GFileReader kGate{"gate", 0, SkipToRaw, nullptr, nullptr, nullptr, nullptr, nullptr, false};

class Injected : public ::testing::Test {
 protected:
  // The probe log and the bad frames are globals shared by the tests, and the crash warnings are
  // remembered for the whole process, so each test starts by clearing them.
  void SetUp() override {
    ResetCrashWarningsForTest();
    g_bad_frames.clear();
    g_probed.clear();
  }
  TempDir dir;
};

TEST_F(Injected, DetectionTriesTheReadersInOrder) {
  ASSERT_TRUE(WriteFile(dir / "a.fake", {1, 2, 3}));
  {
    const GFileReader* table[] = {&kAbsent, &kRefusing, &kSubstituting};
    // The replacement table holds until the end of the block. The checks on the real table further
    // down rely on it being back by then.
    ScopedReaderTable swap(table);
    GFile* g = Open(dir / "a.fake");
    ASSERT_NE(g, nullptr);
    EXPECT_EQ(ReaderOf(g), &kSubstituting);
    EXPECT_EQ(g_probed, (std::vector<std::string>{"not built", "refuser", "fake"}));
    GFileClose(g);
  }
  {
    // A gate skips the readers between it and the one it names.
    g_probed.clear();
    const GFileReader* table[] = {&kGate, &kSubstituting, &kRefusing, &kRawReader};
    ScopedReaderTable swap(table);
    Messages m;
    // The fake reader would have accepted this name, so the failed open shows that it was jumped
    // over. Detection goes on at the RAW reader, which does not take the three bytes.
    EXPECT_EQ(Open(dir / "a.fake"), nullptr);
    EXPECT_EQ(g_probed, (std::vector<std::string>{"gate"}));
    EXPECT_TRUE(m.Has(MEDIA_MSG_ERROR, "Error opening: " + dir / "a.fake"));
  }
  {
    // No reader takes it: one error message.
    g_probed.clear();
    const GFileReader* table[] = {&kRefusing, &kAbsent};
    ScopedReaderTable swap(table);
    Messages m;
    EXPECT_EQ(Open(dir / "a.fake"), nullptr);
    EXPECT_EQ(m.all.size(), 1u);
    EXPECT_EQ(m.Count(MEDIA_MSG_ERROR, "Error opening: " + dir / "a.fake"), 1u);
  }
  // The real table says which readers are not part of this build, and has each type once.
  std::set<uint32_t> types;
  for (const GFileReader* r : ReaderTable()) {
    ASSERT_NE(r->open, nullptr) << r->name;
    // Entries of type 0 are left out of the check, so several of them may stand in the table.
    if (r->type) {
      EXPECT_TRUE(types.insert(r->type).second) << r->name;
    }
  }
  EXPECT_EQ(FindReader(GFILE_TYPE_VORN), &kVornReader);
  EXPECT_EQ(FindReader(GFILE_TYPE_RAW), &kRawReader);
}

TEST_F(Injected, AFailedReadWarnsOncePerSiteAndTheOutputFrameStandsIn) {
  // 1000 bytes over the ten frames FakeOpen reports give the 100 bytes a frame expected below.
  ASSERT_TRUE(WriteFile(dir / "a.fake", std::vector<uint8_t>(1000, 1)));
  const GFileReader* table[] = {&kSubstituting};
  ScopedReaderTable swap(table);
  g_bad_frames = {1, 2};
  GFile* g = Open(dir / "a.fake");
  ASSERT_NE(g, nullptr);
  Messages m;
  EXPECT_EQ(GFileReadSource(g, ReadStep::kRead), ReadResult::kOk);
  EXPECT_EQ(g->frameBase, g->frameBuffer);
  EXPECT_TRUE(m.all.empty());
  // GFileReadSource does not count frames itself, so the test moves framesRead on to reach a frame
  // listed as bad.
  g->framesRead = 1;
  // The failed read makes the output buffer, if there is none yet, and points the source frame at
  // it. Depth and pitch must then describe that buffer: 8 pixels of 4 bytes are 32.
  EXPECT_EQ(GFileReadSource(g, ReadStep::kRead), ReadResult::kMalformed);
  ASSERT_NE(g->outputBuffer, nullptr);
  EXPECT_EQ(g->frameBase, g->outputBuffer);
  EXPECT_EQ(g->copySource, g->outputBuffer);
  EXPECT_EQ(g->frameDepth, 32u);
  EXPECT_EQ(g->outputPitch, 32u);  // four bytes a pixel for true colour
  EXPECT_EQ(g->sourcePitch, 32);
  EXPECT_EQ(g->frameBytes, 100u);  // file size / frame count
  g->framesRead = 2;
  // The second failure repeats the progress message but not the warning, which was already given
  // for this step.
  EXPECT_EQ(GFileReadSource(g, ReadStep::kRead), ReadResult::kMalformed);
  EXPECT_EQ(m.Count(MEDIA_MSG_WARNING, "fake warning"), 1u);
  EXPECT_EQ(m.Count(MEDIA_MSG_PROGRESS, "Crash while reading input file..."), 2u);
  // Skipping is a site of its own.
  g_bad_frames = {2};
  // The count goes from 1 to 2 because skipping keeps its own record of having warned.
  EXPECT_EQ(GFileReadSource(g, ReadStep::kSkip), ReadResult::kMalformed);
  EXPECT_EQ(m.Count(MEDIA_MSG_WARNING, "fake warning"), 2u);
  GFileClose(g);
  // Once per process: a new GFile does not warn again.
  g = Open(dir / "a.fake");
  // The same Messages object is still collecting, so an unchanged count of 2 means that the new
  // GFile added no warning.
  ASSERT_NE(g, nullptr);
  g->framesRead = 2;
  EXPECT_EQ(GFileReadSource(g, ReadStep::kRead), ReadResult::kMalformed);
  EXPECT_EQ(m.Count(MEDIA_MSG_WARNING, "fake warning"), 2u);
  GFileClose(g);
}

TEST_F(Injected, DecodersKeepWhatTheyLeftInTheirBuffer) {
  ASSERT_TRUE(WriteFile(dir / "a.fake", {1}));
  const GFileReader* table[] = {&kDecoder};
  ScopedReaderTable swap(table);
  g_bad_frames = {0};
  GFile* g = Open(dir / "a.fake", 2);  // palettized output
  ASSERT_NE(g, nullptr);
  Messages m;
  EXPECT_EQ(GFileReadSource(g, ReadStep::kRead), ReadResult::kMalformed);
  // FakeRead had set frameBase before it failed, and it stays there. No output buffer is made, as
  // there is no frame to replace.
  EXPECT_EQ(g->frameBase, g->frameBuffer);
  EXPECT_EQ(g->outputBuffer, nullptr);
  EXPECT_EQ(m.Count(MEDIA_MSG_WARNING, "decoder warning"), 1u);
  EXPECT_EQ(m.Count(MEDIA_MSG_PROGRESS, "Crash while reading input file..."), 1u);
  GFileClose(g);
}

// --- the Vorn and RAW readers ---------------------------------------------------------

std::vector<uint8_t> Frame(const GFile* g) {
  std::vector<uint8_t> out;
  const uint32_t bpp = g->frameDepth / 8;
  for (uint32_t y = 0; y < g->sourceHeight; ++y) {
    const uint8_t* row = g->frameBase + int64_t(y) * g->sourcePitch;
    out.insert(out.end(), row, row + g->sourceWidth * bpp);
  }
  return out;
}

TEST(VornReader, DeliversTheMoviesFramesAndRewinds) {
  TempDir dir;
  VornSpec s;
  s.width = 24;
  s.height = 20;
  s.frames = 8;
  s.alpha = true;
  // Frames count from 1 here, so frames 2 to 4 build on the ones before them and cannot be decoded
  // alone.
  s.key_frames = {1, 5};
  ASSERT_TRUE(MakeVorn(dir / "a.vrn", s));
  // The oracle: the playback library's own decode and copy, frame after frame.
  std::vector<std::vector<uint8_t>> want;
  Movie* m = MovieOpen((dir / "a.vrn").c_str(), MOVIE_OPEN_NO_BACKGROUND_READ | MOVIE_OPEN_DECODE_ALPHA);
  ASSERT_NE(m, nullptr);
  for (int k = 0; k < 8; ++k) {
    // Rows of 24 pixels at 4 bytes make the pitch of 96 passed to the copy and expected from the
    // reader below.
    std::vector<uint8_t> px(24 * 20 * 4);
    ASSERT_EQ(MovieDecodeFrame(m), 0);
    MovieCopyToSurface(m, px.data(), 96, 20, 0, 0, 0, 0, 24, 20, 5 | 0x80000000u);
    want.push_back(px);
    MovieAdvance(m);
  }
  MovieClose(m);

  GFile* g = Open(dir / "a.vrn", GFILE_KEEP_ALPHA);
  ASSERT_NE(g, nullptr);
  EXPECT_EQ(g->hasAlpha, 1u);
  for (int k = 0; k < 3; ++k) {
    ASSERT_EQ(GFileReadSource(g, ReadStep::kRead), ReadResult::kOk);
    // The caller counts the frames it has read; the check after GFileReset then shows the count
    // going back from 3 to 0.
    ++g->framesRead;
    EXPECT_EQ(g->frameDepth, 32u);
    EXPECT_EQ(g->sourcePitch, 96);
    EXPECT_EQ(Frame(g), want[k]) << "frame " << k + 1;
    EXPECT_GT(g->frameBytes, 0u);
  }
  // The alpha plane reaches the top byte.
  const std::vector<uint8_t> px = Frame(g);
  // px is the third frame, hence picture 2 of the source. The test takes the fourth byte of each
  // pixel in row 5 and allows a difference of 24, because the coding does not keep values exactly.
  int worst = 0;
  for (uint32_t x = 0; x < 24; ++x)
    worst = std::max(worst, std::abs(int(px[(5 * 24 + x) * 4 + 3]) - int(SourcePixel(2, x, 5, true) >> 24)));
  EXPECT_LE(worst, 24);
  GFileReset(g);
  EXPECT_EQ(g->framesRead, 0u);
  ASSERT_EQ(GFileReadSource(g, ReadStep::kRead), ReadResult::kOk);
  EXPECT_EQ(Frame(g), want[0]);
  // Skipping decodes: after two skips the sixth frame follows a read of frame 3.
  ASSERT_EQ(GFileReadSource(g, ReadStep::kSkip), ReadResult::kOk);
  ASSERT_EQ(GFileReadSource(g, ReadStep::kSkip), ReadResult::kOk);
  // Read, skip, skip, read use up frames 1 to 4, so this one is want[3]. It is not a key frame,
  // and a skip that merely moved on without decoding would leave it built on the wrong picture.
  ASSERT_EQ(GFileReadSource(g, ReadStep::kRead), ReadResult::kOk);
  EXPECT_EQ(Frame(g), want[3]);
  GFileClose(g);
}

// GFileGet over the Vorn reader, alone and as list entries with ranges.
TEST(VornReader, GFileGetDeliversTheFramesOfMoviesAndLists) {
  TempDir dir;
  VornSpec s;
  s.width = 24;
  s.height = 20;
  s.frames = 6;
  s.key_frames = {1, 4};
  ASSERT_TRUE(MakeVorn(dir / "a.vrn", s));
  std::vector<std::vector<uint8_t>> want;
  Movie* m = MovieOpen((dir / "a.vrn").c_str(), MOVIE_OPEN_NO_BACKGROUND_READ);
  ASSERT_NE(m, nullptr);
  for (int k = 0; k < 6; ++k) {
    std::vector<uint8_t> px(24 * 20 * 4);
    ASSERT_EQ(MovieDecodeFrame(m), 0);
    MovieCopyToSurface(m, px.data(), 96, 20, 0, 0, 0, 0, 24, 20, 5 | 0x80000000u);
    for (size_t i = 3; i < px.size(); i += 4) px[i] = 0;  // true colour without alpha
    want.push_back(px);
    MovieAdvance(m);
  }
  MovieClose(m);
  // Whole rows are copied, pitch included, so the comparison also requires an output pitch of
  // exactly 24 * 4 = 96 bytes.
  auto output = [](const GFile* g) {
    return std::vector<uint8_t>(g->outputBuffer, g->outputBuffer + size_t(g->outputPitch) * g->outputHeight);
  };

  GFile* g = Open(dir / "a.vrn");
  ASSERT_NE(g, nullptr);
  for (int k = 0; k < 6; ++k) {
    ASSERT_TRUE(GFileGet(g, 0, 0, 0, 100, 1.0f, 0));
    EXPECT_EQ(output(g), want[k]) << "frame " << k + 1;
  }
  // The end is flagged along with the sixth frame itself, not by a further call that fails.
  EXPECT_EQ(g->atEnd, 1u);
  GFileReset(g);
  ASSERT_TRUE(GFileGet(g, 0, 0, 0, 100, 1.0f, 0));
  EXPECT_EQ(output(g), want[0]);
  GFileClose(g);

  // /S and /E count from 1 and include both ends: /S3 /E4 gives want[2] and want[3], /E2 gives
  // want[0] and want[1], four frames in all. Frame 3 is not a key frame, so starting there still
  // needs the frames before it.
  ASSERT_TRUE(WriteText(dir / "l.lst", dir / "a.vrn /S3 /E4\n" + dir / "a.vrn /E2\n"));
  g = Open(dir / "l.lst");
  ASSERT_NE(g, nullptr);
  ASSERT_EQ(g->outputFrameCount, 4u);
  for (int k : {2, 3, 0, 1}) {
    ASSERT_TRUE(GFileGet(g, 0, 0, 0, 100, 1.0f, 0));
    EXPECT_EQ(output(g), want[k]) << "frame " << k + 1;
  }
  GFileClose(g);
}

TEST(RawReader, PalettesRepeatsAndTruncation) {
  ResetCrashWarningsForTest();
  TempDir dir;
  std::vector<uint8_t> pal1(768, 1), pal2(768, 2), pic1(6, 10), pic2(6, 20);
  // The palettes are otherwise flat, so the last byte shows which one applies and that it was read
  // to its end.
  pal2[767] = 99;
  const std::vector<RawRecord> records = {
      {0, pal1}, {1, pic1},                // palette and picture
      {2, {}},                             // repeats the picture
      {0, pal1}, {0, pal2}, {1, pic2},     // the second palette applies
      {1, pic1},                           // no palette record: unchanged
      {1, std::vector<uint8_t>(3, 7)},     // cut short
  };
  // The count given is 6, but the records hold five frames, the last of them cut short. The sixth
  // read therefore finds nothing.
  std::vector<uint8_t> file = RawFile(6, 3, 2, -40, records);
  ASSERT_TRUE(WriteFile(dir / "a.raw", file));
  GFile* g = Open(dir / "a.raw");
  ASSERT_NE(g, nullptr);
  Messages m;
  struct Expect {
    ReadResult result;
    uint8_t pixel;
    uint8_t palette_last;
  };
  const Expect expect[] = {
      {ReadResult::kPaletteChanged, 10, 1}, {ReadResult::kOk, 10, 1}, {ReadResult::kPaletteChanged, 20, 99},
      {ReadResult::kOk, 10, 99},            {ReadResult::kMalformed, 10, 99},
  };
  for (const Expect& e : expect) {
    EXPECT_EQ(GFileReadSource(g, ReadStep::kRead), e.result);
    EXPECT_EQ(g->frameDepth, 8u);
    EXPECT_EQ(g->sourcePitch, 3);
    // Byte 5 is the last of the 3 x 2 picture. In the cut frame just three bytes exist, so this
    // one must still hold the 10 of the picture before.
    EXPECT_EQ(g->frameBase[5], e.pixel);
    EXPECT_EQ(g->sourcePalette[767], e.palette_last);
    EXPECT_EQ(g->frameBytes, 6u);
  }
  // Past the last record the read fails as well, with a second progress message but no second
  // warning: 2 + 1 = 3 messages.
  EXPECT_EQ(GFileReadSource(g, ReadStep::kRead), ReadResult::kMalformed);
  EXPECT_EQ(m.Count(MEDIA_MSG_PROGRESS, "Crash while reading input file..."), 2u);
  EXPECT_EQ(m.all.size(), 3u);  // one warning for the two failed reads
  GFileReset(g);
  // After the rewind the first palette is read again and reported as a change, though the file is
  // the same.
  EXPECT_EQ(GFileReadSource(g, ReadStep::kRead), ReadResult::kPaletteChanged);
  EXPECT_EQ(g->frameBase[0], 10);
  GFileClose(g);
}

}  // namespace

// --- the output buffer ------------------------------------------------------------------

// GFileGet calls whose output frame cannot be made fail without touching the GFile: the pitch
// stays in pixels and no source frame is used up, so that a later call delivers the first
// frame with the right pitch. The frames are checked against the RAW pictures through the
// palette (true colour) or as the indices themselves (kept palette).
TEST(OutputBuffer, FailedAllocationsLeaveTheGFileAsItWas) {
  TempDir dir;
  constexpr uint32_t W = 5, H = 3;  // a pitch of 8 pixels: 32 bytes in true colour
  std::vector<uint8_t> palette(768);
  for (size_t i = 0; i < 256; ++i) {
    palette[3 * i] = uint8_t(i);
    palette[3 * i + 1] = uint8_t(255 - i);
    palette[3 * i + 2] = uint8_t(i * 7);
  }
  std::vector<std::vector<uint8_t>> pictures;
  for (uint8_t k = 0; k < 3; ++k) {
    std::vector<uint8_t> p(W * H);
    // The largest value is 80 + 42 + 1 = 123, so nothing wraps. At one position the frames are 40
    // apart, so a skipped or repeated frame is noticed.
    for (size_t i = 0; i < p.size(); ++i) p[i] = uint8_t(40 * k + 3 * i + 1);
    pictures.push_back(p);
  }
  ASSERT_TRUE(WriteFile(dir / "a.raw",
                        RawFile(3, W, H, 2500, {{0, palette}, {1, pictures[0]}, {1, pictures[1]}, {1, pictures[2]}})));
  struct Case {
    const char* what;
    uint32_t flags;
    uint32_t bytes_per_pixel;
  };
  const Case cases[] = {{"true colour", 0, 4}, {"kept palette", 1, 1}};
  // A failed ASSERT returns from the test at once. The destructor still lifts the cap then, which
  // would otherwise make allocations fail in later tests.
  struct Uncap {
    ~Uncap() { SetFrameAllocCapForTest(0); }
  } uncap;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // The holder closes the GFile on an early return from a failed ASSERT as well.
    const std::unique_ptr<GFile, void (*)(GFile*)> held(Open(dir / "a.raw", c.flags), GFileClose);
    GFile* g = held.get();
    ASSERT_NE(g, nullptr);
    Messages m;
    // The RAW frame (15 bytes) could be made, the output frame (at least 8 x 4 bytes) not.
    SetFrameAllocCapForTest(20);
    // Enough failures for a pitch multiplied by 4 on each of them to wrap to 0.
    for (int i = 0; i < 20; ++i) {
      // A pitch multiplied by 4 at each failure would go from 8 = 2^3 to 2^33 after 15 calls,
      // which is 0 in 32 bits; 20 calls go past that point.
      ASSERT_EQ(GFileGet(g, 0, 0, 0, 100, 1.0f, 0), 0) << "call " << i;
      ASSERT_EQ(g->outputBuffer, nullptr);
      ASSERT_EQ(g->outputPitch, 8u);
      ASSERT_EQ(g->framesRead, 0u);
      ASSERT_EQ(g->framesDelivered, 0u);
      ASSERT_EQ(g->atEnd, 0u);
    }
    // Running out of memory is reported at each call, unlike the crash warnings.
    EXPECT_EQ(m.Count(MEDIA_MSG_ERROR, "Out of memory"), 20u);
    SetFrameAllocCapForTest(0);
    for (uint32_t k = 0; k < 3; ++k) {
      ASSERT_EQ(GFileGet(g, 0, 0, 0, 100, 1.0f, 0), 1) << "frame " << k + 1;
      ASSERT_NE(g->outputBuffer, nullptr);
      // The pitch turns from pixels into bytes once the buffer exists: 8 becomes 32 in true colour
      // and stays 8 with the kept palette.
      ASSERT_EQ(g->outputPitch, 8 * c.bytes_per_pixel);
      for (uint32_t y = 0; y < H; ++y) {
        for (uint32_t x = 0; x < W; ++x) {
          const uint8_t i = pictures[k][y * W + x];
          const uint8_t* px = g->outputBuffer + y * g->outputPitch + x * c.bytes_per_pixel;
          if (c.bytes_per_pixel == 1) {
            ASSERT_EQ(px[0], i) << "frame " << k + 1 << " at " << x << ", " << y;
          } else {
            // The palette is stored as R, G, B and the output the other way round: index 1 has 1,
            // 254, 7 and must come out as 7, 254, 1, 0.
            const uint8_t want[4] = {palette[3 * i + 2], palette[3 * i + 1], palette[3 * i], 0};  // B, G, R, 0
            ASSERT_EQ(std::memcmp(px, want, 4), 0) << "frame " << k + 1 << " at " << x << ", " << y;
          }
        }
      }
    }
    // Three deliveries reach the end of the three-frame file, so the failed calls used up none of
    // it.
    EXPECT_EQ(g->atEnd, 1u);
  }
}
