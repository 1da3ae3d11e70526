// SSE4.1 inverse DCT: four columns per register (pmulld gives the wrapping 32-bit products),
// 4x4 transposes between the passes.
#include <smmintrin.h>

#include "vorn/playback/video/idct.h"
#include "vorn/playback/video/idct_transform.h"

namespace {

// Turns 64 coefficients into an 8x8 block of pixels that is stored as it is, doubled to 16x16, or
// added to a prediction. The three exported functions share Idct, which leaves 32-bit values in lo
// and hi, and PackRow then cuts these to bytes. Sse41Ops gives the shared transform template its
// lane arithmetic, so one formula serves both the column and the row pass.
struct Sse41Ops {
  static __m128i Add(__m128i a, __m128i b) { return _mm_add_epi32(a, b); }
  static __m128i Sub(__m128i a, __m128i b) { return _mm_sub_epi32(a, b); }
  // pmulld keeps the low 32 bits: the wrapping product.
  static __m128i Mul(__m128i x, int32_t k) { return _mm_srai_epi32(_mm_mullo_epi32(x, _mm_set1_epi32(k)), 11); }
};

// Working in place is fine because the template copies its eight inputs to locals before it
// writes.
inline void Transform8(__m128i v[8]) { VideoIdctTransform8<Sse41Ops>(v, v); }

inline void Transpose4(const __m128i in[4], __m128i out[4]) {
  const __m128i t0 = _mm_unpacklo_epi32(in[0], in[1]), t1 = _mm_unpackhi_epi32(in[0], in[1]);
  const __m128i t2 = _mm_unpacklo_epi32(in[2], in[3]), t3 = _mm_unpackhi_epi32(in[2], in[3]);
  out[0] = _mm_unpacklo_epi64(t0, t2);
  out[1] = _mm_unpackhi_epi64(t0, t2);
  out[2] = _mm_unpacklo_epi64(t1, t3);
  out[3] = _mm_unpackhi_epi64(t1, t3);
}

// Pixel values (not yet cut to 8 bits): row r in lo[r] (columns 0-3) and hi[r] (columns 4-7).
inline void Idct(const int16_t* coeffs, const int32_t* table, __m128i lo[8], __m128i hi[8]) {
  for (int k = 0; k < 8; ++k) {
    const __m128i c = _mm_loadu_si128(reinterpret_cast<const __m128i*>(coeffs + 8 * k));
    // The widening reads the low four words, so columns 4-7 are shifted down first.
    const __m128i c0 = _mm_cvtepi16_epi32(c), c1 = _mm_cvtepi16_epi32(_mm_srli_si128(c, 8));
    lo[k] = _mm_srai_epi32(_mm_mullo_epi32(c0, _mm_loadu_si128(reinterpret_cast<const __m128i*>(table + 8 * k))), 11);
    hi[k] = _mm_srai_epi32(_mm_mullo_epi32(c1, _mm_loadu_si128(reinterpret_cast<const __m128i*>(table + 8 * k + 4))), 11);
  }
  Transform8(lo);  // columns 0-3
  Transform8(hi);  // columns 4-7
  // Row pass on rows 0-3, then rows 4-7: lanes become rows.
  __m128i rows[2][8];
  for (int g = 0; g < 2; ++g) {
    Transpose4(lo + 4 * g, rows[g]);
    Transpose4(hi + 4 * g, rows[g] + 4);
    Transform8(rows[g]);
  }
  const __m128i round = _mm_set1_epi32(127);
  for (int g = 0; g < 2; ++g) {
    // Adding 127 rather than 128 sends an exact half downwards: 128 gives 255 >> 8 = 0, while 129
    // gives 1.
    for (int j = 0; j < 8; ++j) rows[g][j] = _mm_srai_epi32(_mm_add_epi32(rows[g][j], round), 8);
    Transpose4(rows[g], lo + 4 * g);
    Transpose4(rows[g] + 4, hi + 4 * g);
  }
}

// One row of eight values -> eight bytes (low 8 bits of each) in the low half.
inline __m128i PackRow(__m128i lo, __m128i hi) {
  const __m128i mask = _mm_set1_epi32(0xFF);
  // The packs saturate, so the mask must come first to get wrapping: 300 becomes 44 here, where
  // packing alone would end at 255.
  const __m128i w = _mm_packus_epi32(_mm_and_si128(lo, mask), _mm_and_si128(hi, mask));
  return _mm_packus_epi16(w, w);
}

}  // namespace

void VideoIdctPutSse41(const int16_t coeffs[64], const int32_t table[64], uint8_t* dst, ptrdiff_t pitch) {
  __m128i lo[8], hi[8];
  Idct(coeffs, table, lo, hi);
  for (int k = 0; k < 8; ++k) _mm_storel_epi64(reinterpret_cast<__m128i*>(dst + k * pitch), PackRow(lo[k], hi[k]));
}

void VideoIdctPutDoubleSse41(const int16_t coeffs[64], const int32_t table[64], uint8_t* dst, ptrdiff_t pitch) {
  __m128i lo[8], hi[8];
  Idct(coeffs, table, lo, hi);
  for (int k = 0; k < 8; ++k) {
    const __m128i row = PackRow(lo[k], hi[k]);
    // Interleaving the row with itself writes every pixel twice, a b becoming a a b b.
    const __m128i twice = _mm_unpacklo_epi8(row, row);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(dst + 2 * k * pitch), twice);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(dst + (2 * k + 1) * pitch), twice);
  }
}

void VideoIdctAddSse41(const int16_t coeffs[64], const int32_t table[64], uint8_t* dst, ptrdiff_t pitch,
                       const uint8_t pred[64]) {
  __m128i lo[8], hi[8];
  Idct(coeffs, table, lo, hi);
  for (int k = 0; k < 8; ++k) {
    const __m128i p = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(pred + 8 * k));
    // The prediction is added before PackRow masks, so the sum wraps modulo 256: 250 + 10 is
    // stored as 4.
    lo[k] = _mm_add_epi32(lo[k], _mm_cvtepu8_epi32(p));
    hi[k] = _mm_add_epi32(hi[k], _mm_cvtepu8_epi32(_mm_srli_si128(p, 4)));
    _mm_storel_epi64(reinterpret_cast<__m128i*>(dst + k * pitch), PackRow(lo[k], hi[k]));
  }
}
