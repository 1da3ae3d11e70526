// Sound track ring and feeder, checked against a plain queue model, and the rules of
// SetSoundOutput; the back-end is a recorder that accepts whatever it is given.
#include "vorn/playback/sound_track.h"

#include <gtest/gtest.h>

#include <deque>
#include <random>
#include <vector>

#include "vorn/playback/movie.h"

namespace {

// A back-end that takes up to `device_bytes` per Lock while it has room left.
struct Recorder {
  uint32_t device_bytes = 1000;
  uint64_t capacity = ~uint64_t(0);  // bytes it still accepts
  std::vector<uint8_t> scratch;
  std::vector<uint8_t> got;
  std::vector<uint32_t> unlocks;
  int readies = 0;
};

Recorder*& RecorderOf(SoundTrack* t) { return *reinterpret_cast<Recorder**>(t->back_end); }

int RecReady(SoundTrack* t) {
  Recorder* r = RecorderOf(t);
  ++r->readies;
  return r->capacity > 0 ? 1 : 0;
}
int RecLock(SoundTrack* t, uint8_t** p, uint32_t* n) {
  Recorder* r = RecorderOf(t);
  r->scratch.assign(r->device_bytes, 0xEE);
  *p = r->scratch.data();
  *n = uint32_t(std::min<uint64_t>(r->device_bytes, r->capacity));
  return 1;
}
int RecUnlock(SoundTrack* t, uint32_t n) {
  Recorder* r = RecorderOf(t);
  r->got.insert(r->got.end(), r->scratch.begin(), r->scratch.begin() + n);
  r->unlocks.push_back(n);
  r->capacity -= std::min<uint64_t>(n, r->capacity);
  return 1;
}

class RingTest : public ::testing::Test {
 protected:
  void Init(uint32_t ring_size, uint32_t threshold, bool eight_bit = false) {
    ring.assign(ring_size, 0);
    track = SoundTrack{};
    track.ops.Ready = RecReady;
    track.ops.Lock = RecLock;
    track.ops.Unlock = RecUnlock;
    RecorderOf(&track) = &rec;
    track.ring_size = ring_size;
    track.ring_start = track.read_pos = track.write_pos = ring.data();
    track.ring_end = ring.data() + ring_size;
    track.feed_threshold = threshold;
    track.alignment_mask = 0xFFFFFFFFu;
    track.eight_bit_output = eight_bit ? 1 : 0;
    track.drain_frame = 100;
    movie = Movie{};
    movie.sound_tracks = &track;
    movie.active_tracks = 1;
    movie.current_frame = 1;
  }
  std::vector<uint8_t> ring;
  SoundTrack track{};
  Movie movie{};
  Recorder rec;
};

// Random puts and feeds against a queue that drops its oldest bytes when full.
TEST_F(RingTest, MatchesAQueueModel) {
  std::mt19937 rng(7);
  for (uint32_t ring_size : {256u, 1000u, 4096u}) {
    Init(ring_size, 0);
    rec.device_bytes = 97;
    std::deque<uint8_t> model;
    std::vector<uint8_t> expect_out;
    uint8_t next = 1;
    for (int step = 0; step < 400; ++step) {
      if (rng() % 3) {
        std::vector<uint8_t> block(rng() % (ring_size + ring_size / 2));
        for (auto& b : block) b = next++;
        SoundTrackPut(&track, block.data(), uint32_t(block.size()));
        for (uint8_t b : block) model.push_back(b);
        while (model.size() > ring_size) model.pop_front();
      } else {
        rec.capacity = rng() % 300;
        size_t before = rec.got.size();
        MovieFeedSound(&movie);
        size_t moved = rec.got.size() - before;
        ASSERT_LE(moved, model.size());
        for (size_t i = 0; i < moved; ++i) {
          expect_out.push_back(model.front());
          model.pop_front();
        }
      }
      ASSERT_EQ(track.bytes_in_ring, model.size()) << "step " << step;
    }
    EXPECT_EQ(rec.got, expect_out) << ring_size;
    rec.got.clear();
  }
}

TEST_F(RingTest, FeedGateAlignmentAndDrain) {
  Init(4096, 1000);
  rec.device_bytes = 600;
  std::vector<uint8_t> bytes(1000, 5);
  SoundTrackPut(&track, bytes.data(), 1000);
  MovieFeedSound(&movie);
  EXPECT_TRUE(rec.got.empty()) << "moved with the ring at the threshold";
  SoundTrackPut(&track, bytes.data(), 2);
  track.alignment_mask = ~uint32_t(255);
  MovieFeedSound(&movie);
  EXPECT_EQ(rec.unlocks, std::vector<uint32_t>({512})) << "600 cut to the alignment";
  EXPECT_EQ(track.sound_ended, 0u);
  // Past the drain frame every byte moves, uncut, and the back-end hears that nothing more
  // is coming.
  movie.current_frame = 101;
  int readies = rec.readies;
  MovieFeedSound(&movie);
  EXPECT_EQ(rec.unlocks, std::vector<uint32_t>({512, 490}));
  EXPECT_EQ(track.bytes_in_ring, 0u);
  EXPECT_EQ(track.sound_ended, 1u);
  EXPECT_EQ(rec.readies - readies, 3);  // one transfer, the stop, and the notice
}

TEST_F(RingTest, EightBitFeedHalvesTheBytes) {
  Init(4096, 0, true);
  rec.device_bytes = 3;
  const uint8_t samples[] = {0x34, 0x12, 0x00, 0x80, 0xFF, 0x7F, 0xFF, 0xFF, 0x00, 0x00};
  SoundTrackPut(&track, samples, sizeof samples);
  movie.current_frame = 101;
  MovieFeedSound(&movie);
  EXPECT_EQ(rec.got, std::vector<uint8_t>({0x92, 0x00, 0xFF, 0x7F, 0x80}));
  EXPECT_EQ(rec.unlocks, std::vector<uint32_t>({3, 2}));
}

TEST_F(RingTest, PadSilence) {
  struct Case {
    uint32_t read_offset, bytes, target;
  } cases[] = {
      {100, 50, 200},  // room before the read position
      {30, 50, 200},   // wraps to the end of the ring
      {0, 50, 200},    // read position at the start
      {10, 200, 200},  // at the target: nothing changes
      {10, 300, 200},  // above
  };
  for (const Case& c : cases) {
    Init(512, 0);
    track.read_pos = track.write_pos = ring.data() + c.read_offset;
    std::vector<uint8_t> data(c.bytes, 0x5A);
    std::fill(ring.begin(), ring.end(), 0x77);
    SoundTrackPut(&track, data.data(), c.bytes);
    track.prebuffer_target = c.target;
    SoundTrackPadSilence(&track);
    uint32_t want = std::max(c.bytes, c.target);
    ASSERT_EQ(track.bytes_in_ring, want) << c.read_offset;
    // Read it out: the zeros first, then the sound.
    rec.device_bytes = 4096;
    movie.current_frame = 101;
    MovieFeedSound(&movie);
    std::vector<uint8_t> expect(want - c.bytes, 0);
    expect.insert(expect.end(), data.begin(), data.end());
    EXPECT_EQ(rec.got, expect) << c.read_offset << " " << c.bytes;
    rec.got.clear();
  }
}

// Providers for the SetSoundOutput rules.
int g_a_calls = 0, g_b_calls = 0;
int OpenA(SoundTrack*, uint32_t, uint32_t, uint32_t, uint32_t, Movie*) { return 1; }
int OpenB(SoundTrack*, uint32_t, uint32_t, uint32_t, uint32_t, Movie*) { return 1; }
SoundTrackOpen ProviderA(void*) { return ++g_a_calls, OpenA; }
SoundTrackOpen ProviderB(void*) { return ++g_b_calls, OpenB; }
SoundTrackOpen ProviderNone(void*) { return nullptr; }

TEST(SetSoundOutput, ChoosingRules) {
  EXPECT_EQ(SetSoundOutput(nullptr, nullptr), 0);
  ASSERT_EQ(SetSoundOutput(ProviderA, nullptr), 1);
  EXPECT_EQ(CurrentSoundTrackOpen(), OpenA);
  // A provider that gives nothing changes nothing.
  EXPECT_EQ(SetSoundOutput(ProviderNone, nullptr), 0);
  EXPECT_EQ(CurrentSoundTrackOpen(), OpenA);
  SoundTracksOpened(1);
  int b = g_b_calls;
  EXPECT_EQ(SetSoundOutput(ProviderB, nullptr), 0) << "switched while a track is open";
  EXPECT_EQ(g_b_calls, b);
  EXPECT_EQ(CurrentSoundTrackOpen(), OpenA);
  int a = g_a_calls;
  EXPECT_EQ(SetSoundOutput(ProviderA, nullptr), 1);  // the same one runs again
  EXPECT_EQ(g_a_calls, a + 1);
  SoundTracksOpened(-1);
  EXPECT_EQ(SetSoundOutput(ProviderB, nullptr), 1);
  EXPECT_EQ(CurrentSoundTrackOpen(), OpenB);
}

}  // namespace
