/*
 * Drives playback one frame at a time. MovieAdvance asks for the next frame, MovieDecodeFrame
 * turns its data into sound for the track rings and a new set of planes, and MovieNeedsWait says
 * whether it is still too early to go on. Timing rests on base_time and base_frame: a base_time of
 * 0 means the clock is stopped, and a decode or wait call can start it. MovieDecodeFrame also
 * stores running totals in a history ring, and MovieGetLiveStats subtracts two of its slots to
 * describe a window of frames.
 */
#include "vorn/playback/frame_loop.h"

#include <algorithm>
#include <cstring>
#include <thread>

#include "vorn/playback/container.h"
#include "vorn/playback/movie.h"
#include "vorn/playback/audio/audio_decoder.h"
#include "vorn/playback/video/plane_decode.h"

namespace {

enum HistoryRing { kFrameStart = 0, kVideo, kAudio, kWait, kFrameRead, kIdleRead, kBusyRead };

bool InMemory(const Movie* m) { return m->memory_image != nullptr; }

uint32_t Speed(const Movie* m) {
  uint32_t s = m->sound_tracks ? m->sound_tracks[0].speed : 0;
  return s ? s : 0x10000;
}

// A wait_start of 0 means no wait is open; clearing it here keeps one wait from being counted
// twice.
void CountWait(Movie* m, uint32_t now) {
  if (m->wait_start) {
    m->wait_total += now - m->wait_start;
    m->wait_start = 0;
  }
}

void RestartClock(Movie* m) {
  m->base_time = 0;
  m->sound_lag = 0;
  m->paused_offset = 0;
}

int32_t BackgroundStep(Movie* m) {
  return m->io.BackgroundStep ? m->io.BackgroundStep(&m->io) : 0;
}

// Decodes the frame's audio packets into the active tracks' rings; returns the offset of the
// video data (the frame's end when the packets are malformed).
uint64_t MovieDecodeAudio(Movie* m) {
  const uint8_t* data = m->frame_data;
  uint64_t size = m->frame_size, pos = 0;
  bool locked = false;
  // Each track has an entry, a 4-byte length and that many bytes, even when it is not active; all
  // have to be stepped over to reach the video data.
  for (uint32_t t = 0; t < m->tracks; ++t) {
    if (size - pos < 4) return size;
    uint32_t length = ReadLe32(data + pos);
    if (length > size - pos - 4) return size;
    SoundTrack* track = nullptr;
    for (uint32_t a = 0; a < m->active_tracks; ++a)
      if (m->active_track_list[a] == t) track = &m->sound_tracks[a];
    if (length >= 4 && track && track->decoder && track->ring_start) {
      if (!locked) {
        ServiceNodeLock(&m->sound_node);
        locked = true;
      }
      // The packet's own count is clamped to what the track said a packet can hold.
      uint32_t count = std::min(ReadLe32(data + pos + 4), m->track_largest[t]);
      const uint8_t* block = data + pos + 8;
      const uint8_t* end = data + pos + 4 + length;
      while (count > 0 && block < end) {
        const int16_t* samples = nullptr;
        uint32_t bytes = 0;
        const uint8_t* next = nullptr;
        if (!AudioDecoderDecode(track->decoder, &samples, &bytes, block, end, &next) || bytes == 0)
          break;
        // The last block may carry more than the packet's count: with 5000 bytes wanted and blocks
        // of 4096, 904 of the second are used.
        uint32_t take = std::min(bytes, count);
        SoundTrackPut(track, reinterpret_cast<const uint8_t*>(samples), take);
        count -= take;
        block = next;
      }
    }
    pos += 4 + uint64_t(length);
  }
  if (locked) ServiceNodeUnlock(&m->sound_node);
  return pos;
}

// Decodes the frame's planes into the set that is not the reference, then makes it current.
// A frame the decoder rejects leaves the reference showing.
void MovieDecodeVideo(Movie* m, uint64_t offset) {
  uint32_t idx = m->plane_set_index;
  VideoDecoderBuffers buffers;
  for (uint32_t k = 0; k < kBundleCount; ++k) {
    buffers.buffer[k] = m->bundles[k];
    buffers.capacity[k] = m->bundle_sizes[k];
  }
  VideoFrameParams p{};
  p.dest = m->plane_sets[idx ^ 1];
  p.ref = m->plane_sets[idx];
  p.dest_alpha = m->alpha_planes[idx ^ 1];
  p.ref_alpha = m->alpha_planes[idx];
  p.pitch = m->plane_pitch;
  p.rows = m->plane_rows;
  p.width = m->decoded_width;
  p.height = m->decoded_height;
  p.change_map = m->change_map;
  p.data = m->frame_data + offset;
  p.size = m->frame_size - offset;
  p.buffers = &buffers;
  p.movie_flags = m->flags;
  p.header_flags = m->header_flags;
  p.key_frame = (m->frame_index[m->current_frame - 1] & 1) != 0;
  jex::Result<uint32_t> unchanged = VideoFrameDecode(p);
  if (unchanged.ok()) {
    m->unchanged_cells = *unchanged;
    m->plane_set_index = idx ^ 1;
    return;
  }
  // A cleared map makes ChangedBlocksBounds find nothing, which matches a picture that did not
  // change.
  std::memset(m->change_map, 0, m->cells);
  m->unchanged_cells = m->cells;
  m->plane_set_index = idx;
}

}  // namespace

