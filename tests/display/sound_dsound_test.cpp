// Looping-buffer back-end: sizes, decibel tables, start amount, short clips, cursor logic,
// stalls and dry buffers, pause and switching, provider rules; through a fake device and clock.
#include "vorn/playback/output/sound_dsound.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>

#include "tests/display/sound_fakes.h"

using soundtest::FakeLooping;
using soundtest::FakeSystem;
using soundtest::MovieWithTrack;
using soundtest::Pattern;

namespace {

uint32_t g_ms = 1000;
uint32_t FakeNow() { return g_ms; }
void FakeSleep(uint32_t ms) { g_ms += ms; }

class DirectSoundTest : public ::testing::Test {
 protected:
  void SetUp() override {
    DirectSoundSetClock(FakeNow, FakeSleep);
    ASSERT_EQ(DirectSoundProvider(&system), DirectSoundTrackOpen);
  }
  void TearDown() override { DirectSoundSetClock(nullptr, nullptr); }

  // Lets `ms` pass while the device plays `bytes`.
  static void Pass(FakeLooping* d, uint32_t ms, uint32_t bytes) {
    g_ms += ms;
    d->Advance(bytes);
  }

  FakeSystem system;
};

TEST(DirectSoundSizes, KnownAnswers) {
  struct Case {
    uint32_t rate, bits, channels, buffer, chunk;
  } cases[] = {
      // 176400 B/s: 105840 -> 106496; 8820 -> 8960.
      {44100, 16, 2, 106496, 8960},
      // 22050 B/s: 13230 -> 13312; 1102 -> 1280.
      {22050, 8, 1, 13312, 1280},
      // 16000 B/s: 9600 -> 10240; 800 -> 1024.
      {8000, 16, 1, 10240, 1024},
  };
  for (const Case& c : cases) {
    DirectSoundSizes s = DirectSoundSizesFor(c.rate, c.bits, c.channels);
    EXPECT_EQ(s.buffer_size, c.buffer) << c.rate;
    EXPECT_EQ(s.chunk_size, c.chunk) << c.rate;
  }
}

TEST(DirectSoundTables, VolumeAndPanInHundredthsOfADecibel) {
  struct Case {
    uint32_t in;
    int32_t out;
  } volumes[] = {{0, -10000},     {0x7FFF, 0},  {0x3FFF, -1003}, {0xFFFF, 0},
                 {1, -10000},  // -15051 is floored at -10000
                 {0x1000, -3010}};
  for (const Case& c : volumes) EXPECT_EQ(DirectSoundVolumeToMillibels(c.in), c.out) << c.in;
  Case pans[] = {{0, -10000}, {0x8000, 0},      {0x10000, 10000}, {0x20000, 10000},
                 {0x7FFF, 0},  // -0.3 rounds towards zero
                 {0x4000, -5000}, {0xC000, 5000}, {1, -9999}};
  for (const Case& c : pans) EXPECT_EQ(DirectSoundPanToMillibels(c.in), c.out) << c.in;
}

// Gains that reach the device: amplitude = 10^(hundredths of dB / 2000); pan attenuates the
// other channel.
TEST_F(DirectSoundTest, GainsFollowTheDecibelTables) {
  SoundTrack t{};
  ASSERT_EQ(DirectSoundTrackOpen(&t, 44100, 16, 2, 0, nullptr), 1);
  FakeLooping* d = system.looping;
  EXPECT_EQ(d->gains.left, 0x10000u);
  EXPECT_EQ(d->gains.right, 0x10000u);
  auto amp = [](double mb) { return mb <= -10000 ? 0.0 : std::pow(10.0, mb / 2000.0); };
  struct Case {
    uint32_t volume, pan;
    double left, right;
  } cases[] = {
      {0x10000, 0x8000, 1.0, 1.0},
      {0, 0x8000, 0.0, 0.0},
      {0x10000, 0, 1.0, 0.0},
      {0x10000, 0x10000, 0.0, 1.0},
      {0x10000, 0xC000, amp(-5000), 1.0},
      {0x8000, 0x8000, amp(-1003), amp(-1003)},  // half of the range is about -10 dB
      {0x8000, 0x4000, amp(-1003), amp(-6003)},
  };
  for (const Case& c : cases) {
    t.ops.SetVolume(&t, c.volume);
    t.ops.SetPan(&t, c.pan);
    EXPECT_NEAR(d->gains.left / 65536.0, c.left, 1e-4) << c.volume << " " << c.pan;
    EXPECT_NEAR(d->gains.right / 65536.0, c.right, 1e-4) << c.volume << " " << c.pan;
  }
  // Speaker settings are kept but change nothing audible.
  const uint32_t list[10] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10};
  const uint32_t vols[10] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0};
  jex::AudioGains before = d->gains;
  t.ops.SetSpeakers(&t, list, 10);
  t.ops.SetSpeakerVolumes(&t, list, vols, 10);
  EXPECT_EQ(d->gains.left, before.left);
  EXPECT_EQ(d->gains.right, before.right);
  t.ops.Close(&t);

  // A mono buffer has no balance: pan leaves it alone.
  ASSERT_EQ(DirectSoundTrackOpen(&t, 22050, 16, 1, 0, nullptr), 1);
  t.ops.SetPan(&t, 0);
  EXPECT_EQ(system.looping->gains.left, 0x10000u);
  t.ops.Close(&t);
}

