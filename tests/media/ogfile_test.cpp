// OGFile: AVI with sound read back by our AVI reader and SFile, FLIC read back by our reader,
// still sequences by the imaging kit, naming, refused types and a full disk; the questions
// about overwriting, and the codec dialog of AVI output.
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cmath>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <filesystem>

#include "jex_flic.h"
#include "jex_sound.h"
#include "core/switches.h"
#include "media/gfile_internal.h"
#include "platform/avi/avi.h"
#include "tests/support/media_files.h"
#include "tests/support/media_tools.h"

namespace {

using media_test::Messages;
using media_test::TempDir;

// Builds a frame of w × h pixels, four bytes each, in the order blue, green, red, zero. Green
// depends on the row alone, so a flipped picture fails the comparison. Blue and red also move with
// k, by 1 and by 9, so a repeated or swapped frame fails too. Pixel (3,2) of frame 1 is 13, 10,
// 14. Values wrap at 256 through the casts.
std::vector<uint8_t> Frame32(uint32_t w, uint32_t h, uint32_t k) {
  std::vector<uint8_t> v(size_t(w) * h * 4);
  for (uint32_t y = 0; y < h; ++y)
    for (uint32_t x = 0; x < w; ++x) {
      uint8_t* p = &v[(size_t(y) * w + x) * 4];
      p[0] = uint8_t(x * 4 + k);
      p[1] = uint8_t(y * 5);
      p[2] = uint8_t(x + y + k * 9);
      p[3] = 0;
    }
  return v;
}

// The codec choice kept in the profile must not come from the user's own.
class OwnProfile : public ::testing::Environment {
 public:
  void SetUp() override { setenv("JEXVIDEO_PROFILE", (dir_ / "profile.ini").c_str(), 1); }
  void TearDown() override { unsetenv("JEXVIDEO_PROFILE"); }

 private:
  // Lives as long as the environment object, so the profile path stays usable for the whole test
  // run.
  TempDir dir_;
};
// Registration has to happen before RUN_ALL_TESTS, hence a namespace-scope initializer. GoogleTest
// takes ownership of the object and deletes it. The pointer itself is not read, which is why it is
// marked maybe_unused.
[[maybe_unused]] ::testing::Environment* const own_profile = ::testing::AddGlobalTestEnvironment(new OwnProfile);

// A test's own profile, for tests that change the kept choice.
class ScopedProfile {
 public:
  // Remembers the present value before replacing it, so that the destructor can put back the one
  // set by the global environment. The value is copied into a string because setenv may invalidate
  // the pointer that getenv returned.
  explicit ScopedProfile(const std::string& path) {
    if (const char* v = std::getenv("JEXVIDEO_PROFILE")) old_ = v;
    setenv("JEXVIDEO_PROFILE", path.c_str(), 1);
  }
  ~ScopedProfile() {
    // An empty old value stands for a variable that was not set, so it is removed again and not
    // set to an empty string.
    if (old_.empty()) unsetenv("JEXVIDEO_PROFILE");
    else setenv("JEXVIDEO_PROFILE", old_.c_str(), 1);
  }

