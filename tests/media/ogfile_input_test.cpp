// OGFile as its header describes it to a caller: which input depths are 8-bit, how stills are
// named from the announced frame count and what the close reports for them, and the order
// and amounts of AVI sound.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "jex_sound.h"
#include "platform/avi/avi.h"
#include "tests/support/media_files.h"

namespace {

using media_test::Messages;
using media_test::TempDir;

constexpr char kUnsupported[] = "Unsupported output file type or color depth.";

// AVI output without a codec dialog, and with a profile of the test's own.
class OGFileInput : public ::testing::Test {
 protected:
  void SetUp() override {
    setenv("JEXVIDEO_PROFILE", (dir_ / "profile.ini").c_str(), 1);
    jex::avi::SetCodecChooser([](uint64_t, jex::avi::CodecChoice*) { return jex::avi::ChooserAnswer::kNoDisplay; });
  }
  void TearDown() override {
    jex::avi::SetCodecChooser({});
    unsetenv("JEXVIDEO_PROFILE");
  }
  TempDir dir_;
};

// 32-bit pixels whose rows differ, so that a flipped or shifted frame shows.
std::vector<uint8_t> Frame32(uint32_t w, uint32_t h, uint32_t k) {
  std::vector<uint8_t> v(size_t(w) * h * 4);
  for (uint32_t i = 0; i < w * h; ++i) {
    v[4 * i] = uint8_t(i % w * 9 + k);
    v[4 * i + 1] = uint8_t(i / w * 31);
    v[4 * i + 2] = uint8_t(k * 40 + i % 7);
  }
  return v;
}

// Only the low three bits make the input 8-bit: 8, 16, 24 and 32 are all 32-bit input, which
// a FLIC refuses.
TEST_F(OGFileInput, LowThreeBitsOfTheDepthMakeTheInputEightBit) {
  struct Case {
    uint32_t depth;
    bool eight;
  } cases[] = {{1, true}, {4, true}, {7, true}, {9, true}, {33, true},
               {0, false}, {8, false}, {16, false}, {24, false}, {32, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.depth);
    Messages m;
    OGFile* bmp = OGFileCreate(nullptr, (dir_ / "s.bmp").c_str(), 1, 15, 1, 8, 8, 8, Messages::Callback,
                               OGFILE_OVERWRITE, c.depth);
    ASSERT_NE(bmp, nullptr);
    EXPECT_EQ(bmp->trueColor, c.eight ? 0 : 1);
    EXPECT_EQ(bmp->depth, c.eight ? 8u : 24u);
    OGFileClose(bmp);
    OGFile* flc = OGFileCreate(nullptr, (dir_ / "s.flc").c_str(), 1, 15, 1, 8, 8, 8, Messages::Callback,
                               OGFILE_OVERWRITE, c.depth);
    EXPECT_EQ(flc != nullptr, c.eight);
    EXPECT_EQ(m.Count(MEDIA_MSG_ERROR, kUnsupported), c.eight ? 0u : 1u);
    if (flc) OGFileClose(flc);
  }
}

// Stills are numbered with the digits the announced count needs, wider past it; with a count
// of 0 or 1 every frame goes to the name itself. The close reports the sum of each still's
// size as it was written, and each file holds the last frame written to it, top row first.
TEST_F(OGFileInput, StillNamesFollowTheAnnouncedCount) {
  struct Case {
    uint32_t announced;
    std::vector<std::string> names;  // of the frames given, in order
  } cases[] = {
      {0, {"st.png", "st.png", "st.png"}},
      {1, {"st.png", "st.png"}},
      {3, {"st0.png", "st1.png", "st2.png", "st3.png"}},
      {5, {"st0.png", "st1.png", "st2.png", "st3.png", "st4.png", "st5.png", "st6.png", "st7.png", "st8.png",
           "st9.png", "st10.png"}},
      {12, {"st00.png", "st01.png", "st02.png"}},
  };
  const uint32_t w = 12, h = 6;
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.announced) + " announced, " + std::to_string(c.names.size()) + " given");
    TempDir dir;
    OGFile* o = OGFileCreate(nullptr, (dir / "st.png").c_str(), c.announced, 15, 1, w, h, w, nullptr,
                             OGFILE_OVERWRITE, 32);
    ASSERT_NE(o, nullptr);
    uint64_t sizes = 0;
    for (uint32_t k = 0; k < c.names.size(); ++k) {
      const auto f = Frame32(w, h, k);
      OGFilePut(o, f.data(), nullptr);
      ASSERT_TRUE(std::filesystem::exists(dir / c.names[k])) << c.names[k];
      sizes += std::filesystem::file_size(dir / c.names[k]);
    }
    EXPECT_EQ(o->writeError, 0);
    EXPECT_EQ(OGFileClose(o), sizes);
    std::set<std::string> found;
    for (const auto& e : std::filesystem::directory_iterator(dir.path())) found.insert(e.path().filename().string());
    EXPECT_EQ(found, std::set<std::string>(c.names.begin(), c.names.end()));
    // The last name holds the last frame; GFile delivers it top row first, blue, green, red.
    const std::string last = c.names.back();
    GFile* g = media_test::OpenSource(dir / last);
    ASSERT_NE(g, nullptr) << last;
    ASSERT_EQ(GFileGet(g, 0, 0, 0, 100, 1.0f, 0), 1);
    const auto want = Frame32(w, h, uint32_t(c.names.size() - 1));
    for (uint32_t y = 0; y < h; ++y)
      for (uint32_t x = 0; x < w; ++x) {
        const uint8_t* got = g->outputBuffer + y * g->outputPitch + 4 * x;
        const uint8_t* exp = &want[(y * w + x) * 4];
        ASSERT_EQ(std::vector<uint8_t>(got, got + 3), std::vector<uint8_t>(exp, exp + 3)) << last << " " << x << "," << y;
      }
    GFileClose(g);
  }
}

