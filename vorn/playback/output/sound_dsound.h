// The looping-buffer sound back-end: one looping buffer of 600 ms per track, filled in 50 ms
// chunks behind the play cursor.
#pragma once

#include <cstdint>

#include "vorn/playback/sound_track.h"

// (object) -> DirectSoundTrackOpen, or null when the object cannot be had. The object is a
// caller's jex::AudioSystem (not owned), or null for the library's own (SDL), which exists
// only while tracks use it. Refused (null) when a different object is in use by open tracks.
SoundTrackOpen DirectSoundProvider(void* object);
int DirectSoundTrackOpen(SoundTrack* track, uint32_t sample_rate, uint32_t bits,
                         uint32_t channels, uint32_t movie_flags, Movie* movie);

struct DirectSoundSizes {
  uint32_t buffer_size;   // 600 ms, rounded up to 1024
  uint32_t chunk_size;    // 50 ms, rounded up to 256
};
DirectSoundSizes DirectSoundSizesFor(uint32_t sample_rate, uint32_t bits, uint32_t channels);

// Volume 0 to 0x7FFF in hundredths of a decibel (-10000 to 0).
int32_t DirectSoundVolumeToMillibels(uint32_t volume);
// Pan 0 to 0x10000 (0x8000 centre) in hundredths of a decibel (-10000 left to 10000 right).
int32_t DirectSoundPanToMillibels(uint32_t pan);

// Clock and sleep used by the back-end (JexTimerRead and a real sleep by default); tests
// drive a track with their own.
void DirectSoundSetClock(uint32_t (*now)(), void (*sleep_ms)(uint32_t));
// Count of open tracks of this back-end (process-wide).
uint32_t DirectSoundOpenTracks();
