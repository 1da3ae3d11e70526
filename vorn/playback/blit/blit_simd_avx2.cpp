// AVX2 pair converters of the 32-bit and 24-bit families: 32 pixels of each row per step (16 for
// the last ones) with the SIMD set's arithmetic. The chroma terms are computed from the formulas the
// tables are built from (exact, truncating toward zero) instead of looked up sample by sample.
// Reached only through the function tables after the processor check; no inline function of
// another header is used here, as its copy in this file would carry AVX2 code. The helpers are
// forced inline and the loops over registers unrolled, whatever the optimisation level: at -O2
// GCC otherwise keeps a row's output registers in a stack array and stores them through
// general registers, at less than half the speed.
#include <immintrin.h>

#include <cstring>

#include "vorn/playback/blit/blit_simd.h"
#include "vorn/playback/blit/blit_tables.h"

namespace vorn::blit {
namespace {

// A chroma coefficient K (15-bit fixed point) split for 16-bit lanes: |d| * K / 32768 =
// |d| * q + ((|d| * r2) >> 16) with K = 32768 q + r and r2 = 2 r, exact for |d| <= 128.
struct Split {
  __m256i q, r2;
};

[[gnu::always_inline]] inline Split SplitOf(int32_t k) {
  return {_mm256_set1_epi16(static_cast<int16_t>(k >> 15)),
          _mm256_set1_epi16(static_cast<int16_t>(static_cast<uint16_t>((k & 32767) * 2)))};
}

// B from U, G from U, G from V, R from V.
struct Coefficients {
  Split bu, gu, gv, rv;
};

// The coefficients the tables hold now; exchanging the tables exchanges B/R and the two G terms.
[[gnu::always_inline]] inline Coefficients CurrentCoefficients() {
  const int32_t(&k)[4] = kChromaCoefficients[g_blit_tables.chroma_exchanged ? 1 : 0];
  return {SplitOf(k[0]), SplitOf(k[1]), SplitOf(k[2]), SplitOf(k[3])};
}

// d * K / 32768 truncated toward zero, from a = |d|.
[[gnu::always_inline]] inline __m256i Term(__m256i a, __m256i d, const Split& k) {
  return _mm256_sign_epi16(_mm256_add_epi16(_mm256_mullo_epi16(a, k.q), _mm256_mulhi_epu16(a, k.r2)), d);
}

struct Terms {
  __m256i b, g, r;
};

// The terms of 16 samples (zero-extended 16-bit lanes). The G terms take 128 - sample, so
// their truncated sum is the negated sum of the terms of sample - 128.
[[gnu::always_inline]] inline Terms TermsOf(__m256i u, __m256i v, const Coefficients& k) {
  const __m256i bias = _mm256_set1_epi16(128);
  __m256i du = _mm256_sub_epi16(u, bias), dv = _mm256_sub_epi16(v, bias);
  __m256i au = _mm256_abs_epi16(du), av = _mm256_abs_epi16(dv);
  __m256i g = _mm256_add_epi16(Term(au, du, k.gu), Term(av, dv, k.gv));
  return {Term(au, du, k.bu), _mm256_sub_epi16(_mm256_setzero_si256(), g), Term(av, dv, k.rv)};
}

// Pixel terms of a step in the order of the luma halves below: `lo` holds pixels 0-7 and
// 16-23, `hi` pixels 8-15 and 24-31.
struct PixelTerms {
  Terms lo, hi;
};

[[gnu::always_inline]] inline __m256i Bytes16(const uint8_t* p, bool half) {
  return half ? _mm256_castsi128_si256(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(p)))
              : _mm256_castsi128_si256(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p)));
}

