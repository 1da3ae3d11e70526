// A movie made for timing tests and the rig that plays it on one virtual clock: a compressed
// movie whose sound carries loud bursts at known movie times over a steady tone, a fake sound
// device that plays in step with the clock, and readers of what was heard.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "include/vornmake.h"
#include "tests/display/sound_fakes.h"
#include "vorn/playback/frame_loop.h"
#include "vorn/playback/movie.h"
#include "vorn/playback/output/sound_dsound.h"

namespace syncrig {

namespace fs = std::filesystem;
using soundtest::FakeSystem;

constexpr uint32_t kFps = 25;
constexpr uint32_t kFrames = 50;  // 2 s a pass
constexpr uint32_t kSampleRate = 16000;
constexpr uint32_t kSamplesPerMs = kSampleRate / 1000;
constexpr int kBurstAmplitude = 12000, kToneAmplitude = 2500;
// Movie times of the bursts within a pass, in ms: each on a frame's start.
constexpr uint32_t kBurstsMs[] = {200, 1200};
constexpr uint32_t kBurstLengthMs = 40;

// A steady 300 Hz tone (never silent for long) with 1 kHz bursts on top.
struct SoundSource {
  uint64_t sample = 0;
};

inline uint32_t PullSound(void*, void* user, void* buffer, uint32_t bytes_wanted) {
  auto* s = static_cast<SoundSource*>(user);
  auto* out = static_cast<int16_t*>(buffer);
  const uint32_t count = bytes_wanted / 2;
  for (uint32_t i = 0; i < count; ++i, ++s->sample) {
    const double t = double(s->sample) / kSampleRate;
    const uint64_t in_pass_ms = s->sample / kSamplesPerMs;
    bool burst = false;
    for (uint32_t b : kBurstsMs) burst |= in_pass_ms >= b && in_pass_ms < b + kBurstLengthMs;
    double v = kToneAmplitude * std::sin(2 * M_PI * 300.0 * t);
    if (burst) v += kBurstAmplitude * std::sin(2 * M_PI * 1000.0 * t);
    out[i] = int16_t(std::lround(v));
  }
  return count * 2;
}

// Made once for the suite: compressing is the slow part under the sanitizers.
inline fs::path MakeMovie() {
  fs::path path = fs::temp_directory_path() / ("vornplay_sync_" + std::to_string(getpid()) + ".vrn");
  SoundSource source;
  VornMakeTrackDesc track = {0, kSampleRate, 16, 1, 4, &source, PullSound};
  constexpr uint32_t kSide = 32;
  VornMakeJob* job = VornMake(path.c_str(), kSide * 4, kSide, kSide, kFrames, 25, 0, kFps, 1, 1, &track, 0, nullptr);
  if (!job) return {};
  std::vector<uint32_t> px(kSide * kSide);
  for (uint32_t n = 0; n < kFrames; ++n) {
    for (uint32_t i = 0; i < px.size(); ++i) px[i] = 0xFF000000u | ((n * 5 + i) & 0xFF) * 0x010101u;
    VornMakePutVideo(job, 400, 4000, 0, px.data());
  }
  if (VornMakeClose(job, 0) == 0) return {};
  return path;
}

// A suite playing the movie above: made once, removed at the end.
class MovieSuite : public testing::Test {
 protected:
  static void SetUpTestSuite() { movie_ = MakeMovie(); }
  static void TearDownTestSuite() {
    std::error_code ec;
    if (!movie_.empty()) fs::remove(movie_, ec);
  }
  void SetUp() override { ASSERT_FALSE(movie_.empty()) << "the test movie could not be made"; }
  static inline fs::path movie_;
};

// The one clock of the run: the frame loop, the back-end and the device follow it.
inline uint32_t g_now = 1000;
struct Device;
inline Device* g_device = nullptr;

// What reaches the speakers, one millisecond at a time: the fake device's bytes while it
// plays, silence while it is stopped.
struct Device {
  FakeSystem* system;
  std::vector<int16_t> heard;
  void Tick() {
    soundtest::FakeLooping* d = system->looping;
    soundtest::FakeQueued* q = system->queued;
    const uint32_t bytes = kSamplesPerMs * 2;
    if (q) {
      size_t at = q->played.size();
      uint32_t got = q->PlayBytes(bytes);
      for (uint32_t i = 0; i + 1 < got; i += 2)
        heard.push_back(int16_t(q->played[at + i] | q->played[at + i + 1] << 8));
      heard.insert(heard.end(), (bytes - got) / 2, 0);
    } else if (d && d->playing) {
      size_t at = d->played.size();
      d->Advance(bytes);
      for (uint32_t i = 0; i < bytes; i += 2)
        heard.push_back(int16_t(d->played[at + i] | d->played[at + i + 1] << 8));
    } else {
      heard.insert(heard.end(), kSamplesPerMs, 0);
    }
    ++g_now;
  }
};

// The back-end under test, its tracks marked as fed by their owner: the movie then starts no
// sound service thread, and only the rig's loop feeds them, in step with the clock.
inline SoundTrackOpen g_track_open = nullptr;
inline int SelfFedOpen(SoundTrack* t, uint32_t rate, uint32_t bits, uint32_t channels, uint32_t flags, Movie* m) {
  const int ok = g_track_open(t, rate, bits, channels, flags, m);
  if (ok) t->self_fed = 1;
  return ok;
}
inline SoundTrackOpen SelfFedProvider(void*) { return g_track_open ? SelfFedOpen : nullptr; }
// Chooses the back-end `provider` on the fake system for the movies opened next.
inline bool UseBackEnd(SoundOutputProvider provider, FakeSystem& system) {
  g_track_open = provider(&system);
  return g_track_open && SetSoundOutput(SelfFedProvider, nullptr) == 1;
}

inline uint32_t MovieClock(void*) { return g_now; }
inline uint32_t BackEndClock() { return g_now; }
inline void BackEndSleep(uint32_t ms) {
  while (ms--) g_device->Tick();
}

// A frame after its decode: `ms` is when its picture reached the screen (the end of its
// show step), or when it was decoded if it was not shown.
struct Shown {
  uint32_t pass, frame, ms;
  bool on_screen = true;
};

struct PlayRun {
  std::vector<Shown> shown;
  std::vector<int16_t> heard;
  uint32_t underruns = 0, skipped = 0, decoded = 0;
};

// Puts the decoded frame on the screen (time may pass meanwhile); false when it did not.
using ShowStep = std::function<bool(Movie*)>;

// Plays the movie in a loop for `ms` milliseconds as the player's loop does with /L: the due
// frame is decoded and shown, and the last frame is followed by the first.
inline PlayRun PlayLooped(const fs::path& movie_path, FakeSystem& system, uint32_t ms,
                          const ShowStep& show = {}) {
  PlayRun run;
  Device device{&system, {}};
  g_device = &device;
  g_now = 1000;
  DirectSoundSetClock(BackEndClock, BackEndSleep);
  // From memory: no read thread either.
  std::vector<uint8_t> image;
  if (FILE* f = std::fopen(movie_path.c_str(), "rb")) {
    uint8_t buf[65536];
    for (size_t n; (n = std::fread(buf, 1, sizeof buf, f)) > 0;) image.insert(image.end(), buf, buf + n);
    std::fclose(f);
  }
  Movie* m = MovieOpen(image.data(), MOVIE_OPEN_MEMORY_IMAGE, image.size());
  EXPECT_NE(m, nullptr) << MovieLastError();
  if (!m) return run;
  m->clock = MovieClock;
  m->clock_context = nullptr;
  EXPECT_EQ(m->active_tracks, 1u);
  EXPECT_EQ(m->sound_thread, nullptr);
  uint32_t pass = 0;
  const uint32_t end = g_now + ms;
  while (g_now < end) {
    if (MovieNeedsWait(m) == 0) {
      MovieDecodeFrame(m);
      if (m->current_frame == 1) ++pass;
      const uint32_t frame = uint32_t(m->current_frame);
      const bool on_screen = show ? show(m) : true;
      run.shown.push_back({pass, frame, g_now, on_screen});
      MovieAdvance(m);
    }
    device.Tick();
  }
  run.underruns = m->underruns;
  run.skipped = m->skipped_frames;
  run.decoded = m->frames_decoded;
  MovieClose(m);
  DirectSoundSetClock(nullptr, nullptr);
  g_device = nullptr;
  run.heard = std::move(device.heard);
  return run;
}

// Starts of the bursts heard, in ms of the run: the first loud sample after at least 100 ms
// without one.
inline std::vector<double> BurstOnsets(const std::vector<int16_t>& s) {
  std::vector<double> onsets;
  const int loud = (kBurstAmplitude + kToneAmplitude) / 2;
  size_t quiet_since = 0;
  for (size_t i = 0; i < s.size(); ++i) {
    if (std::abs(int(s[i])) < loud) continue;
    if (i - quiet_since >= 100 * kSamplesPerMs || (onsets.empty() && quiet_since == 0 && i >= 100 * kSamplesPerMs))
      onsets.push_back(double(i) / kSamplesPerMs);
    quiet_since = i + 1;
  }
  return onsets;
}

// Stretches of at least 5 ms of silence after the sound began: the tone is never that quiet.
inline int SilentStretches(const std::vector<int16_t>& s) {
  size_t first = 0;
  while (first < s.size() && std::abs(int(s[first])) < 200) ++first;
  int stretches = 0;
  size_t run = 0;
  for (size_t i = first; i < s.size(); ++i) {
    if (std::abs(int(s[i])) <= 2) {
      if (++run == 5 * kSamplesPerMs) ++stretches;
    } else {
      run = 0;
    }
  }
  return stretches;
}

}  // namespace syncrig