TEST_F(DirectSoundTest, OpenSetsUpASilentBuffer) {
  MovieWithTrack m(DirectSoundTrackOpen, 22050, 8, 1, 100, 10, 1 << 16);
  ASSERT_TRUE(m.opened);
  FakeLooping* d = system.looping;
  ASSERT_NE(d, nullptr);
  EXPECT_EQ(d->Size(), 13312u);
  EXPECT_EQ(m.track.feed_threshold, 2560u);  // two chunks of ring bytes for 8-bit output
  EXPECT_TRUE(std::all_of(d->buffer.begin(), d->buffer.end(), [](uint8_t b) { return b == 0x80; }));
  EXPECT_FALSE(d->playing);
  EXPECT_NE(m.track.ops.SetSpeakers, nullptr);
  EXPECT_EQ(DirectSoundOpenTracks(), 1u);

  system.refuse = true;
  SoundTrack t{};
  EXPECT_EQ(DirectSoundTrackOpen(&t, 22050, 16, 2, 0, nullptr), 0);
  EXPECT_EQ(DirectSoundTrackOpen(&t, 22050, 24, 2, 0, nullptr), 0);
  EXPECT_EQ(DirectSoundOpenTracks(), 1u);
}

// The buffer starts playing once the start amount is written; afterwards the feeder keeps
// writing behind the play cursor, and what plays is exactly what was fed.
TEST_F(DirectSoundTest, StreamsWhatWasFed) {
  MovieWithTrack m(DirectSoundTrackOpen, 44100, 16, 2, 1000, 10, 1 << 18);
  ASSERT_TRUE(m.opened);
  FakeLooping* d = system.looping;
  auto sound = Pattern(176400 * 4);
  size_t fed = 0;
  auto put = [&](size_t n) {
    n = std::min(n, sound.size() - fed);
    m.Put(std::vector<uint8_t>(sound.begin() + fed, sound.begin() + fed + n));
    fed += n;
  };
  put(100000);
  m.Feed();
  EXPECT_FALSE(d->playing) << "started before the start amount";
  put(20000);
  m.Feed();
  ASSERT_TRUE(d->playing);
  EXPECT_EQ(d->plays, 1);
  EXPECT_TRUE(std::equal(d->buffer.begin(), d->buffer.end(), sound.begin()));
  // 20 ms steps: 3528 bytes played and decoded per step.
  for (int step = 0; step < 150; ++step) {
    Pass(d, 20, 3528);
    put(3528);
    m.Feed();
  }
  EXPECT_EQ(m.track.underrun, 0u);
  ASSERT_EQ(d->played.size(), 150u * 3528);
  EXPECT_TRUE(std::equal(d->played.begin(), d->played.end(), sound.begin()));
}

