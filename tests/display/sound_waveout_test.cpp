// Queued-buffer back-end: sizes, start threshold, short clips, underrun recovery, 8-bit
// output, volume and pan, pause and switching, all through a fake device.
#include "vorn/playback/output/sound_waveout.h"

#include <gtest/gtest.h>

#include "tests/display/sound_fakes.h"
#include "tests/support/movie_builder.h"
#include "tests/support/vorn_bitwriter.h"
#include "vorn/playback/frame_loop.h"

using soundtest::FakeQueued;
using soundtest::FakeSystem;
using soundtest::MovieWithTrack;
using soundtest::Pattern;

namespace {

class WaveOutTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_EQ(WaveOutProvider(&system), WaveOutTrackOpen); }
  FakeSystem system;
};

TEST(WaveOutSizes, KnownAnswers) {
  struct Case {
    uint32_t rate, bits, channels;
    uint64_t total;
    uint32_t buffer, threshold;
  } cases[] = {
      // 88200 / 16 = 5512.5 -> 5536; 44100 -> 44128.
      {22050, 16, 2, 1u << 30, 5536, 44128},
      // 176400 / 16 = 11025 -> 11040; 88200 -> 88224.
      {44100, 16, 2, 1u << 30, 11040, 88224},
      // 8000 / 16 = 500 -> 512; 4000 is already a multiple of 32.
      {8000, 8, 1, 1u << 30, 512, 4000},
      // The threshold is at most the sound there is.
      {22050, 16, 2, 1000, 5536, 1000},
  };
  for (const Case& c : cases) {
    WaveOutSizes s = WaveOutSizesFor(c.rate, c.bits, c.channels, c.total);
    EXPECT_EQ(s.buffer_size, c.buffer) << c.rate << "/" << c.bits << "/" << c.channels;
    EXPECT_EQ(s.start_threshold, c.threshold) << c.rate << "/" << c.bits << "/" << c.channels;
  }
}

TEST_F(WaveOutTest, OpenFillsTheRecord) {
  // 10 s at 10 fps: expected total 10 x 88200.
  MovieWithTrack m(WaveOutTrackOpen, 22050, 16, 2, 100, 10, 1 << 18);
  ASSERT_TRUE(m.opened);
  EXPECT_EQ(m.track.feed_threshold, 5536u);
  EXPECT_EQ(m.track.on, 1u);
  EXPECT_EQ(m.track.sample_rate, 22050u);
  EXPECT_EQ(m.track.latency, 0u);
  EXPECT_EQ(m.track.ops.SetSpeakers, nullptr);
  ASSERT_NE(system.queued, nullptr);
  EXPECT_EQ(system.queued->slot_bytes, 5536u);
  EXPECT_EQ(system.queued->data.size(), 16u);

  MovieWithTrack m8(WaveOutTrackOpen, 8000, 8, 1, 100, 10, 1 << 16);
  ASSERT_TRUE(m8.opened);
  EXPECT_EQ(m8.track.feed_threshold, 1024u);  // doubled: the ring holds 16-bit samples
}

TEST_F(WaveOutTest, RefusedDeviceOrFormatFailsTheOpen) {
  system.refuse = true;
  SoundTrack t{};
  EXPECT_EQ(WaveOutTrackOpen(&t, 22050, 16, 2, 0, nullptr), 0);
  system.refuse = false;
  EXPECT_EQ(WaveOutTrackOpen(&t, 22050, 12, 2, 0, nullptr), 0);
  EXPECT_EQ(WaveOutTrackOpen(&t, 0, 16, 2, 0, nullptr), 0);
  EXPECT_EQ(WaveOutTrackOpen(&t, 22050, 16, 3, 0, nullptr), 0);
}

