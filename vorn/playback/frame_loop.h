// The frame cycle: wait check, decode, advance, pause, sound switching and statistics.
#pragma once

#include <cstdint>

struct Movie;

struct PlaybackSummary {
  uint32_t width, height;
  uint32_t total_time;
  uint32_t file_rate_num, file_rate_den;
  uint32_t rate_num, rate_den;
  uint32_t open_time;
  uint32_t frames;
  uint32_t frames_decoded;
  uint32_t skipped_frames;
  uint32_t underruns;
  uint32_t wait_total;
  uint32_t frame_read_time;
  uint32_t video_decode_time, audio_decode_time;
  uint32_t idle_read_time, busy_read_time;
  uint32_t read_rate;
  uint32_t longest_gap, second_gap;
  uint32_t longest_gap_frame, second_gap_frame;
  uint32_t data_rate;
  uint32_t average_frame;
  uint32_t memory;
  uint32_t ring_size;
  uint32_t highest_fill;
  uint32_t largest_span;
  uint32_t span_start;
};

struct LiveStats {
  uint32_t frame;
  uint32_t rate_num, rate_den;
  uint32_t window_frames;
  uint32_t window_ms;
  uint32_t video_ms, audio_ms, frame_read_ms, idle_read_ms, busy_read_ms, wait_ms;
  uint32_t wanted_fill, fill;
  uint32_t data_rate;
};

// 1 while the next frame is not yet due, 0 when the caller should decode it now.
int MovieNeedsWait(Movie* movie);
// 0, or 1 when a read error is latched (nothing is decoded then).
int MovieDecodeFrame(Movie* movie);
// Loads the next frame's data (after the last frame, frame 1 again).
void MovieAdvance(Movie* movie);
int MoviePause(Movie* movie, int on);
int MovieSoundEnable(Movie* movie, int on);
void MovieStartClock(Movie* movie);
void MovieRecordFrameGap(Movie* movie, uint32_t now);
void MovieGetSummary(PlaybackSummary* summary, Movie* movie);
void MovieGetLiveStats(uint32_t window, Movie* movie, LiveStats* stats);

// Milliseconds after the clock base at which the next frame is due (64-bit throughout).
int64_t MovieIdealTime(const Movie* movie);
