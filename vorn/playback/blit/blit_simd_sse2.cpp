// SSE2 pair converters. Eight pixels per step with the former MMX arithmetic:
// Y' = ((max(y - 16, 0) * 4) * 19077) >> 16, chroma terms computed exactly from the formulas the
// tables are built from, each sum clamped by a saturating add and subtract of 0x7F00. A last
// group of four goes through the scalar twin.
#include <emmintrin.h>

#include "platform/cpu.h"
#include "vorn/playback/blit/blit_converters.h"
#include "vorn/playback/blit/blit_families.h"
#include "vorn/playback/blit/blit_simd.h"

namespace vorn::blit {
namespace {

// Converts luma, chroma and optional alpha into two output rows at a time. SimdPair turns the
// chroma samples of a step into terms shared by both rows, and a Rows class adds them to each
// row's luma, clamps the sums and packs its pixel format; SimdYuvPair only interleaves bytes.
// Whatever the steps of eight leave over goes to PairConvert, which carries on from the advanced
// state pointers. InstallSimdConverters puts these functions into the families' mmx sets and then
// lets AVX2 versions replace the 32-bit and 24-bit ones.
struct Terms {
  __m128i b, g, r;
};

// A chroma coefficient K (15-bit fixed point) split for 16-bit lanes: |d| * K / 32768 =
// |d| * q + ((|d| * r2) >> 16) with K = 32768 q + r and r2 = 2 r, exact for |d| <= 128.
struct Split {
  __m128i q, r2;
};

inline Split SplitOf(int32_t k) {
  // For K = 50000, q is 1 and r2 is 34464. The remainder doubled can reach 65534, so it fits a
  // lane only as an unsigned value and Term has to use the unsigned high multiply.
  return {_mm_set1_epi16(static_cast<int16_t>(k >> 15)),
          _mm_set1_epi16(static_cast<int16_t>(static_cast<uint16_t>((k & 32767) * 2)))};
}

// B from U, G from U, G from V, R from V: the formulas the chroma tables are built from, with
// B/R and the two G terms exchanged while the tables are.
struct Coefficients {
  Split bu, gu, gv, rv;
};

inline Coefficients CurrentCoefficients() {
  // Read anew by each converter call, so an exchange of the tables takes effect from the next call
  // on.
  const int32_t(&k)[4] = kChromaCoefficients[tables().chroma_exchanged ? 1 : 0];
  return {SplitOf(k[0]), SplitOf(k[1]), SplitOf(k[2]), SplitOf(k[3])};
}

// d * K / 32768 truncated toward zero, from a = |d|.
inline __m128i Term(__m128i a, __m128i d, const Split& k) {
  // With K = 50000 and d = -100 this gives 100 + ((100 * 34464) >> 16) = 152, the magnitude of the
  // term.
  __m128i m = _mm_add_epi16(_mm_mullo_epi16(a, k.q), _mm_mulhi_epu16(a, k.r2));
  // All ones where d is negative; the xor and subtract below then negate m, giving -152. Shifting
  // the signed product instead would round down to -153 and part from the scalar result.
  __m128i neg = _mm_srai_epi16(d, 15);
  return _mm_sub_epi16(_mm_xor_si128(m, neg), neg);
}

// Chroma terms for 8 pixels starting at an even or odd x, computed for the 4 (5) samples
// they use and doubled into pixel lanes (shifted by one pixel for an odd start).
template <bool OddX>
inline Terms LoadTerms(const uint8_t* u, const uint8_t* v, const Coefficients& k) {
  auto samples = [](const uint8_t* p) {
    // Exactly four bytes are loaded, and a fifth only for an odd start, so no sample beyond those
    // used is read.
    uint32_t four;
    __builtin_memcpy(&four, p, 4);
    uint64_t all = four;
    if constexpr (OddX) all |= static_cast<uint64_t>(p[4]) << 32;
    return _mm_unpacklo_epi8(_mm_cvtsi64_si128(static_cast<int64_t>(all)), _mm_setzero_si128());
  };
  const __m128i bias = _mm_set1_epi16(128);
  __m128i du = _mm_sub_epi16(samples(u), bias), dv = _mm_sub_epi16(samples(v), bias);
  // The larger of d and -d is the absolute value; SSE2 has no instruction for it on 16-bit lanes.
  __m128i au = _mm_max_epi16(du, _mm_sub_epi16(_mm_setzero_si128(), du));
  __m128i av = _mm_max_epi16(dv, _mm_sub_epi16(_mm_setzero_si128(), dv));
  // The G terms take 128 - sample: their truncated sum is the negated sum for sample - 128.
  __m128i g = _mm_sub_epi16(_mm_setzero_si128(), _mm_add_epi16(Term(au, du, k.gu), Term(av, dv, k.gv)));
  auto spread = [](__m128i t) {
    __m128i d = _mm_unpacklo_epi16(t, t);  // s0 s0 s1 s1 s2 s2 s3 s3
    // An odd start begins on the second pixel of a chroma pair, so pixel p takes sample (p + 1) /
    // 2. The shift drops the first copy of s0 and leaves lane 7 zero, which the insert fills with
    // s4.
    if constexpr (OddX) d = _mm_insert_epi16(_mm_srli_si128(d, 2), _mm_extract_epi16(t, 4), 7);  // s0 s1 s1 .. s4
    return d;
  };
  return {spread(Term(au, du, k.bu)), spread(g), spread(Term(av, dv, k.rv))};
}

inline __m128i Load8(const uint8_t* p) {
  return _mm_unpacklo_epi8(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(p)), _mm_setzero_si128());
}

inline __m128i MmxLuma8(const uint8_t* y) {
  // The saturating subtract holds luma below 16 at zero instead of letting it wrap to a large
  // value.
  __m128i d = _mm_subs_epu16(Load8(y), _mm_set1_epi16(16));
  // An input of 235 gives 254 and 255 gives 278, so callers must still clamp the result. The
  // largest product operand is 239 * 4 = 956, well inside a signed lane.
  return _mm_mulhi_epi16(_mm_slli_epi16(d, 2), _mm_set1_epi16(19077));
}

// Clamps to 0..255. A sum of 278 saturates at 0x7FFF and comes back as 255; -20 lands below 0x7F00
// and the unsigned subtract stops at 0. This holds as long as x is not below -0x7F00.
inline __m128i Clamp(__m128i x) {
  const __m128i k = _mm_set1_epi16(0x7F00);
  return _mm_subs_epu16(_mm_adds_epi16(x, k), k);
}

struct Channels {
  __m128i b, g, r;  // 0..255 in 16-bit lanes
};

// In the luma-only form t is ignored, and only the upper bound needs a check because MmxLuma8
// never goes negative.
template <bool Luma>
inline Channels Compute(const uint8_t* y, const Terms& t) {
  __m128i l = MmxLuma8(y);
  if constexpr (Luma) {
    __m128i grey = _mm_min_epi16(l, _mm_set1_epi16(255));
    return {grey, grey, grey};
  } else {
    return {Clamp(_mm_add_epi16(l, t.b)), Clamp(_mm_add_epi16(l, t.g)), Clamp(_mm_add_epi16(l, t.r))};
  }
}

// One of the row policies SimdPair is built on: Pixel selects the scalar twin for the remainder,
// kBytes sets the output step, and Row writes eight source pixels.
template <bool RedFirst, bool Alpha>
struct Rows32 {
  using Pixel = Rgb32Pixel<RedFirst, Alpha>;
  static constexpr uint32_t kBytes = 4;
  template <bool Luma, bool X2>
  static void Row(uint8_t* out, const uint8_t* y, const Terms& t, const uint8_t* a) {
    Channels c = Compute<Luma>(y, t);
    __m128i bb = _mm_packus_epi16(c.b, c.b), gg = _mm_packus_epi16(c.g, c.g), rr = _mm_packus_epi16(c.r, c.r);
    // Without alpha the pointer is null and is not read; the fourth byte of each pixel is then
    // zero.
    __m128i aa = Alpha ? _mm_loadl_epi64(reinterpret_cast<const __m128i*>(a)) : _mm_setzero_si128();
    // Two rounds of interleaving build the pixels: first blue with green and red with alpha, then
    // those pairs into b g r a, or r g b a when RedFirst.
    __m128i lo = _mm_unpacklo_epi8(RedFirst ? rr : bb, gg);
    __m128i hi = _mm_unpacklo_epi8(RedFirst ? bb : rr, aa);
    __m128i p0 = _mm_unpacklo_epi16(lo, hi), p1 = _mm_unpackhi_epi16(lo, hi);
    __m128i* o = reinterpret_cast<__m128i*>(out);
    if constexpr (X2) {
      // Pairing a register with itself repeats each whole pixel: 0 0 1 1, then 2 2 3 3, and so on,
      // 64 bytes in all.
      _mm_storeu_si128(o, _mm_unpacklo_epi32(p0, p0));
      _mm_storeu_si128(o + 1, _mm_unpackhi_epi32(p0, p0));
      _mm_storeu_si128(o + 2, _mm_unpacklo_epi32(p1, p1));
      _mm_storeu_si128(o + 3, _mm_unpackhi_epi32(p1, p1));
    } else {
      _mm_storeu_si128(o, p0);
      _mm_storeu_si128(o + 1, p1);
    }
  }
};

// Eight 24-bit pixels (each in the low bytes of its word) as three 64-bit words.
inline void Store24x8(uint8_t* out, const uint64_t (&p)[8]) {
  // Pixels 2 and 5 straddle word borders: pixel 2 leaves its low 16 bits in the first word and its
  // top 8 in the second, pixel 5 its low 8 and top 16. The top byte of each input must be zero, or
  // it would spill into the next pixel.
  const uint64_t w[3] = {p[0] | p[1] << 24 | p[2] << 48, p[2] >> 16 | p[3] << 8 | p[4] << 32 | p[5] << 56,
                         p[5] >> 8 | p[6] << 16 | p[7] << 40};
  // Writes exactly 24 bytes, so nothing past the eighth pixel is touched.
  __builtin_memcpy(out, w, sizeof w);
}

template <bool RedFirst>
struct Rows24 {
  using Pixel = Rgb24Pixel<RedFirst>;
  static constexpr uint32_t kBytes = 3;
  template <bool Luma, bool X2>
  static void Row(uint8_t* out, const uint8_t* y, const Terms& t, const uint8_t*) {
    Channels c = Compute<Luma>(y, t);
    __m128i bb = _mm_packus_epi16(c.b, c.b), gg = _mm_packus_epi16(c.g, c.g), rr = _mm_packus_epi16(c.r, c.r);
    // Pixels as 32-bit words with a zero top byte, then packed three bytes apart.
    __m128i lo = _mm_unpacklo_epi8(RedFirst ? rr : bb, gg);
    __m128i hi = _mm_unpacklo_epi8(RedFirst ? bb : rr, _mm_setzero_si128());
    __m128i p0 = _mm_unpacklo_epi16(lo, hi), p1 = _mm_unpackhi_epi16(lo, hi);
    // Each 64-bit half holds two pixels, which the loop below splits into separate words.
    const uint64_t q[4] = {static_cast<uint64_t>(_mm_cvtsi128_si64(p0)),
                           static_cast<uint64_t>(_mm_cvtsi128_si64(_mm_srli_si128(p0, 8))),
                           static_cast<uint64_t>(_mm_cvtsi128_si64(p1)),
                           static_cast<uint64_t>(_mm_cvtsi128_si64(_mm_srli_si128(p1, 8)))};
    uint64_t px[8];
    for (int k = 0; k < 4; ++k) {
      px[2 * k] = q[k] & 0xFFFFFFFF;
      px[2 * k + 1] = q[k] >> 32;
    }
    if constexpr (X2) {
      // Doubling happens before packing, since three-byte pixels cannot be repeated by a 32-bit
      // interleave.
      const uint64_t first[8] = {px[0], px[0], px[1], px[1], px[2], px[2], px[3], px[3]};
      const uint64_t second[8] = {px[4], px[4], px[5], px[5], px[6], px[6], px[7], px[7]};
      Store24x8(out, first);
      Store24x8(out + 24, second);
    } else {
      Store24x8(out, px);
    }
  }
};

template <Alpha16 K>
struct Rows16 {
  using Pixel = Rgb16Pixel<K>;
  static constexpr uint32_t kBytes = 2;
  template <bool Luma, bool X2>
  static void Row(uint8_t* out, const uint8_t* y, const Terms& t, const uint8_t* a) {
    const Tables& tb = tables();
    __m128i p;
    // Grey skips the three colour channels: luma is scaled straight to the layout's range, capped,
    // and one multiply spreads it over the pixel.
    if constexpr (Luma) {
      __m128i d = _mm_subs_epu16(Load8(y), _mm_set1_epi16(16));
      __m128i g = _mm_mulhi_epi16(d, _mm_set1_epi16(static_cast<int16_t>(tb.layout.luma_multiplier)));
      g = _mm_min_epi16(g, _mm_set1_epi16(static_cast<int16_t>(tb.layout.luma_clamp)));
      p = _mm_mullo_epi16(g, _mm_set1_epi16(static_cast<int16_t>(tb.layout.grey_multiplier)));
    } else {
      Channels c = Compute<false>(y, t);
      if constexpr (K == Alpha16::k4444) {
        // Blue takes bits 0-3, green 4-7 and red 8-11. With b = 0x20, g = 0x80, r = 0xF0 and alpha
        // 0xFF the finished pixel is 0xFF82.
        p = _mm_or_si128(_mm_or_si128(_mm_srli_epi16(c.b, 4), _mm_slli_epi16(_mm_srli_epi16(c.g, 4), 4)),
                         _mm_slli_epi16(_mm_srli_epi16(c.r, 4), 8));
      } else if constexpr (K == Alpha16::k5551) {
        // Blue takes bits 0-4, green 5-9 and red 10-14, leaving bit 15 for alpha.
        p = _mm_or_si128(_mm_or_si128(_mm_srli_epi16(c.b, 3), _mm_slli_epi16(_mm_srli_epi16(c.g, 3), 5)),
                         _mm_slli_epi16(_mm_srli_epi16(c.r, 3), 10));
      } else {
        // Here the field positions come from the tables at run time: the right shift drops a
        // channel's low bits and the left shift moves the rest into place.
        auto field = [&](__m128i ch, int f) {
          return _mm_sll_epi16(_mm_srl_epi16(ch, _mm_cvtsi32_si128(tb.right_shift[f])),
                               _mm_cvtsi32_si128(tb.left_shift[f]));
        };
        p = _mm_or_si128(_mm_or_si128(field(c.b, 0), field(c.g, 1)), field(c.r, 2));
      }
    }
    // Alpha is added to grey pixels as well as coloured ones. As it is only ORed in, the code
    // above must leave its bits clear.
    if constexpr (K == Alpha16::k4444) p = _mm_or_si128(p, _mm_slli_epi16(_mm_srli_epi16(Load8(a), 4), 12));
    // Only the top bit of alpha counts: 127 leaves bit 15 clear, 128 sets it.
    if constexpr (K == Alpha16::k5551)
      p = _mm_or_si128(p, _mm_slli_epi16(_mm_and_si128(Load8(a), _mm_set1_epi16(0x80)), 8));
    __m128i* o = reinterpret_cast<__m128i*>(out);
    if constexpr (X2) {
      _mm_storeu_si128(o, _mm_unpacklo_epi16(p, p));
      _mm_storeu_si128(o + 1, _mm_unpackhi_epi16(p, p));
    } else {
      _mm_storeu_si128(o, p);
    }
  }
};

// count is in groups of four pixels. Both rows use the same chroma samples, so the terms are
// computed once per step.
template <class S, bool Luma, bool X2, bool OddX>
void SimdPair(BlitState& s, uint32_t count) {
  using P = typename S::Pixel;
  const uint32_t n = count * 4;
  constexpr uint32_t step = S::kBytes * (X2 ? 2 : 1);
  const Coefficients k = CurrentCoefficients();
  uint32_t i = 0;
  // For count = 5, n is 20: two steps cover 16 pixels and the scalar twin gets one group. As i
  // grows by 8, i / 2 is exact and the start parity stays the same.
  for (; i + 8 <= n; i += 8) {
    Terms t{};
    if constexpr (!Luma) t = LoadTerms<OddX>(s.u + i / 2, s.v + i / 2, k);
    S::template Row<Luma, X2>(s.row_a + i * step, s.luma0 + i, t, P::kAlpha ? s.alpha0 + i : nullptr);
    S::template Row<Luma, X2>(s.row_b + i * step, s.luma1 + i, t, P::kAlpha ? s.alpha1 + i : nullptr);
  }
  // The pointers must move before the scalar call, which starts from them. The row writers also
  // rely on the advance of row_a to learn how many bytes were written.
  s.luma0 += i;
  s.luma1 += i;
  if constexpr (P::kAlpha) {
    s.alpha0 += i;
    s.alpha1 += i;
  }
  s.u += i / 2;
  s.v += i / 2;
  s.row_a += i * step;
  s.row_b += i * step;
  if (i < n) PairConvert<P, Arith::kMmx, Luma, X2, OddX>(s, (n - i) / 4);
}

// Packed YUV: byte moves only. Even source x.
template <bool Uyvy, bool Luma, bool X2>
void SimdYuvPair(BlitState& s, uint32_t count) {
  using P = Yuv422Pixel<Uyvy>;
  const uint32_t n = count * 4;
  constexpr uint32_t step = 2 * (X2 ? 2 : 1);
  uint32_t i = 0;
  for (; i + 8 <= n; i += 8) {
    __m128i uv, uv_pixel;
    if constexpr (Luma) {
      // 0x80 is neutral chroma, so luma alone yields grey and the chroma rows are not read.
      uv = uv_pixel = _mm_set1_epi8(static_cast<char>(0x80));
    } else {
      uint32_t u4, v4;
      __builtin_memcpy(&u4, s.u + i / 2, 4);
      __builtin_memcpy(&v4, s.v + i / 2, 4);
      __m128i u = _mm_cvtsi32_si128(static_cast<int>(u4)), v = _mm_cvtsi32_si128(static_cast<int>(v4));
      uv = _mm_unpacklo_epi8(u, v);
      // When doubled, each source pixel fills an output pair of its own and needs a full U and V:
      // u0 v0 u0 v0 u1 v1 u1 v1. Pixel 0 becomes y0 u0 y0 v0 in the luma-first order.
      uv_pixel = _mm_unpacklo_epi8(_mm_unpacklo_epi8(u, u), _mm_unpacklo_epi8(v, v));
    }
    for (int row = 0; row < 2; ++row) {
      __m128i y = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(row ? s.luma1 + i : s.luma0 + i));
      __m128i* o = reinterpret_cast<__m128i*>((row ? s.row_b : s.row_a) + i * step);
      if constexpr (X2) {
        __m128i yy = _mm_unpacklo_epi8(y, y);
        _mm_storeu_si128(o, Uyvy ? _mm_unpacklo_epi8(uv_pixel, yy) : _mm_unpacklo_epi8(yy, uv_pixel));
        _mm_storeu_si128(o + 1, Uyvy ? _mm_unpackhi_epi8(uv_pixel, yy) : _mm_unpackhi_epi8(yy, uv_pixel));
      } else {
        _mm_storeu_si128(o, Uyvy ? _mm_unpacklo_epi8(uv, y) : _mm_unpacklo_epi8(y, uv));
      }
    }
  }
  s.luma0 += i;
  s.luma1 += i;
  s.u += i / 2;
  s.v += i / 2;
  s.row_a += i * step;
  s.row_b += i * step;
  // At most one group of four is left here.
  if (i < n) PairConvert<P, Arith::kMmx, Luma, X2, false>(s, (n - i) / 4);
}