// Output starts once the threshold is queued; until then nothing reaches the device, and what
// plays afterwards is exactly the fed sound.
TEST_F(WaveOutTest, StartsAtTheThresholdAndPlaysWhatWasFed) {
  MovieWithTrack m(WaveOutTrackOpen, 22050, 16, 2, 100, 10, 1 << 18);
  ASSERT_TRUE(m.opened);
  FakeQueued* d = system.queued;
  auto sound = Pattern(200000);
  size_t fed = 0;
  auto put = [&](size_t n) {
    m.Put(std::vector<uint8_t>(sound.begin() + fed, sound.begin() + fed + n));
    fed += n;
  };
  put(5536 * 7 + 100);  // 7 buffers can move (the ring must exceed one buffer)
  m.Feed();
  EXPECT_TRUE(d->writes.empty()) << "started below the threshold";
  put(5536 * 2);  // 44128 bytes queued now crosses the threshold
  m.Feed();
  ASSERT_FALSE(d->writes.empty());
  for (const auto& w : d->writes) EXPECT_EQ(w.length, 5536u);
  EXPECT_EQ(d->writes.front().slot, 0u);
  // Keep going through several rounds of the 16 buffers.
  while (fed + 5536 <= sound.size()) {
    d->PlayOne();
    put(5536);
    m.Feed();
  }
  d->PlayAll();
  ASSERT_GE(d->played.size(), 5536u * 20);
  EXPECT_TRUE(std::equal(d->played.begin(), d->played.end(), sound.begin()));
  EXPECT_EQ(m.track.underrun, 0u);
}

// A clip shorter than the threshold: once the movie is past its drain frame and the ring is
// empty, output starts with what is queued, each buffer with its filled length.
TEST_F(WaveOutTest, ClipShorterThanTheThresholdIsHeard) {
  // 4 frames at 10 fps: 0.4 s, so the drain frame is negative and the threshold is the
  // expected 35280 bytes; the decoder delivers a few bytes less.
  MovieWithTrack m(WaveOutTrackOpen, 22050, 16, 2, 4, 10, 1 << 16);
  ASSERT_TRUE(m.opened);
  FakeQueued* d = system.queued;
  auto sound = Pattern(35280 - 44);
  m.Put(sound);
  m.Feed();
  ASSERT_FALSE(d->writes.empty()) << "short clip never started";
  d->PlayAll();
  EXPECT_EQ(d->played, sound);
}

// After an underrun the track collects again; a buffer that was only partly filled is played
// with its own length, never with stale bytes of an earlier round.
TEST_F(WaveOutTest, UnderrunRecoveryKeepsFilledLengths) {
  MovieWithTrack m(WaveOutTrackOpen, 22050, 16, 2, 100, 10, 1 << 18);
  ASSERT_TRUE(m.opened);
  FakeQueued* d = system.queued;
  auto first = Pattern(5536 * 8, 1);
  m.Put(first);
  m.Put(std::vector<uint8_t>(100, 0x11));  // keeps the ring above one buffer
  m.Feed();
  ASSERT_EQ(d->writes.size(), 8u);
  d->PlayAll();
  // Every buffer played: the next Ready reports the underrun and goes back to collecting.
  SoundTrack& t = m.track;
  EXPECT_EQ(t.ops.Ready(&t), 1);
  EXPECT_EQ(t.underrun, 1u);
  t.underrun = 0;
  SoundTrackClearRing(&t);
  d->played.clear();
  d->writes.clear();

  // The movie nears its end: the last 1.5 buffers of sound arrive and the ring drains.
  m.movie.current_frame = 99;
  auto last = Pattern(5536 + 2768, 2);
  m.Put(last);
  m.Feed();
  ASSERT_EQ(d->writes.size(), 2u);
  EXPECT_EQ(d->writes[0].length, 5536u);
  EXPECT_EQ(d->writes[1].length, 2768u);
  d->PlayAll();
  EXPECT_EQ(d->played, last);
}

// Every buffer holds a short piece but the threshold is not reached: output starts rather
// than overwriting the buffers collected so far.
TEST_F(WaveOutTest, FullQueueOfShortPiecesStarts) {
  SoundTrack t{};
  ASSERT_EQ(WaveOutTrackOpen(&t, 22050, 16, 2, 0, nullptr), 1);
  FakeQueued* d = system.queued;
  std::vector<uint8_t> expect;
  for (uint32_t i = 0; i < 17; ++i) {
    if (!t.ops.Ready(&t)) {
      d->PlayOne();
      ASSERT_EQ(t.ops.Ready(&t), 1);
    }
    uint8_t* p = nullptr;
    uint32_t n = 0;
    ASSERT_EQ(t.ops.Lock(&t, &p, &n), 1);
    std::memset(p, int(i + 1), 64);
    expect.insert(expect.end(), 64, uint8_t(i + 1));
    ASSERT_EQ(t.ops.Unlock(&t, 64), 1);
  }
  d->PlayAll();
  EXPECT_EQ(d->played, expect);
  t.ops.Close(&t);
}

