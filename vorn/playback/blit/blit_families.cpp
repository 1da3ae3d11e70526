// Family descriptors and entries: one descriptor per destination layout.
#include "vorn/playback/blit/blit_families.h"

#include <cstring>

#include "vorn/playback/blit/blit_converters.h"
#include "vorn/playback/blit/blit_entries.h"
#include "vorn/playback/blit/blit_simd.h"

namespace vorn::blit {
namespace {

// Fills the descriptor table in static storage, so it starts zeroed and keeps its address for the
// whole run. Both matter: a timing word of zero means nothing has been measured yet, and BlitSetup
// leaves pointers to these words in the shared blit state.
BlitFamily* BuildFamilies() {
  static BlitFamily f[static_cast<int>(FamilyId::kCount)];
  auto at = [](FamilyId id) -> BlitFamily& { return f[static_cast<int>(id)]; };
  // Chunk shifts of the SIMD set: colour 4 pixels and luma only 8 for RGB, colour 8 and luma
  // only 4 for the packed YUV layouts.
  at(FamilyId::k32) = MakeFamily<Rgb32Pixel<false, false>>(2, 3);
  at(FamilyId::k32R) = MakeFamily<Rgb32Pixel<true, false>>(2, 3);
  at(FamilyId::k32A) = MakeFamily<Rgb32Pixel<false, true>>(2, 3);
  at(FamilyId::k32RA) = MakeFamily<Rgb32Pixel<true, true>>(2, 3);
  at(FamilyId::k24) = MakeFamily<Rgb24Pixel<false>>(2, 3);
  at(FamilyId::k24R) = MakeFamily<Rgb24Pixel<true>>(2, 3);
  at(FamilyId::k16) = MakeFamily<Rgb16Pixel<Alpha16::kNone>>(2, 3);
  at(FamilyId::k4444) = MakeFamily<Rgb16Pixel<Alpha16::k4444>>(2, 3);
  at(FamilyId::k5551) = MakeFamily<Rgb16Pixel<Alpha16::k5551>>(2, 3);
  // BlitSetup turns a shift into a chunk size, so a shift of 3 means 8 pixels: with 20 pixels left
  // after the head, 16 go to the run writer and 4 to the tail span. Chunks must divide 16, because
  // BlitDriverChanged hands a single 16-pixel block straight to the run writer.
  at(FamilyId::kYuy2) = MakeFamily<Yuv422Pixel<false>>(3, 2);
  at(FamilyId::kUyvy) = MakeFamily<Yuv422Pixel<true>>(3, 2);
  // Must follow the assignments above, as each of them replaces a whole descriptor and would
  // overwrite converters installed earlier.
  InstallSimdConverters(f);
  return f;
}

// The local static builds the table once, on first use. Later blits change its timing words and
// the single blit state without a lock, so callers must run one blit at a time.
BlitFamily* Families() {
  static BlitFamily* f = BuildFamilies();
  return f;
}

// Packed YUV pairs must start at an even destination and source x.
bool AlignYuvPair(uint8_t*& destination, int32_t& dest_x, uint32_t& src_x, uint32_t& width) {
  // At two bytes per pixel this keeps every pixel's address: base 0x1002 with dest_x 4 becomes
  // 0x1000 with dest_x 5. It comes first because it can make dest_x odd for the test below.
  if (reinterpret_cast<uintptr_t>(destination) % 4 == 2) {
    destination -= 2;
    dest_x += 1;
  }
  // Drops the first destination pixel. An odd src_x moves along with it, while an even one already
  // starts a pair and stays. For example, dest_x 5, src_x 3 and width 10 become 6, 4 and 9, and
  // the mask below leaves 8.
  if (dest_x & 1) {
    // Without this test a width of 0 would wrap to 4294967295 and pass the final check.
    if (width == 0) return false;
    dest_x += 1;
    if (src_x & 1) src_x += 1;
    width -= 1;
  } else if (src_x & 1) {
    if (width == 0) return false;
    src_x += 1;
    width -= 1;
  }
  // Drops a lone last pixel. A width of 1 ends as 0, and the false result makes FullYuv return
  // without writing.
  width &= ~1u;
  return width != 0;
}

// The rectangle must lie inside the planes and the destination position must not be negative;
// anything else is refused before a byte is read or written.
bool ValidBlit(const uint8_t* destination, int32_t dest_x, int32_t dest_y, const uint8_t* luma, uint32_t src_x,
               uint32_t src_y, uint32_t src_width, uint32_t src_height, uint32_t plane_pitch, uint32_t plane_height) {
  // The sums are made in 64 bits because src_x 0xFFFFFFF0 plus width 0x20 would wrap to 0x10 in 32
  // bits and pass. The pitch must be even since the chroma pitch is half of it. Empty rectangles
  // pass, and the drivers write nothing for them. Whether the rows fit the destination is up to
  // the caller, as its size is not known here.
  return destination && luma && dest_x >= 0 && dest_y >= 0 && plane_pitch >= 2 && plane_pitch % 2 == 0 &&
         plane_height >= 2 && static_cast<uint64_t>(src_x) + src_width <= plane_pitch &&
         static_cast<uint64_t>(src_y) + src_height <= plane_height;
}

// Takes alpha before flags, whereas the drivers take flags before alpha.
void Full(FamilyId id, uint8_t* destination, int32_t dest_x, int32_t dest_y, int32_t dest_pitch,
          const uint8_t* luma, uint32_t src_x, uint32_t src_y, uint32_t src_width, uint32_t src_height,
          uint32_t plane_pitch, uint32_t plane_height, const uint8_t* alpha, uint32_t flags) {
  if (!ValidBlit(destination, dest_x, dest_y, luma, src_x, src_y, src_width, src_height, plane_pitch, plane_height))
    return;
  BlitDriverFull(destination, dest_x, dest_y, dest_pitch, luma, src_x, src_y, src_width, src_height, plane_pitch,
                 plane_height, flags, alpha, Family(id));
}

// A null change_map is allowed: the driver then converts the whole rectangle.
void Changed(FamilyId id, uint8_t* destination, int32_t dest_x, int32_t dest_y, int32_t dest_pitch,
             const uint8_t* change_map, uint32_t map_pitch, const uint8_t* luma, uint32_t src_x, uint32_t src_y,
             uint32_t src_width, uint32_t src_height, uint32_t plane_pitch, uint32_t plane_height,
             const uint8_t* alpha, uint32_t flags) {
  if (!ValidBlit(destination, dest_x, dest_y, luma, src_x, src_y, src_width, src_height, plane_pitch, plane_height))
    return;
  BlitDriverChanged(destination, dest_x, dest_y, dest_pitch, change_map, map_pitch, luma, src_x, src_y, src_width,
                    src_height, plane_pitch, plane_height, flags, alpha, Family(id));
}

// Packed YUV: pairs aligned first (a lone first or last pixel of a pair is left out).
void FullYuv(FamilyId id, uint8_t* destination, int32_t dest_x, int32_t dest_y, int32_t dest_pitch,
             const uint8_t* luma, uint32_t src_x, uint32_t src_y, uint32_t src_width, uint32_t src_height,
             uint32_t plane_pitch, uint32_t plane_height, const uint8_t* alpha, uint32_t flags) {
  // Checked before the alignment, which could hide a bad position: dest_x -1 is odd and would be
  // raised to 0, then pass the check in Full.
  if (!ValidBlit(destination, dest_x, dest_y, luma, src_x, src_y, src_width, src_height, plane_pitch, plane_height))
    return;
  if (!AlignYuvPair(destination, dest_x, src_x, src_width)) return;
  Full(id, destination, dest_x, dest_y, dest_pitch, luma, src_x, src_y, src_width, src_height, plane_pitch,
       plane_height, alpha, flags);
}

// Blocks are 16 pixels wide, so a rectangle on the block grid needs no pair alignment; one
// off the grid is converted whole through the aligning full-frame path.
void ChangedYuv(FamilyId id, uint8_t* destination, int32_t dest_x, int32_t dest_y, int32_t dest_pitch,
                const uint8_t* change_map, uint32_t map_pitch, const uint8_t* luma, uint32_t src_x, uint32_t src_y,
                uint32_t src_width, uint32_t src_height, uint32_t plane_pitch, uint32_t plane_height,
                const uint8_t* alpha, uint32_t flags) {
  // An unaligned src_y needs no test here, because the driver itself falls back to a full
  // conversion and the columns are already even.
  if (src_x % 16 || (dest_x & 1) || reinterpret_cast<uintptr_t>(destination) % 4 == 2)
    return FullYuv(id, destination, dest_x, dest_y, dest_pitch, luma, src_x, src_y, src_width, src_height,
                   plane_pitch, plane_height, alpha, flags);
  // Only the width can still be odd. Width 19 becomes 18: one block of 16 that follows the change
  // map, and a strip of 2 converted on every call.
  Changed(id, destination, dest_x, dest_y, dest_pitch, change_map, map_pitch, luma, src_x, src_y, src_width & ~1u,
          src_height, plane_pitch, plane_height, alpha, flags);
}

// An alpha family asked to blit without an alpha plane writes its layout's zero alpha.
FamilyId WithAlpha(FamilyId with, FamilyId without, const uint8_t* alpha) { return alpha ? with : without; }

}  // namespace

// Returns a mutable reference because blits update the timing words in place. The id is not
// range-checked and must be below kCount.
BlitFamily& Family(FamilyId id) { return Families()[static_cast<int>(id)]; }

// Clears only the measurements and leaves the converters in place. The next blit finds a row-start
// word of 0 and sets it to 0x80, which is counter 16, the middle of its range of 0 to 31.
void ResetBlitTimingForTesting() {
  for (int i = 0; i < static_cast<int>(FamilyId::kCount); ++i) {
    BlitFamily& f = Families()[i];
    std::memset(f.row_writer_timing, 0, sizeof f.row_writer_timing);
    std::memset(f.row_start_timing, 0, sizeof f.row_start_timing);
    std::memset(f.row_start_rows, 0, sizeof f.row_start_rows);
  }
}

}  // namespace vorn::blit

