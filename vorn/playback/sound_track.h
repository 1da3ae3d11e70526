// Sound tracks: the ring of decoded 16-bit sound and the back-end driver record.
#pragma once

#include <cstdint>

struct Movie;
struct SoundTrack;
struct AudioDecoder;

// Operations filled in by a back-end; each takes the track first. Ready, Lock, Unlock and
// SetOn run under the movie's sound node mutex; Pause without it; Close after the movie's
// service nodes are gone.
struct SoundTrackOps {
  int (*Ready)(SoundTrack* track);
  int (*Lock)(SoundTrack* track, uint8_t** pointer, uint32_t* bytes);
  int (*Unlock)(SoundTrack* track, uint32_t bytes);
  void (*SetVolume)(SoundTrack* track, uint32_t volume);  // 0 to 0x10000: SoundTrackVolume
  void (*SetPan)(SoundTrack* track, uint32_t pan);
  int (*Pause)(SoundTrack* track, int on);
  int (*SetOn)(SoundTrack* track, int on);
  void (*Close)(SoundTrack* track);
  void (*SetSpeakers)(SoundTrack* track, const uint32_t* list, uint32_t count);
  void (*SetSpeakerVolumes)(SoundTrack* track, const uint32_t* list, const uint32_t* volumes,
                            uint32_t count);
};

inline constexpr uint32_t kSoundBackEndState = 256;

struct SoundTrack {
  SoundTrackOps ops;
  uint32_t ring_size;
  uint8_t* ring_start;
  uint8_t* ring_end;
  uint8_t* write_pos;
  uint8_t* read_pos;
  AudioDecoder* decoder;
  uint32_t bytes_in_ring;  // changed with atomic adds
  uint32_t eight_bit_output;
  int32_t drain_frame;  // signed: negative for movies shorter than 3/4 s
  uint32_t prebuffer_target;
  uint32_t feed_threshold;
  uint32_t alignment_mask;
  uint32_t underrun;  // set by the back-end, cleared by the frame loop; atomic
  uint32_t self_fed;
  uint32_t on;
  uint32_t latency;
  uint32_t speed;  // 16.16
  uint32_t sample_rate;
  uint32_t bits;
  uint32_t channels;
  // Set by MovieFeedSound while the movie is past the drain frame and the ring is empty: no
  // more sound is coming, so a back-end that has not started starts with what it holds.
  uint32_t sound_ended;
  alignas(8) uint8_t back_end[kSoundBackEndState];
};

// (track, sample rate, bits, channels, movie flags, movie) -> non-zero on success. Zeroes the
// record and fills the operations and the back-end's fields.
using SoundTrackOpen = int (*)(SoundTrack* track, uint32_t sample_rate, uint32_t bits,
                               uint32_t channels, uint32_t movie_flags, Movie* movie);
// (parameter) -> the back-end's SoundTrackOpen, or null.
using SoundOutputProvider = SoundTrackOpen (*)(void* parameter);

// Chooses the sound back-end for movies opened later; non-zero when a SoundTrackOpen is current.
// Refused (0) while tracks are open and a different provider is current.
int SetSoundOutput(SoundOutputProvider provider, void* parameter);
// The current SoundTrackOpen, or null when no back-end was chosen.
SoundTrackOpen CurrentSoundTrackOpen();
// Count of open tracks with a ring (process-wide).
void SoundTracksOpened(int delta);
uint32_t SoundTracksOpenCount();

// Volumes given to SetVolume run from 0 (silent) to 0x10000 (full) for every back-end; this
// is the one conversion to the back-ends' own 0 to 0x7FFF.
inline uint32_t SoundTrackVolume(uint32_t volume) {
  uint64_t v = volume < 0x10000 ? uint64_t(volume) + 1 : 0x10000;
  return uint32_t(v * 0x7FFF / 0x10000);
}

// Moves ring data into every active track's back-end while it is ready.
void MovieFeedSound(Movie* movie);
// Puts zero bytes in front of the read position until the ring holds the prebuffer target.
void SoundTrackPadSilence(SoundTrack* track);
// Appends decoded bytes at the write position; drops the oldest bytes when they do not fit.
// Caller holds the sound node mutex.
void SoundTrackPut(SoundTrack* track, const uint8_t* bytes, uint32_t count);
// Empties the ring.
void SoundTrackClearRing(SoundTrack* track);

uint32_t SoundNodePriority(struct ServiceNode* node, uint32_t pass);
int SoundNodeWork(struct ServiceNode* node, uint32_t pass);