// The sound track is made by the first amount call, which must come before the first frame.
TEST_F(OGFileInput, SoundAfterTheFirstFrameIsRefused) {
  Messages m;
  OGFile* o = OGFileCreate(nullptr, (dir_ / "late.avi").c_str(), 4, 15, 1, 16, 8, 16, Messages::Callback,
                           OGFILE_OVERWRITE, 32);
  ASSERT_NE(o, nullptr);
  const auto f = Frame32(16, 8, 0);
  OGFilePut(o, f.data(), nullptr);
  EXPECT_EQ(OGFilePutSoundAmount(o, 22050, 16, 1), 0u);
  EXPECT_EQ(m.Count(MEDIA_MSG_ERROR, "Error creating the output sound track."), 1u);
  const uint8_t pcm[8] = {};
  EXPECT_EQ(OGFilePutSound(o, pcm, sizeof pcm), 0u);
  OGFilePut(o, f.data(), nullptr);
  EXPECT_EQ(o->writeError, 0);
  EXPECT_GT(OGFileClose(o), 0u);
}

// At 29.97 frames/s a frame's share of the sound is not a whole number of stereo 16-bit
// frames. Each amount asked for is whole sample frames, the rest carried to the next call: a
// caller that reads exactly each amount from one continuous stream gets a track holding that
// stream in order, covering the announced frames.
TEST_F(OGFileInput, AmountsAreWholeSampleFramesWithTheRestCarried) {
  const uint32_t frames = 60, rate = 44100;
  const std::string name = dir_ / "ntsc.avi";
  OGFile* o = OGFileCreate(nullptr, name.c_str(), frames, 30000, 1001, 16, 8, 16, nullptr, OGFILE_OVERWRITE, 32);
  ASSERT_NE(o, nullptr);
  std::vector<uint8_t> given;
  std::set<uint32_t> amounts;
  const auto f = Frame32(16, 8, 1);
  for (uint32_t k = 0; k < frames; ++k) {
    const uint32_t amount = OGFilePutSoundAmount(o, rate, 16, 2);
    EXPECT_EQ(amount % 4, 0u) << "call " << k;
    if (k > 0 && k <= 10) amounts.insert(amount);  // before the sound runs out
    std::vector<uint8_t> pcm(amount);
    for (size_t i = 0; i < pcm.size(); ++i) pcm[i] = uint8_t((given.size() + i) * 7 / 4);
    if (!pcm.empty()) {
      EXPECT_EQ(OGFilePutSound(o, pcm.data(), uint32_t(pcm.size())), pcm.size());
    }
    given.insert(given.end(), pcm.begin(), pcm.end());
    OGFilePut(o, f.data(), nullptr);
  }
  // 1471.47 sample frames a video frame: the amounts are 5884 or 5888 bytes.
  EXPECT_EQ(amounts, (std::set<uint32_t>{5884, 5888}));
  EXPECT_EQ(o->writeError, 0);
  ASSERT_GT(OGFileClose(o), 0u);
  // The announced frames' sound, to the sample frame: 60 x 1001 / 30000 s at 4 bytes a frame.
  EXPECT_EQ(given.size(), uint64_t(frames) * 1001 * rate / 30000 * 4);
  SFile* s = SFileOpen(name.c_str(), 0, 0, 0, 0, 0, 0, 0, 0, 0, nullptr);
  ASSERT_NE(s, nullptr);
  std::vector<uint8_t> back(given.size() + 64);
  uint32_t got = 0;
  for (uint32_t n; (n = SFileGet(s, back.data() + got, uint32_t(back.size() - got))) != 0;) got += n;
  SFileClose(s);
  back.resize(got);
  EXPECT_EQ(back, given);
}

}  // namespace
