#include "vorn/playback/sound_track.h"

#include <gtest/gtest.h>

#include <cstring>
#include <deque>
#include <random>
#include <vector>

#include "vorn/playback/movie.h"

namespace {

// A back-end whose device takes `device_bytes` per Lock, `ready` times, and records all it got.
struct FakeDevice {
  uint32_t device_bytes = 4096;
  int ready = 0;
  std::vector<uint8_t> buffer;
  std::vector<uint8_t> played;
  std::vector<uint32_t> unlocks;
};

FakeDevice* Device(SoundTrack* t) {
  FakeDevice* d;
  std::memcpy(&d, t->back_end, sizeof(d));
  return d;
}
int FakeReady(SoundTrack* t) { return Device(t)->ready-- > 0; }
int FakeLock(SoundTrack* t, uint8_t** p, uint32_t* bytes) {
  FakeDevice* d = Device(t);
  d->buffer.assign(d->device_bytes, 0xEE);
  *p = d->buffer.data();
  *bytes = d->device_bytes;
  return 1;
}
int FakeUnlock(SoundTrack* t, uint32_t bytes) {
  FakeDevice* d = Device(t);
  d->unlocks.push_back(bytes);
  d->played.insert(d->played.end(), d->buffer.begin(), d->buffer.begin() + bytes);
  return 1;
}

int g_provider_calls = 0;
int FakeOpen(SoundTrack*, uint32_t, uint32_t, uint32_t, uint32_t, Movie*) { return 1; }
int OtherOpen(SoundTrack*, uint32_t, uint32_t, uint32_t, uint32_t, Movie*) { return 1; }
SoundTrackOpen ProviderA(void*) {
  ++g_provider_calls;
  return FakeOpen;
}
SoundTrackOpen ProviderB(void*) {
  ++g_provider_calls;
  return OtherOpen;
}
SoundTrackOpen BrokenProvider(void*) {
  ++g_provider_calls;
  return nullptr;
}

TEST(SetSoundOutput, SwitchesOnlyOnSuccessAndNotUnderOpenTracks) {
  EXPECT_EQ(SetSoundOutput(nullptr, nullptr), 0);
  EXPECT_EQ(CurrentSoundTrackOpen(), nullptr);
  EXPECT_EQ(SetSoundOutput(BrokenProvider, nullptr), 0);
  EXPECT_EQ(CurrentSoundTrackOpen(), nullptr);
  EXPECT_EQ(SetSoundOutput(ProviderA, nullptr), 1);
  EXPECT_EQ(CurrentSoundTrackOpen(), FakeOpen);
  // A provider that fails leaves the working one current.
  EXPECT_EQ(SetSoundOutput(BrokenProvider, nullptr), 0);
  EXPECT_EQ(CurrentSoundTrackOpen(), FakeOpen);
  SoundTracksOpened(1);  // a movie plays
  int calls = g_provider_calls;
  EXPECT_EQ(SetSoundOutput(ProviderB, nullptr), 0);
  EXPECT_EQ(g_provider_calls, calls);  // refused without asking it
  EXPECT_EQ(CurrentSoundTrackOpen(), FakeOpen);
  EXPECT_EQ(SetSoundOutput(ProviderA, nullptr), 1);  // the same one runs again
  EXPECT_EQ(g_provider_calls, calls + 1);
  SoundTracksOpened(-1);
  EXPECT_EQ(SetSoundOutput(ProviderB, nullptr), 1);
  EXPECT_EQ(CurrentSoundTrackOpen(), OtherOpen);
}

// A track with a ring of `size` bytes and the fake device.
struct TrackFixture {
  explicit TrackFixture(uint32_t size) : ring(size) {
    std::memset(static_cast<void*>(&track), 0, sizeof(track));
    track.ring_size = size;
    track.ring_start = track.read_pos = track.write_pos = ring.data();
    track.ring_end = ring.data() + size;
    track.alignment_mask = 0xFFFFFFFFu;
    track.ops.Ready = FakeReady;
    track.ops.Lock = FakeLock;
    track.ops.Unlock = FakeUnlock;
    FakeDevice* d = &device;
    std::memcpy(track.back_end, &d, sizeof(d));
    movie.active_tracks = 1;
    movie.sound_tracks = &track;
    movie.current_frame = 1;
    track.drain_frame = 100;
  }
  std::vector<uint8_t> RingContents() {
    std::vector<uint8_t> out;
    const uint8_t* p = track.read_pos;
    for (uint32_t i = 0; i < track.bytes_in_ring; ++i) {
      out.push_back(*p++);
      if (p == track.ring_end) p = track.ring_start;
    }
    return out;
  }
  std::vector<uint8_t> ring;
  SoundTrack track;
  FakeDevice device;
  Movie movie{};
};

TEST(SoundTrackRing, PutKeepsTheNewestBytesLikeABoundedQueue) {
  TrackFixture f(1024);
  std::deque<uint8_t> model;
  std::mt19937 rng(7);
  uint8_t next = 0;
  for (int round = 0; round < 300; ++round) {
    uint32_t count = rng() % 700;
    if (round % 50 == 49) count = 3000;  // more than the whole ring
    std::vector<uint8_t> chunk(count);
    for (auto& b : chunk) b = next++;
    SoundTrackPut(&f.track, chunk.data(), count);
    for (uint8_t b : chunk) model.push_back(b);
    while (model.size() > 1024) model.pop_front();
    // Consume a little now and then, as the feeder would.
    uint32_t eat = std::min<uint32_t>(rng() % 300, f.track.bytes_in_ring);
    f.track.read_pos += eat;
    if (f.track.read_pos >= f.track.ring_end) f.track.read_pos -= f.track.ring_size;
    f.track.bytes_in_ring -= eat;
    for (uint32_t i = 0; i < eat; ++i) model.pop_front();
    ASSERT_EQ(f.RingContents(), std::vector<uint8_t>(model.begin(), model.end())) << round;
  }
}

TEST(SoundTrackRing, PadSilenceFillsUpToTheTargetInFront) {
  struct Case {
    uint32_t read_at, in_ring, target;
  } cases[] = {
      {600, 100, 400},  // room before the read position
      {100, 100, 400},  // wraps past the ring start
      {0, 500, 400},    // already above the target: unchanged
      {300, 400, 400},  // exactly at it: unchanged
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.read_at);
    TrackFixture f(1024);
    std::memset(f.ring.data(), 0x55, f.ring.size());
    f.track.read_pos = f.ring.data() + c.read_at;
    f.track.bytes_in_ring = c.in_ring;
    f.track.prebuffer_target = c.target;
    std::vector<uint8_t> before = f.RingContents();
    SoundTrackPadSilence(&f.track);
    std::vector<uint8_t> after = f.RingContents();
    if (c.in_ring >= c.target) {
      EXPECT_EQ(after, before);
      EXPECT_EQ(f.track.read_pos, f.ring.data() + c.read_at);
      continue;
    }
    ASSERT_EQ(after.size(), c.target);
    std::vector<uint8_t> expected(c.target - c.in_ring, 0);
    expected.insert(expected.end(), before.begin(), before.end());
    EXPECT_EQ(after, expected);
  }
}