template <class S>
void InstallRgb(BlitFamily& f) {
  // Only the convert member of each entry is replaced. The luma forms have no odd variant because
  // they read no chroma.
  f.mmx[kColourEven].convert = SimdPair<S, false, false, false>;
  f.mmx[kColourOdd].convert = SimdPair<S, false, false, true>;
  f.mmx[kLuma].convert = SimdPair<S, true, false, false>;
  f.mmx[kColourX2Even].convert = SimdPair<S, false, true, false>;
  f.mmx[kColourX2Odd].convert = SimdPair<S, false, true, true>;
  f.mmx[kLumaX2].convert = SimdPair<S, true, true, false>;
}

template <bool Uyvy>
void InstallYuv(BlitFamily& f) {
  // The two odd-start entries keep the converters they already had, as the vector code handles
  // even starts only.
  f.mmx[kColourEven].convert = SimdYuvPair<Uyvy, false, false>;
  f.mmx[kLuma].convert = SimdYuvPair<Uyvy, true, false>;
  f.mmx[kColourX2Even].convert = SimdYuvPair<Uyvy, false, true>;
  f.mmx[kLumaX2].convert = SimdYuvPair<Uyvy, true, true>;
}

template <class S>
void AddTwins(std::vector<SimdTwin>& v, const char* name, uint32_t type) {
  using P = typename S::Pixel;
  // The order of these six entries must match the converter set, because SimdTwinsForTesting finds
  // the AVX2 function for an entry by its position.
  v.push_back({name, SimdPair<S, false, false, false>, PairConvert<P, Arith::kMmx, false, false, false>, type,
               S::kBytes, false, P::kAlpha});
  v.push_back({name, SimdPair<S, false, false, true>, PairConvert<P, Arith::kMmx, false, false, true>, type,
               S::kBytes, false, P::kAlpha});
  v.push_back({name, SimdPair<S, true, false, false>, PairConvert<P, Arith::kMmx, true, false, false>, type,
               S::kBytes, false, P::kAlpha});
  v.push_back({name, SimdPair<S, false, true, false>, PairConvert<P, Arith::kMmx, false, true, false>, type,
               S::kBytes, true, P::kAlpha});
  v.push_back({name, SimdPair<S, false, true, true>, PairConvert<P, Arith::kMmx, false, true, true>, type,
               S::kBytes, true, P::kAlpha});
  v.push_back({name, SimdPair<S, true, true, false>, PairConvert<P, Arith::kMmx, true, true, false>, type,
               S::kBytes, true, P::kAlpha});
}

