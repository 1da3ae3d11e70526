// The player's show step under a slow screen: the timing rig's movie plays on a virtual clock
// while putting a frame on a fake display takes a set time (the sound device plays on
// meanwhile). A frame the skip rule drops must cost no lock and no present, and the picture
// must keep up with the sound however slow the screen is.
#include "programs/vornplay/frame_show.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "tests/player/sync_rig.h"
#include "tests/support/fake_display.h"
#include "vorn/playback/output/display_layer.h"
#include "vorn/playback/output/surface.h"

namespace {

using namespace syncrig;
using fakedisplay::FakeDisplay;

jex::DisplayWindow const kWindow = reinterpret_cast<jex::DisplayWindow>(0x1234);

int SurfaceLocks(const FakeDisplay& fake) {
  int n = 0;
  for (const auto* s : fake.live) n += s->locks;
  return n;
}

class FrameShow : public MovieSuite {
 protected:
  void TearDown() override { SetDisplayBackend(nullptr); }
};

// Picture behind sound (ms) at each frame put on the screen: when it reached the screen
// against when the sound of its movie time was heard, the sound's time line taken from the
// burst heard last before it.
std::vector<double> PictureLag(const PlayRun& run) {
  std::vector<double> onsets = BurstOnsets(run.heard);
  std::vector<double> lag;
  const uint32_t period = 1000 / kFps;
  for (const Shown& s : run.shown) {
    if (!s.on_screen || s.pass == 0) continue;
    // Burst k of the run is burst k % 2 of pass k / 2 + 1.
    const double at = double(s.ms - 1000);
    int k = -1;
    for (size_t i = 0; i < onsets.size(); ++i)
      if (onsets[i] <= at) k = int(i);
    if (k < 0 || uint32_t(k) / std::size(kBurstsMs) + 1 != s.pass) continue;
    const double sound_start_of_pass = onsets[k] - kBurstsMs[k % std::size(kBurstsMs)];
    lag.push_back(at - (sound_start_of_pass + double(s.frame - 1) * period));
  }
  return lag;
}

TEST_F(FrameShow, SlowScreenSkipsWithoutPresentingAndKeepsUpWithTheSound) {
  struct Case {
    const char* name;
    bool accelerated;         // the screen itself, or a memory bitmap
    uint32_t frame_cost_pct;  // what putting a frame on the screen costs, in % of the frame period
  } cases[] = {
      {"screen, light load", true, 40},
      {"screen, 5% over", true, 105},
      {"screen, 25% over", true, 125},
      {"bitmap, 15% over", false, 115},
      {"bitmap, twice the period", false, 200},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FakeDisplay display;
    display.accelerated = c.accelerated;
    SetDisplayBackend(&display);
    FakeSystem system;
    ASSERT_TRUE(UseBackEnd(DirectSoundProvider, system));

    Surface* surface = nullptr;
    uint32_t extra = 0;
    int presents_when_skipped = 0, locks_when_skipped = 0, skipped = 0, copied = 0;
    const uint32_t period = 1000 / kFps;
    ShowStep show = [&](Movie* m) {
      if (!surface) {
        surface = SurfaceOpen(kWindow, m->width, m->height, 0);
        if (!surface) return false;
        SurfaceSetScale(m->width, surface, m->height);
        SurfaceSetPosition(0, surface, 0);
      }
      const int presents = display.flushes, locks = SurfaceLocks(display);
      vornplay::FrameShown r = vornplay::ShowDecodedFrame(m, surface, true, &extra);
      // Whatever reached the screen took its time, during which the sound played on.
      if (display.flushes != presents) BackEndSleep(period * c.frame_cost_pct / 100);
      if (r.skipped) {
        ++skipped;
        presents_when_skipped += display.flushes - presents;
        locks_when_skipped += SurfaceLocks(display) - locks;
      }
      copied += r.copied;
      return r.copied;
    };
    const uint32_t passes = 5;
    PlayRun run = PlayLooped(movie_, system, passes * 2000, show);
    ASSERT_NE(surface, nullptr) << SurfaceLastError();
    EXPECT_EQ(surface->primary, c.accelerated);
    SurfaceClose(surface);

    EXPECT_EQ(presents_when_skipped, 0);
    EXPECT_EQ(locks_when_skipped, 0);
    EXPECT_EQ(uint32_t(skipped), run.skipped);
    EXPECT_EQ(uint32_t(copied + skipped), run.decoded) << "a frame neither shown nor skipped";
    if (c.frame_cost_pct < 100) EXPECT_EQ(skipped, 0);
    else EXPECT_GT(skipped, 0);

    // Over the later passes the picture stays within a few frames of its sound (the skip rule
    // lets it fall two frames behind before it drops any), never drifting further behind.
    std::vector<double> lag = PictureLag(run);
    ASSERT_GT(lag.size(), size_t(20));
    std::vector<double> later(lag.begin() + lag.size() / 3, lag.end());
    const double worst = *std::max_element(later.begin(), later.end());
    const double least = *std::min_element(later.begin(), later.end());
    double mean = 0;
    for (double v : later) mean += v;
    mean /= later.size();
    const double frame_cost = period * c.frame_cost_pct / 100.0;
    EXPECT_LE(worst, 4 * period + frame_cost) << "mean " << mean;
    EXPECT_LE(mean, 2 * period + frame_cost) << "worst " << worst;
    EXPECT_GE(least, -2.0 * period) << "picture ahead of the sound";
    // No silence went in that the summary does not count.
    EXPECT_LE(SilentStretches(run.heard), int(run.underruns));
    SetDisplayBackend(nullptr);
  }
}

}  // namespace
