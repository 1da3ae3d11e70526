// MovieCopyToSurface: maps the rectangle, applies the lateness rules and dispatches to the
// family of the pixel type.
#include "vorn/playback/blit/copy_surface.h"

#include <algorithm>

#include "vorn/playback/blit/blit_entries.h"
#include "vorn/playback/blit/blit_tables.h"

namespace vorn::blit {
namespace {

// Keeps the busy flag raised for the rest of the copy: the destructor lowers it on each return
// after construction, skipped frames included.
struct BusyGuard {
  CopyMovieView& m;
  explicit BusyGuard(CopyMovieView& movie) : m(movie) {
    if (m.set_busy) m.set_busy(m.context, true);
  }
  ~BusyGuard() {
    if (m.set_busy) m.set_busy(m.context, false);
  }
};

// The product is taken in 64 bits before the division, which rounds down: 101 * 640 / 1280 is 50.
// A zero output size would divide by zero, so CopyToSurface returns before mapping in that case.
uint32_t MapCoordinate(uint32_t v, uint32_t decoded, uint32_t output) {
  return static_cast<uint32_t>(static_cast<uint64_t>(v) * decoded / output);
}

// Step 6: 0 go on, 1 go on and report late, 2 skip.
int Lateness(CopyMovieView& m, CopyState& s, uint32_t flags) {
  if (!m.clock_running && m.start_clock) m.start_clock(m.context);
  const uint64_t frames = m.frames_decoded >= m.base_frame ? m.frames_decoded - m.base_frame : 0;
  // 128 bits hold the product before the division. With a rate of 30/1, 45 frames give 1500 ms,
  // and a speed of 0x20000 then doubles that to 3000. Both callers check that rate_numerator is
  // not zero.
  const unsigned __int128 ms = static_cast<unsigned __int128>(frames) * 1000u * m.rate_denominator / m.rate_numerator;
  const unsigned __int128 ideal = (ms * m.speed) >> 16;
  const uint32_t now = m.now ? m.now(m.context) : 0;
  // Unsigned arithmetic carries the difference across a wrap of the 32-bit clock: with no lag, now
  // = 5 and base_time = 0xFFFFFFFB give 10.
  const uint32_t elapsed = now - m.sound_lag - m.base_time;
  if (elapsed < ideal) {
    s.late = false;
    return 0;
  }
  if (static_cast<unsigned __int128>(elapsed) - ideal <= m.skip_tolerance) {
    s.late_run = 0;
    s.late = false;
    return 0;
  }
  if (++s.late_run > 3) {
    s.late_run = 0;  // every fourth late frame in a row is shown
    return 0;
  }
  // Here the frame is still copied: 1 is only reported to the caller, and skip_latch stays clear.
  if ((flags | m.movie_flags) & MOVIE_OPEN_SHOW_ALL_FRAMES) return 1;
  // The latch makes later copies of this frame return 1 at once, so one frame is not counted as
  // skipped twice; CopyNoteFrameDecoded clears it.
  s.skip_latch = true;
  s.late = true;
  ++s.skipped_frames;
  return 2;
}

}  // namespace

void BlitRectangle(uint32_t pixel_type, uint8_t* destination, int32_t dest_x, int32_t dest_y, int32_t dest_pitch,
                   int32_t dest_height, const uint8_t* change_map, uint32_t map_pitch, const uint8_t* luma,
                   uint32_t src_x, uint32_t src_y, uint32_t src_width, uint32_t src_height, uint32_t plane_pitch,
                   uint32_t plane_height, const uint8_t* alpha, uint32_t flags) {
  const uint32_t type = pixel_type & kPixelTypeMask;
  // Type 15 is left out because YUV_blit_yv12 makes its own cut, which has to respect the chroma
  // planes behind the luma rows.
  if (type >= 1 && type <= 14 && dest_height > 0) {
    // A rectangle that does not fit the destination (rows: its height, pixels: its pitch) is
    // cut to it rather than written past the buffer.
    const uint32_t mode = ScaleMode(flags);
    const uint32_t fx = mode == 3 || mode == 4 || mode == 5 ? 2 : 1;
    const uint32_t fy = mode == 1 || mode == 2 || mode == 4 || mode == 5 ? 2 : 1;
    const uint32_t bpp = type <= 2 ? 3 : type <= 6 ? 4 : 2;
    const int64_t columns = (dest_pitch < 0 ? -int64_t{dest_pitch} : int64_t{dest_pitch}) / bpp;
    if (dest_x < 0 || dest_y < 0 || dest_x >= columns || dest_y >= dest_height) return;
    // The limit is in source pixels, so the room left is divided by the scale: a pitch of 2560 at
    // 4 bytes is 640 columns, and from dest_x 600 with doubling 20 source pixels remain.
    src_width = static_cast<uint32_t>(std::min<int64_t>(src_width, (columns - dest_x) / fx));
    src_height = static_cast<uint32_t>(std::min<int64_t>(src_height, (int64_t{dest_height} - dest_y) / fy));
    if (src_width == 0 || src_height == 0) return;
  }
#define VORN_DISPATCH(full, changed)                                                                           \
  do {                                                                                                         \
    if (change_map)                                                                                            \
      changed(destination, dest_x, dest_y, dest_pitch, change_map, map_pitch, luma, src_x, src_y, src_width,   \
              src_height, plane_pitch, plane_height, alpha, flags);                                            \
    else                                                                                                       \
      full(destination, dest_x, dest_y, dest_pitch, luma, src_x, src_y, src_width, src_height, plane_pitch,    \
           plane_height, alpha, flags);                                                                        \
  } while (0)
  switch (type) {
    case 1: VORN_DISPATCH(YUV_blit_24bpp, YUV_blit_24bpp_changed); break;
    case 2: VORN_DISPATCH(YUV_blit_24rbpp, YUV_blit_24rbpp_changed); break;
    case 3: VORN_DISPATCH(YUV_blit_32bpp, YUV_blit_32bpp_changed); break;
    case 4: VORN_DISPATCH(YUV_blit_32rbpp, YUV_blit_32rbpp_changed); break;
    case 5: VORN_DISPATCH(YUV_blit_32abpp, YUV_blit_32abpp_changed); break;
    case 6: VORN_DISPATCH(YUV_blit_32rabpp, YUV_blit_32rabpp_changed); break;
    case 7: VORN_DISPATCH(YUV_blit_4444, YUV_blit_4444_changed); break;
    case 8: VORN_DISPATCH(YUV_blit_5551, YUV_blit_5551_changed); break;
    case 9:
    case 10:
    case 11:
    case 12: VORN_DISPATCH(YUV_blit_16bpp, YUV_blit_16bpp_changed); break;
    case 13: VORN_DISPATCH(YUV_blit_yuy2, YUV_blit_yuy2_changed); break;
    case 14: VORN_DISPATCH(YUV_blit_uyvy, YUV_blit_uyvy_changed); break;
    case 15:
      YUV_blit_yv12(destination, dest_x, dest_y, dest_pitch, dest_height, luma, src_x, src_y, src_width,
                    src_height, plane_pitch, plane_height, flags);
      break;
    default: break;  // 8-bit palettized: nothing to write
  }
#undef VORN_DISPATCH
}

// Works in a fixed order: map and cap the rectangle, build the tables, settle lateness, run the
// read step, convert, then record what was written. A skipped frame returns before the record is
// touched, so the next copy sees the gap.
int CopyToSurface(CopyMovieView& m, uint8_t* destination, int32_t dest_pitch, int32_t dest_height, int32_t dest_x,
                  int32_t dest_y, uint32_t src_x, uint32_t src_y, uint32_t src_width, uint32_t src_height,
                  uint32_t flags) {
  if (!destination || !m.state || !m.luma) return 0;
  CopyState& s = *m.state;
  if (m.output_width == 0 || m.output_height == 0) return 0;
  // Source rectangle from output to plane pixels.
  uint32_t x = MapCoordinate(src_x, m.decoded_width, m.output_width);
  uint32_t w = MapCoordinate(src_width, m.decoded_width, m.output_width);
  uint32_t y = MapCoordinate(src_y, m.decoded_height, m.output_height);
  uint32_t h = MapCoordinate(src_height, m.decoded_height, m.output_height);
  if (x > m.decoded_width) x = m.decoded_width;
  if (y > m.decoded_height) y = m.decoded_height;
  if (w > m.decoded_width - x) w = m.decoded_width - x;
  if (h > m.decoded_height - y) h = m.decoded_height - y;
  if (w == 0 || h == 0 || s.skip_latch) return s.skip_latch ? 1 : 0;

  flags |= m.movie_flags & (MOVIE_SWAPPED_CHROMA | MOVIE_OPEN_LUMA_ONLY | MOVIE_SCALE_MASK);
  BusyGuard busy(m);
  if (!m.alpha) flags &= ~COPY_USE_ALPHA;
  const uint32_t type = flags & kPixelTypeMask;
  if (m.utility_build) {
    if (type != 3 && type != 5) return 0;
    flags |= COPY_FULL_FRAME;
  }
  YUV_init(type);

  if (dest_pitch < 0) {
    if (dest_y < 0 || dest_height <= dest_y) return 0;
    // With a negative pitch row 0 is the last one in memory: height 480 and dest_y 10 move the
    // pointer forward by 469 row lengths.
    destination += static_cast<ptrdiff_t>(dest_height - dest_y - 1) * -static_cast<ptrdiff_t>(dest_pitch);
    dest_y = 0;
  }

  int result = 0;
  // DecideSkip has already run Lateness for this frame, and a second run could advance late_run
  // again. The stored answer is used once, then dropped.
  if (s.decided && s.decided_frame == m.frames_decoded) {
    s.decided = false;
    if (s.decided_result == 2) return 1;
    result = s.decided_result;
  } else if (m.plays_sound && m.rate_numerator != 0 && !m.paused) {
    int late = Lateness(m, s, flags);
    if (late == 2) return 1;
    result = late;
  }

  if (!(flags & COPY_NO_READ_STEP) && m.read_step) m.read_step(m.context, flags);

  s.last_copy_flags = flags;
  // The changed blocks describe one step from the previous frame, so after frame 7 only frame 8
  // qualifies; copying frame 8 a second time fails this test and is done whole.
  const bool same_target = s.have_copied && s.last_frame + 1 == m.frames_decoded &&
                           s.last_destination == destination && s.last_type == type && s.last_rect[0] == x &&
                           s.last_rect[1] == y && s.last_rect[2] == w && s.last_rect[3] == h;
  // Anything the destination missed (a skipped or uncopied frame, another target) makes
  // this copy whole and its presentation whole.
  s.present_whole = !same_target;
  // With 400 blocks, 99 unchanged ones are fewer than the quarter of 100, so the map would save
  // little and the whole rectangle is converted.
  const bool full = (flags & COPY_FULL_FRAME) || !same_target || !m.change_map ||
                    m.unchanged_blocks < m.quarter_blocks;
  BlitRectangle(type, destination, dest_x, dest_y, dest_pitch, dest_height, full ? nullptr : m.change_map,
                m.map_pitch, m.luma, x, y, w, h, m.plane_pitch, m.plane_height, m.alpha, flags);
  s.have_copied = true;
  s.last_frame = m.frames_decoded;
  s.last_destination = destination;
  s.last_type = type;
  s.last_rect[0] = x;
  s.last_rect[1] = y;
  s.last_rect[2] = w;
  s.last_rect[3] = h;
  return result;
}

int DecideSkip(CopyMovieView& m, uint32_t flags) {
  if (!m.state || !m.luma) return 0;
  CopyState& s = *m.state;
  if (s.skip_latch) return 1;
  // Asking again for the same frame repeats the stored answer without advancing late_run.
  if (s.decided && s.decided_frame == m.frames_decoded) return s.decided_result == 2 ? 1 : 0;
  if (m.output_width == 0 || m.output_height == 0) return 0;
  flags |= m.movie_flags & (MOVIE_SWAPPED_CHROMA | MOVIE_OPEN_LUMA_ONLY | MOVIE_SCALE_MASK);
  int late = 0;
  if (m.plays_sound && m.rate_numerator != 0 && !m.paused) late = Lateness(m, s, flags);
  // Stored even when lateness does not apply, as a 0, so the next copy of this frame does not
  // check the clock again.
  s.decided = true;
  s.decided_frame = m.frames_decoded;
  s.decided_result = late;
  // A result of 1 becomes 0 here because the frame will still be copied; CopyToSurface reports the
  // 1 from decided_result.
  return late == 2 ? 1 : 0;
}

}  // namespace vorn::blit
