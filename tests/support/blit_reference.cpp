/*
 * Works out, one pixel at a time, the bytes a blit should leave in its destination, so that a test
 * can compare them with a real result. ReferenceBlit turns the flags, scale mode and change map
 * into a set of source and destination positions and asks PixelBytes for the bytes at each.
 * PixelBytes picks the luma formula by arithmetic and pixel type, adds the chroma terms and packs
 * the result. ReferenceYv12 copies samples between planes without colour conversion. Nothing is
 * kept between calls, and the caller supplies planes and a destination large enough for the
 * rectangle.
 */
#include "tests/support/blit_reference.h"

#include <algorithm>
#include <random>

namespace blitref {
namespace {

int Clamp(int v) { return std::clamp(v, 0, 255); }

// Chroma terms: 2.018, 0.391, 0.813 and 1.596 in 15-bit fixed point, truncated toward zero.
int BlueFromU(int u) { return (u - 128) * 66120 / 32768; }
// Signed division rounds toward zero where a right shift would round down: u = 255 gives -49, not
// -50.
int GreenFromU(int u) { return (128 - u) * 12827 / 32768; }
int GreenFromV(int v) { return (128 - v) * 26656 / 32768; }
int RedFromV(int v) { return (v - 128) * 52291 / 32768; }

// Can go below zero: y = 0 gives -18. The sum is clamped only after chroma is added, so dark
// pixels differ from those of Grey, which stops at 0.
int PlainLuma(int y) { return ((y - 16) * 38146 + 16383) / 32768; }
// Never negative, but it can pass 255: y = 235 gives 254, y = 236 gives 256 and y = 255 gives 278.
// Callers have to limit it.
int MmxLuma(int y) { return (std::max(y - 16, 0) * 4 * 19077) >> 16; }
// Already within 0 to 255, so it needs no clamp when used alone.
int Grey(int y) { return y <= 16 ? 0 : y >= 235 ? 255 : (y - 16) * 38329 / 32768; }

// The width in bits and the lowest bit of one colour field.
struct Field {
  int width, position;
};

// Blue, green, red fields of the 16-bit types.
void Fields16(uint32_t type, Field f[3]) {
  switch (type) {
    case 7: f[0] = {4, 0}, f[1] = {4, 4}, f[2] = {4, 8}; break;
    case 8:
    case 9: f[0] = {5, 0}, f[1] = {5, 5}, f[2] = {5, 10}; break;
    case 10: f[0] = {5, 0}, f[1] = {6, 5}, f[2] = {5, 11}; break;
    case 11: f[0] = {5, 0}, f[1] = {5, 5}, f[2] = {6, 10}; break;
    default: f[0] = {4, 0}, f[1] = {6, 4}, f[2] = {6, 10}; break;  // 12
  }
}

}  // namespace

uint32_t BytesPerPixel(uint32_t t) {
  if (t == 1 || t == 2) return 3;
  if (t >= 3 && t <= 6) return 4;
  if (t >= 7 && t <= 14) return 2;
  return 1;
}

// The alpha plane is drawn after the other planes from the same generator, so one seed gives the
// same luma and chroma with or without alpha.
Planes RandomPlanes(uint32_t pitch, uint32_t height, bool with_alpha, uint32_t seed) {
  Planes p;
  p.pitch = pitch;
  p.height = height;
  std::mt19937 rng(seed);
  static const uint8_t corners[] = {0, 1, 15, 16, 17, 128, 234, 235, 236, 254, 255};
  auto pick = [&]() -> uint8_t {
    uint32_t r = rng();
    // About one draw in eight takes a corner value. The choice and the plain value use bits above
    // the three tested.
    return (r & 7) == 0 ? corners[(r >> 3) % sizeof corners] : static_cast<uint8_t>(r >> 8);
  };
  p.data.resize(static_cast<size_t>(pitch) * height * 3 / 2);
  for (auto& b : p.data) b = pick();
  if (with_alpha) {
    p.alpha.resize(static_cast<size_t>(pitch) * height);
    for (auto& b : p.alpha) b = pick();
  }
  return p;
}

std::vector<uint8_t> PixelBytes(uint32_t type, bool alpha_family, Arith arith, bool luma_only, uint32_t yy,
                                uint32_t uu, uint32_t vv, uint32_t aa, bool odd, bool swapped) {
  // Swapped planes: U and V change places in YUV output, red and blue in RGB output.
  if (swapped && (type == 13 || type == 14)) std::swap(uu, vv);
  const int y = static_cast<int>(yy);
  const int a = alpha_family ? static_cast<int>(aa) : 0;
  if (type == 13 || type == 14) {
    // Even columns carry U and odd ones V; 0x80 is neutral chroma, which leaves a grey picture.
    uint8_t c = luma_only ? 0x80 : static_cast<uint8_t>(odd ? vv : uu);
    return type == 13 ? std::vector<uint8_t>{static_cast<uint8_t>(y), c}
                      : std::vector<uint8_t>{c, static_cast<uint8_t>(y)};
  }
  const int u = static_cast<int>(uu), v = static_cast<int>(vv);
  if (type >= 7 && type <= 12) {
    Field f[3];
    Fields16(type, f);
    uint32_t p = 0;
    // This path computes one grey level at the narrowest field's width and puts it at the top of
    // each field. For type 10 that is 5 bits, so the lowest bit of the 6-bit green stays 0.
    if (luma_only && arith == Arith::kMmx) {
      int narrow = std::min({f[0].width, f[1].width, f[2].width});
      int g = (std::max(y - 16, 0) * (narrow == 4 ? 4769 : 9538)) >> 16;
      // Luma above 235 overshoots: y = 255 gives 17 in 4 bits and 34 in 5 bits, which would spill
      // into the next field.
      g = std::min(g, (1 << narrow) - 1);
      for (auto& fi : f) p |= static_cast<uint32_t>(g) << (fi.position + fi.width - narrow);
    } else {
      int ch[3];
      if (luma_only) {
        ch[0] = ch[1] = ch[2] = Grey(y);
      } else {
        // The plain 16-bit types start from Grey, while the wider types below start from
        // PlainLuma; the two differ for y below 16.
        int l = arith == Arith::kPlain ? Grey(y) : MmxLuma(y);
        ch[0] = Clamp(l + BlueFromU(u));
        ch[1] = Clamp(l + GreenFromU(u) + GreenFromV(v));
        ch[2] = Clamp(l + RedFromV(v));
        if (swapped) std::swap(ch[0], ch[2]);
      }
      for (int i = 0; i < 3; ++i) p |= static_cast<uint32_t>(ch[i] >> (8 - f[i].width)) << f[i].position;
    }
    if (alpha_family && type == 7) p |= static_cast<uint32_t>(a >> 4) << 12;
    // Only the top bit of alpha survives: 127 gives 0 and 128 gives 1.
    if (alpha_family && type == 8) p |= static_cast<uint32_t>(a >> 7) << 15;
    return {static_cast<uint8_t>(p), static_cast<uint8_t>(p >> 8)};
  }
  int b, g, r;
  if (luma_only) {
    b = g = r = arith == Arith::kPlain ? Grey(y) : std::min(MmxLuma(y), 255);
  } else {
    int l = arith == Arith::kPlain ? PlainLuma(y) : MmxLuma(y);
    b = Clamp(l + BlueFromU(u));
    g = Clamp(l + GreenFromU(u) + GreenFromV(v));
    r = Clamp(l + RedFromV(v));
    if (swapped) std::swap(b, r);
  }
  bool red_first = type == 2 || type == 4 || type == 6;
  std::vector<uint8_t> out = {static_cast<uint8_t>(red_first ? r : b), static_cast<uint8_t>(g),
                              static_cast<uint8_t>(red_first ? b : r)};
  // The fourth byte is 0 unless the type belongs to the alpha family.
  if (type >= 3) out.push_back(static_cast<uint8_t>(a));
  return out;
}

void ReferenceBlit(uint8_t* dest, const Planes& planes, const Blit& b) {
  const uint32_t type = b.pixel_type;
  if (type == 0 || type == 15) return;
  const uint32_t mode = (b.flags >> 28) & 7;
  const bool luma_only = b.flags & 0x20000;
  const bool swapped = b.flags & 0x10000;
  const bool has_alpha = !planes.alpha.empty();
  const bool use_alpha = (b.flags & 0x800) && has_alpha;
  const bool alpha_family = has_alpha && type >= 5 && type <= 8;
  const bool x2 = mode == 3 || mode == 4 || mode == 5;
  const uint32_t bpp = BytesPerPixel(type);
  int32_t dx = b.dest_x;
  uint32_t sx = b.src_x, sw = b.src_width;
  const bool on_grid = sx % 16 == 0 && b.src_y % (mode == 6 ? 32 : 16) == 0;
  if (type == 13 || type == 14) {
    if (b.change_map && on_grid && !(dx & 1)) {
      sw &= ~1u;
    } else {
      // Pairs start at an even destination and source x.
      if (dx & 1) {
        // An empty rectangle has to leave here, because the unsigned width would wrap on the
        // subtraction below.
        if (sw == 0) return;
        dx += 1;
        // The source moves only if it is odd too. With dx = 3, sx = 5 and sw = 8 the blit starts
        // at 4 from source 6 and, after rounding, is 6 wide.
        if (sx & 1) sx += 1;
        sw -= 1;
      } else if (sx & 1) {
        if (sw == 0) return;
        sx += 1;
        sw -= 1;
      }
      sw &= ~1u;
    }
  }
  // Converted rows: every row of the rectangle, or in mode 6 the even rows (y halved).
  const uint32_t first = mode == 6 ? b.src_y / 2 : b.src_y;
  const uint32_t rows = mode == 6 ? b.src_height / 2 : b.src_height;
  auto changed = [&](uint32_t j, uint32_t k) {
    if (!b.change_map || !on_grid) return true;
    // Columns and rows past the last whole 16 x 16 block are converted whatever the map says: with
    // sw = 40, columns 32 to 39 are.
    if (j >= sw / 16 * 16 || k >= rows / 16 * 16) return true;
    uint32_t block_row = first / 16 + k / 16;
    // In mode 6 sixteen converted rows span 32 source rows, hence two map rows, and a mark in
    // either one counts.
    uint32_t map_row = mode == 6 ? block_row * 2 : block_row;
    const uint8_t* m = b.change_map + static_cast<size_t>(map_row) * b.map_pitch + sx / 16 + j / 16;
    return m[0] != 0 || (mode == 6 && m[b.map_pitch] != 0);
  };
  for (uint32_t k = 0; k < rows; ++k) {
    const uint32_t row = mode == 6 ? 2 * (first + k) : first + k;
    // Mode 6 reads only even chroma rows: luma rows 4 and 6 both use chroma row 2.
    const uint32_t chroma_row = mode == 6 ? 2 * ((first + k) / 2) : row / 2;
    std::vector<int32_t> dest_rows;
    switch (mode) {
      case 1:
      case 4: dest_rows = {b.dest_y + 2 * static_cast<int32_t>(k), b.dest_y + 2 * static_cast<int32_t>(k) + 1}; break;
      case 2:
      case 5:
      case 6: dest_rows = {b.dest_y + 2 * static_cast<int32_t>(k)}; break;
      default: dest_rows = {b.dest_y + static_cast<int32_t>(k)}; break;
    }
    for (uint32_t j = 0; j < sw; ++j) {
      if (!changed(j, k)) continue;
      const uint32_t x = sx + j;
      uint32_t yv = planes.y(x, row), av = has_alpha ? planes.a(x, row) : 0;
      // The planes trade roles: alpha is shown as luma, and luma becomes the alpha output.
      if (use_alpha) std::swap(yv, av);
      uint32_t v = planes.first(x / 2, chroma_row), u = planes.second(x / 2, chroma_row);
      for (int32_t dr : dest_rows) {
        uint8_t* line = dest + static_cast<ptrdiff_t>(dr) * b.dest_pitch;
        for (uint32_t rep = 0; rep < (x2 ? 2u : 1u); ++rep) {
          int32_t col = x2 ? dx + 2 * static_cast<int32_t>(j) + static_cast<int32_t>(rep) : dx + static_cast<int32_t>(j);
          // The destination column, not the source column, selects U or V, so a doubled pixel of a
          // pair type yields a full pair.
          auto px = PixelBytes(type, alpha_family, b.arith, luma_only, yv, u, v, av, col & 1, swapped);
          std::copy(px.begin(), px.end(), line + static_cast<ptrdiff_t>(col) * bpp);
        }
      }
    }
  }
}

void ReferenceYv12(uint8_t* dest, int32_t dest_height, const Planes& planes, const Blit& b) {
  int32_t dx = b.dest_x, dy = b.dest_y;
  uint32_t sx = b.src_x, sy = b.src_y, w = b.src_width, h = b.src_height;
  // One odd coordinate shortens both sides. With dx = 3 and an 8 x 8 rectangle, dx becomes 4 and 6
  // x 6 pixels remain.
  const bool odd = (dx | dy | sx | sy) & 1;
  dx += dx & 1;
  dy += dy & 1;
  sx += sx & 1;
  sy += sy & 1;
  if (odd) {
    w = w ? w - 1 : 0;
    h = h ? h - 1 : 0;
  }
  w &= ~1u;
  h &= ~1u;
  const ptrdiff_t pitch = b.dest_pitch;
  uint8_t* vplane = dest + pitch * dest_height;
  uint8_t* uplane = vplane + (pitch / 2) * (dest_height / 2);
  const bool swapped = b.flags & 0x10000, luma_only = b.flags & 0x20000;
  const uint32_t mode = (b.flags >> 28) & 7;
  const bool x2 = mode == 3 || mode == 4 || mode == 5;
  // Destination pixel (x, y) of the scaled rectangle and the source pixel it shows.
  const uint32_t dw = w * (x2 ? 2 : 1);
  const uint32_t dh = h * (mode == 1 || mode == 2 || mode == 4 || mode == 5 ? 2 : 1);
  for (uint32_t y = 0; y < dh; ++y) {
    int32_t src_row;  // -1: not written
    switch (mode) {
      case 1:
      case 4: src_row = static_cast<int32_t>(y / 2); break;
      case 2:
      case 5: src_row = y % 2 ? -1 : static_cast<int32_t>(y / 2); break;
      // Mode 6 keeps the height and skips odd rows, whereas modes 2 and 5 double the height and
      // skip them.
      case 6: src_row = y % 2 ? -1 : static_cast<int32_t>(y); break;
      default: src_row = static_cast<int32_t>(y); break;
    }
    if (src_row < 0) continue;
    for (uint32_t x = 0; x < dw; ++x)
      dest[(dy + y) * pitch + dx + x] = planes.y(sx + (x2 ? x / 2 : x), sy + static_cast<uint32_t>(src_row));
  }
  // Every destination chroma sample takes the sample under its top-left luma pixel's source.
  for (uint32_t cy = 0; cy < dh / 2; ++cy)
    for (uint32_t cx = 0; cx < dw / 2; ++cx) {
      uint32_t y = 2 * cy, x = 2 * cx;
      // Chroma rows are written in all modes, even where every other luma row is skipped.
      uint32_t src_row = mode == 1 || mode == 2 || mode == 4 || mode == 5 ? y / 2 : y;
      uint32_t src_col = x2 ? x / 2 : x;
      uint8_t v = planes.first((sx + src_col) / 2, (sy + src_row) / 2);
      uint8_t u = planes.second((sx + src_col) / 2, (sy + src_row) / 2);
      if (swapped) std::swap(u, v);
      // Comes after the swap, so luma only wins over swapped chroma.
      if (luma_only) u = v = 128;
      vplane[(dy / 2 + cy) * (pitch / 2) + dx / 2 + cx] = v;
      uplane[(dy / 2 + cy) * (pitch / 2) + dx / 2 + cx] = u;
    }
}

}  // namespace blitref