// Milliseconds after base_time at which the next frame is due. Right after the clock starts one
// frame is counted, so 25 frames per second give 1 * 1000 / 25 = 40 at normal speed.
int64_t MovieIdealTime(const Movie* m) {
  if (m->rate_num == 0) return 0;
  // 128-bit: frames x 1000 x a 32-bit denominator x a 16.16 speed exceeds 64 bits.
  __int128 frames = __int128(m->frames_decoded) - m->base_frame;
  __int128 ideal = frames * 1000 * m->rate_den / m->rate_num;
  ideal = ideal * Speed(m) / 65536;
  if (ideal > INT64_MAX) return INT64_MAX;
  if (ideal < INT64_MIN) return INT64_MIN;
  return int64_t(ideal);
}

void MovieStartClock(Movie* m) {
  if (m->base_time) return;
  m->base_time = MovieNow(m);
  // One less than the decoded count, so the frame on show gets a full period before the next is
  // due.
  m->base_frame = int32_t(m->frames_decoded) - 1;
  m->paused_offset = 0;
}

// Clearing last_frame_time makes a gap count once per decode. A new longest gap pushes the old one
// to second place: 40, 90, 60 ends with 90 and 60.
void MovieRecordFrameGap(Movie* m, uint32_t now) {
  if (!m->last_frame_time) return;
  uint32_t gap = now - m->last_frame_time;
  m->last_frame_time = 0;
  uint32_t frame = uint32_t(m->current_frame);
  if (gap > m->longest_gap) {
    m->second_gap = m->longest_gap;
    m->second_gap_frame = m->longest_gap_frame;
    m->longest_gap = gap;
    m->longest_gap_frame = frame;
  } else if (gap > m->second_gap) {
    m->second_gap = gap;
    m->second_gap_frame = frame;
  }
}

// Answers 1 while it is too early for the next frame or the movie is paused, and 0 when the caller
// may go on. A null movie or a read error also gives 0, so a loop on this call ends.
int MovieNeedsWait(Movie* m) {
  if (!m || (m->frames_decoded == 0 && !m->paused) || m->read_error) return 0;
  if (!m->base_time) MovieStartClock(m);
  if (m->active_tracks) MovieFeedSound(m);
  uint32_t now = MovieNow(m);
  CountWait(m, now);
  MovieRecordFrameGap(m, now);
  if (!m->paused && (m->active_tracks == 0 || m->sound_on)) {
    if (m->rate_num == 0) return 0;
    int64_t elapsed = int64_t(now - m->base_time) - int64_t(m->sound_lag);
    int64_t ideal = MovieIdealTime(m);
    if (elapsed >= ideal) {
      int64_t over = elapsed - ideal;
      if (over > int64_t(m->skip_tolerance)) {
        if (m->active_tracks) {
          // With sound the lag is kept and worked off in steps instead of moving the clock: 500 ms
          // at 25 frames per second gives steps of 20, so about a second of frames.
          m->sound_lag = uint32_t(std::min<int64_t>(over, 0x7FFFFFFF));
          m->lag_step = uint32_t(uint64_t(m->sound_lag) * m->rate_den / m->rate_num);
        } else {
          // Without sound the clock simply starts again at this frame, which drops the delay at
          // once.
          m->base_time = now;
          m->base_frame = int32_t(m->frames_decoded) - 1;
          m->paused_offset = 0;
        }
      }
      m->sound_lag = m->sound_lag > m->lag_step ? m->sound_lag - m->lag_step : 0;
      return 0;
    }
  }
  if (!InMemory(m)) BackgroundStep(m);
  return 1;
}