 private:
  std::string old_;
};

// Returns 256 red, green, blue triples. Red equals the index, so no two entries are alike and a
// wrong index always shows as a wrong colour. Blue wraps: entry 85 has 255 and entry 86 has 2,
// which puts a sharp step into pictures that use both.
std::vector<uint8_t> Palette() {
  std::vector<uint8_t> p(768);
  for (int i = 0; i < 256; ++i) {
    p[3 * i] = uint8_t(i);
    p[3 * i + 1] = uint8_t(255 - i);
    p[3 * i + 2] = uint8_t(i * 3);
  }
  return p;
}

TEST(OGFileAvi, FramesAndSoundReadBack) {
  TempDir dir;
  const std::string name = dir / "out.avi";
  Messages m;
  // Announces 30 frames although only 6 follow, so the video length checked below must come from
  // the frames delivered. Two seconds of announced sound are 88200 bytes, well above the 47780
  // asked for here, so the announced end does not shorten an amount.
  OGFile* o = OGFileCreate(nullptr, name.c_str(), 30, 15, 1, 20, 10, 20, Messages::Callback, OGFILE_OVERWRITE, 32);
  ASSERT_NE(o, nullptr);
  EXPECT_EQ(o->type, uint32_t(OGFILE_TYPE_AVI));
  std::vector<uint8_t> sound;
  uint32_t first_amount = 0;
  for (uint32_t k = 0; k < 6; ++k) {
    const uint32_t amount = OGFilePutSoundAmount(o, 22050, 16, 1);
    if (k == 0) first_amount = amount;
    if (k > 0) {
      // 22050 samples a second divided by 15 frames is 1470 samples, at 2 bytes each.
      EXPECT_EQ(amount, 2940u);  // one frame's worth at 15 fps
    }
    std::vector<uint8_t> pcm(amount);
    // The pattern goes by the position in the whole track, not in the block, so it must be
    // computed before the block is appended to the total. Blocks that are swapped or joined
    // wrongly then break the run of values.
    for (size_t i = 0; i < pcm.size(); ++i) pcm[i] = uint8_t(sound.size() + i);
    sound.insert(sound.end(), pcm.begin(), pcm.end());
    EXPECT_EQ(OGFilePutSound(o, pcm.data(), amount), amount);
    const auto f = Frame32(20, 10, k);
    OGFilePut(o, f.data(), nullptr);
  }
  // The first amount is larger than a frame's share: 0.75 × 22050 is 16537.5 samples, the next
  // multiple of 4 is 16540, and at 2 bytes each that makes 33080.
  EXPECT_EQ(first_amount, 33080u);  // three quarters of a second, rounded up to 4 samples
  EXPECT_EQ(o->writeError, 0);
  const uint64_t size = OGFileClose(o);
  EXPECT_GT(size, 0u);
  auto r = jex::avi::Reader::Open(name);
  ASSERT_TRUE(r.ok());
  const int video = (*r)->FindStream(jex::avi::kVideo, 0);
  ASSERT_GE(video, 0);
  EXPECT_EQ((*r)->info(video).length, 6u);
  for (uint32_t k = 0; k < 6; ++k) {
    auto frame = (*r)->GetFrame(video, k);
    ASSERT_TRUE(frame.ok());
    // The frame starts with a 40-byte bitmap header, and the pixels follow it directly.
    const uint8_t* px = (*frame)->data() + 40;
    const auto f = Frame32(20, 10, k);
    // Bitmap rows are padded to a multiple of 4 bytes. Here 20 × 3 = 60 needs no padding. Rows are
    // stored bottom-up, so picture row 0 is found at stored row 9 in the comparison below.
    const uint32_t row = (20 * 3 + 3) & ~3u;
    for (uint32_t y = 0; y < 10; ++y)
      for (uint32_t x = 0; x < 20; ++x)
        ASSERT_EQ(std::memcmp(px + (9 - y) * row + x * 3, &f[(y * 20 + x) * 4], 3), 0) << k << " " << x << "," << y;
  }
  SFile* s = SFileOpen(name.c_str(), 0, 0, 0, 0, 0, 0, 0, 0, 0, nullptr);
  ASSERT_NE(s, nullptr);
  // The spare 100 bytes let sound beyond what was written show up as a larger count, where an
  // exactly sized buffer would cut it off.
  std::vector<uint8_t> back(sound.size() + 100);
  uint32_t got = 0;
  for (uint32_t n; (n = SFileGet(s, back.data() + got, uint32_t(back.size() - got))) != 0;) got += n;
  EXPECT_EQ(got, sound.size());
  back.resize(got);
  EXPECT_EQ(back, sound);
  SFileClose(s);
}

// The width of 18 is not a multiple of 4 and differs from the input pitch of 24, so this covers
// both the rounding up to 20 columns and the skipping of unused bytes at the end of each input
// row.
TEST(OGFileFlic, EightBitFramesWithRoundedWidth) {
  TempDir dir;
  const std::string name = dir / "clip";
  OGFile* o = OGFileCreate(nullptr, name.c_str(), 3, 10, 1, 18, 8, 24, nullptr, OGFILE_OVERWRITE, 1);
  ASSERT_NE(o, nullptr);
  EXPECT_EQ(o->type, uint32_t(OGFILE_TYPE_FLIC));
  const auto pal = Palette();
  std::vector<std::vector<uint8_t>> frames;
  for (int k = 0; k < 3; ++k) {
    std::vector<uint8_t> f(24 * 8);
    // Each frame raises every byte by 1 (modulo 256) over the one before, so no part of a later
    // frame can be left over from an earlier one without being noticed.
    for (size_t i = 0; i < f.size(); ++i) f[i] = uint8_t(i * 3 + k);
    frames.push_back(f);
    OGFilePut(o, f.data(), pal.data());
  }
  EXPECT_GT(OGFileClose(o), 0u);
  JexFlic* fl = JexFlicOpen(name.c_str());
  ASSERT_NE(fl, nullptr);
  EXPECT_EQ(fl->width, 20u);
  std::vector<uint8_t> buf(size_t(fl->pitch) * fl->rows);
  for (int k = 0; k < 3; ++k) {
    ASSERT_GT(JexFlicGetNext(fl, buf.data()), 0);
    // Output rows advance by the reader's pitch and input rows by 24. Only the 18 columns that
    // were given are compared; the two added by the rounding have no expected value here.
    for (uint32_t y = 0; y < 8; ++y)
      for (uint32_t x = 0; x < 18; ++x) ASSERT_EQ(buf[y * fl->pitch + x], frames[k][y * 24 + x]) << k;
  }
  EXPECT_EQ(std::memcmp(JexFlicGetPalette(fl), pal.data(), 768), 0);
  JexFlicClose(fl);
}

// The overwrite questions go to a recorder that answers as told.
struct Questions {
  static inline std::vector<std::string> asked;
  static inline bool answer = false;
  static bool Ask(const std::string& question, int) {
    asked.push_back(question);
    return answer;
  }
  explicit Questions(bool yes) {
    asked.clear();
    answer = yes;
    SetOverwriteHooks({Ask, nullptr});
  }
  ~Questions() { SetOverwriteHooks({}); }
};

// A bare name with 8-bit input is written as name.flc: that file is the one asked about and
// kept on a No, and a file of the bare name is neither asked about nor touched.
TEST(OGFileFlic, BareNameAsksAboutTheFileWritten) {
  // With clip.flc present, a No must fail the create and a Yes must let it through. With only a
  // file called clip present, the create must succeed without a question, even though the recorder
  // would have answered No.
  struct Case {
    const char* existing;
    bool yes;
    bool created;
  } cases[] = {{"clip.flc", false, false}, {"clip.flc", true, true}, {"clip", false, true}};
  const auto pal = Palette();
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.existing) + (c.yes ? " yes" : " no"));
    TempDir dir;
    ASSERT_TRUE(media_test::WriteText(dir / c.existing, "previous"));
    const std::string written = dir / "clip.flc";
    Questions q(c.yes);
    Messages m;
    // The flags are 0 here, without OGFILE_OVERWRITE, because that is what makes an existing file
    // lead to a question.
    OGFile* o = OGFileCreate(nullptr, (dir / "clip").c_str(), 2, 10, 1, 16, 8, 16, Messages::Callback, 0, 1);
    const bool exists_before = std::string(c.existing) == "clip.flc";
    EXPECT_EQ(q.asked, exists_before ? std::vector<std::string>{"File " + written + " exists, overwrite?"}
                                     : std::vector<std::string>{});
    EXPECT_EQ(o != nullptr, c.created);
    if (o) {
      EXPECT_EQ(std::string(o->description), written);
      std::vector<uint8_t> f(16 * 8, 7);
      OGFilePut(o, f.data(), pal.data());
      OGFilePut(o, f.data(), pal.data());
      EXPECT_GT(OGFileClose(o), 0u);
      JexFlic* fl = JexFlicOpen(written.c_str());
      ASSERT_NE(fl, nullptr);
      JexFlicClose(fl);
    } else {
      EXPECT_EQ(m.Count(MEDIA_MSG_REFUSED_OVERWRITE, ""), 1u);
    }
    // The old text must survive in two cases: after a No, and when the existing file has the bare
    // name and is not the one written. After a Yes it has been replaced, so it is not looked at.
    if (!exists_before || !c.yes) {
      EXPECT_EQ(media_test::ReadFile(dir / c.existing), std::vector<uint8_t>({'p', 'r', 'e', 'v', 'i', 'o', 'u', 's'}));
    }
  }
}

