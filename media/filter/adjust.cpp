#include "media/filter/adjust.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

namespace jexmedia {

namespace {

uint8_t Clamp255(int64_t v) { return static_cast<uint8_t>(v < 0 ? 0 : v > 255 ? 255 : v); }

template <typename PixelFn>
bool MapPixels(const FrameRef& src, const FrameOut& dst, PixelFn fn) {
  if (!src.rows || !dst.rows) return false;
  return WithFetcher(src, [&](auto fetch) {
    for (uint32_t y = 0; y < src.height; ++y) {
      const uint8_t* row = src.Row(y);
      uint32_t* out = dst.Pixels(y);
      for (uint32_t x = 0; x < src.width; ++x) out[x] = fn(fetch(row, x, src.palette));
    }
  });
}

bool MapChannels(const FrameRef& src, const FrameOut& dst, const uint8_t t[256]) {
  return MapPixels(src, dst, [t](uint32_t p) {
    return (p & 0xFF000000u) | uint32_t{t[(p >> 16) & 255]} << 16 |
           uint32_t{t[(p >> 8) & 255]} << 8 | t[p & 255];
  });
}

// Sixteen bytes (four pixels) at a time; GCC turns the comparisons into byte min and max.
typedef uint8_t Bytes16 __attribute__((vector_size(16)));

inline Bytes16 Load16(const uint32_t* p) {
  Bytes16 v;
  std::memcpy(&v, p, 16);
  return v;
}
inline void Sort2(Bytes16& a, Bytes16& b) {
  const Bytes16 lo = a < b ? a : b, hi = a < b ? b : a;
  a = lo;
  b = hi;
}

inline bool AnyAbove(Bytes16 a, Bytes16 limit) {
  const Bytes16 gt = a > limit;
  uint64_t h[2];
  std::memcpy(h, &gt, 16);
  return (h[0] | h[1]) != 0;
}

// Per-byte median of nine by a sorting network. Equal to MedianOf9 wherever all nine bytes
// are at most 250 (its slots then hold the five smallest values exactly).
inline Bytes16 NetworkMedian9(Bytes16 p[9]) {
  Sort2(p[1], p[2]), Sort2(p[4], p[5]), Sort2(p[7], p[8]);
  Sort2(p[0], p[1]), Sort2(p[3], p[4]), Sort2(p[6], p[7]);
  Sort2(p[1], p[2]), Sort2(p[4], p[5]), Sort2(p[7], p[8]);
  Sort2(p[0], p[3]), Sort2(p[5], p[8]), Sort2(p[4], p[7]);
  Sort2(p[3], p[6]), Sort2(p[1], p[4]), Sort2(p[2], p[5]);
  Sort2(p[4], p[7]), Sort2(p[4], p[2]), Sort2(p[6], p[4]);
  Sort2(p[4], p[2]);
  return p[4];
}

// MedianOf9 on sixteen bytes. Its five slots start as 251..255 and always hold the five
// smallest of the values seen and those five, so it gives the fifth smallest of the nine
// values and 251..255: the smallest v with (values <= v) + max(v - 250, 0) >= 5. That is the
// true median where it is at most 250; above, the v from 251 to 254 meeting the count.
inline Bytes16 SlotMedian9(const Bytes16 v[9]) {
  Bytes16 p[9], high = v[0];
  for (int k = 0; k < 9; ++k) {
    p[k] = v[k];
    high = high > v[k] ? high : v[k];
  }
  Bytes16 m = NetworkMedian9(p);
  const Bytes16 limit = Bytes16{} + 250;
  if (AnyAbove(high, limit)) {
    for (uint8_t t = 251; t < 255; ++t) {
      Bytes16 count = Bytes16{} + uint8_t(t - 250);
      for (int k = 0; k < 9; ++k) count -= (v[k] <= t);  // a true lane is all ones: -1
      const Bytes16 candidate = count >= 5 ? Bytes16{} + t : Bytes16{} + 255;
      m = m < candidate ? m : candidate;
    }
  }
  return m;
}

inline uint32_t PixelMedian(const uint32_t* const r[3], uint32_t x) {
  const uint32_t n[9] = {r[0][x - 1], r[0][x], r[0][x + 1], r[1][x - 1], r[1][x],
                         r[1][x + 1], r[2][x - 1], r[2][x], r[2][x + 1]};
  return MedianOf9(n, 0) | MedianOf9(n, 8) << 8 | MedianOf9(n, 16) << 16 | MedianOf9(n, 24) << 24;
}

// Fetches one row of the source as 32-bit pixels.
template <typename Fetch>
void FetchRow(const FrameRef& src, Fetch fetch, uint32_t y, uint32_t* out) {
  const uint8_t* row = src.Row(y);
  for (uint32_t x = 0; x < src.width; ++x) out[x] = fetch(row, x, src.palette);
}

}  // namespace

void GammaTable(float gamma, uint8_t table[256]) {
  for (int v = 0; v < 256; ++v) {
    const double x = std::pow(v * 0.003921569, static_cast<double>(gamma)) * 255.0;
    table[v] = (std::isnan(x) || x < 1.0) ? 0 : x > 254.0 ? 255 : static_cast<uint8_t>(std::lround(x));
  }
}

void ContrastTable(int32_t k, uint8_t table[256]) {
  const int64_t kk = k;
  for (int64_t v = 0; v < 256; ++v) {
    if (v >= 255 - kk) table[v] = 255;
    else if (v > kk) table[v] = Clamp255((v - kk) * 255 / (255 - 2 * kk));
    else table[v] = 0;
  }
}

void BrightnessTable(int32_t percent, uint8_t table[256]) {
  for (int64_t v = 0; v < 256; ++v) table[v] = Clamp255(v * percent / 100);
}

bool FilterGamma(const FrameRef& src, const FrameOut& dst, float gamma) {
  uint8_t t[256];
  GammaTable(gamma, t);
  return MapChannels(src, dst, t);
}

bool FilterBlackClamp(const FrameRef& src, const FrameOut& dst, int32_t k) {
  return MapPixels(src, dst, [k](uint32_t p) {
    const int32_t r = (p >> 16) & 255, g = (p >> 8) & 255, b = p & 255;
    return (r <= k && g <= k && b <= k) ? (p & 0xFF000000u) : p;
  });
}

bool FilterContrast(const FrameRef& src, const FrameOut& dst, int32_t k) {
  uint8_t t[256];
  ContrastTable(k, t);
  return MapChannels(src, dst, t);
}

bool FilterBrightness(const FrameRef& src, const FrameOut& dst, int32_t percent) {
  uint8_t t[256];
  BrightnessTable(percent, t);
  return MapChannels(src, dst, t);
}

uint32_t MedianOf9(const uint32_t v[9], uint32_t shift) {
  uint32_t s[5] = {251, 252, 253, 254, 255};
  for (int k = 1; k <= 9; ++k) {
    const uint32_t x = (v[k - 1] >> shift) & 255;
    if (x < s[4]) {
      int i = 4;
      while (i > 0 && s[i - 1] > x) {
        s[i] = s[i - 1];
        --i;
      }
      s[i] = x;
      if (s[4] == 0) return 0;
    }
    if (k >= 5 && k <= 8 && s[4] == s[k - 5]) return s[4];
  }
  return s[4];
}

bool FilterDenoise(const FrameRef& src, const FrameOut& dst) {
  if (!src.rows || !dst.rows) return false;
  const uint32_t w = src.width, h = src.height;
  std::vector<uint32_t> rows(3 * uint64_t{w});
  return WithFetcher(src, [&](auto fetch) {
    if (h < 3 || w < 3) {
      for (uint32_t y = 0; y < h; ++y) FetchRow(src, fetch, y, dst.Pixels(y));
      return;
    }
    uint32_t* r[3] = {rows.data(), rows.data() + w, rows.data() + 2 * uint64_t{w}};
    FetchRow(src, fetch, 0, r[0]);
    FetchRow(src, fetch, 1, r[1]);
    std::copy(r[0], r[0] + w, dst.Pixels(0));
    for (uint32_t y = 1; y + 1 < h; ++y) {
      FetchRow(src, fetch, y + 1, r[2]);
      uint32_t* out = dst.Pixels(y);
      out[0] = r[1][0];
      out[w - 1] = r[1][w - 1];
      uint32_t x = 1;
      for (; x + 5 <= w; x += 4) {  // pixels x .. x + 3 and their right neighbours
        Bytes16 p[9];
        for (int k = 0; k < 3; ++k) {
          p[3 * k] = Load16(r[k] + x - 1);
          p[3 * k + 1] = Load16(r[k] + x);
          p[3 * k + 2] = Load16(r[k] + x + 1);
        }
        const Bytes16 m = SlotMedian9(p);
        std::memcpy(out + x, &m, 16);
      }
      for (; x + 1 < w; ++x) out[x] = PixelMedian(r, x);
      std::rotate(r, r + 1, r + 3);
    }
    std::copy(r[1], r[1] + w, dst.Pixels(h - 1));
  });
}

bool FilterDeinterlace(const FrameRef& src, uint32_t mode, const FrameOut& dst) {
  if (!src.rows || !dst.rows) return false;
  const uint32_t w = src.width, h = src.height;
  if (h == 0 || w == 0) return true;
  const bool second = (mode & 7) == kDeinterlaceSecond && h > 1;
  const bool blend = (mode & kDeinterlaceBlend) != 0;
  const uint32_t kept = second ? h / 2 : (h + 1) / 2;
  std::vector<uint32_t> buf(3 * uint64_t{w});
  uint32_t* prev = buf.data();
  uint32_t* next = prev + w;
  uint32_t* other = next + w;
  return WithFetcher(src, [&](auto fetch) {
    // Kept row i, mixed with its neighbour of the other field when blending.
    auto kept_row = [&](uint32_t i, uint32_t* out) {
      const uint32_t y = second ? 2 * i + 1 : 2 * i;
      FetchRow(src, fetch, y, out);
      if (!blend || h < 2) return;
      // The first field pairs with the row below; its last row of an odd frame, with the one above.
      const uint32_t oy = second ? y - 1 : (y + 1 < h ? y + 1 : y - 1);
      FetchRow(src, fetch, oy, other);
      for (uint32_t x = 0; x < w; ++x) {
        uint32_t m = 0;
        for (uint32_t s = 0; s < 32; s += 8) {
          const uint32_t a = (out[x] >> s) & 255, b = (other[x] >> s) & 255;
          m |= ((3 * a + b) / 4) << s;
        }
        out[x] = m;
      }
    };
    kept_row(0, prev);
    std::copy(prev, prev + w, dst.Pixels(0));
    uint32_t y = 1;
    for (uint32_t i = 1; i < kept && y + 1 < h; ++i) {
      kept_row(i, next);
      uint32_t* mid = dst.Pixels(y);
      for (uint32_t x = 0; x < w; ++x)  // per-byte mean, rounded down
        mid[x] = (prev[x] & next[x]) + (((prev[x] ^ next[x]) & 0xFEFEFEFEu) >> 1);
      std::copy(next, next + w, dst.Pixels(y + 1));
      std::swap(prev, next);
      y += 2;
    }
    for (; y < h; ++y) std::copy(prev, prev + w, dst.Pixels(y));
  });
}

}  // namespace jexmedia
