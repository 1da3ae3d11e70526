// YV12 target: copies of the planes, no conversion.
#include <algorithm>
#include <cstddef>
#include <cstring>

#include "vorn/playback/blit/blit_entries.h"
#include "vorn/playback/blit/blit_tables.h"

using namespace vorn::blit;

extern "C" void YUV_blit_yv12(uint8_t* destination, int32_t dest_x, int32_t dest_y, int32_t dest_pitch,
                              int32_t dest_height, const uint8_t* luma, uint32_t src_x, uint32_t src_y,
                              uint32_t src_width, uint32_t src_height, uint32_t plane_pitch,
                              uint32_t plane_height, uint32_t flags) {
  // Planes are top-down only; the rectangle must lie inside the source planes.
  if (!destination || !luma || dest_x < 0 || dest_y < 0 || dest_height <= 0 || dest_pitch <= 0) return;
  if (plane_pitch < 2 || plane_pitch % 2 || static_cast<uint64_t>(src_x) + src_width > plane_pitch ||
      static_cast<uint64_t>(src_y) + src_height > plane_height)
    return;
  bool odd = false;
  if (dest_x & 1) dest_x += 1, odd = true;
  if (dest_y & 1) dest_y += 1, odd = true;
  if (src_x & 1) src_x += 1, odd = true;
  if (src_y & 1) src_y += 1, odd = true;
  if (odd) {
    if (src_width) --src_width;
    if (src_height) --src_height;
  }
  // The scale mode doubles pixels and rows as in the other layouts, so that a surface of the
  // output size is filled; a 2x2 chroma sample follows its luma.
  const uint32_t mode = ScaleMode(flags);
  const uint32_t fx = mode == 3 || mode == 4 || mode == 5 ? 2 : 1;
  const uint32_t fy = mode == 1 || mode == 2 || mode == 4 || mode == 5 ? 2 : 1;
  // The chroma planes lie right after the Y plane's dest_height rows: a rectangle that does
  // not fit the surface is cut to it, so that no plane spills into the next one.
  if (dest_x >= dest_pitch || dest_y >= dest_height) return;
  src_width = std::min<uint32_t>(src_width, static_cast<uint32_t>(dest_pitch - dest_x) / fx);
  src_height = std::min<uint32_t>(src_height, static_cast<uint32_t>(dest_height - dest_y) / fy);
  src_width &= ~1u;
  src_height &= ~1u;
  if (!src_width || !src_height) return;
  const std::ptrdiff_t pitch = dest_pitch;
  const std::ptrdiff_t half_pitch = pitch / 2;
  const bool every_row = mode == 0 || mode == 1 || mode == 3 || mode == 4 || mode == 7;
  auto put_row = [fx](uint8_t* d, const uint8_t* src, uint32_t n) {
    if (fx == 1) {
      std::memcpy(d, src, n);
      return;
    }
    for (uint32_t x = 0; x < n; ++x) d[2 * x] = d[2 * x + 1] = src[x];
  };
  for (uint32_t r = 0; r < src_height; ++r) {
    if (mode == 6 && (r & 1)) continue;  // only the even rows, each in its own place
    const uint8_t* src = luma + static_cast<std::ptrdiff_t>(src_y + r) * plane_pitch + src_x;
    const std::ptrdiff_t first_row = dest_y + static_cast<std::ptrdiff_t>(r) * fy;
    for (uint32_t k = 0; k < (every_row ? fy : 1); ++k)
      put_row(destination + (first_row + k) * pitch + dest_x, src, src_width);
  }
  // V then U planes follow the Y plane, with half the pitch and height.
  uint8_t* dest_v = destination + pitch * dest_height;
  uint8_t* dest_u = dest_v + half_pitch * (dest_height / 2);
  const uint64_t area = static_cast<uint64_t>(plane_pitch) * plane_height;
  const uint8_t* first = luma + area;
  const uint8_t* second = first + area / 4;
  const uint8_t* src_v = (flags & MOVIE_SWAPPED_CHROMA) ? second : first;
  const uint8_t* src_u = (flags & MOVIE_SWAPPED_CHROMA) ? first : second;
  const uint32_t cw = src_width / 2, ch = src_height / 2;
  const std::ptrdiff_t cp = plane_pitch / 2;
  for (uint32_t r = 0; r < ch * fy; ++r) {
    std::ptrdiff_t d = (dest_y / 2 + static_cast<std::ptrdiff_t>(r)) * half_pitch + dest_x / 2;
    std::ptrdiff_t sc = (src_y / 2 + static_cast<std::ptrdiff_t>(r / fy)) * cp + src_x / 2;
    if (flags & MOVIE_OPEN_LUMA_ONLY) {
      std::memset(dest_v + d, 128, cw * fx);
      std::memset(dest_u + d, 128, cw * fx);
    } else {
      put_row(dest_v + d, src_v + sc, cw);
      put_row(dest_u + d, src_u + sc, cw);
    }
  }
}