// Peak signal-to-noise ratio in decibels over n bytes; higher means closer. Equal data would
// divide by zero, so it gets the fixed value 99. A mean squared error of 1 gives about 48.1, and
// the limit of 35 used below allows a mean squared error of about 20.6.
double Psnr(const uint8_t* a, const uint8_t* b, size_t n) {
  double se = 0;
  for (size_t i = 0; i < n; ++i) se += (double(a[i]) - b[i]) * (double(a[i]) - b[i]);
  return se == 0 ? 99 : 10 * std::log10(255.0 * 255.0 * double(n) / se);
}

// The codec dialog is asked with the parent window as its owner; Motion JPEG chosen there
// is what the file holds, and the next file is offered the same.
TEST(OGFileAvi, CodecDialogChoosesMotionJpeg) {
  TempDir dir;
  // The choice made here is kept in the profile, so without a profile of its own this test would
  // change what later tests are offered. It is declared after the directory and so is destroyed
  // before it.
  const ScopedProfile profile(dir / "profile.ini");
  const std::string name = dir / "m.avi";
  std::vector<uint64_t> owners;
  std::vector<jex::avi::CodecChoice> presets;
  // The choice is passed in both directions: on entry it holds the preset, on return the answer.
  // The preset must therefore be copied before it is overwritten. The lambda refers to local
  // vectors, so it has to be uninstalled before the test returns.
  jex::avi::SetCodecChooser([&](uint64_t owner, jex::avi::CodecChoice* c) {
    owners.push_back(owner);
    presets.push_back(*c);
    *c = {jex::avi::Codec::kMjpeg, 85};
    return jex::avi::ChooserAnswer::kChosen;
  });
  const uint32_t w = 48, h = 32;
  for (int pass = 0; pass < 2; ++pass) {
    // The window handle is just a number that the chooser should receive unchanged; no window
    // stands behind it. Both passes write the same name, so the file read back afterwards is the
    // one from the second pass.
    OGFile* o = OGFileCreate(reinterpret_cast<void*>(uintptr_t(0x3c00005)), name.c_str(), 3, 15, 1, w, h, w, nullptr,
                             OGFILE_OVERWRITE, 32);
    ASSERT_NE(o, nullptr);
    EXPECT_EQ(o->aviReady, 1);
    for (uint32_t k = 0; k < 3; ++k) {
      // A smooth picture, which Motion JPEG keeps well.
      std::vector<uint8_t> f(size_t(w) * h * 4);
      // The slopes are small enough that no channel wraps: blue reaches at most 47 × 3 + 20 = 161
      // and green 31 × 4 = 124. A wrap would make a hard edge and lower the measured quality.
      for (uint32_t i = 0; i < w * h; ++i) {
        f[i * 4] = uint8_t(i % w * 3 + k * 10);
        f[i * 4 + 1] = uint8_t(i / w * 4);
        f[i * 4 + 2] = uint8_t(100 + k);
      }
      OGFilePut(o, f.data(), nullptr);
    }
    EXPECT_EQ(o->writeError, 0);
    ASSERT_GT(OGFileClose(o), 0u);
  }
  jex::avi::SetCodecChooser({});
  ASSERT_EQ(owners.size(), 2u);
  EXPECT_EQ(owners[0], 0x3c00005u);
  EXPECT_EQ(presets[1].codec, jex::avi::Codec::kMjpeg) << "the last choice is offered again";
  EXPECT_EQ(presets[1].quality, 85);
  auto r = jex::avi::Reader::Open(name);
  ASSERT_TRUE(r.ok());
  const int video = (*r)->FindStream(jex::avi::kVideo, 0);
  ASSERT_GE(video, 0);
  EXPECT_EQ((*r)->info(video).handler, jex::avi::kMjpg);
  // Three uncompressed 24-bit frames would need 13824 bytes for their pixels alone.
  EXPECT_LT(jexfilesize(name.c_str()), 3u * w * h * 3) << "compressed";
  for (uint32_t k = 0; k < 3; ++k) {
    auto frame = (*r)->GetFrame(video, k);
    ASSERT_TRUE(frame.ok());
    const uint8_t* px = (*frame)->data() + 40;
    std::vector<uint8_t> want(size_t(w) * h * 3), got(want.size());
    for (uint32_t y = 0; y < h; ++y)
      for (uint32_t x = 0; x < w; ++x) {
        uint8_t* q = &want[(size_t(y) * w + x) * 3];
        q[0] = uint8_t(x * 3 + k * 10);
        q[1] = uint8_t(y * 4);
        q[2] = uint8_t(100 + k);
        // Turns the bottom-up frame into top-down order. A row is 48 × 3 = 144 bytes, already a
        // multiple of 4, so no padding has to be skipped.
        std::memcpy(&got[(size_t(y) * w + x) * 3], px + size_t(h - 1 - y) * w * 3 + x * 3, 3);
      }
    EXPECT_GT(Psnr(got.data(), want.data(), want.size()), 35.0) << k;
  }
}

