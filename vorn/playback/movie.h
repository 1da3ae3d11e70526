// The Vorn movie: open flags, header flags and the Movie record every playback part works on.
#pragma once

#include <cstdint>

#include "vorn/playback/io_provider.h"
#include "vorn/playback/mmx.h"
#include "vorn/playback/service_threads.h"
#include "vorn/playback/sound_track.h"

// Header flags (the file's word at offset 36).
inline constexpr uint32_t HEADER_LUMA_ONLY = 0x00020000;
inline constexpr uint32_t HEADER_ALPHA = 0x00100000;
inline constexpr uint32_t HEADER_SCALE_MASK = 0x70000000;

// Track format word.
inline constexpr uint32_t TRACK_RATE_MASK = 0x0000FFFF;
inline constexpr uint32_t TRACK_DCT = 1u << 28;
inline constexpr uint32_t TRACK_STEREO = 1u << 29;
inline constexpr uint32_t TRACK_16BIT = 1u << 30;
inline constexpr uint32_t TRACK_RDFT = 1u << 31;

// Movie flags added at open from the file's revision.
inline constexpr uint32_t MOVIE_NO_PLANE_SIZES = 0x00008000;
inline constexpr uint32_t MOVIE_SWAPPED_CHROMA = 0x00010000;

// Open flags (kept in the movie flags). MOVIE_OPEN_DISABLE_MMX comes from mmx.h.
inline constexpr uint32_t MOVIE_OPEN_RATE_OVERRIDE = 0x00001000;
inline constexpr uint32_t MOVIE_OPEN_LOAD_ALL = 0x00002000;
inline constexpr uint32_t MOVIE_OPEN_TRACK_LIST = 0x00004000;
inline constexpr uint32_t MOVIE_OPEN_LUMA_ONLY = 0x00020000;
inline constexpr uint32_t MOVIE_OPEN_SHOW_ALL_FRAMES = 0x00080000;
inline constexpr uint32_t MOVIE_OPEN_DECODE_ALPHA = 0x00100000;
inline constexpr uint32_t MOVIE_OPEN_SKIP_PREFILL = 0x00200000;
inline constexpr uint32_t MOVIE_OPEN_THROTTLE_READS = 0x00400000;
inline constexpr uint32_t MOVIE_OPEN_WIN32_HANDLE = 0x00800000;
inline constexpr uint32_t MOVIE_OPEN_READ_BUFFER_SIZE = 0x01000000;
inline constexpr uint32_t MOVIE_OPEN_CUSTOM_IO = 0x02000000;
inline constexpr uint32_t MOVIE_OPEN_MEMORY_IMAGE = 0x04000000;
inline constexpr uint32_t MOVIE_OPEN_NO_BACKGROUND_READ = 0x08000000;
// Scale mode: 0 as the file asks, 1 height doubled, 2 height interlaced, 3 width doubled,
// 4 both doubled, 5 width doubled and height interlaced, 6 interlaced at 1x, 7 no scaling.
inline constexpr uint32_t MOVIE_SCALE_MASK = 0x70000000;
inline constexpr uint32_t MOVIE_SCALE_SHIFT = 28;

inline constexpr uint32_t kMovieMaxTracks = 8;  // entries of PendingTrackIds
inline constexpr uint32_t kBundleCount = 9;     // bundle buffers of the video decoder

// Changed rectangle of the last copy, in output pixels.
struct DirtyRect {
  int32_t x, y, width, height;
};

// Clock of the frame loop (milliseconds); JexTimerRead unless a test injects its own.
using MovieClockFn = uint32_t (*)(void* context);

struct Movie {
  // Leading fields read by callers.
  uint32_t width, height;  // output size (after the scale mode's doubling)
  uint32_t frames;
  int32_t current_frame;   // 1-based frame whose data is loaded
  int32_t previous_frame;  // -1 right after open
  uint32_t rate_num, rate_den;  // playing rate
  uint32_t read_error;
  uint32_t flags;         // movie flags
  uint32_t header_flags;  // the file's
  uint32_t size_field;    // file size minus 8
  DirtyRect dirty_rects[8];
  int32_t dirty_count;  // -1: not computed for this frame
  uint32_t copy_flags;  // flags of the last copy
  uint32_t plane_set_index;
  uint8_t* plane_sets[2];  // Y plane followed by the first and second chroma planes
  uint8_t* alpha_planes[2];
  uint32_t plane_pitch, plane_rows;
  uint32_t chroma_pitch, chroma_rows;
  uint8_t* change_map;
  uint32_t cells_across, cells;
  uint32_t largest_frame, index_count, tracks;
  uint32_t largest_span, span_start;
  uint32_t paused;
  const uint8_t* frame_data;  // the current frame's bytes
  uint32_t frame_size;        // bytes of the current frame
  const uint8_t* memory_image;  // frames in memory (from the first frame on), or null
  uint64_t memory_length;       // bytes readable at memory_image
  uint8_t* preloaded;           // our own buffer of a movie loaded whole
  const uint32_t* frame_index;
  uint32_t first_frame_offset;
  IoProvider io;
  uint32_t provider_open;  // io must be closed by MovieClose
  uint8_t* ring;
  uint32_t read_ahead_size;
  uint8_t* ring_group;   // base of the ring group (ring and frame buffer)
  uint8_t* frame_buffer;
  uint8_t* plane_group;  // base of the plane group
  uint32_t decoded_width, decoded_height;
  uint32_t* active_track_list;
  const uint32_t* track_largest;  // the three track arrays
  const uint32_t* track_format;
  const uint32_t* track_id;