int MovieDecodeFrame(Movie* m) {
  if (!m || m->current_frame == m->last_decoded_frame) return 0;
  // Switching sound off and on goes through the ring clearing in MovieSoundEnable, and the stopped
  // clock is started anew by this decode.
  if (m->wrap_flag) {
    m->wrap_flag = 0;
    if (m->sound_on) {
      MovieSoundEnable(m, 0);
      MovieSoundEnable(m, 1);
    }
    RestartClock(m);
  }
  m->skip_latch = 0;
  IoStore(m->io.busy, 1u);
  uint32_t now = MovieNow(m);
  m->decode_start = now;
  // Slots fill downwards, so an older frame sits at a higher index; from 0 it goes to the last
  // slot.
  uint32_t h = m->history_index == 0 ? m->history_length - 1 : m->history_index - 1;
  m->history_index = h;
  m->history[kFrameStart][h] = now;
  m->history[kVideo][h] = m->video_total;
  m->history[kAudio][h] = m->audio_total;
  m->history[kWait][h] = m->wait_total;
  m->history[kFrameRead][h] = IoLoad(m->io.frame_read_time);
  m->history[kIdleRead][h] = IoLoad(m->io.idle_read_time);
  m->history[kBusyRead][h] = IoLoad(m->io.busy_read_time);
  if (m->first_decode_time == 0) {
    uint32_t period = m->file_rate_num ? uint32_t(1000ull * m->file_rate_den / m->file_rate_num) : 0;
    // The first frame has no predecessor, so its start is put back by one period, 40 ms at 25
    // frames per second.
    m->history[kFrameStart][h] = now - period;
    IoStore(m->io.idle_read_time, 0u);
    IoStore(m->io.busy_read_time, 0u);
    m->first_decode_time = now ? now : 1;
  } else if (m->active_tracks) {
    MovieFeedSound(m);
  }
  m->last_frame_time = m->decode_start;
  if (IoLoad(m->io.read_error)) m->read_error = 1;
  if (m->read_error) {
    IoStore(m->io.busy, 0u);
    return 1;
  }

  uint64_t video_offset = MovieDecodeAudio(m);

  uint32_t video_start = MovieNow(m);
  // With late_flag set, the marks of the frame before stay in the map that is handed to the
  // decoder.
  if (!m->late_flag) std::memset(m->change_map, 0, m->cells);
  if (!InMemory(m) && !IoLoad(m->io.reading)) {
    uint64_t want = std::min<uint64_t>(m->largest_span, IoLoad(m->io.wanted_fill));
    if (uint64_t(IoLoad(m->io.ring_fill)) * 4 < want * 3) BackgroundStep(m);
  }
  MovieDecodeVideo(m, video_offset);
  if (m->active_tracks) MovieFeedSound(m);

  m->dirty_count = -1;
  m->frames_decoded++;
  // Has to follow the increment, since MovieStartClock takes base_frame from frames_decoded.
  if (!m->base_time) MovieStartClock(m);
  uint32_t end = MovieNow(m);
  m->wait_start = end ? end : 1;
  m->audio_total += video_start - m->decode_start;
  m->video_total += end - video_start;
  IoStore(m->io.busy, 0u);
  m->last_decoded_frame = m->current_frame;
  m->previous_frame = m->current_frame;
  return 0;
}

