#include "vorn/playback/frame_loop.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <vector>

#include "tests/support/movie_builder.h"
#include "tests/support/vorn_bitwriter.h"
#include "vorn/playback/movie.h"

namespace mb = movie_builder;

namespace {

uint32_t ReadFakeClock(void* context) { return *static_cast<uint32_t*>(context); }

// A quiet back-end: tracks open, never ready.
int NeverReady(SoundTrack*) { return 0; }
int QuietOpen(SoundTrack* t, uint32_t rate, uint32_t bits, uint32_t channels, uint32_t, Movie*) {
  std::memset(static_cast<void*>(t), 0, sizeof(*t));
  t->ops.Ready = NeverReady;
  t->sample_rate = rate;
  t->bits = bits;
  t->channels = channels;
  return 1;
}
SoundTrackOpen QuietProvider(void*) { return QuietOpen; }

// Records SetOn calls; the device follows the request.
std::vector<int> g_set_on;
int RecordSetOn(SoundTrack* t, int on) {
  g_set_on.push_back(on);
  t->on = uint32_t(on);
  return on;
}

std::vector<uint8_t> SkipFrame() {
  using namespace vorntest;
  FrameDesc f;
  f.width = 16;
  f.height = 16;
  f.y = SkipPlaneBlocks(16, 16);
  f.c1 = SkipPlaneBlocks(8, 8);
  f.c2 = SkipPlaneBlocks(8, 8);
  return EncodeFrame(f);
}

class FrameLoop : public testing::Test {
 protected:
  // A 16x16 movie in memory; every frame is a key frame of skipped blocks.
  Movie* Open(uint32_t frames, uint32_t num, uint32_t den, bool with_track = false) {
    mb::Spec s;
    s.rate_num = num;
    s.rate_den = den;
    std::vector<uint8_t> video = SkipFrame();
    s.frames.resize(frames);
    for (auto& f : s.frames) f.video = video;
    uint32_t flags = MOVIE_OPEN_MEMORY_IMAGE;
    if (with_track) {
      EXPECT_EQ(SetSoundOutput(QuietProvider, nullptr), 1);
      s.tracks = {{4096, TRACK_DCT | TRACK_16BIT | 8000, 0}};
    }
    image_ = mb::Build(s, &layout_);
    movie_ = MovieOpen(image_.data(), flags, image_.size());
    EXPECT_NE(movie_, nullptr) << MovieLastError();
    if (movie_) {
      movie_->clock = ReadFakeClock;
      movie_->clock_context = &now_;
    }
    return movie_;
  }
  void TearDown() override { MovieClose(movie_); }
  // Decodes and advances at the current time.
  void Step() {
    ASSERT_EQ(MovieDecodeFrame(movie_), 0);
    MovieAdvance(movie_);
  }
  uint32_t now_ = 1000;
  Movie* movie_ = nullptr;
  std::vector<uint8_t> image_;
  mb::Layout layout_;
};

TEST_F(FrameLoop, FirstFramePlaysAtOnceThenFramesArePaced) {
  Movie* m = Open(100, 25, 1);
  ASSERT_NE(m, nullptr);
  EXPECT_EQ(MovieNeedsWait(m), 0);
  Step();
  for (uint32_t k = 1; k <= 60; ++k) {
    now_ = 1000 + 40 * k - 1;
    ASSERT_EQ(MovieNeedsWait(m), 1) << k;
    now_ = 1000 + 40 * k;
    ASSERT_EQ(MovieNeedsWait(m), 0) << k;
    Step();
  }
  EXPECT_EQ(m->frames_decoded, 61u);
  EXPECT_EQ(m->current_frame, 62);
}

TEST_F(FrameLoop, MoreThanFiveMinutesAt30000Over1001) {
  // 10500 frames are 350 s: a 32-bit frame x 1000 x 1001 product would wrap near frame 4290.
  Movie* m = Open(10500, 30000, 1001);
  ASSERT_NE(m, nullptr);
  Step();
  for (uint32_t k = 1; k < 10500; ++k) {
    uint32_t due = 1000 + uint32_t(std::floor(k * 1001.0 / 30.0 + 1e-9));
    now_ = due - 1;
    ASSERT_EQ(MovieNeedsWait(m), 1) << k;
    now_ = due;
    ASSERT_EQ(MovieNeedsWait(m), 0) << k;
    Step();
  }
  EXPECT_EQ(m->frames_decoded, 10500u);
  EXPECT_EQ(m->base_time, 1000u);  // never re-based
}

// Due times worked out by hand; the large cases overflow any 64-bit product of frames, 1000,
// a 32-bit denominator and the speed.
TEST(MovieIdealTime, KnownAnswersWithWideRates) {
  struct Case {
    uint32_t decoded;
    int32_t base;
    uint32_t num, den, speed;
    int64_t ms;
  } cases[] = {
      {4291, 1, 30000, 1001, 0x10000, 143143},  // 4290 frames at 29.97 fps
      {3000000, 0, 4000000000u, 4000000000u, 0x10000, 3000000000},  // 1 fps, 3e6 frames
      {3000000, 0, 4000000000u, 4000000000u, 0x8000, 1500000000},    // at half speed
      {3000000, 0, 4000000000u, 4000000000u, 0x18000, 4500000000},   // at 1.5 x speed
      {10, 0, 0, 1, 0x10000, 0},                                      // numerator 0
  };
  for (const Case& c : cases) {
    Movie m{};
    SoundTrack track{};
    track.speed = c.speed;
    m.sound_tracks = &track;
    m.frames_decoded = c.decoded;
    m.base_frame = c.base;
    m.rate_num = c.num;
    m.rate_den = c.den;
    EXPECT_EQ(MovieIdealTime(&m), c.ms) << c.decoded << " " << c.num << "/" << c.den;
  }
}

TEST_F(FrameLoop, LateWithoutSoundRebasesTheClock) {
  Movie* m = Open(100, 25, 1);
  ASSERT_NE(m, nullptr);
  Step();
  now_ = 2000;  // 1 s late, tolerance 80 ms
  EXPECT_EQ(MovieNeedsWait(m), 0);
  EXPECT_EQ(m->base_time, 2000u);
  Step();
  // Counted from the new base: the frame after the one just decoded is due at 2080.
  now_ = 2079;
  EXPECT_EQ(MovieNeedsWait(m), 1);
  now_ = 2080;
  EXPECT_EQ(MovieNeedsWait(m), 0);
  // Slightly late (within two periods) is not re-based.
  Step();
  now_ = 2120 + 80;
  EXPECT_EQ(MovieNeedsWait(m), 0);
  EXPECT_EQ(m->base_time, 2000u);
}

TEST_F(FrameLoop, RateNumeratorZeroNeverWaits) {
  PendingFrameRate = {0, 1};
  mb::Spec s;
  s.frames.resize(3);
  for (auto& f : s.frames) f.video = SkipFrame();
  image_ = mb::Build(s);
  movie_ = MovieOpen(image_.data(), MOVIE_OPEN_MEMORY_IMAGE | MOVIE_OPEN_RATE_OVERRIDE, image_.size());
  ASSERT_NE(movie_, nullptr);
  movie_->clock = ReadFakeClock;
  movie_->clock_context = &now_;
  EXPECT_EQ(movie_->skip_tolerance, 2000u);
  for (int k = 0; k < 5; ++k) {
    EXPECT_EQ(MovieNeedsWait(movie_), 0);
    Step();
  }
}

TEST_F(FrameLoop, PauseDoesNotMoveTheSchedule) {
  Movie* m = Open(100, 25, 1);
  ASSERT_NE(m, nullptr);
  Step();
  now_ = 1020;
  EXPECT_EQ(MoviePause(m, 1), 1);
  now_ = 5000;  // long past due, but paused
  EXPECT_EQ(MovieNeedsWait(m), 1);
  now_ = 11020;  // 10 s later
  EXPECT_EQ(MoviePause(m, 0), 0);
  now_ = 11039;
  EXPECT_EQ(MovieNeedsWait(m), 1);
  now_ = 11040;
  EXPECT_EQ(MovieNeedsWait(m), 0);
  EXPECT_EQ(m->base_time, 11000u);
}

TEST_F(FrameLoop, LateWithSoundHoldsTheClockBackAndGivesTheLagBack) {
  Movie* m = Open(200, 25, 1, /*with_track=*/true);
  ASSERT_NE(m, nullptr);
  ASSERT_EQ(m->active_tracks, 1u);
  ASSERT_EQ(m->sound_on, 1u);
  Step();
  now_ = 1540;  // frame 2 was due at 1040: 500 ms late
  EXPECT_EQ(MovieNeedsWait(m), 0);
  EXPECT_EQ(m->lag_step, 20u);   // 500 x 1 / 25
  EXPECT_EQ(m->sound_lag, 480u);  // already given back once
  EXPECT_EQ(m->base_time, 1000u);  // not re-based
  Step();
  int due_checks = 1;
  while (m->sound_lag > 0 && now_ < 10000) {
    ++now_;
    if (MovieNeedsWait(m) == 0) {
      ++due_checks;
      Step();
    }
  }
  EXPECT_EQ(m->sound_lag, 0u);
  EXPECT_EQ(due_checks, 25);  // 500 / 20 frames
  EXPECT_LT(now_, 1540u + 1000 + 100);  // about one second of frames
}

TEST_F(FrameLoop, UnderrunRecoveryAndSoundSwitching) {
  Movie* m = Open(200, 25, 1, /*with_track=*/true);
  ASSERT_NE(m, nullptr);
  SoundTrack* t = &m->sound_tracks[0];
  t->ops.SetOn = RecordSetOn;
  ASSERT_EQ(t->drain_frame, 200 - 18);
  // On frame 1 an underrun is cleared without a restart, but the silence heard is counted.
  t->underrun = 1;
  Step();
  EXPECT_EQ(t->underrun, 0u);
  EXPECT_EQ(m->underruns, 1u);
  EXPECT_TRUE(g_set_on.empty());
  for (int k = 0; k < 3; ++k) {
    now_ += 40;
    ASSERT_EQ(MovieNeedsWait(m), 0);
    Step();
  }
  ASSERT_NE(m->base_time, 0u);
  std::vector<uint8_t> pcm(600, 0x11);
  SoundTrackPut(t, pcm.data(), 600);
  t->underrun = 1;
  MovieAdvance(m);
  EXPECT_EQ(m->underruns, 2u);
  EXPECT_EQ(t->underrun, 0u);
  EXPECT_EQ(g_set_on, (std::vector<int>{0, 1}));
  EXPECT_EQ(m->sound_on, 1u);
  EXPECT_EQ(m->base_time, 0u);  // the clock starts again at the next check
  // Switching off empties the ring and pads it with silence up to the prebuffer target.
  SoundTrackPut(t, pcm.data(), 600);
  EXPECT_EQ(MovieSoundEnable(m, 0), 0);
  EXPECT_EQ(m->sound_on, 0u);
  ASSERT_EQ(t->bytes_in_ring, t->prebuffer_target);
  for (uint32_t i = 0; i < t->bytes_in_ring; ++i) {
    const uint8_t* p = t->read_pos + i;
    if (p >= t->ring_end) p -= t->ring_size;
    ASSERT_EQ(*p, 0) << i;
  }
  // With the sound off and tracks playing, frames are never due.
  now_ += 100000;
  EXPECT_EQ(MovieNeedsWait(m), 1);
  EXPECT_EQ(MovieSoundEnable(m, 1), 1);
  EXPECT_EQ(m->sound_on, 1u);
  EXPECT_EQ(MovieNeedsWait(m), 1);  // the clock restarted now: one period to go
  now_ += 40;
  EXPECT_EQ(MovieNeedsWait(m), 0);
  g_set_on.clear();
}

TEST_F(FrameLoop, DecodeRunsOncePerFrameAndAdvanceWraps) {
  Movie* m = Open(3, 25, 1);
  ASSERT_NE(m, nullptr);
  EXPECT_EQ(MovieDecodeFrame(m), 0);
  EXPECT_EQ(MovieDecodeFrame(m), 0);
  EXPECT_EQ(m->frames_decoded, 1u);
  EXPECT_EQ(m->previous_frame, 1);
  EXPECT_EQ(m->dirty_count, -1);
  MovieAdvance(m);
  MovieAdvance(m);
  EXPECT_EQ(m->current_frame, 3);
  MovieAdvance(m);
  EXPECT_EQ(m->current_frame, 1);
  EXPECT_EQ(m->previous_frame, 3);
}

TEST_F(FrameLoop, WrapAfterFiveMinutesRestartsTheClock) {
  Movie* m = Open(2, 25, 1);
  ASSERT_NE(m, nullptr);
  m->wrap_time = 1000;
  Step();
  now_ = 1040;
  Step();  // back on frame 1 after 40 ms: no wrap
  EXPECT_EQ(m->wrap_flag, 0u);
  now_ = 1000 + 300001;
  EXPECT_EQ(MovieNeedsWait(m), 0);
  Step();
  now_ += 80;  // after the re-base
  EXPECT_EQ(MovieNeedsWait(m), 0);
  Step();  // frame 1 again, more than 300 s after the noted time
  EXPECT_EQ(m->wrap_flag, 1u);
  now_ += 5;
  EXPECT_EQ(MovieDecodeFrame(m), 0);
  EXPECT_EQ(m->wrap_flag, 0u);
  EXPECT_EQ(m->base_time, now_);  // started again by the decode
}

TEST_F(FrameLoop, LiveStatsWindow) {
  Movie* m = Open(60, 25, 1);
  ASSERT_NE(m, nullptr);
  ASSERT_EQ(m->history_length, 25u);
  LiveStats s;
  Step();
  MovieGetLiveStats(0, m, &s);  // on frame 2 after one decode
  EXPECT_EQ(s.window_frames, 1u);
  for (uint32_t k = 1; k < 40; ++k) {
    now_ = 1000 + 40 * k;
    ASSERT_EQ(MovieNeedsWait(m), 0);
    Step();
  }
  MovieGetLiveStats(0, m, &s);
  EXPECT_EQ(s.window_frames, 24u);
  EXPECT_EQ(s.window_ms, 24u * 40);
  uint32_t frame_bytes = uint32_t(layout_.frame_offsets[1] - layout_.frame_offsets[0]);
  EXPECT_EQ(s.data_rate, frame_bytes * 25);
  EXPECT_EQ(s.rate_num, 25u);
  MovieGetLiveStats(100, m, &s);
  EXPECT_EQ(s.window_frames, 24u);
  MovieGetLiveStats(5, m, &s);
  EXPECT_EQ(s.window_frames, 5u);
  EXPECT_EQ(s.window_ms, 200u);
}

TEST_F(FrameLoop, SummaryAndGaps) {
  Movie* m = Open(10, 25, 1);
  ASSERT_NE(m, nullptr);
  Step();
  now_ = 1007;  // first wait check 7 ms after the decode started
  EXPECT_EQ(MovieNeedsWait(m), 1);
  now_ = 1040;
  EXPECT_EQ(MovieNeedsWait(m), 0);
  Step();
  now_ = 1093;
  EXPECT_EQ(MovieNeedsWait(m), 0);
  PlaybackSummary s;
  MovieGetSummary(&s, m);
  EXPECT_EQ(s.frames_decoded, 2u);
  EXPECT_EQ(s.longest_gap, 53u);
  EXPECT_EQ(s.longest_gap_frame, 3u);
  EXPECT_EQ(s.second_gap, 7u);
  EXPECT_EQ(s.second_gap_frame, 2u);
  EXPECT_EQ(s.total_time, 93u);
  uint64_t data = image_.size() - 8 - layout_.first_frame;
  EXPECT_EQ(s.data_rate, uint32_t(data * 25 / 10));
  EXPECT_EQ(s.average_frame, uint32_t(data / 10));
  EXPECT_EQ(s.ring_size, 0u);  // in memory
  EXPECT_EQ(s.span_start, 1u);
  EXPECT_EQ(s.frames, 10u);
  MovieGetSummary(nullptr, m);  // ignored
}

}  // namespace
