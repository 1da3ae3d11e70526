// Copy of a decoded frame into caller memory, and the dirty rectangles of the frame.
#pragma once

#include <cstddef>
#include <cstdint>

namespace vorn::blit {

inline constexpr uint32_t SURFACE_NO_PRESENT = 0x04000000;
inline constexpr uint32_t SURFACE_PRESENT_WHOLE = 0x08000000;

struct DirtyRect {
  int32_t x, y, width, height;
  bool operator==(const DirtyRect&) const = default;
};

// What the copy keeps in the movie between calls.
struct CopyState {
  bool skip_latch = false;  // a skipped frame stays skipped until the next decode
  bool late = false;
  uint32_t late_run = 0;
  uint32_t skipped_frames = 0;
  uint32_t last_copy_flags = 0;
  DirtyRect dirty[8] = {};
  int32_t dirty_count = 0;
  bool dirty_known = false;
  // Changed-blocks mode needs the previous frame in the destination: the copy remembers
  // what it last wrote and converts the whole rectangle when anything differs.
  bool have_copied = false;
  uint64_t last_frame = 0;
  const uint8_t* last_destination = nullptr;
  uint32_t last_type = 0;
  uint32_t last_rect[4] = {};
  bool present_whole = false;  // the last copy followed a frame that was never copied
  // The lateness step taken ahead of the copy (DecideSkip) for frame `decided_frame`: the
  // copy of that frame uses its answer instead of deciding again.
  bool decided = false;
  uint64_t decided_frame = 0;
  int decided_result = 0;
};

// Called by the decoder after each decoded frame.
inline void CopyNoteFrameDecoded(CopyState& s) {
  s.skip_latch = false;
  s.late = false;
  s.dirty_known = false;
}

// The movie's fields the copy reads, and the services it calls (movie clock, read step).
struct CopyMovieView {
  uint32_t output_width = 0, output_height = 0;
  uint32_t decoded_width = 0, decoded_height = 0;
  uint32_t plane_pitch = 0, plane_height = 0;
  const uint8_t* luma = nullptr;   // current plane set: luma, then the two chroma planes
  const uint8_t* alpha = nullptr;  // current alpha plane, null without alpha
  const uint8_t* change_map = nullptr;
  uint32_t map_pitch = 0;
  uint32_t unchanged_blocks = 0;  // of the last decode
  uint32_t quarter_blocks = 0;    // a quarter of the block count
  uint32_t movie_flags = 0;
  uint64_t frames_decoded = 0;

  // Lateness (only with sound tracks playing, a frame rate and not paused).
  bool plays_sound = false;
  bool paused = false;
  uint32_t rate_numerator = 0, rate_denominator = 1;
  uint64_t base_frame = 0;
  uint32_t speed = 0x10000;  // first sound track's 16.16 factor
  uint32_t base_time = 0, sound_lag = 0;
  uint32_t skip_tolerance = 0;  // milliseconds
  bool clock_running = false;

  void* context = nullptr;
  void (*start_clock)(void* context) = nullptr;  // starts the movie clock
  uint32_t (*now)(void* context) = nullptr;      // millisecond clock
  void (*read_step)(void* context, uint32_t flags) = nullptr;  // one non-blocking read step
  void (*set_busy)(void* context, bool busy) = nullptr;        // I/O provider busy flag

  CopyState* state = nullptr;

  // The utility library's copy: types 3 and 5 only (5 without alpha as 3), always whole.
  bool utility_build = false;
};

// MovieCopyToSurface: 0 when copied on time (or nothing to do), 1 when the frame is late.
int CopyToSurface(CopyMovieView& movie, uint8_t* destination, int32_t dest_pitch, int32_t dest_height,
                  int32_t dest_x, int32_t dest_y, uint32_t src_x, uint32_t src_y, uint32_t src_width,
                  uint32_t src_height, uint32_t flags);

// The copy's lateness step alone, for the frame decoded last, before the caller locks any
// memory: 1 when the copy would skip the frame (it then writes nothing and returns 1), 0 when
// it would copy it. The next copy of the same frame follows this answer.
int DecideSkip(CopyMovieView& movie, uint32_t flags);

// MovieGetDirtyRects: the number of rectangles (0-8) left in movie.state->dirty.
int GetDirtyRects(uint32_t surface_flags, CopyMovieView& movie);

// Converts one rectangle (plane pixels) with the family of the pixel type; the changed-blocks
// entries when change_map is not null. YUV_init must have run for the type.
void BlitRectangle(uint32_t pixel_type, uint8_t* destination, int32_t dest_x, int32_t dest_y,
                   int32_t dest_pitch, int32_t dest_height, const uint8_t* change_map, uint32_t map_pitch,
                   const uint8_t* luma, uint32_t src_x, uint32_t src_y, uint32_t src_width,
                   uint32_t src_height, uint32_t plane_pitch, uint32_t plane_height, const uint8_t* alpha,
                   uint32_t flags);

// Bounding rectangle of the changed blocks inside r (pixels, multiples of 16); false when
// none changed.
bool ChangedBlocksBounds(const uint8_t* map, uint32_t map_pitch, const DirtyRect& r, DirtyRect& out);

}  // namespace vorn::blit