// Cancel in the codec dialog fails the create and leaves the old file and nothing else.
TEST(OGFileAvi, CancelledCodecDialogFailsTheCreate) {
  TempDir dir;
  const std::string name = dir / "keep.avi";
  ASSERT_TRUE(media_test::WriteText(name, "previous"));
  jex::avi::SetCodecChooser([](uint64_t, jex::avi::CodecChoice*) { return jex::avi::ChooserAnswer::kCancelled; });
  Messages m;
  EXPECT_EQ(OGFileCreate(nullptr, name.c_str(), 3, 15, 1, 16, 16, 16, Messages::Callback, OGFILE_OVERWRITE, 32), nullptr);
  jex::avi::SetCodecChooser({});
  // Comparing the whole list, not a count of one text, also rules out any further message.
  EXPECT_EQ(m.all, (std::vector<std::pair<int32_t, std::string>>{{MEDIA_MSG_ERROR, "Error creating the output AVI file."}}));
  EXPECT_EQ(media_test::ReadFile(name), std::vector<uint8_t>({'p', 'r', 'e', 'v', 'i', 'o', 'u', 's'}));
  size_t files = 0;
  // Counts everything except the kept file, so a temporary file left behind by the failed create
  // would fail the test.
  for (const auto& e : std::filesystem::directory_iterator(dir.path())) files += e.path() != name;
  EXPECT_EQ(files, 0u);
}

