/*
 * Positions a movie on a frame, copies its picture out and decodes the sound of single tracks.
 * Seeking looks up the key frame the target depends on, starts there or earlier and steps forward,
 * guided by the movie's current_frame and last_decoded_frame. A track borrows its movie and reads
 * the frame data held at that moment, so the movie must outlive the track and a frame's sound must
 * be taken before the movie moves on. Frames are numbered from 1.
 */
#include "media/vorn_input.h"

#include <algorithm>
#include <cstring>

#include "core/alloc.h"
#include "vorn/playback/audio/audio_decoder.h"
#include "vorn/playback/blit/movie_copy.h"
#include "vorn/playback/container.h"
#include "vorn/playback/frame_loop.h"
#include "vorn/playback/movie.h"

namespace {

// Frame n uses entry n - 1, whose lowest bit marks a key frame. Numbers past the movie or past the
// index are not key frames, so callers may pass any value.
bool IsKey(const Movie* m, uint32_t frame) {
  return frame >= 1 && frame <= m->frames && frame <= m->index_count && (m->frame_index[frame - 1] & 1);
}

}  // namespace

int MovieCopyWholeFrame(Movie* m, uint8_t* destination, int32_t pitch, int32_t height, int32_t x, int32_t y,
                        uint32_t flags) {
  if (!m) return 0;
  return MovieCopyToSurface(m, destination, pitch, height, x, y, 0, 0, m->width, m->height, flags);
}

uint32_t MovieFindKeyFrame(uint32_t n, uint32_t mode, Movie* m) {
  if (!m || m->frames == 0) return 0;
  if (!(mode & 0x80) && IsKey(m, n)) return n;
  switch (mode & 0x7F) {
    case 0:
      // Frame 1 counts as a key frame, so the search never ends before it.
      for (uint32_t k = std::min(n, m->frames + 1); k-- > 2;)
        if (IsKey(m, k)) return k;
      return 1;
    case 1:
      for (uint64_t k = uint64_t{n} + 1; k <= m->frames; ++k)
        if (IsKey(m, uint32_t(k))) return uint32_t(k);
      return 0;
    case 2:
      for (uint64_t d = 1;; ++d) {
        const bool back = d < n, forward = n + d <= m->frames;
        if (!back && !forward) return 0;
        // At equal distance the earlier frame wins: from 10 with key frames 8 and 12 the answer is
        // 8.
        if (back && IsKey(m, uint32_t(n - d))) return uint32_t(n - d);
        if (forward && IsKey(m, uint32_t(n + d))) return uint32_t(n + d);
      }
    default:
      return 0;
  }
}

void MovieSeek(Movie* m, uint32_t t, uint32_t flags) {
  if (!m || m->frames == 0) return;
  t = std::clamp<uint32_t>(t, 1, m->frames);
  uint32_t s = t;
  if (!(flags & MOVIE_SEEK_NO_PREROLL) && m->active_tracks && m->rate_den) {
    // Preroll is about one second of frames, the rate rounded up: 25/2 gives 13, so seeking to 100
    // starts at 87 and seeking to 10 starts at 1.
    const uint64_t r = (uint64_t{m->rate_num} + m->rate_den - 1) / m->rate_den;
    s = r < t ? t - uint32_t(r) : 1;
  }
  const uint32_t current = uint32_t(std::max(m->current_frame, 0));
  if (current == t) return;
  if ((flags & (MOVIE_SEEK_KEY | MOVIE_SEEK_NO_PREROLL)) == (MOVIE_SEEK_KEY | MOVIE_SEEK_NO_PREROLL)) {
    (void)MovieReadFrame(t, m);
    return;
  }
  const uint32_t k = (flags & MOVIE_SEEK_KEY) ? t : MovieFindKeyFrame(t, 0, m);
  const uint32_t saved_video = m->decode_video;
  bool video_restored = true;
  // A key frame after the preroll start lets the frames before it pass without video decoding:
  // with s of 87 and k of 95, pictures are needed from 95 on. Otherwise the walk has to begin at
  // the key frame itself.
  if (k > s) {
    m->decode_video = 0;
    video_restored = false;
  } else {
    s = k;
  }
  // Decoding may go on from the current frame only while the planes hold its predecessor
  // (a jump without decoding leaves them stale).
  const bool reference_ok = m->last_decoded_frame == m->current_frame ||
                            m->last_decoded_frame + 1 == m->current_frame || IsKey(m, current);
  if (t < current || s > current || !reference_ok) {
    (void)MovieReadFrame(s, m);
    if (s == t) {
      m->decode_video = saved_video;
      m->base_time = 0;
      m->base_frame = 0;
      return;
    }
  }
  ServiceNodeLock(&m->sound_node);
  const bool sound_was_on = m->sound_on != 0;
  if (sound_was_on) MovieSoundEnable(m, 0);
  if (m->current_frame != m->last_decoded_frame) (void)MovieDecodeFrame(m);
  MovieAdvance(m);
  // Each step must move on by one frame; a movie that cannot read its next frame stops.
  int32_t before = -1;
  while (m->current_frame != int32_t(t) && m->current_frame != before && m->current_frame < int32_t(t)) {
    before = m->current_frame;
    if (uint32_t(m->current_frame) == k) {
      m->decode_video = saved_video;
      video_restored = true;
    }
    (void)MovieDecodeFrame(m);
    MovieAdvance(m);
  }
  m->base_time = 0;
  m->base_frame = 0;
  if (!video_restored) m->decode_video = saved_video;
  ServiceNodeUnlock(&m->sound_node);
  if (sound_was_on) MovieSoundEnable(m, 1);
}