void MovieAdvance(Movie* m) {
  if (!m) return;
  m->skip_latch = 0;
  bool recover = false;
  for (uint32_t i = 0; i < m->active_tracks; ++i) {
    SoundTrack* t = &m->sound_tracks[i];
    // Reads and clears the flag in one step, so an underrun reported meanwhile by another thread
    // is not lost.
    if (!std::atomic_ref<uint32_t>(t->underrun).exchange(0)) continue;
    if (m->current_frame > 1 && m->current_frame <= t->drain_frame)
      recover = true;
    else
      m->underruns++;  // no restart here, but the silence was heard
  }
  if (recover) {
    m->underruns++;
    // Both locks are held until sound is switched on again, sound node first; other code that
    // takes both needs the same order. MovieSoundEnable can lock the sound node again, so the lock
    // must allow nesting.
    ServiceNodeLock(&m->sound_node);
    ServiceNodeLock(&m->io.read_node);
    MovieSoundEnable(m, 0);
    if (!InMemory(m)) {
      // Refills to 29/32 of the goal, 2900 of 3200, and gives up when a step brings nothing, or
      // the loop might not end.
      while (uint64_t(IoLoad(m->io.ring_fill)) * 32 < uint64_t(IoLoad(m->io.wanted_fill)) * 29) {
        if (BackgroundStep(m) <= 0) break;
      }
    }
    RestartClock(m);
    MovieSoundEnable(m, 1);
    ServiceNodeUnlock(&m->io.read_node);
    ServiceNodeUnlock(&m->sound_node);
  }
  IoStore(m->io.busy, 1u);
  if (m->active_tracks) MovieFeedSound(m);
  CountWait(m, MovieNow(m));
  uint32_t next = m->current_frame >= int32_t(m->frames) ? 1 : uint32_t(m->current_frame) + 1;
  (void)MovieReadFrame(next, m);
  IoStore(m->io.busy, 0u);
}

int MoviePause(Movie* m, int on) {
  if (!m) return 0;
  uint32_t now = MovieNow(m);
  CountWait(m, now);
  MovieRecordFrameGap(m, now);
  bool was = m->paused != 0;
  // Keeps the time played so far: a base of 1000 paused at 1600 stores 600, and resuming at 5000
  // sets the base to 4400, so the break does not count. Pausing twice does not move the stored
  // time.
  if (on && !was && m->base_time) m->paused_offset = now - m->base_time;
  m->paused = on ? 1 : 0;
  for (uint32_t i = 0; i < m->active_tracks; ++i) {
    SoundTrack* t = &m->sound_tracks[i];
    if (t->ops.Pause) t->ops.Pause(t, m->paused);
  }
  if (m->frames_decoded && m->active_tracks) MovieFeedSound(m);
  if (!on && was && m->base_time) m->base_time = now - m->paused_offset;
  return int(m->paused);
}

int MovieSoundEnable(Movie* m, int on) {
  if (!m) return 0;
  bool locked = false, any_on = false;
  // Taken before the loop, because the first track switched off clears sound_on and the others
  // still need their rings emptied.
  bool was_on = m->sound_on != 0;
  for (uint32_t i = 0; i < m->active_tracks; ++i) {
    SoundTrack* t = &m->sound_tracks[i];
    if (!t->ops.SetOn) continue;
    if (!locked) {
      ServiceNodeLock(&m->sound_node);
      locked = true;
    }
    if (t->ops.SetOn(t, on)) {
      any_on = true;
      if (!m->sound_on) {
        m->sound_on = 1;
        RestartClock(m);
      }
    } else if (was_on) {
      SoundTrackClearRing(t);
      if (!(m->current_frame == 1 && m->last_decoded_frame != 1)) SoundTrackPadSilence(t);
      m->sound_on = 0;
    }
  }
  if (locked) ServiceNodeUnlock(&m->sound_node);
  return any_on ? 1 : 0;
}

