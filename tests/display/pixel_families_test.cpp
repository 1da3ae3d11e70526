// Every pixel type and scale mode against the per-pixel model, whole and by changed blocks,
// under every forced row writer and row start.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "tests/support/blit_harness.h"
#include "tests/support/blit_reference.h"
#include "vorn/playback/blit/blit_core.h"
#include "vorn/playback/blit/blit_entries.h"
#include "vorn/playback/blit/blit_tables.h"
#include "vorn/playback/blit/copy_surface.h"
#include "vorn/playback/mmx.h"

namespace {

using blitref::GuardedImage;
using vorn::blit::ForcedHead;
using vorn::blit::ForcedWriter;

// The planes hold 4 by 3 blocks of 16 pixels, the size MixedMap is laid out for.
constexpr uint32_t kPitch = 64, kHeight = 48;

struct Case {
  uint32_t type;
  bool alpha;
};

// Forced choices and the scratch failure are global switches, so TearDown puts them back even when
// a test stopped early; otherwise later tests would run under them.
class FamilyTest : public ::testing::Test {
 protected:
  void TearDown() override {
    vorn::blit::ForceBlitChoicesForTesting(ForcedWriter::kAuto, ForcedHead::kAuto);
    vorn::blit::FailScratchAllocationForTesting(false);
  }

  // Runs one blit under each forced choice and compares with the model, guard bands included.
  void Check(const blitref::Planes& planes, const blitref::Blit& b, const uint8_t* map, const std::string& what) {
    const uint32_t bpp = blitref::BytesPerPixel(b.pixel_type);
    // The image has room for the rectangle doubled both ways plus a margin, with the pitch rounded
    // up to a multiple of 4. Type 1 at dest_x 4 and width 45 gives (4 + 90 + 8) * 3 = 306, rounded
    // to 308; dest_y 3 and height 37 give 3 + 74 + 2 = 79 rows.
    const int32_t pitch = static_cast<int32_t>((b.dest_x + 2 * b.src_width + 8) * bpp + 3) & ~3;
    const int32_t rows = b.dest_y + 2 * static_cast<int32_t>(b.src_height) + 2;
    GuardedImage expect(pitch, rows);
    blitref::Blit rb = b;
    rb.dest_pitch = pitch;
    rb.change_map = map;
    rb.map_pitch = 5;
    blitref::ReferenceBlit(expect.data(), planes, rb);
    const uint32_t flags = b.flags | b.pixel_type |
                           (b.arith == blitref::Arith::kPlain ? MOVIE_OPEN_DISABLE_MMX : 0u);
    const ForcedWriter writers[] = {ForcedWriter::kDirect, ForcedWriter::kBuffered};
    const ForcedHead heads[] = {ForcedHead::kAlignedDestination, ForcedHead::kEvenSource};
    // One expected image serves all four combinations: the writer and the row start must not
    // change a single byte.
    for (ForcedWriter w : writers) {
      for (ForcedHead h : heads) {
        vorn::blit::ForceBlitChoicesForTesting(w, h);
        GuardedImage got(pitch, rows);
        YUV_init(b.pixel_type);
        vorn::blit::BlitRectangle(b.pixel_type, got.data(), b.dest_x, b.dest_y, pitch, rows, map, 5,
                                  planes.luma(), b.src_x, b.src_y, b.src_width, b.src_height, planes.pitch,
                                  planes.height, planes.alpha_plane(), flags);
        // The assertion ends only this Check; the calling loop carries on with its next case.
        ASSERT_EQ(got.bytes, expect.bytes) << what << " writer " << static_cast<int>(w) << " head "
                                           << static_cast<int>(h) << " first diff at "
                                           << FirstDiff(got.bytes, expect.bytes);
      }
    }
  }