// Even start: sample k for pixels 2k and 2k + 1, so the terms of 16 samples are doubled in
// place. Odd start: pixel p takes sample (p + 1) / 2, picked per pixel from samples 0-15 and
// (for the upper half) from samples 1-16. A half step reads 8 samples (9 at an odd start).
template <bool OddX, bool Half>
[[gnu::always_inline]] inline PixelTerms StepTerms(const uint8_t* u, const uint8_t* v, const Coefficients& k) {
  if constexpr (!OddX) {
    auto widen = [](const uint8_t* p) {
      return _mm256_cvtepu8_epi16(Half ? _mm_loadl_epi64(reinterpret_cast<const __m128i*>(p))
                                       : _mm_loadu_si128(reinterpret_cast<const __m128i*>(p)));
    };
    Terms t = TermsOf(widen(u), widen(v), k);
    return {{_mm256_unpacklo_epi16(t.b, t.b), _mm256_unpacklo_epi16(t.g, t.g), _mm256_unpacklo_epi16(t.r, t.r)},
            {_mm256_unpackhi_epi16(t.b, t.b), _mm256_unpackhi_epi16(t.g, t.g), _mm256_unpackhi_epi16(t.r, t.r)}};
  } else {
    // Byte k of a 16-bit lane pair: sample index, then zero.
    const __m256i pick_lo = _mm256_setr_epi8(0, -1, 1, -1, 1, -1, 2, -1, 2, -1, 3, -1, 3, -1, 4, -1,  //
                                             8, -1, 9, -1, 9, -1, 10, -1, 10, -1, 11, -1, 11, -1, 12, -1);
    const __m256i pick_hi = _mm256_setr_epi8(3, -1, 4, -1, 4, -1, 5, -1, 5, -1, 6, -1, 6, -1, 7, -1,  //
                                             11, -1, 12, -1, 12, -1, 13, -1, 13, -1, 14, -1, 14, -1, 15, -1);
    auto both = [](__m256i x) { return _mm256_permute2x128_si256(x, x, 0x00); };
    __m256i u0 = both(Bytes16(u, Half)), v0 = both(Bytes16(v, Half));
    __m256i u1 = both(Bytes16(u + 1, Half)), v1 = both(Bytes16(v + 1, Half));
    return {TermsOf(_mm256_shuffle_epi8(u0, pick_lo), _mm256_shuffle_epi8(v0, pick_lo), k),
            TermsOf(_mm256_shuffle_epi8(u1, pick_hi), _mm256_shuffle_epi8(v1, pick_hi), k)};
  }
}

// Y' = ((max(y - 16, 0) * 4) * 19077) >> 16.
[[gnu::always_inline]] inline __m256i Luma(__m256i y16) {
  y16 = _mm256_subs_epu16(y16, _mm256_set1_epi16(16));
  return _mm256_mulhi_epi16(_mm256_slli_epi16(y16, 2), _mm256_set1_epi16(19077));
}

// Pixels 0-15 (Select 0x20) or 16-31 (0x31) of the four groups of Row below, each twice
// across when width-doubled, as registers of eight 32-bit pixels in output order.
template <bool X2, int Select>
[[gnu::always_inline]] inline void OrderHalf(__m256i* out, const __m256i (&p)[4]) {
  if constexpr (X2) {
#pragma GCC unroll 4
    for (int j = 0; j < 4; ++j)
      out[j] = _mm256_permute2x128_si256(_mm256_unpacklo_epi32(p[j], p[j]), _mm256_unpackhi_epi32(p[j], p[j]), Select);
  } else {
    out[0] = _mm256_permute2x128_si256(p[0], p[1], Select);
    out[1] = _mm256_permute2x128_si256(p[2], p[3], Select);
  }
}

// Eight 32-bit pixels with a zero top byte as 24 bytes at the bottom of the register.
[[gnu::always_inline]] inline __m256i Pack24(__m256i x) {
  const __m256i squeeze = _mm256_setr_epi8(0, 1, 2, 4, 5, 6, 8, 9, 10, 12, 13, 14, -1, -1, -1, -1,  //
                                           0, 1, 2, 4, 5, 6, 8, 9, 10, 12, 13, 14, -1, -1, -1, -1);
  return _mm256_permutevar8x32_epi32(_mm256_shuffle_epi8(x, squeeze), _mm256_setr_epi32(0, 1, 2, 4, 5, 6, 7, 7));
}

