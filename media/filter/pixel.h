// Frames in memory as the filter stages see them, and the per-depth pixel fetchers.
#pragma once

#include <cstddef>
#include <cstdint>

namespace jexmedia {

// One pixel of a row by index: 0x00RRGGBB for 4, 8, 16 and 24 bits, the word as stored for 32.
// `palette` is 256 RGB triples (used by 4 and 8 bits only).
using FetchPixelFn = uint32_t (*)(const uint8_t* row, uint32_t x, const uint8_t* palette);

// A frame the stages read: the first displayed row, the signed step to the next one (negative
// for bottom-up frames), its size, depth (4, 8, 16, 24 or 32) and palette for 8 bits or fewer.
struct FrameRef {
  const uint8_t* rows = nullptr;
  ptrdiff_t pitch = 0;
  uint32_t width = 0, height = 0;
  uint32_t depth = 32;
  const uint8_t* palette = nullptr;
  const uint8_t* Row(uint32_t y) const { return rows + static_cast<ptrdiff_t>(y) * pitch; }
};

// A 32-bit frame a stage writes (rows of `width` pixels, `pitch` bytes apart).
struct FrameOut {
  uint8_t* rows = nullptr;
  ptrdiff_t pitch = 0;
  uint8_t* Row(uint32_t y) const { return rows + static_cast<ptrdiff_t>(y) * pitch; }
  uint32_t* Pixels(uint32_t y) const { return reinterpret_cast<uint32_t*>(Row(y)); }
};

inline uint32_t Load32(const uint8_t* p) {
  return uint32_t{p[0]} | uint32_t{p[1]} << 8 | uint32_t{p[2]} << 16 | uint32_t{p[3]} << 24;
}
inline void Store32(uint8_t* p, uint32_t v) {
  p[0] = static_cast<uint8_t>(v);
  p[1] = static_cast<uint8_t>(v >> 8);
  p[2] = static_cast<uint8_t>(v >> 16);
  p[3] = static_cast<uint8_t>(v >> 24);
}
inline uint32_t PaletteRgb(const uint8_t* palette, uint32_t index) {
  const uint8_t* e = palette + 3 * index;
  return uint32_t{e[0]} << 16 | uint32_t{e[1]} << 8 | e[2];
}
// 5-5-5 word to 0x00RRGGBB, each channel shifted left by 3 with no low-bit fill.
inline uint32_t Rgb555(uint32_t w) {
  return ((w >> 10) & 31) << 19 | ((w >> 5) & 31) << 11 | (w & 31) << 3;
}

inline uint32_t FetchPixel4(const uint8_t* row, uint32_t x, const uint8_t* palette) {
  const uint8_t b = row[x >> 1];
  return PaletteRgb(palette, (x & 1) ? b >> 4 : b & 15);  // low nibble first
}
inline uint32_t FetchPixel8(const uint8_t* row, uint32_t x, const uint8_t* palette) {
  return PaletteRgb(palette, row[x]);
}
inline uint32_t FetchPixel16(const uint8_t* row, uint32_t x, const uint8_t*) {
  return Rgb555(uint32_t{row[2 * x]} | uint32_t{row[2 * x + 1]} << 8);
}
inline uint32_t FetchPixel24(const uint8_t* row, uint32_t x, const uint8_t*) {
  const uint8_t* p = row + 3 * x;
  return uint32_t{p[2]} << 16 | uint32_t{p[1]} << 8 | p[0];
}
inline uint32_t FetchPixel32(const uint8_t* row, uint32_t x, const uint8_t*) {
  return Load32(row + 4 * x);
}

// The fetcher for a depth, or null for a depth the stages do not read.
inline FetchPixelFn SelectFetcher(uint32_t depth) {
  switch (depth) {
    case 4: return FetchPixel4;
    case 8: return FetchPixel8;
    case 16: return FetchPixel16;
    case 24: return FetchPixel24;
    case 32: return FetchPixel32;
    default: return nullptr;
  }
}

// Calls fn with the fetcher of the frame's depth as a compile-time functor, so inner loops
// inline it. Returns false for an unknown depth (or a palettized frame without a palette).
template <typename Fn>
bool WithFetcher(const FrameRef& f, Fn&& fn) {
  switch (f.depth) {
    case 4:
      if (!f.palette) return false;
      fn([](const uint8_t* r, uint32_t x, const uint8_t* p) { return FetchPixel4(r, x, p); });
      return true;
    case 8:
      if (!f.palette) return false;
      fn([](const uint8_t* r, uint32_t x, const uint8_t* p) { return FetchPixel8(r, x, p); });
      return true;
    case 16:
      fn([](const uint8_t* r, uint32_t x, const uint8_t* p) { return FetchPixel16(r, x, p); });
      return true;
    case 24:
      fn([](const uint8_t* r, uint32_t x, const uint8_t* p) { return FetchPixel24(r, x, p); });
      return true;
    case 32:
      fn([](const uint8_t* r, uint32_t x, const uint8_t* p) { return FetchPixel32(r, x, p); });
      return true;
    default:
      return false;
  }
}

}  // namespace jexmedia
