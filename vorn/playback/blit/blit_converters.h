// Converter templates shared by the pixel families: one pixel policy per layout, one body per
// converter form. Each family instantiates the members its descriptor lists.
#pragma once

#include <cstdint>
#include <cstring>

#include "vorn/playback/blit/blit_core.h"
#include "vorn/playback/blit/blit_tables.h"

namespace vorn::blit {

// Arithmetic of a converter: the plain tables, or the SIMD set's (the former MMX) arithmetic.
enum class Arith { kPlain, kMmx };

struct Rgb {
  uint32_t b, g, r;
};

// The chroma terms of one sample, looked up once for the pixels that share it; u and v are
// kept for the YUV layouts.
struct Chroma {
  int32_t b, g, r;
  uint32_t u, v;
};

inline Chroma ChromaOf(uint32_t u, uint32_t v) {
  const ChromaTables& c = tables().chroma;
  return {c.b_from_u[u], c.g_from_u[u] + c.g_from_v[v], c.r_from_v[v], u, v};
}

template <Arith A>
inline Rgb ColourRgb(uint32_t y, const Chroma& c) {
  const Tables& t = tables();
  int32_t l = A == Arith::kPlain ? t.luma[y] : MmxLuma(y);
  return {Clamp255(l + c.b), Clamp255(l + c.g), Clamp255(l + c.r)};
}

template <Arith A>
inline uint32_t GreyValue(uint32_t y) {
  if constexpr (A == Arith::kPlain) {
    return tables().grey[y] & 0xFF;
  } else {
    int32_t l = MmxLuma(y);
    return l > 255 ? 255u : static_cast<uint32_t>(l);
  }
}

inline void Store16(uint8_t* o, uint32_t p) {
  o[0] = static_cast<uint8_t>(p);
  o[1] = static_cast<uint8_t>(p >> 8);
}

// 32-bit layouts: B, G, R, X or R, G, B, X; X is the alpha sample or 0.
template <bool RedFirst, bool Alpha>
struct Rgb32Pixel {
  static constexpr uint32_t kBytes = 4;
  static constexpr bool kAlpha = Alpha;
  template <Arith A, bool Luma>
  static void Put(uint8_t* o, uint32_t, uint32_t y, const Chroma& ch, uint32_t a) {
    Rgb c;
    if constexpr (Luma) {
      uint32_t g = GreyValue<A>(y);
      c = {g, g, g};
    } else {
      c = ColourRgb<A>(y, ch);
    }
    // One little-endian word per pixel.
    uint32_t w = (RedFirst ? c.r : c.b) | c.g << 8 | (RedFirst ? c.b : c.r) << 16 | (Alpha ? a : 0) << 24;
    std::memcpy(o, &w, 4);
  }
};

template <bool RedFirst>
struct Rgb24Pixel {
  static constexpr uint32_t kBytes = 3;
  static constexpr bool kAlpha = false;
  template <Arith A, bool Luma>
  static void Put(uint8_t* o, uint32_t, uint32_t y, const Chroma& ch, uint32_t) {
    Rgb c;
    if constexpr (Luma) {
      uint32_t g = GreyValue<A>(y);
      c = {g, g, g};
    } else {
      c = ColourRgb<A>(y, ch);
    }
    o[0] = static_cast<uint8_t>(RedFirst ? c.r : c.b);
    o[1] = static_cast<uint8_t>(c.g);
    o[2] = static_cast<uint8_t>(RedFirst ? c.b : c.r);
  }
};

enum class Alpha16 { kNone, k4444, k5551 };

// 16-bit layouts: the layout of YUV_init's type, or 4444 and 5551 with their alpha field.
template <Alpha16 K>
struct Rgb16Pixel {
  static constexpr uint32_t kBytes = 2;
  static constexpr bool kAlpha = K != Alpha16::kNone;
  static uint32_t AlphaField(uint32_t a) {
    if constexpr (K == Alpha16::k4444) return tables().alpha4444[a];
    if constexpr (K == Alpha16::k5551) return (a & 0x80) << 8;
    return 0;
  }
  template <Arith A, bool Luma>
  static void Put(uint8_t* o, uint32_t, uint32_t y, const Chroma& ch, uint32_t a) {
    const Tables& t = tables();
    uint32_t p;
    if constexpr (A == Arith::kPlain) {
      if constexpr (Luma) {
        p = t.grey16[y];
      } else {
        int32_t l = t.luma16[y];
        p = Layout16Field(t, 0, l + ch.b) | Layout16Field(t, 1, l + ch.g) | Layout16Field(t, 2, l + ch.r);
      }
    } else {
      if constexpr (Luma) {
        int32_t d = static_cast<int32_t>(y) - 16;
        if (d < 0) d = 0;
        uint32_t g = static_cast<uint32_t>(d * t.layout.luma_multiplier) >> 16;
        if (g > t.layout.luma_clamp) g = t.layout.luma_clamp;
        p = (g * t.layout.grey_multiplier) & 0xFFFF;
      } else {
        Rgb c = ColourRgb<A>(y, ch);
        if constexpr (K == Alpha16::k4444) {
          p = (c.b >> 4) | (c.g >> 4) << 4 | (c.r >> 4) << 8;
        } else if constexpr (K == Alpha16::k5551) {
          p = (c.b >> 3) | (c.g >> 3) << 5 | (c.r >> 3) << 10;
        } else {
          p = (c.b >> t.right_shift[0]) << t.left_shift[0] | (c.g >> t.right_shift[1]) << t.left_shift[1] |
              (c.r >> t.right_shift[2]) << t.left_shift[2];
        }
      }
    }
    Store16(o, p | AlphaField(a));
  }
};

// YUY2 (Y0 U Y1 V) and UYVY (U Y0 V Y1): each pixel writes its luma and the chroma byte of
// its position in the pair; no arithmetic.
template <bool Uyvy>
struct Yuv422Pixel {
  static constexpr uint32_t kBytes = 2;
  static constexpr bool kAlpha = false;
  template <Arith, bool Luma>
  static void Put(uint8_t* o, uint32_t odd, uint32_t y, const Chroma& ch, uint32_t) {
    uint8_t c = Luma ? 0x80 : static_cast<uint8_t>(odd ? ch.v : ch.u);
    o[Uyvy ? 1 : 0] = static_cast<uint8_t>(y);
    o[Uyvy ? 0 : 1] = c;
  }
};

// One source pixel into its destination pixel(s): twice across when width-doubled (the
// second at the odd position of its pair), and again one duplicate offset on when
// height-doubled.
template <class P, Arith A, bool Luma, bool X2, bool Y2>
inline void PutPixel(const BlitState& s, uint8_t* o, uint32_t odd, uint32_t y, const Chroma& c, uint32_t a) {
  if constexpr (X2) {
    P::template Put<A, Luma>(o, 0, y, c, a);
    P::template Put<A, Luma>(o + P::kBytes, 1, y, c, a);
    if constexpr (Y2) {
      P::template Put<A, Luma>(o + s.duplicate_offset, 0, y, c, a);
      P::template Put<A, Luma>(o + s.duplicate_offset + P::kBytes, 1, y, c, a);
    }
  } else {
    P::template Put<A, Luma>(o, odd, y, c, a);
    if constexpr (Y2) P::template Put<A, Luma>(o + s.duplicate_offset, odd, y, c, a);
  }
}

template <class P>
inline uint32_t AlphaAt(const uint8_t* row, uint32_t i) {
  if constexpr (P::kAlpha) return row[i];
  return 0;
}

// RowPairConverter: 4 x count pixels of two rows; OddX says the run starts at an odd x.
template <class P, Arith A, bool Luma, bool X2, bool OddX>
void PairConvert(BlitState& s, uint32_t count) {
  const uint32_t n = count * 4;
  constexpr uint32_t step = P::kBytes * (X2 ? 2 : 1);
  Chroma ch{0, 0, 0, 128, 128};  // luma only never reads the chroma planes
  for (uint32_t i = 0; i < n; ++i) {
    if constexpr (!Luma) {
      // A new sample at every even x.
      if (i == 0 || ((i + (OddX ? 1 : 0)) & 1) == 0) {
        uint32_t c = OddX ? (i + 1) >> 1 : i >> 1;
        ch = ChromaOf(s.u[c], s.v[c]);
      }
    }
    uint32_t odd = (i + (OddX ? 1 : 0)) & 1;
    PutPixel<P, A, Luma, X2, false>(s, s.row_a + i * step, odd, s.luma0[i], ch, AlphaAt<P>(s.alpha0, i));
    PutPixel<P, A, Luma, X2, false>(s, s.row_b + i * step, odd, s.luma1[i], ch, AlphaAt<P>(s.alpha1, i));
  }
  s.luma0 += n;
  s.luma1 += n;
  if constexpr (P::kAlpha) {
    s.alpha0 += n;
    s.alpha1 += n;
  }
  s.u += n / 2;
  s.v += n / 2;
  s.row_a += n * step;
  s.row_b += n * step;
}

// SingleRowConverter: one row into row A, chroma advancing after every odd x.
template <class P, Arith A, bool Luma, bool X2, bool Y2>
void SingleConvert(BlitState& s, uint32_t start_x, uint32_t width) {
  constexpr uint32_t step = P::kBytes * (X2 ? 2 : 1);
  for (uint32_t i = 0; i < width; ++i) {
    uint32_t x = start_x + i;
    Chroma ch{0, 0, 0, 128, 128};
    if constexpr (!Luma) ch = ChromaOf(*s.u, *s.v);
    PutPixel<P, A, Luma, X2, Y2>(s, s.row_a, x & 1, *s.luma0, ch, P::kAlpha ? *s.alpha0 : 0);
    ++s.luma0;
    if constexpr (P::kAlpha) ++s.alpha0;
    s.row_a += step;
    if (x & 1) {
      ++s.u;
      ++s.v;
    }
  }
}

// SpanConverter: count pixels of both rows of a pair.
template <class P, Arith A, bool Luma, bool X2, bool Y2>
uint32_t SpanConvert(BlitState& s, uint32_t count, uint32_t start_x) {
  constexpr uint32_t step = P::kBytes * (X2 ? 2 : 1);
  for (uint32_t i = 0; i < count; ++i) {
    uint32_t x = start_x + i;
    Chroma ch{0, 0, 0, 128, 128};
    if constexpr (!Luma) ch = ChromaOf(*s.u, *s.v);
    PutPixel<P, A, Luma, X2, Y2>(s, s.row_a, x & 1, *s.luma0, ch, P::kAlpha ? *s.alpha0 : 0);
    PutPixel<P, A, Luma, X2, Y2>(s, s.row_b, x & 1, *s.luma1, ch, P::kAlpha ? *s.alpha1 : 0);
    ++s.luma0;
    ++s.luma1;
    if constexpr (P::kAlpha) {
      ++s.alpha0;
      ++s.alpha1;
    }
    s.row_a += step;
    s.row_b += step;
    if (x & 1) {
      ++s.u;
      ++s.v;
    }
  }
  return start_x + count;
}

template <class P, Arith A>
constexpr void FillEdges(EdgeConverters (&e)[kEdgeCount]) {
  e[kEdgeColour] = {SingleConvert<P, A, false, false, false>, SpanConvert<P, A, false, false, false>};
  e[kEdgeLuma] = {SingleConvert<P, A, true, false, false>, SpanConvert<P, A, true, false, false>};
  e[kEdgeColourX2] = {SingleConvert<P, A, false, true, false>, SpanConvert<P, A, false, true, false>};
  e[kEdgeLumaX2] = {SingleConvert<P, A, true, true, false>, SpanConvert<P, A, true, true, false>};
  e[kEdgeColourY2] = {SingleConvert<P, A, false, false, true>, SpanConvert<P, A, false, false, true>};
  e[kEdgeLumaY2] = {SingleConvert<P, A, true, false, true>, SpanConvert<P, A, true, false, true>};
  e[kEdgeColourXY2] = {SingleConvert<P, A, false, true, true>, SpanConvert<P, A, false, true, true>};
  e[kEdgeLumaXY2] = {SingleConvert<P, A, true, true, true>, SpanConvert<P, A, true, true, true>};
}

template <class P, Arith A>
constexpr void FillPairs(ChunkedConverter (&c)[kPairCount], uint32_t colour_shift, uint32_t luma_shift) {
  c[kColourEven] = {colour_shift, PairConvert<P, A, false, false, false>};
  c[kColourOdd] = {colour_shift, PairConvert<P, A, false, false, true>};
  c[kLuma] = {luma_shift, PairConvert<P, A, true, false, false>};
  c[kColourX2Even] = {colour_shift, PairConvert<P, A, false, true, false>};
  c[kColourX2Odd] = {colour_shift, PairConvert<P, A, false, true, true>};
  c[kLumaX2] = {luma_shift, PairConvert<P, A, true, true, false>};
}

// A family descriptor with the scalar converters of both sets.
template <class P>
BlitFamily MakeFamily(uint32_t mmx_colour_shift, uint32_t mmx_luma_shift) {
  BlitFamily f{};
  f.bytes_per_pixel = P::kBytes;
  FillPairs<P, Arith::kPlain>(f.plain, 2, 2);
  FillPairs<P, Arith::kMmx>(f.mmx, mmx_colour_shift, mmx_luma_shift);
  FillEdges<P, Arith::kPlain>(f.plain_edge);
  FillEdges<P, Arith::kMmx>(f.mmx_edge);
  return f;
}

}  // namespace vorn::blit
