// The queued-buffer sound back-end: 16 buffers of 1/16 second each per track.
#pragma once

#include <cstdint>

#include "vorn/playback/sound_track.h"

namespace jex {
class AudioSystem;
}

inline constexpr uint32_t kWaveOutBuffers = 16;

// (parameter) -> WaveOutTrackOpen. A null parameter plays through the library's own audio
// system (SDL); a non-null one is a caller's jex::AudioSystem that outlives the tracks.
SoundTrackOpen WaveOutProvider(void* parameter);
int WaveOutTrackOpen(SoundTrack* track, uint32_t sample_rate, uint32_t bits, uint32_t channels,
                     uint32_t movie_flags, Movie* movie);

// Sizes derived from the format: one device buffer, and the bytes queued before output starts.
struct WaveOutSizes {
  uint32_t buffer_size;
  uint32_t start_threshold;
};
WaveOutSizes WaveOutSizesFor(uint32_t sample_rate, uint32_t bits, uint32_t channels,
                             uint64_t expected_total);

// Expected sound of a movie in device bytes: bytes per second x frames / frame rate, or
// `fallback` when the movie or its rate is unknown.
uint64_t SoundExpectedTotal(const Movie* movie, uint64_t bytes_per_second, uint64_t fallback);
