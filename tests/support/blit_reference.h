// A per-pixel model of the blitters, written from the conversion formulas: no tables, no
// converters, one pixel at a time.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace blitref {

// Decoded planes: a luma plane of pitch x height, then the first (V) and the second (U)
// chroma planes of half the pitch and height; an optional alpha plane like the luma plane.
struct Planes {
  uint32_t pitch = 0, height = 0;
  std::vector<uint8_t> data;   // luma, first chroma, second chroma
  std::vector<uint8_t> alpha;  // empty without alpha
  const uint8_t* luma() const { return data.data(); }
  const uint8_t* alpha_plane() const { return alpha.empty() ? nullptr : alpha.data(); }
  uint8_t y(uint32_t x, uint32_t row) const { return data[row * pitch + x]; }
  uint8_t first(uint32_t cx, uint32_t cy) const { return data[pitch * height + cy * (pitch / 2) + cx]; }
  uint8_t second(uint32_t cx, uint32_t cy) const {
    return data[pitch * height + pitch * height / 4 + cy * (pitch / 2) + cx];
  }
  uint8_t a(uint32_t x, uint32_t row) const { return alpha[row * pitch + x]; }
};

// Random planes (fixed seed) with corner values mixed in.
Planes RandomPlanes(uint32_t pitch, uint32_t height, bool with_alpha, uint32_t seed);

enum class Arith { kPlain, kMmx };

// The bytes of one destination pixel. `odd` is the pixel's position in a YUV pair. u and v
// are the samples in the normal plane order (v from the first plane).
std::vector<uint8_t> PixelBytes(uint32_t pixel_type, bool alpha_family, Arith arith, bool luma_only,
                                uint32_t y, uint32_t u, uint32_t v, uint32_t a, bool odd,
                                bool swapped = false);

struct Blit {
  uint32_t pixel_type = 3;
  uint32_t flags = 0;  // copy flags: scale mode, luma only, swapped chroma, use alpha
  Arith arith = Arith::kPlain;
  int32_t dest_x = 0, dest_y = 0;
  ptrdiff_t dest_pitch = 0;
  uint32_t src_x = 0, src_y = 0, src_width = 0, src_height = 0;
  const uint8_t* change_map = nullptr;  // set: only changed blocks and the strips off the grid
  uint32_t map_pitch = 0;
};

// Writes what the blit must write into dest (row 0 at dest); leaves every other byte alone.
// Types 13 and 14 apply the pair alignment of their entries to the destination x given.
void ReferenceBlit(uint8_t* dest, const Planes& planes, const Blit& b);

// YV12: the destination is a Y plane of dest_pitch x dest_height, then V and U planes of half
// the pitch and height. Odd positions move on by one and the rectangle keeps its largest even
// part.
void ReferenceYv12(uint8_t* dest, int32_t dest_height, const Planes& planes, const Blit& b);

// Bytes per pixel of a type (YV12: 1).
uint32_t BytesPerPixel(uint32_t pixel_type);

}  // namespace blitref