MovieTrack* MovieTrackOpen(Movie* m, uint32_t index) {
  if (!m || index >= m->tracks) return nullptr;
  const uint32_t f = m->track_format[index];
  if (!(f & (TRACK_RDFT | TRACK_DCT))) return nullptr;
  const uint32_t channels = (f & TRACK_STEREO) ? 2 : 1;
  const bool dct = (f & TRACK_DCT) && !(f & TRACK_RDFT);
  AudioDecoder* decoder = AudioDecoderOpen(f & TRACK_RATE_MASK, channels, dct ? AUDIO_DECODER_DCT : 0);
  if (!decoder) return nullptr;
  auto* t = static_cast<MovieTrack*>(AlignedAlloc(sizeof(MovieTrack)));
  if (!t) {
    AlignedFree(decoder);
    return nullptr;
  }
  t->sample_rate = f & TRACK_RATE_MASK;
  t->bits = (f & TRACK_16BIT) ? 16 : 8;
  t->channels = channels;
  // The table's largest decoded bytes of a packet, bounded by what one packet may carry: a
  // damaged field must not size the buffer (the reads cap each packet's count by it).
  uint64_t size = (std::min<uint64_t>(m->track_largest[index], kMaxPacketPcm) + 3) & ~uint64_t{3};
  // The decoder gives 16-bit samples and an 8-bit track keeps one byte of each. A largest count of
  // 1001 is rounded up to 1004 and becomes 502 here.
  if (t->bits == 8) size /= 2;
  t->buffer_size = uint32_t(size);
  t->movie = m;
  t->decoder = decoder;
  t->index = index;
  m->memory_total += sizeof(MovieTrack);
  return t;
}

void MovieTrackClose(MovieTrack* t) {
  if (!t) return;
  AlignedFree(t->decoder);
  AlignedFree(t);
}

// destination must have room for buffer_size bytes. The result is the number of bytes written, 0
// when the frame data is cut short or has no sound for this track.
uint32_t MovieTrackRead(MovieTrack* t, uint8_t* destination) {
  if (!t || !destination) return 0;
  const Movie* m = t->movie;
  const uint8_t* data = m->frame_data;
  const uint64_t size = data ? m->frame_size : 0;
  uint64_t pos = 0;
  for (uint32_t i = 0; i < m->tracks; ++i) {
    // pos never passes size, because a length is accepted only if it fits in what is left; the
    // unsigned subtraction therefore cannot wrap.
    if (size - pos < 4) return 0;
    const uint32_t length = ReadLe32(data + pos);
    if (length > size - pos - 4) return 0;
    if (i != t->index) {
      pos += 4 + uint64_t{length};
      continue;
    }
    if (length < 4) return 0;
    // The packet's count is capped by what the destination holds.
    const uint64_t room = t->bits == 16 ? t->buffer_size : uint64_t{t->buffer_size} * 2;
    // The count is in bytes of 16-bit samples even when the track gives 8 bits, hence the doubled
    // room above.
    uint32_t count = uint32_t(std::min<uint64_t>(ReadLe32(data + pos + 4), room & ~uint64_t{1}));
    const uint8_t* block = data + pos + 8;
    const uint8_t* end = data + pos + 4 + length;
    uint32_t produced = 0;
    while (produced < count && block < end) {
      const int16_t* samples = nullptr;
      uint32_t bytes = 0;
      const uint8_t* next = nullptr;
      if (!AudioDecoderDecode(t->decoder, &samples, &bytes, block, end, &next) || bytes == 0) break;
      const uint32_t take = std::min(bytes, count - produced) & ~1u;
      if (t->bits == 16) {
        std::memcpy(destination + produced, samples, take);
      } else {
        // The high byte is kept and its sign bit flipped, turning signed into unsigned: 0 becomes
        // 0x80, -32768 becomes 0x00 and 32767 becomes 0xFF.
        for (uint32_t s = 0; s < take / 2; ++s)
          destination[produced / 2 + s] = uint8_t((uint16_t(samples[s]) >> 8) ^ 0x80);
      }
      produced += take;
      block = next;
    }
    return t->bits == 16 ? produced : produced / 2;
  }
  return 0;
}