using vorn::blit::Changed;
using vorn::blit::ChangedYuv;
using vorn::blit::FamilyId;
using vorn::blit::Full;
using vorn::blit::FullYuv;
using vorn::blit::WithAlpha;

// The two entries of a family: through the plain paths, or the packed YUV paths that align pairs.
#define VORN_DEFINE_ENTRIES_VIA(full, changed, id_expr, full_path, changed_path)                        \
  extern "C" VORN_BLIT_FULL(full) {                                                                         \
    full_path(id_expr, destination, dest_x, dest_y, dest_pitch, luma, src_x, src_y, src_width, src_height, \
              plane_pitch, plane_height, alpha, flags);                                                     \
  }                                                                                                         \
  extern "C" VORN_BLIT_CHANGED(changed) {                                                                   \
    changed_path(id_expr, destination, dest_x, dest_y, dest_pitch, change_map, map_pitch, luma, src_x,     \
                 src_y, src_width, src_height, plane_pitch, plane_height, alpha, flags);                   \
  }
#define VORN_DEFINE_ENTRIES(full, changed, id_expr) VORN_DEFINE_ENTRIES_VIA(full, changed, id_expr, Full, Changed)

// The id expression is pasted into both function bodies, so it is evaluated on each call and may
// use the entry's own alpha parameter, as the WithAlpha lines do.
VORN_DEFINE_ENTRIES(YUV_blit_32bpp, YUV_blit_32bpp_changed, FamilyId::k32)
VORN_DEFINE_ENTRIES(YUV_blit_32abpp, YUV_blit_32abpp_changed, WithAlpha(FamilyId::k32A, FamilyId::k32, alpha))
VORN_DEFINE_ENTRIES(YUV_blit_32rbpp, YUV_blit_32rbpp_changed, FamilyId::k32R)
VORN_DEFINE_ENTRIES(YUV_blit_32rabpp, YUV_blit_32rabpp_changed, WithAlpha(FamilyId::k32RA, FamilyId::k32R, alpha))
VORN_DEFINE_ENTRIES(YUV_blit_24bpp, YUV_blit_24bpp_changed, FamilyId::k24)
VORN_DEFINE_ENTRIES(YUV_blit_24rbpp, YUV_blit_24rbpp_changed, FamilyId::k24R)
VORN_DEFINE_ENTRIES(YUV_blit_16bpp, YUV_blit_16bpp_changed, FamilyId::k16)
VORN_DEFINE_ENTRIES(YUV_blit_4444, YUV_blit_4444_changed, WithAlpha(FamilyId::k4444, FamilyId::k16, alpha))
VORN_DEFINE_ENTRIES(YUV_blit_5551, YUV_blit_5551_changed, WithAlpha(FamilyId::k5551, FamilyId::k16, alpha))

VORN_DEFINE_ENTRIES_VIA(YUV_blit_yuy2, YUV_blit_yuy2_changed, FamilyId::kYuy2, FullYuv, ChangedYuv)
VORN_DEFINE_ENTRIES_VIA(YUV_blit_uyvy, YUV_blit_uyvy_changed, FamilyId::kUyvy, FullYuv, ChangedYuv)