TEST(MovieFeedSound, MovesWholeDeviceBuffersAboveTheThreshold) {
  TrackFixture f(16384);
  std::vector<uint8_t> pcm(10000);
  for (size_t i = 0; i < pcm.size(); ++i) pcm[i] = uint8_t(i * 3);
  SoundTrackPut(&f.track, pcm.data(), 10000);
  f.track.feed_threshold = 4096;
  f.device.device_bytes = 4096;
  f.device.ready = 10;
  MovieFeedSound(&f.movie);
  // 10000 -> 5904 -> 1808 (not above the threshold: stop).
  EXPECT_EQ(f.device.unlocks, (std::vector<uint32_t>{4096, 4096}));
  EXPECT_EQ(f.device.played, std::vector<uint8_t>(pcm.begin(), pcm.begin() + 8192));
  EXPECT_EQ(f.track.bytes_in_ring, 1808u);
  // Past the drain frame the rest goes out although it is below the threshold.
  f.movie.current_frame = 101;
  MovieFeedSound(&f.movie);
  EXPECT_EQ(f.device.unlocks.back(), 1808u);
  EXPECT_EQ(f.device.played, pcm);
  EXPECT_EQ(f.track.bytes_in_ring, 0u);
}

TEST(MovieFeedSound, AlignmentMaskCutsTransfersUntilTheDrain) {
  TrackFixture f(8192);
  std::vector<uint8_t> pcm(3000, 1);
  SoundTrackPut(&f.track, pcm.data(), 3000);
  f.track.alignment_mask = ~1023u;
  f.device.ready = 10;
  MovieFeedSound(&f.movie);
  EXPECT_EQ(f.device.played.size(), 2048u);
  EXPECT_EQ(f.track.bytes_in_ring, 952u);
  f.movie.current_frame = 101;
  f.device.ready = 10;
  MovieFeedSound(&f.movie);
  EXPECT_EQ(f.device.played.size(), 3000u);
}