TEST(OGFileStills, SequencesReadBack) {
  TempDir dir;
  struct Case {
    const char* name;
    uint32_t depth, frames;
    const char* first;
    const char* last;
  } cases[] = {{"a.b.tga", 1, 5, "a.b0.tga", "a.b4.tga"}, {"s.bmp", 32, 12, "s00.bmp", "s11.bmp"},
               {"one.png", 32, 1, "one.png", "one.png"},  {"p.PCX", 1, 2, "p0.PCX", "p1.PCX"},
               {"g.gif", 1, 2, "g0.gif", "g1.gif"},        {"t.tif", 32, 2, "t0.tif", "t1.tif"},
               {"j.jpg", 1, 2, "j0.jpg", "j1.jpg"},        {"u.tga", 32, 2, "u0.tga", "u1.tga"},
               {"v.jpg", 32, 2, "v0.jpg", "v1.jpg"}};
  const auto pal = Palette();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string name = dir / c.name;
    OGFile* o = OGFileCreate(nullptr, name.c_str(), c.frames, 15, 1, 16, 8, 16, nullptr, OGFILE_OVERWRITE, c.depth);
    ASSERT_NE(o, nullptr);
    for (uint32_t k = 0; k < c.frames; ++k) {
      if (c.depth == 1) {
        std::vector<uint8_t> f(16 * 8);
        for (size_t i = 0; i < f.size(); ++i) f[i] = uint8_t(i + k);
        OGFilePut(o, f.data(), pal.data());
      } else {
        const auto f = Frame32(16, 8, k);
        OGFilePut(o, f.data(), nullptr);
      }
    }
    EXPECT_EQ(o->writeError, 0);
    // For stills the description holds file names without the directory, either the single name or
    // the first and last of the sequence.
    const std::string want_desc =
        c.frames == 1 ? std::string(c.first) : std::string(c.first) + " to " + c.last;
    EXPECT_EQ(std::string(o->description), want_desc);
    const uint64_t size = OGFileClose(o);
    EXPECT_GT(size, 0u);
    EXPECT_GT(jexfilesize((dir / c.first).c_str()), 0u);
    EXPECT_GT(jexfilesize((dir / c.last).c_str()), 0u);
    // Without ImageMagick the rest of this case is left out, including the comparison through
    // GFile; names, sizes and the description have been checked by then.
    if (jex::test::FindTool("convert").empty()) continue;
    // ImageMagick's reading of every still matches the frame given (JPEG within its loss).
    for (uint32_t k = 0; k < c.frames; ++k) {
      jex::test::Rgba want;
      want.width = 16;
      want.height = 8;
      want.px.resize(16 * 8 * 4);
      for (uint32_t i = 0; i < 16 * 8; ++i) {
        uint8_t* q = &want.px[i * 4];
        if (c.depth == 1) {
          // The expected picture is red, green, blue, alpha. The palette already has that order,
          // while Frame32 stores blue first, so its bytes are taken in reverse.
          const uint8_t idx = uint8_t(i + k);
          q[0] = pal[3 * idx];
          q[1] = pal[3 * idx + 1];
          q[2] = pal[3 * idx + 2];
        } else {
          const auto f = Frame32(16, 8, k);
          q[0] = f[i * 4 + 2];
          q[1] = f[i * 4 + 1];
          q[2] = f[i * 4];
        }
        q[3] = 255;
      }
      std::string still = c.frames == 1 ? c.first : std::string(c.first);
      if (c.frames > 1) {
        const std::string first = c.first;
        const size_t dot = first.rfind('.');
        // One or two digits are enough for this table, whose longest sequence is 12. For frame 7
        // of s00.bmp the dot is at 3, so the part before the digits is "s" and the result is
        // s07.bmp.
        const size_t digits = c.frames >= 10 ? 2 : 1;
        char number[16];
        std::snprintf(number, sizeof number, "%0*u", int(digits), k);
        still = first.substr(0, dot - digits) + number + first.substr(dot);
      }
      if (!std::strstr(c.name, ".jpg")) {
        // Our own readers (through GFile) give the same pixels.
        GFile* g = GFileOpen((dir / still).c_str(), 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 256, 0, 0, 0, nullptr,
                             nullptr, nullptr);
        ASSERT_NE(g, nullptr) << still;
        ASSERT_NE(jex::media::GFileReadSource(g, jex::media::ReadStep::kRead), jex::media::ReadResult::kMalformed);
        ASSERT_EQ(g->sourceWidth, 16u);
        ASSERT_EQ(g->sourceHeight, 8u);
        for (uint32_t y = 0; y < 8; ++y)
          for (uint32_t x = 0; x < 16; ++x) {
            const uint8_t* px = g->frameBase + int64_t(y) * g->sourcePitch;
            uint8_t rgb[3];
            // An 8-bit frame is looked up in the source palette, which is in red, green, blue
            // order. Deeper frames take frameDepth / 8 bytes a pixel, blue first, so those are
            // swapped before the comparison.
            if (g->frameDepth == 8) {
              std::memcpy(rgb, g->sourcePalette + 3 * px[x], 3);
            } else {
              const uint8_t* q = px + x * (g->frameDepth / 8);
              rgb[0] = q[2];
              rgb[1] = q[1];
              rgb[2] = q[0];
            }
            ASSERT_EQ(std::memcmp(rgb, &want.px[(y * 16 + x) * 4], 3), 0) << still << " at " << x << "," << y;
          }
        GFileClose(g);
      }
      jex::test::Rgba got;
      if (std::strstr(c.name, ".tga")) {
        // ImageMagick turns run-length TGAs upside down; netpbm reads them as stored.
        ASSERT_TRUE(jex::test::RunTool("tgatoppm", {dir / still}, dir.path()));
        ASSERT_TRUE(jex::test::ReadPnm(dir / "stdout", &got));
      } else {
        ASSERT_TRUE(jex::test::MagickDecode(dir / still, dir.path(), true, &got)) << still;
      }
      // The two limits work together: up to 40 of the 128 pixels may miss the tolerance of 60, but
      // none may miss 160.
      if (std::strstr(c.name, ".jpg")) {
        // Lossy: the palette's sharp steps ring, so only a few pixels may stray far.
        EXPECT_LE(jex::test::CountDifferences(got, want, 60, false), 40u) << still;
        EXPECT_EQ(jex::test::CountDifferences(got, want, 160, false), 0u) << still;
      } else {
        EXPECT_EQ(jex::test::CountDifferences(got, want, 0, false), 0u)
            << still << " " << jex::test::FirstDifference(got, want);
      }
    }
  }
}

