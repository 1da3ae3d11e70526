// Picture against sound over looped playback: the timing rig's movie plays through the frame
// loop on a virtual clock, into each sound back-end on a fake device that plays in step. The
// offset of each burst heard against the frame of the same movie time shown must stay the
// same on every pass, and every stretch of inserted silence must be counted.
#include "tests/player/sync_rig.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "vorn/playback/output/sound_dsound.h"
#include "vorn/playback/output/sound_waveout.h"

namespace {

using namespace syncrig;

class SoundSync : public MovieSuite {};

// Offsets (sound heard - picture shown) of every burst, in order of passes.
std::vector<double> BurstOffsets(const PlayRun& run, uint32_t passes) {
  std::vector<double> picture;
  for (uint32_t p = 1; p <= passes; ++p)
    for (uint32_t b : kBurstsMs) {
      const uint32_t frame = b * kFps / 1000 + 1;
      for (const Shown& s : run.shown)
        if (s.pass == p && s.frame == frame) picture.push_back(double(s.ms - 1000));
    }
  std::vector<double> onsets = BurstOnsets(run.heard);
  std::vector<double> offsets;
  for (size_t i = 0; i < picture.size() && i < onsets.size(); ++i) offsets.push_back(onsets[i] - picture[i]);
  return offsets;
}

TEST_F(SoundSync, LoopedPlaybackKeepsTheSameOffsetOnEveryPass) {
  struct Case {
    const char* name;
    SoundOutputProvider provider;
  } cases[] = {{"looping buffer", DirectSoundProvider}, {"queued buffers", WaveOutProvider}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FakeSystem system;
    ASSERT_TRUE(UseBackEnd(c.provider, system));
    const uint32_t passes = 4;
    PlayRun run = PlayLooped(movie_, system, passes * 2000 + 100);
    std::vector<double> offsets = BurstOffsets(run, passes);
    ASSERT_EQ(offsets.size(), passes * std::size(kBurstsMs));
    std::string all;
    for (double o : offsets) all += std::to_string(o) + " ";
    for (double o : offsets) {
      // Sound a little behind the picture, never ahead of it by more than a frame.
      EXPECT_GE(o, -40.0) << all;
      EXPECT_LE(o, 60.0) << all;
      EXPECT_NEAR(o, offsets[0], 6.0) << all;
    }
    EXPECT_LE(SilentStretches(run.heard), int(run.underruns)) << "silence inserted but not counted";
  }
}

}  // namespace
