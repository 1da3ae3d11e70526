#include "programs/vornplay/frame_show.h"

#include <algorithm>

#include "vorn/playback/blit/movie_copy.h"
#include "vorn/playback/movie.h"
#include "vorn/playback/output/surface.h"

namespace vornplay {

FrameShown ShowDecodedFrame(Movie* movie, Surface* surface, bool fresh, uint32_t* extra_copy_flags) {
  FrameShown shown;
  if (!movie || !surface) return shown;
  // Nothing new and no full copy asked for: the surface still holds the picture.
  if (!fresh && !((*extra_copy_flags | surface->flags) & COPY_FULL_FRAME)) return shown;
  // A frame the skip rule drops costs nothing on the screen: no lock, no copy, no present. The
  // next copy is then whole, and so is its present.
  if (fresh && MovieCopyDecideSkip(movie, surface->flags | *extra_copy_flags)) {
    shown.skipped = true;
    return shown;
  }
  if (::SurfaceLock(surface)) {
    MovieCopyToSurface(movie, surface->locked, surface->locked_pitch, int32_t(surface->height), 0, 0, 0, 0,
                       movie->width, movie->height, surface->flags | *extra_copy_flags);
    *extra_copy_flags &= ~COPY_FULL_FRAME;
    ::SurfaceUnlock(surface);
    shown.copied = true;
  }
  int count = MovieGetDirtyRects(surface->flags, movie);
  vorn::blit::DirtyRect rects[8];
  for (int i = 0; i < count && i < 8; ++i)
    rects[i] = {movie->dirty_rects[i].x, movie->dirty_rects[i].y, movie->dirty_rects[i].width,
                movie->dirty_rects[i].height};
  shown.presented = std::min(count, 8);
  ::SurfacePresent(surface, rects, shown.presented);
  return shown;
}

}  // namespace vornplay