TEST_F(DirectSoundTest, ClipShorterThanTheBufferIsHeard) {
  // 0.4 s of a 10 fps movie: start amount 70560; the decoder delivers a little less.
  MovieWithTrack m(DirectSoundTrackOpen, 44100, 16, 2, 4, 10, 1 << 17);
  ASSERT_TRUE(m.opened);
  FakeLooping* d = system.looping;
  auto sound = Pattern(70560 - 100);
  m.Put(sound);
  m.Feed();
  ASSERT_TRUE(d->playing) << "short clip never started";
  Pass(d, 600, 106496);
  ASSERT_GE(d->played.size(), sound.size());
  EXPECT_TRUE(std::equal(sound.begin(), sound.end(), d->played.begin()));
  // Then silence: the played part was wiped, so nothing plays twice.
  EXPECT_TRUE(std::all_of(d->played.begin() + sound.size(), d->played.end(),
                          [](uint8_t b) { return b == 0; }));
}

class DirectSoundPlaying : public DirectSoundTest {
 protected:
  void SetUp() override {
    DirectSoundTest::SetUp();
    ASSERT_EQ(DirectSoundTrackOpen(&t, 44100, 16, 2, 0, &movie), 1);
    d = system.looping;
    uint8_t* p = nullptr;
    uint32_t n = 0;
    ASSERT_EQ(t.ops.Ready(&t), 1);
    ASSERT_EQ(t.ops.Lock(&t, &p, &n), 1);
    ASSERT_EQ(n, 106496u);
    std::memset(p, 0x55, n);
    ASSERT_EQ(t.ops.Unlock(&t, n), 1);
    ASSERT_TRUE(d->playing);
  }
  void TearDown() override {
    t.ops.Close(&t);
    DirectSoundTest::TearDown();
  }
  uint32_t Fill(uint8_t value) {
    uint8_t* p = nullptr;
    uint32_t n = 0;
    if (!t.ops.Lock(&t, &p, &n)) return 0;
    std::memset(p, value, n);
    t.ops.Unlock(&t, n);
    return n;
  }
  Movie movie = [] {
    Movie mv{};
    mv.frames = 1000;
    mv.rate_num = 10;
    mv.rate_den = 1;
    return mv;
  }();
  SoundTrack t{};
  FakeLooping* d = nullptr;
};

TEST_F(DirectSoundPlaying, RoomStaysBehindThePlayCursor) {
  EXPECT_EQ(t.ops.Ready(&t), 0);  // full
  Pass(d, 20, 9000);
  // 9000 free, less the 1024 guard: 7976, below one chunk while nothing was free before.
  EXPECT_EQ(t.ops.Ready(&t), 0);
  Pass(d, 20, 4000);
  ASSERT_EQ(t.ops.Ready(&t), 1);
  EXPECT_EQ(Fill(0x66), (13000u - 1024u) & ~3u);
  // Readings closer than 12 ms apart are not taken: the stored cursor is used.
  d->Advance(20000);
  EXPECT_EQ(t.ops.Ready(&t), 0);
  g_ms += 13;
  EXPECT_EQ(t.ops.Ready(&t), 1);
}

// A reading where the write cursor jumped far against the play cursor is ignored.
TEST_F(DirectSoundPlaying, ImplausibleReadingIsIgnored) {
  Pass(d, 20, 30000);
  d->lead = 512 + 60000;
  EXPECT_EQ(t.ops.Ready(&t), 0);
  EXPECT_EQ(Fill(0x66), 0u);
  d->lead = 512;
  g_ms += 20;
  EXPECT_EQ(t.ops.Ready(&t), 1);
  EXPECT_EQ(Fill(0x66), 30000u - 1024u);
}