TEST(OGFileCreate, RefusedTypes) {
  TempDir dir;
  struct Case {
    const char* name;
    uint32_t depth;
  } cases[] = {{"clip", 32}, {"x.flc", 32}, {"x.fli", 1}, {"x.pcx", 32}, {"x.gif", 32}, {"x.xyz", 1}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Messages m;
    EXPECT_EQ(OGFileCreate(nullptr, (dir / c.name).c_str(), 2, 15, 1, 8, 8, 8, Messages::Callback, OGFILE_OVERWRITE,
                           c.depth),
              nullptr);
    EXPECT_EQ(m.Count(MEDIA_MSG_ERROR, "Unsupported output file type or color depth."), 1u);
    EXPECT_EQ(OGFileCreate(nullptr, (dir / c.name).c_str(), 2, 15, 1, 8, 8, 8, Messages::Callback,
                           OGFILE_OVERWRITE | OGFILE_ASK_BY_MESSAGE_BOX, c.depth),
              nullptr);
    // Both creates share one recorder. The second, with OGFILE_ASK_BY_MESSAGE_BOX, must fail as
    // well but send nothing to the callback, so the total stays at 1.
    EXPECT_EQ(m.all.size(), 1u);
  }
  // Sound calls on a still sequence do nothing.
  OGFile* o = OGFileCreate(nullptr, (dir / "s.bmp").c_str(), 2, 15, 1, 8, 8, 8, nullptr, OGFILE_OVERWRITE, 32);
  ASSERT_NE(o, nullptr);
  EXPECT_EQ(OGFilePutSoundAmount(o, 22050, 16, 1), 0u);
  uint8_t pcm[4] = {};
  EXPECT_EQ(OGFilePutSound(o, pcm, 4), 0u);
  OGFileClose(o);
}