void MovieGetSummary(PlaybackSummary* s, Movie* m) {
  if (!s || !m) return;
  uint32_t now = MovieNow(m);
  // Closes an open wait and frame gap first, so the totals below include them.
  CountWait(m, now);
  MovieRecordFrameGap(m, now);
  *s = PlaybackSummary{};
  s->width = m->width;
  s->height = m->height;
  s->total_time = m->first_decode_time ? now - m->first_decode_time : 0;
  s->file_rate_num = m->file_rate_num;
  s->file_rate_den = m->file_rate_den;
  s->rate_num = m->rate_num;
  s->rate_den = m->rate_den;
  s->open_time = m->open_time;
  s->frames = m->frames;
  s->frames_decoded = m->frames_decoded;
  s->skipped_frames = m->skipped_frames;
  s->underruns = m->underruns;
  s->wait_total = m->wait_total;
  s->frame_read_time = IoLoad(m->io.frame_read_time);
  s->video_decode_time = m->video_total;
  s->audio_decode_time = m->audio_total;
  s->idle_read_time = IoLoad(m->io.idle_read_time);
  s->busy_read_time = IoLoad(m->io.busy_read_time);
  s->read_rate = uint32_t(std::min<uint64_t>(
      IoLoad(m->io.bytes_read) * 1000 / (uint64_t(IoLoad(m->io.read_time)) + 1), 0xFFFFFFFFu));
  s->longest_gap = m->longest_gap;
  s->second_gap = m->second_gap;
  s->longest_gap_frame = m->longest_gap_frame;
  s->second_gap_frame = m->second_gap_frame;
  uint64_t data = m->size_field > m->first_frame_offset ? m->size_field - m->first_frame_offset : 0;
  if (m->frames && m->file_rate_den) {
    // Bytes per second of playing time: 1000000 bytes in 250 frames at 25 per second give 100000.
    s->data_rate = uint32_t(std::min<uint64_t>(
        data * m->file_rate_num / (uint64_t(m->frames) * m->file_rate_den), 0xFFFFFFFFu));
    s->average_frame = uint32_t(data / m->frames);
  }
  s->memory = uint32_t(std::min<uint64_t>(m->memory_total, 0xFFFFFFFFu));
  s->ring_size = InMemory(m) ? 0 : m->io.ring_size;
  s->highest_fill = IoLoad(m->io.highest_fill);
  s->largest_span = m->largest_span;
  s->span_start = m->span_start + 1;
}

void MovieGetLiveStats(uint32_t n, Movie* m, LiveStats* s) {
  if (!m || !s) return;
  uint32_t now = MovieNow(m);
  CountWait(m, now);
  MovieRecordFrameGap(m, now);
  uint32_t hl = m->history_length;
  // 0 or too many asks for the longest window the ring can hold. The window is then cut to the
  // frames before the current one, so current - n stays a valid index: frame 5 with 10 asked gives
  // 4.
  if (n == 0 || n >= hl) n = hl - 1;
  uint32_t current = m->current_frame > 0 ? uint32_t(m->current_frame) : 1;
  if (current < n) n = current - 1;
  if (current == 1) n = 1;
  if (n < 1) n = 1;
  if (n > current) n = current;
  *s = LiveStats{};
  s->frame = uint32_t(m->previous_frame);
  s->rate_num = m->rate_num;
  s->rate_den = m->rate_den;
  s->window_frames = n;
  s->wanted_fill = IoLoad(m->io.wanted_fill);
  s->fill = IoLoad(m->io.ring_fill);
  int64_t bytes = int64_t(m->frame_index[current]) - int64_t(m->frame_index[current - n]);
  if (bytes > 0 && m->file_rate_den)
    s->data_rate = uint32_t(std::min<uint64_t>(
        uint64_t(bytes) * m->file_rate_num / (uint64_t(n) * m->file_rate_den), 0xFFFFFFFFu));
  uint32_t i = m->history_index;
  // Going back n frames means going up n slots: index 6 plus 3 in a ring of 8 wraps to 1.
  uint32_t j = i + n;
  while (j >= hl) j -= hl;
  // Unsigned subtraction stays right when a counter has wrapped once between the two slots.
  auto diff = [&](int ring) { return m->history[ring][i] - m->history[ring][j]; };
  s->window_ms = diff(kFrameStart) ? diff(kFrameStart) : 1;
  s->video_ms = diff(kVideo);
  s->audio_ms = diff(kAudio);
  s->frame_read_ms = diff(kFrameRead);
  s->idle_read_ms = diff(kIdleRead);
  s->busy_read_ms = diff(kBusyRead);
  s->wait_ms = diff(kWait);
}