// A feeder that stalls 540 ms or more: two chunks of silence go in at the write cursor and
// writing resumes after them.
TEST_F(DirectSoundPlaying, StallInsertsTwoChunksOfSilence) {
  Pass(d, 600, 50000);
  ASSERT_EQ(t.ops.Ready(&t), 1);
  EXPECT_EQ(t.underrun, 1u);
  ASSERT_FALSE(d->fills.empty());
  uint32_t write_cursor = 50000 + 512;
  EXPECT_EQ(d->fills.back().offset, write_cursor);
  EXPECT_EQ(d->fills.back().length, 2u * 8960);
  uint32_t n = Fill(0x77);
  ASSERT_GT(n, 0u);
  uint32_t at = write_cursor + 2 * 8960;
  EXPECT_EQ(d->buffer[at], 0x77);
  EXPECT_EQ(d->buffer[at - 1], 0x00);
  EXPECT_EQ(d->buffer[write_cursor], 0x00);
}

// A buffer that runs low because no sound is coming (the movie's end before its first frame's
// sound arrives) is left alone: no silence, no skip, and later sound follows on seamlessly.
TEST_F(DirectSoundPlaying, NearlyDryBufferIsLeftAlone) {
  const size_t fills = d->fills.size();
  for (int i = 0; i < 5; ++i) {
    Pass(d, 100, 21000);  // 105000 of the 106496 written played at the end
    t.ops.Ready(&t);
    ASSERT_EQ(t.underrun, 0u) << i;
  }
  EXPECT_EQ(d->fills.size(), fills);
  ASSERT_EQ(t.ops.Ready(&t), 1);
  EXPECT_EQ(Fill(0x66), 105000u - 1024u);
  d->Advance(1496 + 10);
  EXPECT_EQ(d->played[106495], 0x55);
  EXPECT_EQ(d->played[106496], 0x66) << "the next sound does not follow on";
  EXPECT_EQ(t.underrun, 0u);
}

// A buffer that really ran dry: the silence heard is reported, and the sound that was due
// while it played is dropped, so every later byte is heard at its own time.
TEST_F(DirectSoundPlaying, DryBufferDropsTheSoundThatWasDue) {
  const uint32_t written = 106496;
  for (uint32_t dry : {0u, 3000u, 40000u}) {
    SCOPED_TRACE(dry);
    uint32_t played = 0;
    while (played < written + dry) {
      uint32_t step = std::min<uint32_t>(20000, written + dry - played);
      Pass(d, 100, step);
      played += step;
      if (played < written) {
        ASSERT_EQ(t.ops.Ready(&t), 1);
      }
    }
    ASSERT_EQ(t.ops.Ready(&t), 1);
    EXPECT_EQ(t.underrun, dry > 0 ? 1u : 0u);
    // The sound after the first buffer-full: byte k is due at played index written + k.
    auto later = Pattern(2 * written, 9);
    size_t fed = 0;
    while (fed < later.size()) {
      uint8_t* p = nullptr;
      uint32_t n = 0;
      if (!t.ops.Lock(&t, &p, &n)) break;
      n = uint32_t(std::min<size_t>(n, later.size() - fed));
      std::memcpy(p, later.data() + fed, n);
      t.ops.Unlock(&t, n);
      fed += n;
      Pass(d, 100, 17640);
      if (!t.ops.Ready(&t)) break;
    }
    ASSERT_GT(fed, size_t(written));
    size_t first_sound = written + dry;
    size_t checked = 0;
    for (size_t i = written; i < d->played.size() && i - written < fed; ++i) {
      if (d->played[i] == 0) {
        ASSERT_LT(i, first_sound + 1024) << "silence after the sound resumed";
        continue;
      }
      ASSERT_EQ(d->played[i], later[i - written]) << "byte " << i << " out of time";
      ++checked;
    }
    EXPECT_GT(checked, size_t(written) / 2) << "too little heard to tell";
    // Start the next case from a fresh buffer.
    t.ops.SetOn(&t, 0);
    t.ops.SetOn(&t, 1);
    d->played.clear();
    t.underrun = 0;
    ASSERT_EQ(t.ops.Ready(&t), 1);
    ASSERT_EQ(Fill(0x55), written);
    ASSERT_TRUE(d->playing);
  }
}