TEST_F(WaveOutTest, EightBitOutputTakesTheHighByteWithBias) {
  MovieWithTrack m(WaveOutTrackOpen, 8000, 8, 1, 4, 10, 1 << 14);  // short: drains at once
  ASSERT_TRUE(m.opened);
  struct Case {
    int16_t sample;
    uint8_t out;
  } cases[] = {{0x1234, 0x92}, {0, 0x80}, {0x7FFF, 0xFF}, {-32768, 0x00}, {-1, 0x7F},
               {0x00FF, 0x80}, {-256, 0x7F}, {0x4000, 0xC0}};
  std::vector<uint8_t> ring;
  std::vector<uint8_t> expect;
  for (int rep = 0; rep < 100; ++rep) {
    for (const Case& c : cases) {
      uint16_t u = uint16_t(c.sample);
      ring.push_back(uint8_t(u & 0xFF));
      ring.push_back(uint8_t(u >> 8));
      expect.push_back(c.out);
    }
  }
  m.Put(ring);
  m.Feed();
  system.queued->PlayAll();
  EXPECT_EQ(m.track.bytes_in_ring, 0u);
  EXPECT_EQ(system.queued->played, expect);  // half as many device bytes as ring bytes
}

TEST_F(WaveOutTest, VolumeAndPanTable) {
  SoundTrack t{};
  ASSERT_EQ(WaveOutTrackOpen(&t, 22050, 16, 2, 0, nullptr), 1);
  FakeQueued* d = system.queued;
  // Gains in 16.16; 0x10000 plays the samples unchanged. Full volume is 0x10000.
  struct Case {
    uint32_t volume, pan;
    double left, right;  // expected fractions of full
  } cases[] = {
      {0x10000, 0x7FFF, 1.0, 1.0},   // defaults
      {0x20000, 0x7FFF, 1.0, 1.0},   // above full is full
      {0, 0x7FFF, 0.0, 0.0},         // silent
      {0x10000, 0, 1.0, 0.0},        // hard left
      {0x10000, 0x10000, 0.0, 1.0},  // hard right
      {0x10000, 0x20000, 0.0, 1.0},  // pan past the right is right
      {0x10000, 0xC000, 0.5, 1.0},   // three quarters right: left at half
      {0x10000, 0x4000, 1.0, 0.5},   // three quarters left
      {0x8000, 0x7FFF, 0.5, 0.5},    // half volume
      {0x8000, 0x4000, 0.5, 0.25},
  };
  for (const Case& c : cases) {
    t.ops.SetVolume(&t, c.volume);
    t.ops.SetPan(&t, c.pan);
    EXPECT_NEAR(d->gains.left / 65536.0, c.left, 2e-4) << c.volume << " " << c.pan;
    EXPECT_NEAR(d->gains.right / 65536.0, c.right, 2e-4) << c.volume << " " << c.pan;
    EXPECT_LE(d->gains.left, 0x10000u);
    EXPECT_LE(d->gains.right, 0x10000u);
  }
  t.ops.SetVolume(&t, 0x10000);
  t.ops.SetPan(&t, 0x7FFF);
  EXPECT_EQ(d->gains.left, 0x10000u);  // exact: full volume leaves the bytes alone
  EXPECT_EQ(d->gains.right, 0x10000u);
  t.ops.Close(&t);
}

TEST_F(WaveOutTest, PauseStopsAcceptingAndHoldsTheDevice) {
  SoundTrack t{};
  ASSERT_EQ(WaveOutTrackOpen(&t, 22050, 16, 2, 0, nullptr), 1);
  FakeQueued* d = system.queued;
  EXPECT_EQ(t.ops.Pause(&t, 1), 1);
  EXPECT_TRUE(d->paused);
  EXPECT_EQ(t.ops.Ready(&t), 0);
  EXPECT_EQ(t.ops.Pause(&t, 0), 0);
  EXPECT_FALSE(d->paused);
  EXPECT_EQ(t.ops.Ready(&t), 1);
  t.ops.Close(&t);
}

