/*
 * Turns BGRA pixels into full-size luma and alpha planes and half-size chroma planes in integer
 * arithmetic, then fills the padding with repeated edge bytes. ConvertRows handles one band of
 * rows with its right padding. Bands start on even rows, so no 2 x 2 chroma square is split
 * between threads and their output rows don't overlap. The bottom padding comes after the bands,
 * because it copies the last real row together with its right padding.
 */
#include "vorn/compressor/convert.h"

#include <cstring>

#include "vorn/compressor/workers.h"

namespace {

inline uint32_t Pad8(uint32_t v) { return (v + 7) & ~7u; }

// Fixed point with 18 fraction bits. Black gives 16; white gives (225181 x 255 + 0x1FFFF) >> 18 =
// 219, plus 16 = 235.
inline uint8_t Luma(uint32_t r, uint32_t g, uint32_t b) {
  return static_cast<uint8_t>(((67371 * r + 132120 * g + 25690 * b + 0x1FFFF) >> 18) + 16);
}

// num is built from sums of four pixels, so 18 fraction bits become 20. Division truncates towards
// zero, where a shift would round negative values down. Equal r, g and b give 128.
inline uint8_t Chroma(int64_t num) {
  return static_cast<uint8_t>(static_cast<int64_t>(num / (1 << 20)) + 128);
}

// Repeats the last byte of rows [from, to) up to the padded width.
void PadRows(uint8_t* plane, uint32_t w, uint32_t pw, uint32_t from, uint32_t to) {
  for (uint32_t y = from; y < to; ++y)
    memset(plane + size_t{y} * pw + w, plane[size_t{y} * pw + w - 1], pw - w);
}

// Repeats the last row down to the padded height.
void PadBottom(uint8_t* plane, uint32_t h, uint32_t pw, uint32_t ph) {
  for (uint32_t y = h; y < ph; ++y) memcpy(plane + size_t{y} * pw, plane + size_t{y - 1} * pw, pw);
}

struct Planes {
  uint8_t *y, *cr, *cb, *alpha;
  const uint8_t* pixels;
  ptrdiff_t pitch;
  uint32_t width, height;
};

// Converts the source rows [first, end) (first even) and pads them to the right.
void ConvertRows(const Planes& f, uint32_t first, uint32_t end) {
  const uint32_t width = f.width, height = f.height;
  const uint32_t pw = Pad8(width), cw = (width + 1) / 2, cpw = Pad8(cw);
  // The last band may reach past the picture: for a height of 20 the second band asks for rows 16
  // to 32 and stops at 20.
  const uint32_t last = end < height ? end : height;
  for (uint32_t row = first; row < last; row += 2) {
    const uint8_t* s0 = f.pixels + static_cast<ptrdiff_t>(row) * f.pitch;
    const bool pair = row + 1 < height;
    // An odd last row serves as its own partner in the chroma sums, and the writes to y1 and a1
    // are skipped.
    const uint8_t* s1 = pair ? s0 + f.pitch : s0;
    uint8_t* y0 = f.y + size_t{row} * pw;
    uint8_t* y1 = y0 + pw;
    uint8_t* a0 = f.alpha ? f.alpha + size_t{row} * pw : nullptr;
    uint8_t* a1 = a0 ? a0 + pw : nullptr;
    uint8_t* crr = f.cr ? f.cr + size_t{row / 2} * cpw : nullptr;
    uint8_t* cbr = f.cb ? f.cb + size_t{row / 2} * cpw : nullptr;
    for (uint32_t x = 0; x < width; x += 2) {
      // An odd last column is likewise counted twice, so the sums still hold four pixels.
      const uint32_t x1 = x + 1 < width ? x + 1 : x;
      const uint8_t* p[4] = {s0 + 4 * x, s0 + 4 * x1, s1 + 4 * x, s1 + 4 * x1};
      y0[x] = Luma(p[0][2], p[0][1], p[0][0]);
      if (x1 != x) y0[x1] = Luma(p[1][2], p[1][1], p[1][0]);
      if (pair) {
        y1[x] = Luma(p[2][2], p[2][1], p[2][0]);
        if (x1 != x) y1[x1] = Luma(p[3][2], p[3][1], p[3][0]);
      }
      if (a0) {
        a0[x] = p[0][3];
        if (x1 != x) a0[x1] = p[1][3];
        if (pair) {
          a1[x] = p[2][3];
          if (x1 != x) a1[x1] = p[3][3];
        }
      }
      const int64_t r4 = p[0][2] + p[1][2] + p[2][2] + p[3][2];
      const int64_t g4 = p[0][1] + p[1][1] + p[2][1] + p[3][1];
      const int64_t b4 = p[0][0] + p[1][0] + p[2][0] + p[3][0];
      if (crr) crr[x / 2] = Chroma(115081 * r4 - 96468 * g4 - 18612 * b4 + 0x7FFFF);
      if (cbr) cbr[x / 2] = Chroma(115081 * b4 - 38797 * r4 - 76283 * g4 + 0x7FFFF);
    }
  }
  PadRows(f.y, width, pw, first, last);
  if (f.alpha) PadRows(f.alpha, width, pw, first, last);
  // Rounding up keeps the chroma row of an odd last line: rows 16 to 21 pad chroma rows 8 to 11,
  // ends excluded.
  if (f.cr) PadRows(f.cr, cw, cpw, first / 2, (last + 1) / 2);
  if (f.cb) PadRows(f.cb, cw, cpw, first / 2, (last + 1) / 2);
}

}  // namespace

void ConvertBgraToPlanes(uint8_t* y, uint8_t* cr, uint8_t* cb, uint8_t* alpha,
                         const uint8_t* pixels, ptrdiff_t pitch, uint32_t width,
                         uint32_t height, WorkerPool* pool) {
  if (!y || !pixels || width == 0 || height == 0) return;
  const uint32_t pw = Pad8(width), ph = Pad8(height);
  const uint32_t chh = (height + 1) / 2, cpw = Pad8((width + 1) / 2), cph = Pad8(chh);
  const Planes f{y, cr, cb, alpha, pixels, pitch, width, height};
  constexpr uint32_t kBand = 16;  // rows of a piece of work; even
  const uint32_t bands = (height + kBand - 1) / kBand;
  if (pool && bands > 1)
    pool->Run(bands, [&](uint32_t b) { ConvertRows(f, b * kBand, (b + 1) * kBand); });
  else
    ConvertRows(f, 0, height);
  PadBottom(y, height, pw, ph);
  if (alpha) PadBottom(alpha, height, pw, ph);
  if (cr) PadBottom(cr, chh, cpw, cph);
  if (cb) PadBottom(cb, chh, cpw, cph);
}