TEST(OGFileAvi, FullDiskKeepsThePreviousFile) {
  TempDir dir;
  const std::string name = dir / "keep.avi";
  ASSERT_TRUE(media_test::WriteText(name, "previous"));
  // The size limit applies to a whole process and cannot be raised again once the hard limit is
  // lowered, so it is set in a child. The child reports through its exit code: 3 for a failed
  // create, 4 for a size reported in spite of the failure, 0 for the expected result.
  const pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    // By default this signal ends the process when a file grows past the limit. Ignored, it makes
    // the write fail with an error, which is the condition the test needs.
    std::signal(SIGXFSZ, SIG_IGN);
    rlimit lim{20000, 20000};
    setrlimit(RLIMIT_FSIZE, &lim);
    OGFile* o = OGFileCreate(nullptr, name.c_str(), 30, 15, 1, 64, 64, 64, nullptr, OGFILE_OVERWRITE, 32);
    if (!o) _exit(3);
    const auto f = Frame32(64, 64, 1);
    for (int k = 0; k < 30; ++k) OGFilePut(o, f.data(), nullptr);
    // The failure shows at the latest when the file is completed: nothing is reported as written.
    const uint64_t size = OGFileClose(o);
    // _exit skips the exit handlers and stream buffers copied from the parent, which would
    // otherwise run or be written twice.
    _exit(size == 0 ? 0 : 4);
  }
  int status = 0;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  // Tells a normal exit from a death by signal; the exit code means something only after the
  // former.
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
  EXPECT_EQ(media_test::ReadFile(name), std::vector<uint8_t>({'p', 'r', 'e', 'v', 'i', 'o', 'u', 's'}));
}

}  // namespace
