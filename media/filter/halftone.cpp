/*
 * Writes a frame out as 24-bit B, G, R rows and dithers only those pixels whose 3x3 neighbourhood
 * varies gently. Halftone keeps three fetched source rows in a rotating set of buffers, so its
 * tests never see dithered values. For an inner row it first reduces each column of the three rows
 * to packed channel ranges, then joins three neighbouring columns per pixel. Pixels that pass go
 * through Dither with a threshold from kHalftoneMatrix. The matrix position carries over from row
 * to row, so rows must be handled in order from the top.
 */
#include "media/filter/halftone.h"

#include <algorithm>
#include <vector>

namespace jexmedia {

const uint8_t kHalftoneMatrix[64] = {
    0, 11, 3,  14, 1, 12, 3,  15,  //
    8, 4,  11, 7,  8, 5,  11, 7,   //
    2, 13, 1,  12, 2, 14, 2,  13,  //
    9, 6,  8,  5,  10, 6, 9,  5,   //
    0, 12, 3,  15, 0, 12, 3,  14,  //
    8, 4,  11, 7,  8, 4,  11, 7,   //
    2, 14, 1,  13, 2, 14, 1,  13,  //
    10, 6, 9,  5,  10, 6, 9,  5,
};

namespace {

inline void Put(uint8_t* p, uint32_t rgb) {
  p[0] = static_cast<uint8_t>(rgb);
  p[1] = static_cast<uint8_t>(rgb >> 8);
  p[2] = static_cast<uint8_t>(rgb >> 16);
}

// Rounds v down to a multiple of 16, or up when its remainder exceeds t. For v = 71 (64 + 7), t =
// 5 gives 80 and t = 8 gives 64. From 240 up, rounding up would reach 256, hence the clamp.
inline uint32_t Dither(uint32_t v, uint32_t t) {
  const uint32_t q = (v & ~15u) + (t < (v & 15) ? 16 : 0);
  return q > 255 ? 255 : q;
}

// Per column of three rows: channel maxima and minima packed 10 bits apart (R<<20|G<<10|B),
// so three columns combine with a few word operations.
struct ColumnRange {
  uint32_t max, min;
};

inline uint32_t Spread(uint32_t p) { return (p >> 16 & 255) << 20 | (p >> 8 & 255) << 10 | (p & 255); }

// Fields are compared in place under their masks, so the three results can be joined with OR.
inline uint32_t PackedMax(uint32_t a, uint32_t b) {
  return std::max(a & 0x3FF00000u, b & 0x3FF00000u) | std::max(a & 0xFFC00u, b & 0xFFC00u) |
         std::max(a & 0x3FFu, b & 0x3FFu);
}
inline uint32_t PackedMin(uint32_t a, uint32_t b) {
  return std::min(a & 0x3FF00000u, b & 0x3FF00000u) | std::min(a & 0xFFC00u, b & 0xFFC00u) |
         std::min(a & 0x3FFu, b & 0x3FFu);
}

}  // namespace

bool Halftone(const FrameRef& src, uint8_t* dst, ptrdiff_t dst_pitch) {
  if (!src.rows || !dst) return false;
  if (src.depth != 8 && src.depth != 16 && src.depth != 24 && src.depth != 32) return false;
  const uint32_t w = src.width, h = src.height;
  std::vector<uint32_t> buf(3 * uint64_t{w});
  std::vector<ColumnRange> cols(w);
  return WithFetcher(src, [&](auto fetch) {
    auto fetch_row = [&](uint32_t y, uint32_t* out) {
      const uint8_t* row = src.Row(y);
      for (uint32_t x = 0; x < w; ++x) out[x] = fetch(row, x, src.palette) & 0xFFFFFF;
    };
    auto copy_row = [&](const uint32_t* in, uint8_t* out) {
      for (uint32_t x = 0; x < w; ++x) Put(out + 3 * x, in[x]);
    };
    if (h == 0 || w == 0) return;
    uint32_t* r[3] = {buf.data(), buf.data() + w, buf.data() + 2 * uint64_t{w}};
    fetch_row(0, r[0]);
    copy_row(r[0], dst);
    if (h == 1) return;
    fetch_row(1, r[1]);
    uint32_t pos = 56;
    for (uint32_t y = 1; y + 1 < h; ++y) {
      fetch_row(y + 1, r[2]);
      uint8_t* out = dst + static_cast<ptrdiff_t>(y) * dst_pitch;
      if (w < 3) {
        copy_row(r[1], out);
        std::rotate(r, r + 1, r + 3);
        continue;
      }
      for (uint32_t x = 0; x < w; ++x) {
        const uint32_t a = Spread(r[0][x]), b = Spread(r[1][x]), c = Spread(r[2][x]);
        cols[x] = {PackedMax(PackedMax(a, b), c), PackedMin(PackedMin(a, b), c)};
      }
      // Steps one matrix column to the left, column 0 wrapping to 7, while the pixel loop steps
      // one matrix row up per pixel. The first inner pixel goes 56, 63, 55 and so takes threshold
      // 13.
      pos = (pos % 8 == 0) ? pos + 7 : pos - 1;
      Put(out, r[1][0]);
      Put(out + 3 * (w - 1), r[1][w - 1]);
      for (uint32_t x = 1; x + 1 < w; ++x) {
        pos = pos < 8 ? pos + 56 : pos - 8;
        const uint32_t mx = PackedMax(PackedMax(cols[x - 1].max, cols[x].max), cols[x + 1].max);
        const uint32_t mn = PackedMin(PackedMin(cols[x - 1].min, cols[x].min), cols[x + 1].min);
        const uint32_t range = mx - mn;  // no borrows: every field of mx is >= that of mn
        const uint32_t sum = (range >> 20) + (range >> 10 & 0x3FF) + (range & 0x3FF);
        const bool bright = (mx >> 20) >= 32 || (mx >> 10 & 0x3FF) >= 32 || (mx & 0x3FF) >= 32;
        const uint32_t p = r[1][x];
        // Nearly flat, steep and dark neighbourhoods fail this test and keep their exact colours.
        if (bright && sum >= 5 && sum <= 15) {
          const uint32_t t = kHalftoneMatrix[pos];
          Put(out + 3 * x, Dither(p >> 16 & 255, t) << 16 | Dither(p >> 8 & 255, t) << 8 |
                               Dither(p & 255, t));
        } else {
          Put(out + 3 * x, p);
        }
      }
      // The oldest buffer goes last, to be refilled by the next fetch; after the final pass r[1]
      // holds the bottom row.
      std::rotate(r, r + 1, r + 3);
    }
    copy_row(r[1], dst + static_cast<ptrdiff_t>(h - 1) * dst_pitch);
  });
}

}  // namespace jexmedia