  // Statistics and clock (frame loop).
  uint32_t frames_decoded;
  uint32_t first_decode_time, decode_start, wait_start;
  uint32_t base_time;   // 0: clock not running
  int32_t base_frame;
  uint32_t skip_tolerance;
  uint32_t last_frame_time, longest_gap, longest_gap_frame, second_gap, second_gap_frame;
  uint32_t sound_on, decode_video;
  uint32_t video_total, audio_total, wait_total;
  uint32_t history_length, history_index;
  uint32_t* history[7];  // frame starts, video, audio, wait, frame read, idle read, busy read
  uint64_t memory_total;
  uint32_t open_time;
  uint32_t file_rate_num, file_rate_den;
  int32_t last_decoded_frame;
  uint32_t wrap_time, wrap_flag;
  uint32_t underruns;
  uint32_t unchanged_cells, quarter_cells;
  uint32_t active_tracks;
  SoundTrack* sound_tracks;  // one per entry of PendingTrackIds, at least one
  uint32_t sound_track_count;
  uint32_t late_flag, skip_latch, skipped_frames, late_run;
  uint8_t* bundles[kBundleCount];  // video decoder state
  uint32_t bundle_sizes[kBundleCount];
  uint32_t sound_lag, lag_step, paused_offset;
  ServiceNode sound_node;
  uint32_t sound_node_pass;
  ServiceThread* read_thread;   // threads this movie has a node on
  ServiceThread* sound_thread;
  MovieClockFn clock;
  void* clock_context;
};

// Before-open settings: process-wide, one-shot (see MovieOpen).
struct PendingRate {
  int32_t num;  // -1: unset
  uint32_t den;
};
struct PendingTracks {
  uint32_t count;
  uint32_t ids[kMovieMaxTracks];
};
extern PendingRate PendingFrameRate;
extern PendingTracks PendingTrackIds;
extern int64_t PendingReadBufferSize;  // -1: unset
extern int64_t PendingReadRate;        // -1: unset
extern IoProviderOpen PendingIoOpen;
// Sets PendingTrackIds; false (nothing changed) for more than 8 ids.
bool SetPendingTrackIds(const uint32_t* ids, uint32_t count);

// Opens a movie from a file name, from a descriptor (MOVIE_OPEN_WIN32_HANDLE: source points to
// an int positioned at the movie), or from a whole file image (MOVIE_OPEN_MEMORY_IMAGE: source
// points to image_length bytes that stay the caller's). Null with MovieLastError() set on failure.
Movie* MovieOpen(const void* source, uint32_t flags, uint64_t image_length = 0);
void MovieClose(Movie* movie);
// Makes frame n (from 1; 0 counts as 1) the current frame data. False past the last frame.
bool MovieReadFrame(uint32_t n, Movie* movie);
// Largest number of bytes in k consecutive frames, its start and whether all are key frames.
uint32_t LargestFrameSpan(const uint32_t* index, uint32_t frames, uint32_t k, uint32_t* span_start,
                          uint32_t* all_key);
const char* MovieLastError();
void MovieSetError(const char* text);
// Called by MovieClose to free process-wide buffers of the copy (its scratch rows); the copy,
// which this library does not link, installs it. Null: nothing to free.
using MovieCloseHook = void (*)();
void MovieSetCloseHook(MovieCloseHook hook);

// Milliseconds of the movie's clock.
inline uint32_t MovieNow(const Movie* movie);
uint32_t MovieDefaultClock(void* context);
inline uint32_t MovieNow(const Movie* movie) { return movie->clock(movie->clock_context); }

// First-chroma and second-chroma planes of a plane set.
inline uint8_t* MovieChromaPlane(const Movie* m, uint8_t* set, int which) {
  return set + static_cast<uint64_t>(m->plane_pitch) * m->plane_rows +
         static_cast<uint64_t>(which) * m->chroma_pitch * m->chroma_rows;
}