// Stores the registers' pixels one after another. 24-bit pixels are written in rising order with
// whole-register stores whose tails the next store overwrites; the last writes exactly its 24 bytes.
template <int Bytes, int N>
[[gnu::always_inline]] inline void StorePixels(uint8_t* out, const __m256i (&x)[N]) {
#pragma GCC unroll 8
  for (int j = 0; j < N; ++j) {
    if constexpr (Bytes == 4) {
      _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + 32 * j), x[j]);
    } else {
      const __m256i packed = Pack24(x[j]);
      uint8_t* o = out + 24 * j;
      if (j + 1 < N) {
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(o), packed);
      } else {
        _mm_storeu_si128(reinterpret_cast<__m128i*>(o), _mm256_castsi256_si128(packed));
        _mm_storel_epi64(reinterpret_cast<__m128i*>(o + 16), _mm256_extracti128_si256(packed, 1));
      }
    }
  }
}

// One row of 32 pixels (16 for a half step) of Bytes (4 or 3) each. Saturating packing clamps
// the sums to 0..255.
template <int Bytes, bool RedFirst, bool Alpha, bool LumaOnly, bool X2, bool Half>
[[gnu::always_inline]] inline void Row(uint8_t* out, const uint8_t* y, const PixelTerms& t, const uint8_t* a) {
  const __m256i zero = _mm256_setzero_si256();
  __m256i yy = Half ? _mm256_castsi128_si256(_mm_loadu_si128(reinterpret_cast<const __m128i*>(y)))
                    : _mm256_loadu_si256(reinterpret_cast<const __m256i*>(y));
  __m256i lo = Luma(_mm256_unpacklo_epi8(yy, zero)), hi = Luma(_mm256_unpackhi_epi8(yy, zero));
  __m256i b, g, r;
  if constexpr (LumaOnly) {
    b = g = r = _mm256_packus_epi16(lo, hi);
  } else {
    b = _mm256_packus_epi16(_mm256_add_epi16(lo, t.lo.b), _mm256_add_epi16(hi, t.hi.b));
    g = _mm256_packus_epi16(_mm256_add_epi16(lo, t.lo.g), _mm256_add_epi16(hi, t.hi.g));
    r = _mm256_packus_epi16(_mm256_add_epi16(lo, t.lo.r), _mm256_add_epi16(hi, t.hi.r));
  }
  // Bytes 0-15 of each colour hold pixels 0-15, bytes 16-31 pixels 16-31, as in the alpha row.
  __m256i al = zero;
  if constexpr (Alpha) {
    al = Half ? _mm256_castsi128_si256(_mm_loadu_si128(reinterpret_cast<const __m128i*>(a)))
              : _mm256_loadu_si256(reinterpret_cast<const __m256i*>(a));
  }
  __m256i first = RedFirst ? r : b, third = RedFirst ? b : r;
  __m256i fg_lo = _mm256_unpacklo_epi8(first, g), fg_hi = _mm256_unpackhi_epi8(first, g);
  __m256i ta_lo = _mm256_unpacklo_epi8(third, al), ta_hi = _mm256_unpackhi_epi8(third, al);
  __m256i p[4] = {_mm256_unpacklo_epi16(fg_lo, ta_lo),   // pixels 0-3 | 16-19
                  _mm256_unpackhi_epi16(fg_lo, ta_lo),   // 4-7 | 20-23
                  _mm256_unpacklo_epi16(fg_hi, ta_hi),   // 8-11 | 24-27
                  _mm256_unpackhi_epi16(fg_hi, ta_hi)};  // 12-15 | 28-31
  constexpr int kRegisters = (X2 ? 4 : 2) * (Half ? 1 : 2);
  __m256i ordered[kRegisters];
  OrderHalf<X2, 0x20>(ordered, p);
  if constexpr (!Half) OrderHalf<X2, 0x31>(ordered + (X2 ? 4 : 2), p);
  StorePixels<Bytes>(out, ordered);
}

struct Pointers {
  uint8_t *a, *b;
  const uint8_t *y0, *y1, *u, *v, *a0, *a1;
};

template <int Bytes, bool RedFirst, bool Alpha, bool LumaOnly, bool X2, bool OddX, bool Half>
[[gnu::always_inline]] inline void Step(const Pointers& q, const Coefficients& k) {
  PixelTerms t{};
  if constexpr (!LumaOnly) t = StepTerms<OddX, Half>(q.u, q.v, k);
  Row<Bytes, RedFirst, Alpha, LumaOnly, X2, Half>(q.a, q.y0, t, q.a0);
  Row<Bytes, RedFirst, Alpha, LumaOnly, X2, Half>(q.b, q.y1, t, q.a1);
}