TEST(MovieFeedSound, EightBitOutputTakesHighBytesWithBias) {
  TrackFixture f(4096);
  f.track.eight_bit_output = 1;
  f.device.device_bytes = 100;
  f.device.ready = 1;
  std::vector<uint8_t> pcm;
  int16_t samples[] = {0x1234, 0, -32768, 32767, -1};
  for (int k = 0; k < 60; ++k) {
    int16_t s = samples[k % 5];
    pcm.push_back(uint8_t(s));
    pcm.push_back(uint8_t(uint16_t(s) >> 8));
  }
  SoundTrackPut(&f.track, pcm.data(), uint32_t(pcm.size()));  // 120 bytes
  f.track.feed_threshold = 0;
  MovieFeedSound(&f.movie);
  // 100 device bytes take 200 ring bytes, but only 120 are there: 60 samples.
  ASSERT_EQ(f.device.unlocks, (std::vector<uint32_t>{60}));
  uint8_t expected[] = {0x92, 0x80, 0x00, 0xFF, 0x7F};
  for (int k = 0; k < 60; ++k) EXPECT_EQ(f.device.played[k], expected[k % 5]) << k;
  EXPECT_EQ(f.track.bytes_in_ring, 0u);
}

TEST(MovieFeedSound, NothingWithoutABackEnd) {
  TrackFixture f(1024);
  f.track.ops = SoundTrackOps{};
  std::vector<uint8_t> pcm(500, 9);
  SoundTrackPut(&f.track, pcm.data(), 500);
  MovieFeedSound(&f.movie);
  EXPECT_EQ(f.track.bytes_in_ring, 500u);
}

// Past the drain frame, once the ring is empty, the back-end is told that no more sound is
// coming (and asked once more, so that a back-end still collecting starts now).
TEST(MovieFeedSound, TellsTheBackEndWhenNoMoreSoundIsComing) {
  TrackFixture f(4096);
  std::vector<uint8_t> pcm(490, 3);
  SoundTrackPut(&f.track, pcm.data(), 490);
  f.track.feed_threshold = 1000;
  f.device.ready = 10;
  MovieFeedSound(&f.movie);
  EXPECT_TRUE(f.device.played.empty());
  EXPECT_EQ(f.track.sound_ended, 0u);
  EXPECT_EQ(f.device.ready, 9);
  f.movie.current_frame = 101;
  MovieFeedSound(&f.movie);
  EXPECT_EQ(f.device.played, pcm);
  EXPECT_EQ(f.track.sound_ended, 1u);
  EXPECT_EQ(f.device.ready, 6);  // the transfer, the stop at the empty ring, the notice
  MovieFeedSound(&f.movie);
  EXPECT_EQ(f.track.sound_ended, 1u);
  EXPECT_EQ(f.device.ready, 5);  // told already: no second notice
  // The movie starts over: sound is coming again.
  f.movie.current_frame = 1;
  MovieFeedSound(&f.movie);
  EXPECT_EQ(f.track.sound_ended, 0u);
}

}  // namespace
