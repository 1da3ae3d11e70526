// MovieGetDirtyRects: at most eight rectangles covering the changed blocks of the frame.
#include <cstdint>

#include "vorn/playback/blit/blit_tables.h"
#include "vorn/playback/blit/copy_surface.h"

namespace vorn::blit {
namespace {

// StateOf and WriteBack copy the dirty list with a literal 8 of their own, so a change here has to
// be made there too.
constexpr int kMaxRects = 8;

int64_t Area(const DirtyRect& r) { return static_cast<int64_t>(r.width) * r.height; }

struct Candidate {
  DirtyRect rect;
  DirtyRect first, second;  // the best split: left or top part, right or bottom part
  int64_t gain;
};

// Cuts the rectangle once across its width and once across its height near the middle, shrinks
// both halves of a cut to their changed blocks and keeps the cut that saves more area. A tie goes
// to the left and right halves.
void BestSplit(const uint8_t* map, uint32_t map_pitch, Candidate& c) {
  const DirtyRect& r = c.rect;
  c.gain = 0;
  int64_t vertical = -1;
  DirtyRect vl{}, vr{};
  if (r.width >= 32) {
    // Rounds the cut up to a block edge, so no block falls in both halves: a width of 48 gives 24,
    // then 39, then 32, leaving 16 for the right half.
    int32_t lw = ((r.width / 2) + 15) & ~15;
    DirtyRect left{r.x, r.y, lw, r.height}, right{r.x + lw, r.y, r.width - lw, r.height};
    if (ChangedBlocksBounds(map, map_pitch, left, vl) && ChangedBlocksBounds(map, map_pitch, right, vr))
      vertical = Area(r) - Area(vl) - Area(vr);
  }
  int64_t horizontal = -1;
  DirtyRect ht{}, hb{};
  if (r.height >= 32) {
    int32_t th = ((r.height / 2) + 15) & ~15;
    DirtyRect top{r.x, r.y, r.width, th}, bottom{r.x, r.y + th, r.width, r.height - th};
    if (ChangedBlocksBounds(map, map_pitch, top, ht) && ChangedBlocksBounds(map, map_pitch, bottom, hb))
      horizontal = Area(r) - Area(ht) - Area(hb);
  }
  if (vertical >= 0 && vertical >= horizontal) {
    c.gain = vertical;
    c.first = vl;
    c.second = vr;
  } else if (horizontal >= 0) {
    c.gain = horizontal;
    c.first = ht;
    c.second = hb;
  }
}

}  // namespace

// Works on whole 16-pixel blocks: changed columns 2 to 4 give x 32 and width 48. False means
// nothing changed, a null map or an empty rectangle, and out then keeps its old value.
bool ChangedBlocksBounds(const uint8_t* map, uint32_t map_pitch, const DirtyRect& r, DirtyRect& out) {
  if (!map || r.width <= 0 || r.height <= 0) return false;
  const int32_t bx0 = r.x / 16, by0 = r.y / 16;
  const int32_t bx1 = (r.x + r.width + 15) / 16, by1 = (r.y + r.height + 15) / 16;  // exclusive
  auto at = [&](int32_t bx, int32_t by) { return map[static_cast<ptrdiff_t>(by) * map_pitch + bx] != 0; };
  int32_t top = -1, bottom = -1;
  for (int32_t by = by0; by < by1; ++by)
    for (int32_t bx = bx0; bx < bx1; ++bx)
      if (at(bx, by)) {
        if (top < 0) top = by;
        bottom = by;
        break;
      }
  if (top < 0) return false;
  int32_t left = -1, right = -1;
  // Row top is known to hold a changed block, so both column scans find one, and rows outside top
  // to bottom need no second look.
  for (int32_t bx = bx0; bx < bx1 && left < 0; ++bx)
    for (int32_t by = top; by <= bottom; ++by)
      if (at(bx, by)) {
        left = bx;
        break;
      }
  for (int32_t bx = bx1 - 1; bx >= bx0 && right < 0; --bx)
    for (int32_t by = top; by <= bottom; ++by)
      if (at(bx, by)) {
        right = bx;
        break;
      }
  out = {left * 16, top * 16, (right - left + 1) * 16, (bottom - top + 1) * 16};
  return true;
}

int GetDirtyRects(uint32_t surface_flags, CopyMovieView& m) {
  if (!m.state) return 0;
  CopyState& s = *m.state;
  if (surface_flags & SURFACE_NO_PRESENT) return 0;
  if (s.skip_latch && !((surface_flags | m.movie_flags) & MOVIE_OPEN_SHOW_ALL_FRAMES)) return 0;
  if (s.dirty_known) return s.dirty_count;
  // Set before the early returns below, so an answer of 0 is remembered as well.
  s.dirty_known = true;
  s.dirty_count = 0;
  if (m.output_width == 0 || m.output_height == 0 || m.plane_pitch == 0 || m.plane_height == 0) return 0;

  const DirtyRect plane{0, 0, static_cast<int32_t>(m.plane_pitch), static_cast<int32_t>(m.plane_height)};
  Candidate list[kMaxRects];
  int n = 0;
  DirtyRect bounds{};
  // The first copy after a frame the destination never received covers the whole picture.
  const bool whole = (surface_flags & SURFACE_PRESENT_WHOLE) || (s.have_copied && s.present_whole);
  if (whole) {
    // With present_whole set the plane is reported even if no block changed; with the surface flag
    // alone an unchanged frame still gives 0.
    if (!s.present_whole && !ChangedBlocksBounds(m.change_map, m.map_pitch, plane, bounds)) return 0;
    list[n++].rect = plane;
  } else {
    if (!ChangedBlocksBounds(m.change_map, m.map_pitch, plane, bounds)) return 0;
    list[n].rect = bounds;
    BestSplit(m.change_map, m.map_pitch, list[n]);
    ++n;
    // Each pass replaces the rectangle of largest gain by its two halves, so n grows by one, until
    // no split saves area or the list is full.
    for (;;) {
      int best = -1;
      for (int i = 0; i < n; ++i)
        if (list[i].gain > 0 && (best < 0 || list[i].gain > list[best].gain)) best = i;
      if (best < 0) break;
      Candidate split = list[best];
      list[best].rect = split.first;
      list[n].rect = split.second;
      ++n;
      if (n == kMaxRects) break;
      // Both halves need a new score, because list[best] still holds the split just used.
      BestSplit(m.change_map, m.map_pitch, list[best]);
      BestSplit(m.change_map, m.map_pitch, list[n - 1]);
    }
  }

  // The rectangles are in plane pixels so far; the scale mode of the last copy says which axes to
  // double to reach output pixels.
  const uint32_t mode = ScaleMode(s.last_copy_flags);
  const bool dx2 = mode == 3 || mode == 4 || mode == 5;
  const bool dy2 = mode == 1 || mode == 2 || mode == 4 || mode == 5;
  bool taken[kMaxRects] = {};
  for (int k = 0; k < n; ++k) {
    int pick = -1;
    int64_t key = 0;
    for (int i = 0; i < n; ++i) {
      if (taken[i]) continue;
      int64_t ki = static_cast<int64_t>(list[i].rect.y) * 65536 + list[i].rect.x;
      if (pick < 0 || ki < key) pick = i, key = ki;
    }
    taken[pick] = true;
    DirtyRect r = list[pick].rect;
    if (dx2) r.x *= 2, r.width *= 2;
    if (dy2) r.y *= 2, r.height *= 2;
    const int64_t ow = m.output_width, oh = m.output_height;
    // The plane can be wider than the picture: with an output width of 100, a rectangle at x 96
    // and width 16 keeps 4.
    if (r.x + static_cast<int64_t>(r.width) > ow) r.width = static_cast<int32_t>(ow - r.x);
    if (r.y + static_cast<int64_t>(r.height) > oh) r.height = static_cast<int32_t>(oh - r.y);
    if (r.width <= 0 || r.height <= 0) continue;
    s.dirty[s.dirty_count++] = r;
  }
  return s.dirty_count;
}

}  // namespace vorn::blit
