// MovieCopyToSurface and MovieGetDirtyRects over the copy's view of a movie.
#include "vorn/playback/blit/movie_copy.h"

#include "vorn/playback/blit/blit_core.h"
#include "vorn/playback/blit/copy_surface.h"
#include "vorn/playback/frame_loop.h"
#include "vorn/playback/movie.h"

namespace {

using vorn::blit::CopyMovieView;
using vorn::blit::CopyState;

// What the copy remembers beyond the movie's own fields (the target of its last copy). One
// movie at a time is remembered; any other movie's next copy is simply converted whole.
struct LastCopy {
  const Movie* movie = nullptr;
  CopyState state;
};
// One record serves all three entry points, so going back and forth between two movies resets it
// at each change.
LastCopy g_last;
bool g_utility_build = false;

void StartClock(void* c) { MovieStartClock(static_cast<Movie*>(c)); }
uint32_t Now(void* c) { return MovieNow(static_cast<Movie*>(c)); }
void SetBusy(void* c, bool busy) { IoStore(static_cast<Movie*>(c)->io.busy, busy ? 1u : 0u); }

// Tops up the read ring by one step when it holds less than three quarters of the goal, the
// smaller of largest_span and wanted_fill: with a goal of 1000, a fill of 749 reads and 750 does
// not. Memory movies and a read already under way are left alone.
void ReadStep(void* c, uint32_t) {
  Movie* m = static_cast<Movie*>(c);
  if (m->memory_image || IoLoad(m->io.reading) || !m->io.BackgroundStep) return;
  uint64_t want = m->largest_span < IoLoad(m->io.wanted_fill) ? m->largest_span : IoLoad(m->io.wanted_fill);
  if (static_cast<uint64_t>(IoLoad(m->io.ring_fill)) * 4 >= want * 3) return;
  // The provider's step takes the read node's mutex without waiting (-1: it was busy).
  if (m->io.BackgroundStep(&m->io) < 0 && !(m->flags & MOVIE_OPEN_NO_BACKGROUND_READ) && m->io.Yield)
    m->io.Yield(&m->io);
}

// Loads the movie's own fields into the shared record; the rest of CopyState, such as have_copied
// and present_whole, carries over from the last call for the same movie. The reference points into
// g_last, so a call for another movie changes what it refers to.
CopyState& StateOf(Movie* m) {
  if (g_last.movie != m) {
    g_last.movie = m;
    g_last.state = CopyState{};
  }
  CopyState& s = g_last.state;
  s.skip_latch = m->skip_latch != 0;
  s.late = m->late_flag != 0;
  s.late_run = m->late_run;
  s.skipped_frames = m->skipped_frames;
  s.last_copy_flags = m->copy_flags;
  // A negative count means the rectangles have not been worked out since the last decode; 0 is a
  // known answer of no rectangles.
  s.dirty_known = m->dirty_count >= 0;
  s.dirty_count = m->dirty_count < 0 ? 0 : m->dirty_count;
  for (int i = 0; i < 8; ++i)
    s.dirty[i] = {m->dirty_rects[i].x, m->dirty_rects[i].y, m->dirty_rects[i].width, m->dirty_rects[i].height};
  return s;
}

// Has to follow the blit call: StateOf reloads these fields from the movie, so a change left in
// the state alone would be lost at the next call.
void WriteBack(Movie* m, const CopyState& s) {
  m->skip_latch = s.skip_latch;
  m->late_flag = s.late;
  m->late_run = s.late_run;
  m->skipped_frames = s.skipped_frames;
  m->copy_flags = s.last_copy_flags;
  m->dirty_count = s.dirty_known ? s.dirty_count : -1;
  for (int i = 0; i < 8; ++i) m->dirty_rects[i] = {s.dirty[i].x, s.dirty[i].y, s.dirty[i].width, s.dirty[i].height};
}

CopyMovieView ViewOf(Movie* m, CopyState& s) {
  CopyMovieView v;
  v.output_width = m->width;
  v.output_height = m->height;
  v.decoded_width = m->decoded_width;
  v.decoded_height = m->decoded_height;
  v.plane_pitch = m->plane_pitch;
  v.plane_height = m->plane_rows;
  // MovieDecodeVideo flips the index after a good frame, so this is the set decoded last.
  const uint32_t set = m->plane_set_index & 1;
  v.luma = m->plane_sets[set];
  v.alpha = m->alpha_planes[set];
  v.change_map = m->change_map;
  v.map_pitch = m->cells_across;
  v.unchanged_blocks = m->unchanged_cells;
  v.quarter_blocks = m->quarter_cells;
  v.movie_flags = m->flags;
  v.frames_decoded = m->frames_decoded;
  v.plays_sound = m->active_tracks != 0 && m->sound_on;
  v.paused = m->paused != 0;
  v.rate_numerator = m->rate_num;
  v.rate_denominator = m->rate_den;
  // A clock started before the first decode has base frame -1, which would turn into a huge
  // unsigned number.
  v.base_frame = m->base_frame < 0 ? 0 : static_cast<uint64_t>(m->base_frame);
  const uint32_t speed = m->sound_tracks ? m->sound_tracks[0].speed : 0;
  // The speed is 16.16 fixed point, so a missing or zero one counts as 1.0.
  v.speed = speed ? speed : 0x10000;
  v.base_time = m->base_time;
  v.sound_lag = m->sound_lag;
  v.skip_tolerance = m->skip_tolerance;
  v.clock_running = m->base_time != 0;
  v.context = m;
  v.start_clock = StartClock;
  v.now = Now;
  v.read_step = ReadStep;
  v.set_busy = SetBusy;
  v.state = &s;
  v.utility_build = g_utility_build;
  return v;
}

}  // namespace

int MovieCopyToSurface(Movie* m, uint8_t* destination, int32_t dest_pitch, int32_t dest_height, int32_t dest_x,
                       int32_t dest_y, uint32_t src_x, uint32_t src_y, uint32_t src_width, uint32_t src_height,
                       uint32_t flags) {
  if (!m || !destination) return 0;
  MovieSetCloseHook(vorn::blit::BlitReleaseScratch);  // MovieClose frees the scratch rows
  CopyState& s = StateOf(m);
  CopyMovieView v = ViewOf(m, s);
  int r = vorn::blit::CopyToSurface(v, destination, dest_pitch, dest_height, dest_x, dest_y, src_x, src_y,
                                    src_width, src_height, flags);
  // The clock may have been started by the copy; the rest of the view is read-only.
  WriteBack(m, s);
  return r;
}

// WriteBack puts what DecideSkip changed into the movie, where StateOf finds it again for the copy
// of the same frame.
int MovieCopyDecideSkip(Movie* m, uint32_t flags) {
  if (!m) return 0;
  CopyState& s = StateOf(m);
  CopyMovieView v = ViewOf(m, s);
  int r = vorn::blit::DecideSkip(v, flags);
  WriteBack(m, s);
  return r;
}

void MovieCopySetUtilityBuild(bool on) { g_utility_build = on; }

// A list once worked out is kept in the movie with its count, so asking again needs no second
// scan; MovieDecodeFrame sets the count to -1 for the next frame.
int MovieGetDirtyRects(uint32_t surface_flags, Movie* m) {
  if (!m) return 0;
  CopyState& s = StateOf(m);
  CopyMovieView v = ViewOf(m, s);
  int n = vorn::blit::GetDirtyRects(surface_flags, v);
  WriteBack(m, s);
  return n;
}
