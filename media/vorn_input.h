// What reading a Vorn file as a media source needs beyond the player: a whole-frame copy
// into a plain buffer, key-frame search, seeking, and one sound track's PCM per frame.
#pragma once

#include <cstdint>

struct Movie;
struct AudioDecoder;

// MovieCopyToSurface over the whole frame.
int MovieCopyWholeFrame(Movie* movie, uint8_t* destination, int32_t pitch, int32_t height, int32_t x, int32_t y,
                        uint32_t flags);

// Key frame search from frame n (1-based). Mode 0 previous (1 when none), 1 next, 2
// nearest (0 when none); bit 7: n itself does not count.
uint32_t MovieFindKeyFrame(uint32_t n, uint32_t mode, Movie* movie);

inline constexpr uint32_t MOVIE_SEEK_KEY = 1;      // the target counts as a key frame
inline constexpr uint32_t MOVIE_SEEK_NO_PREROLL = 2;  // no sound pre-roll
// Makes frame t (1-based, 0 = 1, capped at the frame count) the current frame, not yet
// decoded, decoding from the key frame before it (both flags: jump without decoding).
void MovieSeek(Movie* movie, uint32_t t, uint32_t flags);

struct MovieTrack {
  uint32_t sample_rate;
  uint32_t bits;       // 8 or 16
  uint32_t channels;   // 1 or 2
  uint32_t buffer_size;  // bytes MovieTrackRead may write: the table's largest, at most a packet's
  Movie* movie;
  AudioDecoder* decoder;
  uint32_t index;
};

MovieTrack* MovieTrackOpen(Movie* movie, uint32_t index);
void MovieTrackClose(MovieTrack* track);
// The current frame's PCM of the track into destination (buffer_size bytes): 16-bit
// signed or 8-bit unsigned samples. Returns the bytes written; 0 without data.
uint32_t MovieTrackRead(MovieTrack* track, uint8_t* destination);