template <bool Uyvy>
void AddYuvTwins(std::vector<SimdTwin>& v, const char* name, uint32_t type) {
  using P = Yuv422Pixel<Uyvy>;
  v.push_back({name, SimdYuvPair<Uyvy, false, false>, PairConvert<P, Arith::kMmx, false, false, false>, type, 2,
               false, false});
  v.push_back({name, SimdYuvPair<Uyvy, true, false>, PairConvert<P, Arith::kMmx, true, false, false>, type, 2,
               false, false});
  v.push_back({name, SimdYuvPair<Uyvy, false, true>, PairConvert<P, Arith::kMmx, false, true, false>, type, 2, true,
               false});
  v.push_back({name, SimdYuvPair<Uyvy, true, true>, PairConvert<P, Arith::kMmx, true, true, false>, type, 2, true,
               false});
}

}  // namespace

void InstallSimdConverters(BlitFamily* f) {
  // Without SSE2 the families keep the converters they came with.
  if (!(jex::cpu_features() & jex::kCpuSse2)) return;
  // The array is indexed by FamilyId, so it must hold an entry for each family up to kUyvy.
  auto at = [&](FamilyId id) -> BlitFamily& { return f[static_cast<int>(id)]; };
  InstallRgb<Rows32<false, false>>(at(FamilyId::k32));
  InstallRgb<Rows32<true, false>>(at(FamilyId::k32R));
  InstallRgb<Rows32<false, true>>(at(FamilyId::k32A));
  InstallRgb<Rows32<true, true>>(at(FamilyId::k32RA));
  InstallRgb<Rows24<false>>(at(FamilyId::k24));
  InstallRgb<Rows24<true>>(at(FamilyId::k24R));
  InstallRgb<Rows16<Alpha16::kNone>>(at(FamilyId::k16));
  InstallRgb<Rows16<Alpha16::k4444>>(at(FamilyId::k4444));
  InstallRgb<Rows16<Alpha16::k5551>>(at(FamilyId::k5551));
  InstallYuv<false>(at(FamilyId::kYuy2));
  InstallYuv<true>(at(FamilyId::kUyvy));
  // From here on the 32-bit and 24-bit entries just installed are overwritten; the 16-bit and
  // packed YUV families stay with SSE2.
  if (!(jex::cpu_features() & jex::kCpuAvx2)) return;
  RowPairConverter c32[4][kPairCount], c24[2][kPairCount];
  Avx2Converters32(c32);
  Avx2Converters24(c24);
  // This order must match the sets filled by Avx2Converters32, or a family would get another's
  // byte order.
  const FamilyId ids32[4] = {FamilyId::k32, FamilyId::k32R, FamilyId::k32A, FamilyId::k32RA};
  const FamilyId ids24[2] = {FamilyId::k24, FamilyId::k24R};
  for (int p = 0; p < kPairCount; ++p) {
    for (int k = 0; k < 4; ++k) at(ids32[k]).mmx[p].convert = c32[k][p];
    for (int k = 0; k < 2; ++k) at(ids24[k]).mmx[p].convert = c24[k][p];
  }
}