  // Counts from the first image byte, so a negative result lies in the guard band before the
  // image. Both buffers must have the same size, as b is indexed by the length of a.
  static long FirstDiff(const std::vector<uint8_t>& a, const std::vector<uint8_t>& b) {
    for (size_t i = 0; i < a.size(); ++i)
      if (a[i] != b[i]) return static_cast<long>(i) - GuardedImage::kGuard;
    return -1;
  }
};

// Types 5 to 8 have alpha bits and run both with and without an alpha plane. Type 15 is absent
// because it is planar; the Yv12 tests cover it.
const Case kCases[] = {{1, false}, {2, false}, {3, false}, {4, false}, {5, true},  {5, false},
                       {6, true},  {6, false}, {7, true},  {7, false}, {8, true},  {8, false},
                       {9, false}, {10, false}, {11, false}, {12, false}, {13, false}, {14, false}};

// A map with a pattern of changed and unchanged blocks, 5 entries per row (pitch above the
// 4 blocks of the plane).
std::vector<uint8_t> MixedMap() {
  // The fifth entry of a row belongs to no block. It is nonzero, so taking it for a block, or
  // stepping by 4 instead of 5, would convert the wrong blocks.
  return {1, 0, 1, 1, 9,  //
          0, 1, 0, 0, 9,  //
          1, 1, 0, 1, 9};
}

uint8_t* MixedMapStorage() {
  static std::vector<uint8_t> map = MixedMap();
  return map.data();
}

TEST_F(FamilyTest, EveryTypeAndScaleModeMatchesTheModel) {
  const auto map = MixedMap();
  for (const Case& c : kCases) {
    auto planes = blitref::RandomPlanes(kPitch, kHeight, c.alpha, 100 + c.type);
    for (uint32_t mode = 0; mode < 8; ++mode) {
      for (auto arith : {blitref::Arith::kPlain, blitref::Arith::kMmx}) {
        const std::string what = "type " + std::to_string(c.type) + (c.alpha ? "a" : "") + " mode " +
                                 std::to_string(mode) + (arith == blitref::Arith::kMmx ? " simd" : " plain");
        blitref::Blit b;
        b.pixel_type = c.type;
        b.arith = arith;
        // The scale mode sits in the flag bits from 28 up: mode 4 is 0x40000000.
        b.flags = mode << 28;
        // An odd rectangle: first row odd, odd width and height; the aligned row start
        // leaves the runs at an odd source x, the even-source start at an even one.
        b.dest_x = 4;
        b.dest_y = 3;
        b.src_x = 3;
        b.src_y = 5;
        b.src_width = 45;
        b.src_height = 37;
        Check(planes, b, nullptr, what + " full");
        // On the block grid: blocks 0-31 by the map, columns 32-39 always.
        b.src_x = 16;
        // Source columns 16 to 55 cover block columns 1 and 2 whole and half of column 3. In the
        // first map row entries 1 and 2 are 0 and 1, so the left block is skipped, the middle one
        // converted, and the last 8 columns converted whatever the map says.
        b.src_y = 0;
        b.src_width = 40;
        b.src_height = mode == 6 ? 48 : 37;
        b.dest_x = 2;
        Check(planes, b, map.data(), what + " changed");
      }
    }
  }
}

// A changed-blocks blit off the block grid converts the whole rectangle.
TEST_F(FamilyTest, ChangedBlocksOffTheGridConvertEverything) {
  const auto map = MixedMap();
  for (const Case& c : kCases) {
    auto planes = blitref::RandomPlanes(kPitch, kHeight, c.alpha, 50 + c.type);
    for (uint32_t mode : {0u, 4u, 6u}) {
      blitref::Blit b;
      b.pixel_type = c.type;
      b.arith = blitref::Arith::kMmx;
      b.flags = mode << 28;
      b.dest_x = 4;
      b.src_x = 8;  // half a block in
      b.src_y = 16;  // on the grid, except in mode 6 (two map rows per block row)
      b.src_width = 40;
      b.src_height = 32;
      Check(planes, b, map.data(), "type " + std::to_string(c.type) + " mode " + std::to_string(mode));
    }
  }
}

TEST_F(FamilyTest, LumaOnlySwappedChromaAndUseAlphaMatchTheModel) {
  // In order: luma only, swapped chroma, use alpha, and alpha together with luma only.
  const uint32_t variants[] = {0x20000, 0x10000, 0x800, 0x800 | 0x20000};
  for (const Case& c : kCases) {
    // The planes carry alpha for all types here, so the alpha flag meets types without alpha bits
    // as well.
    auto planes = blitref::RandomPlanes(kPitch, kHeight, true, 7 + c.type);
    for (uint32_t extra : variants) {
      for (uint32_t mode : {0u, 1u, 3u, 4u, 6u}) {
        for (auto arith : {blitref::Arith::kPlain, blitref::Arith::kMmx}) {
          blitref::Blit b;
          b.pixel_type = c.type;
          b.arith = arith;
          b.flags = extra | mode << 28;
          b.dest_x = 4;
          b.dest_y = 1;
          b.src_x = 1;
          b.src_y = 4;
          b.src_width = 50;
          b.src_height = 30;
          Check(planes, b, nullptr,
                "type " + std::to_string(c.type) + " flags " + std::to_string(extra) + " mode " + std::to_string(mode));
        }
      }
    }
  }
}

struct Yv12Case {
  const char* what;
  int32_t dest_x, dest_y;
  uint32_t src_x, src_y, width, height, flags;
};

// One chroma sample serves 2 by 2 pixels, which is why odd positions and sizes have rows of their
// own. For the odd rectangle of 41 by 31 the even part is 40 by 30.
const Yv12Case kYv12[] = {
    {"even rectangle", 2, 4, 6, 8, 40, 30, 0},
    {"odd rectangle keeps its largest even part", 3, 4, 5, 8, 41, 31, 0},
    {"odd source row", 0, 0, 0, 7, 20, 20, 0},
    {"swapped chroma", 2, 2, 2, 2, 20, 20, 0x10000},
    {"luma only fills the chroma with 128", 2, 2, 2, 2, 20, 20, 0x20000},
    {"height doubled", 2, 0, 2, 2, 20, 18, 1u << 28},
    {"height interlaced", 2, 0, 2, 2, 20, 18, 2u << 28},
    {"width doubled", 2, 2, 2, 2, 20, 20, 3u << 28},
    {"both doubled", 0, 0, 4, 6, 30, 18, 4u << 28},
    {"width doubled, height interlaced", 0, 0, 4, 6, 30, 18, 5u << 28},
    {"interlaced at 1x", 2, 2, 2, 2, 20, 20, 6u << 28},
};

TEST_F(FamilyTest, Yv12CopiesThePlanes) {
  auto planes = blitref::RandomPlanes(kPitch, kHeight, false, 9);
  for (const auto& c : kYv12) {
    const int32_t pitch = 64, rows = 40;  // holds the doubled rectangles
    // A YV12 surface is the Y plane followed by two quarter-size chroma planes: 40 rows of Y and
    // 20 rows' worth of chroma make 60 rows of 64 bytes.
    GuardedImage expect(pitch, rows * 3 / 2), got(pitch, rows * 3 / 2);
    blitref::Blit b;
    b.pixel_type = 15;
    b.flags = c.flags;
    b.dest_x = c.dest_x;
    b.dest_y = c.dest_y;
    b.dest_pitch = pitch;
    b.src_x = c.src_x;
    b.src_y = c.src_y;
    b.src_width = c.width;
    b.src_height = c.height;
    blitref::ReferenceYv12(expect.data(), rows, planes, b);
    YUV_init(15);
    vorn::blit::BlitRectangle(15, got.data(), c.dest_x, c.dest_y, pitch, rows, nullptr, 0, planes.luma(), c.src_x,
                              c.src_y, c.width, c.height, kPitch, kHeight, nullptr, 15 | c.flags);
    EXPECT_EQ(got.bytes, expect.bytes) << c.what;
  }
}

// A rectangle larger than the surface is cut to it: the Y rows never spill into the chroma
// planes, nor the chroma planes past the surface.
TEST_F(FamilyTest, Yv12CutsARectangleToTheSurface) {
  auto planes = blitref::RandomPlanes(kPitch, kHeight, false, 5);
  const int32_t pitch = 24, rows = 12;
  for (uint32_t mode : {0u, 4u}) {
    // Mode 4 doubles both ways, so half as many source pixels fit. Width: 24 - 2 = 22, which stays
    // 22 in mode 0 and becomes 11, cut to the even 10, in mode 4. Height: 12 - 2 = 10, which stays
    // 10 or becomes 5, cut to 4.
    const uint32_t f = mode == 4 ? 2 : 1;
    GuardedImage expect(pitch, rows * 3 / 2), got(pitch, rows * 3 / 2);
    blitref::Blit b;
    b.pixel_type = 15;
    b.flags = mode << 28;
    b.dest_x = 2;
    b.dest_y = 2;
    b.dest_pitch = pitch;
    b.src_x = 4;
    b.src_y = 4;
    b.src_width = ((pitch - 2) / f) & ~1u;  // what fits, worked out by hand
    b.src_height = ((rows - 2) / f) & ~1u;
    blitref::ReferenceYv12(expect.data(), rows, planes, b);
    YUV_init(15);
    // The blitter is asked for 40 by 40, which the planes can supply from 4, 4; only the surface
    // is too small.
    vorn::blit::BlitRectangle(15, got.data(), 2, 2, pitch, rows, nullptr, 0, planes.luma(), 4, 4, 40, 40, kPitch,
                              kHeight, nullptr, 15 | b.flags);
    EXPECT_EQ(got.bytes, expect.bytes) << "mode " << mode << " first diff at " << FirstDiff(got.bytes, expect.bytes);
  }
}

// The plane pitch is part of the case because one row needs an odd one. The first two rows miss by
// a single pixel: 40 + 25 = 65 columns of 64, and 40 + 9 = 49 rows of 48.
struct BadCase {
  const char* what;
  int32_t dest_x, dest_y;
  uint32_t src_x, src_y, width, height, plane_pitch;
  bool null_luma;
};

// Rectangles the planes cannot supply and positions before the destination are refused
// without touching memory.
const BadCase kBad[] = {
    {"past the right edge", 0, 0, 40, 0, 25, 8, kPitch, false},
    {"past the last row", 0, 0, 0, 40, 8, 9, kPitch, false},
    {"negative destination x", -1, 0, 0, 0, 8, 8, kPitch, false},
    {"negative destination y", 0, -2, 0, 0, 8, 8, kPitch, false},
    {"odd plane pitch", 0, 0, 0, 0, 8, 8, kPitch - 1, false},
    {"no planes", 0, 0, 0, 0, 8, 8, kPitch, true},
};

TEST_F(FamilyTest, RefusesRectanglesOutsideThePlanes) {
  auto planes = blitref::RandomPlanes(kPitch, kHeight, true, 4);
  for (const auto& c : kBad) {
    for (uint32_t type = 1; type <= 15; ++type) {
      // Runs without and with a change map, as both calls must refuse the rectangle before
      // writing.
      for (uint8_t* changed : {static_cast<uint8_t*>(nullptr), MixedMapStorage()}) {
        GuardedImage img(512, 64);
        const auto before = img.bytes;
        YUV_init(type);
        vorn::blit::BlitRectangle(type, img.data(), c.dest_x, c.dest_y, 512, 64, changed, 5,
                                  c.null_luma ? nullptr : planes.luma(), c.src_x, c.src_y, c.width, c.height,
                                  c.plane_pitch, kHeight, planes.alpha_plane(), type);
        EXPECT_EQ(img.bytes, before) << c.what << " type " << type;
      }
    }
  }
}

// Without scratch rows the doubling modes fall back to the direct writers.
TEST_F(FamilyTest, ScratchFailureFallsBackToDirectWriters) {
  // Rows kept from an earlier blit would be reused and the forced failure never met, so they are
  // released first.
  vorn::blit::BlitReleaseScratch();
  vorn::blit::FailScratchAllocationForTesting(true);
  auto planes = blitref::RandomPlanes(kPitch, kHeight, false, 3);
  for (uint32_t mode : {1u, 4u}) {
    blitref::Blit b;
    b.pixel_type = 3;
    b.arith = blitref::Arith::kMmx;
    b.flags = mode << 28;
    b.src_width = 64;
    b.src_height = 48;
    // Check also forces the buffered writer, which cannot have its rows here; the result must
    // still match the model.
    Check(planes, b, nullptr, "mode " + std::to_string(mode));
  }
}

}  // namespace