// Switching off closes the device and drops what it held; switching on opens a fresh one that
// collects up to the threshold again. A pause set while off carries over.
TEST_F(WaveOutTest, SwitchOffAndOn) {
  MovieWithTrack m(WaveOutTrackOpen, 22050, 16, 2, 100, 10, 1 << 18);
  ASSERT_TRUE(m.opened);
  SoundTrack& t = m.track;
  m.Put(Pattern(5536 * 10));
  m.Feed();
  ASSERT_FALSE(system.queued->writes.empty());
  EXPECT_EQ(t.ops.SetOn(&t, 0), 0);
  EXPECT_EQ(system.queued, nullptr);
  EXPECT_EQ(t.ops.Ready(&t), 0);
  EXPECT_EQ(t.ops.Pause(&t, 1), 1);
  EXPECT_EQ(t.ops.SetOn(&t, 1), 1);
  ASSERT_NE(system.queued, nullptr);
  EXPECT_TRUE(system.queued->paused);
  t.ops.Pause(&t, 0);
  SoundTrackClearRing(&t);
  auto again = Pattern(5536 * 8 + 10, 3);
  m.Put(again);
  m.Feed();
  ASSERT_EQ(system.queued->writes.size(), 8u);
  system.queued->PlayAll();
  EXPECT_TRUE(std::equal(system.queued->played.begin(), system.queued->played.end(),
                         again.begin()));
  // A device that cannot be reopened leaves the track off.
  t.ops.SetOn(&t, 0);
  system.refuse = true;
  EXPECT_EQ(t.ops.SetOn(&t, 1), 0);
  EXPECT_EQ(t.ops.Ready(&t), 0);
  system.refuse = false;
}

uint32_t ReadFakeClock(void* context) { return *static_cast<uint32_t*>(context); }

// A whole movie through open, decode and advance: 0.4 s whose decoded sound falls a little
// short of what its length promises. Its sound must still reach the device, whole.
TEST_F(WaveOutTest, ShortMovieIsHeardThroughTheFrameLoop) {
  namespace mb = movie_builder;
  ASSERT_EQ(SetSoundOutput(WaveOutProvider, &system), 1);
  vorntest::FrameDesc f;
  f.width = f.height = 16;
  f.y = vorntest::SkipPlaneBlocks(16, 16);
  f.c1 = vorntest::SkipPlaneBlocks(8, 8);
  f.c2 = vorntest::SkipPlaneBlocks(8, 8);
  mb::Spec spec;
  spec.rate_num = 25;
  spec.frames.resize(10);
  for (auto& fr : spec.frames) fr.video = vorntest::EncodeFrame(f);
  spec.tracks = {{8192, TRACK_DCT | TRACK_16BIT | 8000, 0}};
  std::vector<uint8_t> blocks;
  for (int k = 0; k < 7; ++k) {
    auto b = mb::SilentAudioBlock(8000, 1, true);
    blocks.insert(blocks.end(), b.begin(), b.end());
  }
  const uint32_t decoded = 6400 - 64;  // 16000 bytes/s x 0.4 s would be 6400
  spec.frames[0].packets = {mb::AudioPacket(decoded, blocks)};
  std::vector<uint8_t> image = mb::Build(spec);
  Movie* movie = MovieOpen(image.data(), MOVIE_OPEN_MEMORY_IMAGE, image.size());
  ASSERT_NE(movie, nullptr) << MovieLastError();
  uint32_t now = 1000;
  movie->clock = ReadFakeClock;
  movie->clock_context = &now;
  ASSERT_EQ(movie->active_tracks, 1u);
  FakeQueued* d = system.queued;
  ASSERT_NE(d, nullptr);
  for (int k = 0; k < 10; ++k) {
    ASSERT_EQ(MovieDecodeFrame(movie), 0);
    MovieAdvance(movie);
    now += 40;
    MovieFeedSound(movie);
  }
  d->PlayAll();
  EXPECT_EQ(d->played.size(), decoded);
  MovieClose(movie);
  EXPECT_EQ(system.queued, nullptr);
}

}  // namespace