std::vector<SimdTwin> SimdTwinsForTesting() {
  std::vector<SimdTwin> v;
  AddTwins<Rows32<false, false>>(v, "32", 3);
  AddTwins<Rows32<true, false>>(v, "32R", 4);
  AddTwins<Rows32<false, true>>(v, "32A", 5);
  AddTwins<Rows32<true, true>>(v, "32RA", 6);
  AddTwins<Rows24<false>>(v, "24", 1);
  AddTwins<Rows24<true>>(v, "24R", 2);
  // The plain 16-bit converter takes its layout from the tables at run time, so the same functions
  // are listed once for each of the six types.
  for (uint32_t type = 7; type <= 12; ++type) AddTwins<Rows16<Alpha16::kNone>>(v, "16", type);
  AddTwins<Rows16<Alpha16::k4444>>(v, "4444", 7);
  AddTwins<Rows16<Alpha16::k5551>>(v, "5551", 8);
  AddYuvTwins<false>(v, "YUY2", 13);
  AddYuvTwins<true>(v, "UYVY", 14);
  if (jex::cpu_features() & jex::kCpuAvx2) {
    // The AVX2 converters beside the same scalar twins as the SSE2 ones.
    RowPairConverter c32[4][kPairCount], c24[2][kPairCount];
    Avx2Converters32(c32);
    Avx2Converters24(c24);
    std::vector<SimdTwin> sse2;
    AddTwins<Rows32<false, false>>(sse2, "32 avx2", 3);
    AddTwins<Rows32<true, false>>(sse2, "32R avx2", 4);
    AddTwins<Rows32<false, true>>(sse2, "32A avx2", 5);
    AddTwins<Rows32<true, true>>(sse2, "32RA avx2", 6);
    AddTwins<Rows24<false>>(sse2, "24 avx2", 1);
    AddTwins<Rows24<true>>(sse2, "24R avx2", 2);
    // AddTwins lists the six forms in the order of a converter set.
    for (size_t k = 0; k < sse2.size(); ++k) {
      const size_t set = k / kPairCount, form = k % kPairCount;
      // Only the vector function is swapped; the scalar twin and the flags stay. Entry 26, for
      // example, is set 4, form 2, and so takes c24[0][2].
      sse2[k].simd = set < 4 ? c32[set][form] : c24[set - 4][form];
      v.push_back(sse2[k]);
    }
  }
  return v;
}

}  // namespace vorn::blit
