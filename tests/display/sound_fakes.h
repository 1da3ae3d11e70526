// Fake sound devices for the back-end tests: they record what the back-ends hand over and
// let the test play it out, so the bytes that would reach the speakers can be compared with
// the bytes that were fed.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <deque>
#include <vector>

#include "platform/audio_device.h"
#include "vorn/playback/movie.h"
#include "vorn/playback/sound_track.h"

namespace soundtest {

class FakeSystem;

class FakeQueued final : public jex::QueuedAudioDevice {
 public:
  FakeQueued(FakeSystem* owner, const jex::AudioFormat& f, uint32_t slots, uint32_t slot_bytes)
      : owner_(owner), format(f), slot_bytes(slot_bytes), data(slots), done(slots, true) {}
  ~FakeQueued() override;

  bool Write(uint32_t slot, const uint8_t* bytes, uint32_t length) override {
    EXPECT_LT(slot, data.size());
    EXPECT_LE(length, slot_bytes);
    EXPECT_TRUE(done[slot]) << "slot " << slot << " handed over while still queued";
    if (slot >= data.size() || length > slot_bytes || !done[slot]) return false;
    data[slot].assign(bytes, bytes + length);
    done[slot] = false;
    queue.push_back(slot);
    writes.push_back({slot, length});
    return true;
  }
  bool Done(uint32_t slot) const override { return slot >= done.size() || done[slot]; }
  void Pause(bool on) override { paused = on; }
  void Reset() override {
    for (uint32_t s : queue) done[s] = true;
    queue.clear();
    front_used = 0;
    ++resets;
  }
  void SetGains(const jex::AudioGains& g) override { gains = g; }

  // Plays every queued buffer (nothing while paused).
  void PlayAll() {
    if (paused) return;
    while (!queue.empty()) {
      uint32_t s = queue.front();
      queue.pop_front();
      played.insert(played.end(), data[s].begin(), data[s].end());
      done[s] = true;
    }
  }
  // Plays the oldest queued buffer only.
  void PlayOne() {
    if (paused || queue.empty()) return;
    uint32_t s = queue.front();
    queue.pop_front();
    played.insert(played.end(), data[s].begin(), data[s].end());
    done[s] = true;
  }

  // Plays up to n bytes from the queue as a device does in real time: a slot is done once its
  // last byte is played. Returns the bytes played (fewer when the queue runs dry).
  uint32_t PlayBytes(uint32_t n) {
    uint32_t done_bytes = 0;
    while (!paused && done_bytes < n && !queue.empty()) {
      uint32_t s = queue.front();
      uint32_t take = std::min<uint32_t>(n - done_bytes, uint32_t(data[s].size()) - front_used);
      played.insert(played.end(), data[s].begin() + front_used, data[s].begin() + front_used + take);
      front_used += take;
      done_bytes += take;
      if (front_used == data[s].size()) {
        queue.pop_front();
        done[s] = true;
        front_used = 0;
      }
    }
    return done_bytes;
  }

  struct WriteRecord {
    uint32_t slot, length;
  };
  uint32_t front_used = 0;  // bytes of the front slot played by PlayBytes
  FakeSystem* owner_;
  jex::AudioFormat format;
  uint32_t slot_bytes;
  std::vector<std::vector<uint8_t>> data;
  std::vector<bool> done;
  std::deque<uint32_t> queue;
  std::vector<WriteRecord> writes;
  std::vector<uint8_t> played;
  bool paused = false;
  int resets = 0;
  jex::AudioGains gains;
};

class FakeLooping final : public jex::LoopingAudioDevice {
 public:
  FakeLooping(FakeSystem* owner, const jex::AudioFormat& f, uint32_t bytes)
      : owner_(owner), format(f), buffer(bytes, jex::AudioSilenceByte(f)) {}
  ~FakeLooping() override;

  uint32_t Size() const override { return uint32_t(buffer.size()); }
  void Write(uint32_t offset, const uint8_t* bytes, uint32_t length) override {
    EXPECT_LE(length, buffer.size());
    for (uint32_t i = 0; i < length; ++i) buffer[(uint64_t(offset) + i) % buffer.size()] = bytes[i];
    written += length;
  }
  void Fill(uint32_t offset, uint8_t value, uint32_t length) override {
    for (uint32_t i = 0; i < length; ++i) buffer[(uint64_t(offset) + i) % buffer.size()] = value;
    fills.push_back({offset, length});
  }
  void GetCursors(uint32_t* p, uint32_t* w) override {
    ++readings;
    *p = play;
    *w = playing ? uint32_t((uint64_t(play) + lead) % buffer.size()) : play;
  }
  bool Play() override {
    playing = true;
    ++plays;
    return true;
  }
  bool Stop() override {
    playing = false;
    ++stops;
    return true;
  }
  bool Playing() const override { return playing; }
  void SetPosition(uint32_t p) override { play = uint32_t(p % buffer.size()); }
  void SetGains(const jex::AudioGains& g) override { gains = g; }