template <int Bytes, bool RedFirst, bool Alpha, bool LumaOnly, bool X2, bool OddX>
void Avx2Pair(BlitState& s, uint32_t count) {
  constexpr uint32_t step = Bytes * (X2 ? 2 : 1);
  const uint32_t n = count * 4;
  const Coefficients k = CurrentCoefficients();
  // Locals, so that the stores need not be assumed to change the state's pointers.
  Pointers q{s.row_a, s.row_b, s.luma0, s.luma1, s.u, s.v, s.alpha0, s.alpha1};
  auto advance = [&](uint32_t pixels) {
    q.a += pixels * step;
    q.b += pixels * step;
    q.y0 += pixels;
    q.y1 += pixels;
    if constexpr (Alpha) {
      q.a0 += pixels;
      q.a1 += pixels;
    }
    q.u += pixels / 2;
    q.v += pixels / 2;
  };
  uint32_t i = 0;
  for (; i + 32 <= n; i += 32) {
    Step<Bytes, RedFirst, Alpha, LumaOnly, X2, OddX, false>(q, k);
    advance(32);
  }
  if (i + 16 <= n) {
    Step<Bytes, RedFirst, Alpha, LumaOnly, X2, OddX, true>(q, k);
    advance(16);
    i += 16;
  }
  if (const uint32_t r = n - i) {
    // The last 4, 8 or 12 pixels through copies, so that nothing past the run is read or written.
    alignas(32) uint8_t y0[16] = {}, y1[16] = {}, a0[16] = {}, a1[16] = {}, u[16] = {}, v[16] = {};
    alignas(32) uint8_t out_a[16 * step], out_b[16 * step];
    const uint32_t samples = r / 2 + (OddX ? 1 : 0);
    std::memcpy(y0, q.y0, r);
    std::memcpy(y1, q.y1, r);
    if constexpr (Alpha) {
      std::memcpy(a0, q.a0, r);
      std::memcpy(a1, q.a1, r);
    }
    if constexpr (!LumaOnly) {
      std::memcpy(u, q.u, samples);
      std::memcpy(v, q.v, samples);
    }
    Step<Bytes, RedFirst, Alpha, LumaOnly, X2, OddX, true>(Pointers{out_a, out_b, y0, y1, u, v, a0, a1}, k);
    std::memcpy(q.a, out_a, r * step);
    std::memcpy(q.b, out_b, r * step);
    advance(r);
  }
  s.row_a = q.a;
  s.row_b = q.b;
  s.luma0 = q.y0;
  s.luma1 = q.y1;
  if constexpr (Alpha) {
    s.alpha0 = q.a0;
    s.alpha1 = q.a1;
  }
  s.u = q.u;
  s.v = q.v;
}

template <int Bytes, bool RedFirst, bool Alpha>
void Fill(RowPairConverter (&c)[kPairCount]) {
  c[kColourEven] = Avx2Pair<Bytes, RedFirst, Alpha, false, false, false>;
  c[kColourOdd] = Avx2Pair<Bytes, RedFirst, Alpha, false, false, true>;
  c[kLuma] = Avx2Pair<Bytes, RedFirst, Alpha, true, false, false>;
  c[kColourX2Even] = Avx2Pair<Bytes, RedFirst, Alpha, false, true, false>;
  c[kColourX2Odd] = Avx2Pair<Bytes, RedFirst, Alpha, false, true, true>;
  c[kLumaX2] = Avx2Pair<Bytes, RedFirst, Alpha, true, true, false>;
}

}  // namespace

void Avx2Converters32(RowPairConverter (&out)[4][kPairCount]) {
  Fill<4, false, false>(out[0]);
  Fill<4, true, false>(out[1]);
  Fill<4, false, true>(out[2]);
  Fill<4, true, true>(out[3]);
}

void Avx2Converters24(RowPairConverter (&out)[2][kPairCount]) {
  Fill<3, false, false>(out[0]);
  Fill<3, true, false>(out[1]);
}

}  // namespace vorn::blit