TEST_F(DirectSoundPlaying, PauseStopsAndResumes) {
  EXPECT_EQ(t.ops.Pause(&t, 1), 1);
  EXPECT_FALSE(d->playing);
  g_ms += 100;
  EXPECT_EQ(t.ops.Ready(&t), 0);
  EXPECT_EQ(t.ops.Pause(&t, 0), 0);
  EXPECT_TRUE(d->playing);
  // A long pause is no stall: resuming inserts no silence and reports no underrun.
  t.ops.Pause(&t, 1);
  g_ms += 2000;
  t.ops.Pause(&t, 0);
  Pass(d, 20, 20000);
  size_t fills = d->fills.size();
  EXPECT_EQ(t.ops.Ready(&t), 1);
  EXPECT_EQ(t.underrun, 0u);
  EXPECT_EQ(d->fills.size(), fills);
}

// Off rewinds the buffer to silence; on refills it from the start and plays again once the
// start amount is written.
TEST_F(DirectSoundPlaying, SwitchOffAndOn) {
  Pass(d, 100, 30000);
  EXPECT_EQ(t.ops.SetOn(&t, 0), 0);
  EXPECT_FALSE(d->playing);
  EXPECT_EQ(d->play, 0u);
  EXPECT_TRUE(std::all_of(d->buffer.begin(), d->buffer.end(), [](uint8_t b) { return b == 0; }));
  EXPECT_EQ(t.ops.Ready(&t), 0);
  EXPECT_EQ(t.ops.SetOn(&t, 1), 1);
  EXPECT_EQ(t.ops.Ready(&t), 1);
  EXPECT_EQ(Fill(0x44), 106496u);
  EXPECT_TRUE(d->playing);
  EXPECT_EQ(d->buffer[0], 0x44);
}

// Written up to the start amount while paused: playback starts on resume, not before.
TEST_F(DirectSoundTest, StartAmountReachedWhilePausedStartsOnResume) {
  SoundTrack t{};
  ASSERT_EQ(DirectSoundTrackOpen(&t, 44100, 16, 2, 0, nullptr), 1);  // start amount: one chunk
  FakeLooping* d = system.looping;
  ASSERT_EQ(t.ops.Ready(&t), 1);
  uint8_t* p = nullptr;
  uint32_t n = 0;
  ASSERT_EQ(t.ops.Lock(&t, &p, &n), 1);
  EXPECT_EQ(n, 8960u);
  t.ops.Pause(&t, 1);
  ASSERT_EQ(t.ops.Unlock(&t, n), 1);
  EXPECT_FALSE(d->playing);
  t.ops.Pause(&t, 0);
  EXPECT_TRUE(d->playing);
  t.ops.Close(&t);
}

TEST_F(DirectSoundTest, ProviderRefusesAnotherObjectWhileTracksAreOpen) {
  FakeSystem other;
  SoundTrack t{};
  ASSERT_EQ(DirectSoundTrackOpen(&t, 22050, 16, 2, 0, nullptr), 1);
  EXPECT_EQ(DirectSoundProvider(&other), nullptr);
  EXPECT_EQ(DirectSoundProvider(&system), DirectSoundTrackOpen);
  t.ops.Close(&t);
  EXPECT_EQ(DirectSoundOpenTracks(), 0u);
  EXPECT_EQ(DirectSoundProvider(&other), DirectSoundTrackOpen);
  ASSERT_EQ(DirectSoundTrackOpen(&t, 22050, 16, 2, 0, nullptr), 1);
  EXPECT_EQ(other.opens, 1);
  t.ops.Close(&t);
}

// The library's own object (SDL, here its dummy driver) exists while tracks use it.
TEST_F(DirectSoundTest, OwnObject) {
  setenv("SDL_AUDIODRIVER", "dummy", 1);
  if (DirectSoundProvider(nullptr) == nullptr) GTEST_SKIP() << "no SDL audio here";
  SoundTrack t{};
  ASSERT_EQ(DirectSoundTrackOpen(&t, 22050, 16, 2, 0, nullptr), 1);
  EXPECT_EQ(t.ops.Ready(&t), 1);
  t.ops.Close(&t);
  EXPECT_EQ(DirectSoundProvider(&system), DirectSoundTrackOpen);
}

}  // namespace
