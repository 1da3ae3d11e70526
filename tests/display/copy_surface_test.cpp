// MovieCopyToSurface: rectangle mapping, lateness rules, full-frame choice and dispatch.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "tests/support/blit_harness.h"
#include "tests/support/blit_reference.h"
#include "vorn/playback/blit/blit_core.h"
#include "vorn/playback/blit/blit_entries.h"
#include "vorn/playback/blit/blit_tables.h"
#include "vorn/playback/blit/copy_surface.h"
#include "vorn/playback/mmx.h"

namespace {

using namespace vorn::blit;
using blitref::GuardedImage;

// The planes are the 60 x 44 picture rounded up to whole 16-pixel blocks: 64 x 48, or 4 x 3
// blocks, which is the size of the change map in Harness.
constexpr uint32_t kPitch = 64, kHeight = 48;

struct Harness {
  blitref::Planes planes;
  std::vector<uint8_t> map = std::vector<uint8_t>(4 * 3, 1);
  CopyState state;
  CopyMovieView m;
  uint32_t now = 0;
  int read_steps = 0, busy_depth = 0, busy_calls = 0, clock_starts = 0;

  explicit Harness(bool alpha = false, uint32_t seed = 1) : planes(blitref::RandomPlanes(kPitch, kHeight, alpha, seed)) {
    m.output_width = m.decoded_width = 60;
    m.output_height = m.decoded_height = 44;
    m.plane_pitch = kPitch;
    m.plane_height = kHeight;
    m.luma = planes.luma();
    m.alpha = planes.alpha_plane();
    m.change_map = map.data();
    m.map_pitch = 4;
    // A quarter of the 12 map blocks. The tests treat 12 unchanged blocks as enough for a partial
    // copy and 2 as too few.
    m.quarter_blocks = 3;
    m.unchanged_blocks = 0;
    m.frames_decoded = 1;
    m.context = this;
    m.now = [](void* c) { return static_cast<Harness*>(c)->now; };
    m.start_clock = [](void* c) {
      auto* h = static_cast<Harness*>(c);
      ++h->clock_starts;
      // Marks the clock as running, as the player would, so that later copies find it started and
      // do not start it again.
      h->m.clock_running = true;
    };
    m.read_step = [](void* c, uint32_t) {
      auto* h = static_cast<Harness*>(c);
      // Depth 1 means set_busy(true) has been called and not yet undone; the read step must fall
      // between the two calls.
      EXPECT_EQ(h->busy_depth, 1) << "read step outside the busy window";
      ++h->read_steps;
    };
    m.set_busy = [](void* c, bool busy) {
      auto* h = static_cast<Harness*>(c);
      h->busy_depth += busy ? 1 : -1;
      ++h->busy_calls;
    };
    m.state = &state;
  }
  // A new decoded frame with new content.
  void Decode(uint32_t seed) {
    // Assigning new planes may replace their storage, so the luma and alpha pointers are fetched
    // again below. Whether there is an alpha plane carries over from the old planes.
    planes = blitref::RandomPlanes(kPitch, kHeight, !planes.alpha.empty(), seed);
    m.luma = planes.luma();
    m.alpha = planes.alpha_plane();
    ++m.frames_decoded;
    // The frame counter and this note belong together: the note tells the copy state that a new
    // frame has arrived, and the counter gives its place in the sequence.
    CopyNoteFrameDecoded(state);
  }
};

// The model's output for a full blit of the given plane rectangle.
std::vector<uint8_t> Expected(const Harness& h, uint32_t type, uint32_t flags, int32_t pitch, int32_t rows,
                              uint32_t x, uint32_t y, uint32_t w, uint32_t hh, int32_t dx = 0, int32_t dy = 0) {
  // Callers compare the whole image, including guards and pixels outside the rectangle, so this
  // relies on a GuardedImage starting with the same fill as the one under test.
  GuardedImage img(pitch, rows);
  blitref::Blit b;
  b.pixel_type = type;
  b.flags = flags;
  // The model follows the SIMD arithmetic, whose results differ slightly from the plain one, so
  // this expectation does not suit copies made with MOVIE_OPEN_DISABLE_MMX.
  b.arith = blitref::Arith::kMmx;
  b.dest_x = dx;
  b.dest_y = dy;
  b.dest_pitch = pitch;
  b.src_x = x;
  b.src_y = y;
  b.src_width = w;
  b.src_height = hh;
  blitref::ReferenceBlit(img.data(), h.planes, b);
  return img.bytes;
}

// The source rectangle is given in output pixels, after scaling; the plane rectangle is what the
// copy should read once scaling is undone and the edges are cut.
struct MappingCase {
  const char* what;
  uint32_t out_w, out_h, scale_mode;
  uint32_t sx, sy, sw, sh;      // output coordinates
  uint32_t px, py, pw, ph;      // expected plane rectangle
};

// Output coordinates are scaled by decoded / output size and rounded down: with both sizes
// doubled, x 10 becomes 5 and y 21 becomes 10. A rectangle of width 30 starting at 50 keeps 60 -
// 50 = 10 pixels. A start of 70 moves back to 60, which leaves width 0, so nothing is written and
// the result is still 0.
const MappingCase kMappings[] = {
    {"unscaled whole", 60, 44, 0, 0, 0, 60, 44, 0, 0, 60, 44},
    {"width doubled maps to the decoded width", 120, 44, 3, 0, 0, 120, 44, 0, 0, 60, 44},
    {"both doubled, inner rectangle", 120, 88, 4, 10, 21, 50, 40, 5, 10, 25, 20},
    {"reaching past is cut", 60, 44, 0, 50, 40, 30, 30, 50, 40, 10, 4},
    {"start past the picture is clamped", 60, 44, 0, 70, 0, 10, 44, 60, 0, 0, 44},
};

TEST(CopyToSurface, MapsTheSourceRectangleToPlanePixels) {
  for (const auto& c : kMappings) {
    Harness h;
    h.m.output_width = c.out_w;
    h.m.output_height = c.out_h;
    h.m.movie_flags = c.scale_mode << 28;
    // 128 x 100 pixels hold the largest case, 120 x 88, so the destination itself never cuts a
    // rectangle here.
    const int32_t pitch = 4 * 128, rows = 100;
    GuardedImage got(pitch, rows);
    EXPECT_EQ(CopyToSurface(h.m, got.data(), pitch, rows, 0, 0, c.sx, c.sy, c.sw, c.sh, 3), 0) << c.what;
    EXPECT_EQ(got.bytes, Expected(h, 3, c.scale_mode << 28, pitch, rows, c.px, c.py, c.pw, c.ph)) << c.what;
  }
}

// A null target, an empty output or source size and pixel type 0 all return 0 without writing, so
// 0 alone does not prove that pixels were copied. A latched skip returns 1 instead.
TEST(CopyToSurface, RejectsWhatCannotBeCopied) {
  Harness h;
  const int32_t pitch = 4 * 64, rows = 48;
  GuardedImage got(pitch, rows);
  const auto untouched = got.bytes;
  EXPECT_EQ(CopyToSurface(h.m, nullptr, pitch, rows, 0, 0, 0, 0, 60, 44, 3), 0);
  h.m.output_width = 0;  // would divide by zero
  EXPECT_EQ(CopyToSurface(h.m, got.data(), pitch, rows, 0, 0, 0, 0, 60, 44, 3), 0);
  h.m.output_width = 60;
  EXPECT_EQ(CopyToSurface(h.m, got.data(), pitch, rows, 0, 0, 0, 0, 0, 44, 3), 0);
  EXPECT_EQ(CopyToSurface(h.m, got.data(), pitch, rows, 0, 0, 0, 0, 60, 44, 0), 0);  // palettized
  EXPECT_EQ(got.bytes, untouched);
  h.state.skip_latch = true;  // a skipped frame stays skipped
  EXPECT_EQ(CopyToSurface(h.m, got.data(), pitch, rows, 0, 0, 0, 0, 60, 44, 3), 1);
  EXPECT_EQ(got.bytes, untouched);
  // The refused calls must leave the busy window balanced too, or the movie would stay marked as
  // busy.
  EXPECT_EQ(h.busy_depth, 0);
}

// A rectangle larger than the destination is cut to the destination's rows and pitch; the
// expectation is the model's blit of the part that fits, worked out by hand.
TEST(CopyToSurface, RectangleLargerThanTheDestinationIsCut) {
  Harness h;
  struct Case {
    uint32_t type, bpp, mode;
  } cases[] = {{3, 4, 0}, {1, 3, 4}, {10, 2, 1}, {13, 2, 3}, {5, 4, 6}};
  for (const Case& c : cases) {
    const int32_t pitch = static_cast<int32_t>(c.bpp) * 24, rows = 14;
    // Modes 3 and 4 double the width, modes 1 and 4 the height; modes 0 and 6 keep both.
    const uint32_t fx = c.mode == 3 || c.mode == 4 ? 2 : 1, fy = c.mode == 1 || c.mode == 4 ? 2 : 1;
    // The target is 24 x 14 pixels and the blit starts at (2, 2). Doubling halves the source that
    // fits: mode 4 leaves 22 / 2 = 11 by 12 / 2 = 6 source pixels, mode 0 leaves 22 by 12.
    const uint32_t fit_w = (24 - 2) / fx, fit_h = (14 - 2) / fy;
    const uint32_t flags = c.type | (c.mode << 28);
    GuardedImage got(pitch, rows);
    // BlitRectangle is called directly here, so the test has to prepare the tables for the type
    // itself.
    YUV_init(c.type);
    BlitRectangle(c.type, got.data(), 2, 2, pitch, rows, nullptr, 0, h.planes.luma(), 0, 0, 60, 44, kPitch, kHeight,
                  nullptr, flags);
    EXPECT_EQ(got.bytes, Expected(h, c.type, flags, pitch, rows, 0, 0, fit_w, fit_h, 2, 2))
        << "type " << c.type << " mode " << c.mode;
  }
}

TEST(CopyToSurface, NegativePitchWritesBottomUp) {
  Harness h;
  const int32_t pitch = 4 * 60, rows = 44;
  GuardedImage got(pitch, rows);
  // The pointer still names the lowest address of the buffer, not the last row; the negative pitch
  // alone asks for bottom-up order. Picture row 0 then lands in memory row 43.
  ASSERT_EQ(CopyToSurface(h.m, got.data(), -pitch, rows, 0, 0, 0, 0, 60, 44, 3), 0);
  auto top_down = Expected(h, 3, 0, pitch, rows, 0, 0, 60, 44);
  for (int r = 0; r < rows; ++r)
    ASSERT_EQ(0, std::memcmp(got.data() + (rows - 1 - r) * pitch, top_down.data() + GuardedImage::kGuard + r * pitch,
                             pitch))
        << "row " << r;
}

TEST(CopyToSurface, AlphaTypesWithoutAlphaPlane) {
  Harness h(false);
  const int32_t pitch = 4 * 60, rows = 44;
  GuardedImage a(pitch, rows), b(pitch, rows);
  // Type 5 writes B, G, R, 0; asking for the alpha plane where there is none changes nothing.
  ASSERT_EQ(CopyToSurface(h.m, a.data(), pitch, rows, 0, 0, 0, 0, 60, 44, 5), 0);
  // Type 5 without alpha gives the same bytes as type 3, so the model is asked for type 3.
  EXPECT_EQ(a.bytes, Expected(h, 3, 0, pitch, rows, 0, 0, 60, 44));
  // Seed 1 is also the harness default, hence the same content. The second target is new, but with
  // unchanged_blocks at 0 it is converted whole.
  h.Decode(1);  // same content, next frame
  ASSERT_EQ(CopyToSurface(h.m, b.data(), pitch, rows, 0, 0, 0, 0, 60, 44, 5 | COPY_USE_ALPHA), 0);
  EXPECT_EQ(a.bytes, b.bytes);
}

TEST(CopyToSurface, SwappedChromaIsPinnedInRgbAndYuv) {
  Harness h;
  // First chroma plane 200, second 50; luma 128.
  std::memset(h.planes.data.data(), 128, kPitch * kHeight);
  // Luma takes 64 x 48 = 3072 bytes and each chroma plane a quarter of that, 768, so the second
  // chroma plane starts at 3072 x 5 / 4 = 3840.
  std::memset(h.planes.data.data() + kPitch * kHeight, 200, kPitch * kHeight / 4);
  std::memset(h.planes.data.data() + kPitch * kHeight * 5 / 4, 50, kPitch * kHeight / 4);
  uint8_t rgb[2][4 * 60 * 44], yuv[2][2 * 60 * 44];
  for (int swapped = 0; swapped < 2; ++swapped) {
    h.m.movie_flags = swapped ? MOVIE_SWAPPED_CHROMA : 0;
    ASSERT_EQ(CopyToSurface(h.m, rgb[swapped], 4 * 60, 44, 0, 0, 0, 0, 60, 44, 3 | MOVIE_OPEN_DISABLE_MMX), 0);
    ASSERT_EQ(CopyToSurface(h.m, yuv[swapped], 2 * 60, 44, 0, 0, 0, 0, 60, 44, 13), 0);
  }
  // Normal order: V = 200, U = 50. By hand: L(128) = 130, B = 130 - 157, G = 130 + 30 - 58,
  // R = 130 + 114.
  EXPECT_EQ((std::vector<int>{rgb[0][0], rgb[0][1], rgb[0][2]}), (std::vector<int>{0, 102, 244}));
  // Swapping exchanges the finished red and blue and leaves green at 102. Merely reading 200 as U
  // would give blue 130 + 145, clamped to 255, instead of 244.
  EXPECT_EQ((std::vector<int>{rgb[1][0], rgb[1][1], rgb[1][2]}), (std::vector<int>{244, 102, 0}));
  // Type 13 stores two pixels as luma, U, luma, V, so here the swap shows as the two chroma bytes
  // changing places.
  EXPECT_EQ((std::vector<int>{yuv[0][0], yuv[0][1], yuv[0][2], yuv[0][3]}), (std::vector<int>{128, 50, 128, 200}));
  EXPECT_EQ((std::vector<int>{yuv[1][0], yuv[1][1], yuv[1][2], yuv[1][3]}), (std::vector<int>{128, 200, 128, 50}));
}

TEST(CopyToSurface, ChangedBlocksOnlyWhileTheDestinationHoldsThePreviousFrame) {
  Harness h;
  const int32_t pitch = 4 * 60, rows = 44;
  GuardedImage got(pitch, rows);
  h.m.unchanged_blocks = 12;  // nothing changed, per the map below
  // A cleared map with 12 unchanged blocks asks for the least possible work, so whatever is
  // converted below comes from the copy's own rules and not from the map.
  std::fill(h.map.begin(), h.map.end(), 0);
  ASSERT_EQ(CopyToSurface(h.m, got.data(), pitch, rows, 0, 0, 0, 0, 60, 44, 3), 0);  // first copy: whole
  const auto frame1 = got.bytes;
  EXPECT_EQ(frame1, Expected(h, 3, 0, pitch, rows, 0, 0, 60, 44));

  // The next frame in sequence: blocks 0-47 x 0-31 keep frame 1, the strips are converted.
  h.Decode(2);
  ASSERT_EQ(CopyToSurface(h.m, got.data(), pitch, rows, 0, 0, 0, 0, 60, 44, 3), 0);
  auto frame2 = Expected(h, 3, 0, pitch, rows, 0, 0, 60, 44);
  for (int r = 0; r < rows; ++r)
    for (int x = 0; x < 60; ++x) {
      size_t at = GuardedImage::kGuard + r * pitch + x * 4;
      // Column 3 of the blocks covers x 48 to 63 and row 2 covers y 32 to 47, so the 60 x 44
      // picture cuts both. These partial blocks are converted whatever the map says; the others
      // keep the old pixels.
      bool strip = x >= 48 || r >= 32;
      ASSERT_EQ(0, std::memcmp(&got.bytes[at], strip ? &frame2[at] : &frame1[at], 4)) << x << "," << r;
    }

  // A frame that was never copied: the next copy converts everything.
  h.Decode(3);
  // The target still holds frame 2 while the map describes only the step from frame 3 to 4.
  // Trusting the map would lose what changed in frame 3.
  h.Decode(4);
  ASSERT_EQ(CopyToSurface(h.m, got.data(), pitch, rows, 0, 0, 0, 0, 60, 44, 3), 0);
  EXPECT_EQ(got.bytes, Expected(h, 3, 0, pitch, rows, 0, 0, 60, 44));

  // COPY_FULL_FRAME, and too few unchanged blocks, convert everything too.
  for (int variant = 0; variant < 2; ++variant) {
    h.Decode(5 + variant);
    // Variant 0 has enough unchanged blocks but passes COPY_FULL_FRAME; variant 1 has no flag but
    // only 2 unchanged blocks, below the quarter of 3.
    h.m.unchanged_blocks = variant ? 2 : 12;
    ASSERT_EQ(CopyToSurface(h.m, got.data(), pitch, rows, 0, 0, 0, 0, 60, 44, 3 | (variant ? 0 : COPY_FULL_FRAME)), 0);
    EXPECT_EQ(got.bytes, Expected(h, 3, 0, pitch, rows, 0, 0, 60, 44)) << variant;
  }
}

TEST(CopyToSurface, UtilityBuildServesOnlyThe32BitTypesWhole) {
  Harness h;
  h.m.utility_build = true;
  h.m.unchanged_blocks = 12;  // would allow changed blocks
  std::fill(h.map.begin(), h.map.end(), 0);
  const int32_t pitch = 4 * 60, rows = 44;
  for (uint32_t type : {1u, 4u, 10u, 13u, 15u}) {
    GuardedImage img(pitch, rows);
    const auto before = img.bytes;
    // Types this build does not serve return 0 like a successful copy, so the untouched image is
    // the real check.
    EXPECT_EQ(CopyToSurface(h.m, img.data(), pitch, rows, 0, 0, 0, 0, 60, 44, type), 0);
    EXPECT_EQ(img.bytes, before) << type;
  }
  // Frames in sequence into the same target are still converted whole; 5 without alpha as 3.
  for (uint32_t type : {3u, 5u}) {
    GuardedImage img(pitch, rows);
    ASSERT_EQ(CopyToSurface(h.m, img.data(), pitch, rows, 0, 0, 0, 0, 60, 44, type), 0);
    // The map is still cleared, so a copy of changed blocks would leave the old frame in the inner
    // blocks and fail the comparison.
    h.Decode(8 + type);
    ASSERT_EQ(CopyToSurface(h.m, img.data(), pitch, rows, 0, 0, 0, 0, 60, 44, type), 0);
    EXPECT_EQ(img.bytes, Expected(h, 3, 0, pitch, rows, 0, 0, 60, 44)) << type;
  }
}

TEST(CopyToSurface, ReadStepRunsInsideTheBusyWindowUnlessRefused) {
  Harness h;
  std::vector<uint8_t> out(4 * 60 * 44);
  ASSERT_EQ(CopyToSurface(h.m, out.data(), 4 * 60, 44, 0, 0, 0, 0, 60, 44, 3), 0);
  EXPECT_EQ(h.read_steps, 1);
  ASSERT_EQ(CopyToSurface(h.m, out.data(), 4 * 60, 44, 0, 0, 0, 0, 60, 44, 3 | COPY_NO_READ_STEP), 0);
  EXPECT_EQ(h.read_steps, 1);
  EXPECT_EQ(h.busy_depth, 0);
  // Two copies, each entering and leaving the busy window once. The window opens for
  // COPY_NO_READ_STEP as well; only the read step is left out.
  EXPECT_EQ(h.busy_calls, 4);
}

// Lateness at 25 frames per second with a tolerance of two frame periods (80 ms).
struct LateStep {
  uint32_t now;          // clock when frame `frame` is copied
  uint64_t frame;        // frames decoded
  uint32_t extra_flags;  // copy flags
  int result;
  bool copied;
};

struct LateCase {
  const char* what;
  bool sound, paused;
  uint32_t movie_flags;
  std::vector<LateStep> steps;
  uint32_t skipped;
};

// Frame n is due at 40 x n ms and is late once the clock is more than 80 ms past that. Frame 1 at
// 120 is exactly 40 + 80 and still on time; at 200 it is late. After three skips in a row the next
// late frame is shown with result 0, and the count starts over. With show all frames, a late frame
// returns 1 but is copied.
const LateCase kLate[] = {
    {"on time", true, false, 0, {{0, 1, 0, 0, true}, {40, 2, 0, 0, true}, {119, 3, 0, 0, true}}, 0},
    {"within tolerance", true, false, 0, {{120, 1, 0, 0, true}}, 0},
    {"three skipped, the fourth shown",
     true,
     false,
     0,
     {{200, 1, 0, 1, false}, {300, 2, 0, 1, false}, {400, 3, 0, 1, false}, {500, 4, 0, 0, true},
      {600, 5, 0, 1, false}},
     4},
    {"show all frames in the copy flags", true, false, 0, {{200, 1, MOVIE_OPEN_SHOW_ALL_FRAMES, 1, true}}, 0},
    {"show all frames in the movie", true, false, MOVIE_OPEN_SHOW_ALL_FRAMES, {{200, 1, 0, 1, true}}, 0},
    {"silent movies are never late", false, false, 0, {{5000, 1, 0, 0, true}, {9000, 2, 0, 0, true}}, 0},
    {"paused movies are never late", true, true, 0, {{5000, 1, 0, 0, true}}, 0},
    {"a run of late frames ends with a frame on time",
     true,
     false,
     0,
     {{200, 1, 0, 1, false}, {300, 2, 0, 1, false}, {100, 3, 0, 0, true}, {300, 4, 0, 1, false}},
     3},
};

TEST(CopyToSurface, LatenessRules) {
  for (const auto& c : kLate) {
    Harness h;
    h.m.plays_sound = c.sound;
    h.m.paused = c.paused;
    h.m.movie_flags = c.movie_flags;
    h.m.rate_numerator = 25;
    h.m.rate_denominator = 1;
    h.m.skip_tolerance = 80;
    // Starts before the first frame, so that the loop below decodes up to the frame number each
    // step names.
    h.m.frames_decoded = 0;
    for (size_t i = 0; i < c.steps.size(); ++i) {
      const auto& s = c.steps[i];
      while (h.m.frames_decoded < s.frame) h.Decode(static_cast<uint32_t>(h.m.frames_decoded + 10));
      h.now = s.now;
      // The fill marks an untouched buffer: a change in any of the first three bytes counts as
      // copied.
      std::vector<uint8_t> out(4 * 60 * 44, 0xEE);
      EXPECT_EQ(CopyToSurface(h.m, out.data(), 4 * 60, 44, 0, 0, 0, 0, 60, 44, 3 | s.extra_flags), s.result)
          << c.what << " step " << i;
      EXPECT_EQ(out[0] != 0xEE || out[1] != 0xEE || out[2] != 0xEE, s.copied) << c.what << " step " << i;
      // The latch follows whether the frame was left out, not the result: a late frame under show
      // all frames returns 1 with the latch clear.
      EXPECT_EQ(h.state.skip_latch, !s.copied) << c.what << " step " << i;
    }
    EXPECT_EQ(h.state.skipped_frames, c.skipped) << c.what;
    // Silent and paused movies never start the clock; the others start it at the first copy and
    // not again.
    EXPECT_EQ(h.clock_starts, c.sound && !c.paused ? 1 : 0) << c.what;
  }
}

TEST(CopyToSurface, DueTimesOfLongMoviesDoNotWrap) {
  Harness h;
  h.m.plays_sound = true;
  h.m.rate_numerator = 30000;
  h.m.rate_denominator = 1001;
  h.m.skip_tolerance = 67;
  h.m.clock_running = true;
  // Frame 3,000,000 is due at 100,100,000 ms; frames x 1000 x 1001 overflows 32 bits.
  h.m.frames_decoded = 3000000;
  h.m.base_time = 0xFFFF0000u;  // the millisecond clock wrapped since the start
  // The sum passes 2^32 and wraps to a small number. Unsigned subtraction of base_time still gives
  // 100,099,995 ms elapsed, 5 ms before the frame is due.
  h.now = h.m.base_time + 100100000u - 5;
  std::vector<uint8_t> out(4 * 60 * 44);
  EXPECT_EQ(CopyToSurface(h.m, out.data(), 4 * 60, 44, 0, 0, 0, 0, 60, 44, 3), 0);
  EXPECT_FALSE(h.state.skip_latch);
  h.Decode(9);
  h.now += 1000;  // now 995 ms behind: late
  EXPECT_EQ(CopyToSurface(h.m, out.data(), 4 * 60, 44, 0, 0, 0, 0, 60, 44, 3), 1);
  EXPECT_TRUE(h.state.skip_latch);
}

}  // namespace