  // Plays n bytes from the play cursor, writing silence over them as the SDL shim does.
  void Advance(uint32_t n) {
    if (!playing) return;
    for (uint32_t i = 0; i < n; ++i) {
      played.push_back(buffer[play]);
      buffer[play] = jex::AudioSilenceByte(format);
      play = uint32_t((uint64_t(play) + 1) % buffer.size());
    }
  }

  struct FillRecord {
    uint32_t offset, length;
  };
  FakeSystem* owner_;
  jex::AudioFormat format;
  std::vector<uint8_t> buffer;
  uint32_t play = 0;
  uint32_t lead = 512;  // write cursor ahead of the play cursor while playing
  bool playing = false;
  int plays = 0, stops = 0, readings = 0;
  uint64_t written = 0;
  std::vector<FillRecord> fills;
  std::vector<uint8_t> played;
  jex::AudioGains gains;
};

class FakeSystem final : public jex::AudioSystem {
 public:
  std::unique_ptr<jex::QueuedAudioDevice> OpenQueued(const jex::AudioFormat& f, uint32_t slots,
                                                     uint32_t slot_bytes) override {
    ++opens;
    if (refuse) return nullptr;
    auto d = std::make_unique<FakeQueued>(this, f, slots, slot_bytes);
    queued = d.get();
    return d;
  }
  std::unique_ptr<jex::LoopingAudioDevice> OpenLooping(const jex::AudioFormat& f,
                                                       uint32_t bytes) override {
    ++opens;
    if (refuse) return nullptr;
    auto d = std::make_unique<FakeLooping>(this, f, bytes);
    looping = d.get();
    return d;
  }
  bool refuse = false;
  int opens = 0;
  FakeQueued* queued = nullptr;    // the last one opened, null once destroyed
  FakeLooping* looping = nullptr;
};

inline FakeQueued::~FakeQueued() {
  if (owner_->queued == this) owner_->queued = nullptr;
}
inline FakeLooping::~FakeLooping() {
  if (owner_->looping == this) owner_->looping = nullptr;
}

// A movie with one sound track opened on a back-end, its ring set up as MovieOpen does.
class MovieWithTrack {
 public:
  MovieWithTrack(SoundTrackOpen opener, uint32_t rate, uint32_t bits, uint32_t channels,
                 uint32_t frames, uint32_t fps, uint32_t ring_bytes) {
    movie.frames = frames;
    movie.rate_num = fps;
    movie.rate_den = 1;
    movie.current_frame = 1;
    movie.sound_tracks = &track;
    movie.sound_track_count = 1;
    opened = opener(&track, rate, bits, channels, 0, &movie) != 0;
    if (!opened) return;
    movie.active_tracks = 1;
    if (track.alignment_mask == 0) track.alignment_mask = 0xFFFFFFFFu;
    ring.assign(ring_bytes, 0);
    track.ring_size = ring_bytes;
    track.ring_start = track.read_pos = track.write_pos = ring.data();
    track.ring_end = ring.data() + ring_bytes;
    track.eight_bit_output = bits == 8 ? 1 : 0;
    track.drain_frame = int32_t(frames) - int32_t(3 * fps / 4);
    track.speed = 0x10000;
  }
  ~MovieWithTrack() {
    if (opened && track.ops.Close) track.ops.Close(&track);
  }
  MovieWithTrack(const MovieWithTrack&) = delete;
  MovieWithTrack& operator=(const MovieWithTrack&) = delete;

  void Put(const std::vector<uint8_t>& bytes) {
    SoundTrackPut(&track, bytes.data(), uint32_t(bytes.size()));
  }
  void Feed() { MovieFeedSound(&movie); }

  Movie movie{};
  SoundTrack track{};
  std::vector<uint8_t> ring;
  bool opened = false;
};

// Distinct non-silent bytes: a shifted copy never matches by chance.
inline std::vector<uint8_t> Pattern(size_t n, uint32_t seed = 1) {
  std::vector<uint8_t> v(n);
  uint32_t x = seed * 2654435761u + 12345;
  for (auto& b : v) {
    x = x * 1664525u + 1013904223u;
    b = uint8_t((x >> 24) | 1);
  }
  return v;
}

}  // namespace soundtest
