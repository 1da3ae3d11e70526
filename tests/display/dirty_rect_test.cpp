// MovieGetDirtyRects: bounding, greedy splitting, ordering, scaling and cutting.
#include <gtest/gtest.h>

#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "tests/support/blit_reference.h"
#include "vorn/playback/blit/copy_surface.h"
#include "vorn/playback/blit/movie_copy.h"
#include "vorn/playback/movie.h"

namespace {

using vorn::blit::CopyMovieView;
using vorn::blit::CopyState;
using vorn::blit::GetDirtyRects;
using R = vorn::blit::DirtyRect;

// The map holds one byte per 16 x 16 block, row by row, nonzero meaning changed. The output size
// already includes the scale mode's doubling, and the expected rectangles are in output pixels.
struct Case {
  const char* what;
  uint32_t blocks_wide, blocks_high;
  std::vector<uint8_t> map;
  uint32_t output_width, output_height;
  uint32_t scale_mode;
  uint32_t surface_flags;
  std::vector<R> expect;
};

std::string Show(const std::vector<R>& v) {
  std::ostringstream s;
  for (const R& r : v) s << '{' << r.x << ',' << r.y << ',' << r.width << ',' << r.height << "} ";
  return s.str();
}

// In plane pixels this block starts at (32, 16). Modes 1 and 2 double y and height, mode 3 doubles
// x and width, mode 4 both, and mode 6 neither.
const std::vector<uint8_t> kOne = {0, 0, 0, 0, 0, 0, 1, 0, 0, 0, 0, 0};  // block (2, 1)

// Expected lists derived by hand from the splitting rule.
const Case kCases[] = {
    {"nothing changed", 4, 3, std::vector<uint8_t>(12, 0), 64, 48, 0, 0, {}},
    {"one block", 4, 3, kOne, 64, 48, 0, 0, {{32, 16, 16, 16}}},
    {"one block, height doubled", 4, 3, kOne, 64, 96, 1, 0, {{32, 32, 16, 32}}},
    {"one block, interlaced", 4, 3, kOne, 64, 96, 2, 0, {{32, 32, 16, 32}}},
    {"one block, width doubled", 4, 3, kOne, 128, 48, 3, 0, {{64, 16, 32, 16}}},
    {"one block, both doubled", 4, 3, kOne, 128, 96, 4, 0, {{64, 32, 32, 32}}},
    {"one block, interlaced at 1x", 4, 3, kOne, 64, 48, 6, 0, {{32, 16, 16, 16}}},
    {"opposite corners give two rectangles",
     4, 3, {1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1}, 64, 48, 0, 0, {{0, 0, 16, 16}, {48, 32, 16, 16}}},
    {"two bars", 4, 3, {1, 1, 0, 0, 0, 0, 0, 0, 0, 0, 1, 1}, 64, 48, 0, 0, {{0, 0, 32, 16}, {32, 32, 32, 16}}},
    {"an L takes the horizontal split first",
     4, 3, {1, 0, 0, 0, 1, 0, 0, 0, 1, 1, 1, 1}, 64, 48, 0, 0, {{0, 0, 16, 32}, {0, 32, 64, 16}}},
    {"cut to the output when the plane was rounded up", 4, 3, {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1}, 60, 44, 0, 0,
     {{48, 32, 12, 12}}},
    {"present whole", 4, 3, kOne, 60, 44, 0, vorn::blit::SURFACE_PRESENT_WHOLE, {{0, 0, 60, 44}}},
    {"present whole with nothing changed", 4, 3, std::vector<uint8_t>(12, 0), 60, 44, 0,
     vorn::blit::SURFACE_PRESENT_WHOLE, {}},
    {"no present", 4, 3, kOne, 64, 48, 0, vorn::blit::SURFACE_NO_PRESENT, {}},
};

// A view whose last copy was the frame before in sequence (no whole presentation pending).
struct View {
  // The view m points at this member, so a View must not be copied or moved.
  CopyState state;
  CopyMovieView m;
  View(const uint8_t* map, uint32_t bw, uint32_t bh, uint32_t ow, uint32_t oh, uint32_t mode) {
    m.output_width = ow;
    m.output_height = oh;
    m.plane_pitch = bw * 16;
    m.plane_height = bh * 16;
    m.change_map = map;
    m.map_pitch = bw;
    m.state = &state;
    state.have_copied = true;
    // The rectangles take their scale from the flags of the last copy, not from the movie's flags,
    // so the mode is placed here.
    state.last_copy_flags = mode << 28;
  }
  // Copies the rectangles out of the state, because a later call may overwrite them there.
  std::vector<R> Get(uint32_t surface_flags) {
    int n = GetDirtyRects(surface_flags, m);
    return std::vector<R>(state.dirty, state.dirty + n);
  }
};

TEST(DirtyRects, Table) {
  for (const Case& c : kCases) {
    View v(c.map.data(), c.blocks_wide, c.blocks_high, c.output_width, c.output_height, c.scale_mode);
    auto got = v.Get(c.surface_flags);
    EXPECT_EQ(got, c.expect) << c.what << ": " << Show(got);
  }
}

TEST(DirtyRects, SkippedFramesPresentNothingUnlessAllAreShown) {
  View v(kOne.data(), 4, 3, 64, 48, 0);
  v.state.skip_latch = true;
  EXPECT_TRUE(v.Get(0).empty());
  // The same view now yields a rectangle, so the empty answer for a skipped frame was not kept as
  // this frame's result.
  EXPECT_EQ(v.Get(MOVIE_OPEN_SHOW_ALL_FRAMES).size(), 1u);
  // A fresh view, because the first one already holds a computed answer that would hide whether
  // the movie's own flag works.
  View w(kOne.data(), 4, 3, 64, 48, 0);
  w.state.skip_latch = true;
  w.m.movie_flags = MOVIE_OPEN_SHOW_ALL_FRAMES;
  EXPECT_EQ(w.Get(0).size(), 1u);
}

TEST(DirtyRects, ComputedOncePerDecodedFrame) {
  std::vector<uint8_t> map = kOne;
  View v(map.data(), 4, 3, 64, 48, 0);
  EXPECT_EQ(v.Get(0).size(), 1u);
  // The size stays 12, so the vector keeps its storage and the view's map pointer remains valid
  // while the contents change under it.
  map.assign(12, 0);
  EXPECT_EQ(v.Get(0).size(), 1u);  // still this frame's answer
  // Drops the kept answer, so the next call reads the map again.
  vorn::blit::CopyNoteFrameDecoded(v.state);
  EXPECT_TRUE(v.Get(0).empty());
}

// Properties on random maps: at most eight rectangles, sorted, inside the output, and every
// changed block covered.
TEST(DirtyRects, RandomMapsAreCoveredByAtMostEightSortedRectangles) {
  // The fixed seed makes the 300 maps the same on each run, so a reported round can be repeated.
  std::mt19937 rng(11);
  int capped = 0;
  for (int round = 0; round < 300; ++round) {
    const uint32_t bw = 1 + rng() % 12, bh = 1 + rng() % 9;
    const uint32_t density = rng() % 100;
    std::vector<uint8_t> map(bw * bh);
    for (auto& b : map) b = (rng() % 100) < density;
    const uint32_t mode = rng() % 8;
    const bool dx = mode == 3 || mode == 4 || mode == 5, dy = mode == 1 || mode == 2 || mode == 4 || mode == 5;
    // The output is up to 15 pixels smaller than the block grid before doubling: 4 blocks less 5
    // give 59, or 118 doubled.
    const uint32_t ow = (bw * 16 - rng() % 16) * (dx ? 2 : 1), oh = (bh * 16 - rng() % 16) * (dy ? 2 : 1);
    View v(map.data(), bw, bh, ow, oh, mode);
    auto rects = v.Get(0);
    ASSERT_LE(rects.size(), 8u);
    capped += rects.size() == 8;
    bool any = false;
    for (auto b : map) any |= b != 0;
    // Cutting at most 15 pixels leaves part of each block visible, so a map with a changed block
    // must give at least one rectangle.
    ASSERT_EQ(rects.empty(), !any);
    for (size_t i = 0; i < rects.size(); ++i) {
      const R& r = rects[i];
      ASSERT_GT(r.width, 0);
      ASSERT_GT(r.height, 0);
      ASSERT_LE(r.x + r.width, static_cast<int32_t>(ow));
      ASSERT_LE(r.y + r.height, static_cast<int32_t>(oh));
      if (i) {
        // The key orders by y first and then by x, which stays far below 65536 here. Strict order
        // also rules out two rectangles with the same corner.
        ASSERT_LT(int64_t(rects[i - 1].y) * 65536 + rects[i - 1].x, int64_t(r.y) * 65536 + r.x);
      }
    }
    for (uint32_t by = 0; by < bh; ++by)
      for (uint32_t bx = 0; bx < bw; ++bx) {
        if (!map[by * bw + bx]) continue;
        // The block's first output pixel, when it lies inside the output.
        int32_t px = bx * 16 * (dx ? 2 : 1), py = by * 16 * (dy ? 2 : 1);
        if (px >= int32_t(ow) || py >= int32_t(oh)) continue;
        bool covered = false;
        for (const R& r : rects) covered |= px >= r.x && px < r.x + r.width && py >= r.y && py < r.y + r.height;
        ASSERT_TRUE(covered) << "round " << round << " block " << bx << "," << by;
      }
  }
  // Guards the test itself: if no map produced eight rectangles, the limit checked above would
  // never have been put to work.
  EXPECT_GT(capped, 0) << "no map was scattered enough to reach the cap";
}

// Through the Movie record: the copy's scale mode and the frame sequence reach the rectangles.
TEST(DirtyRects, MovieRecordAdapter) {
  auto planes = blitref::RandomPlanes(64, 48, false, 2);
  std::vector<uint8_t> map = kOne;
  auto* m = new Movie{};
  m->width = 128;
  m->height = 96;
  m->decoded_width = 64;
  m->decoded_height = 48;
  m->plane_pitch = 64;
  m->plane_rows = 48;
  m->chroma_pitch = 32;
  m->chroma_rows = 24;
  m->plane_sets[0] = planes.data.data();
  m->change_map = map.data();
  m->cells_across = 4;
  m->cells = 12;
  m->quarter_cells = 3;
  m->unchanged_cells = 11;
  // Scale mode 4 doubles both ways, matching the 128 x 96 output of a 64 x 48 picture.
  m->flags = 4u << 28;
  // -1 means no rectangles have been worked out for this frame. No decoder runs here, so the test
  // resets it by hand with each new frame.
  m->dirty_count = -1;
  m->frames_decoded = 1;
  std::vector<uint8_t> out(4 * 128 * 96);
  ASSERT_EQ(MovieCopyToSurface(m, out.data(), 4 * 128, 96, 0, 0, 0, 0, 128, 96, 3), 0);
  // The first copy is presented whole.
  ASSERT_EQ(MovieGetDirtyRects(0, m), 1);
  EXPECT_EQ(m->dirty_rects[0].width, 128);
  EXPECT_EQ(m->dirty_rects[0].height, 96);
  // The next frame in sequence presents its changed block, doubled both ways.
  m->frames_decoded = 2;
  m->dirty_count = -1;
  // The copy has to come before MovieGetDirtyRects, which relies on the scale mode and frame
  // sequence that the copy records.
  ASSERT_EQ(MovieCopyToSurface(m, out.data(), 4 * 128, 96, 0, 0, 0, 0, 128, 96, 3), 0);
  ASSERT_EQ(MovieGetDirtyRects(0, m), 1);
  // Block (2, 1) doubled: x = 2 x 16 x 2 = 64 and y = 1 x 16 x 2 = 32, each side 32 long.
  EXPECT_EQ(m->dirty_rects[0].x, 64);
  EXPECT_EQ(m->dirty_rects[0].y, 32);
  EXPECT_EQ(m->dirty_rects[0].width, 32);
  EXPECT_EQ(m->dirty_rects[0].height, 32);
  delete m;
}

}  // namespace
