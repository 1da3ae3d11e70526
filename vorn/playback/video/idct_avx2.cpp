// AVX2 inverse DCT: one 8x32-bit register per row, so the column pass runs on all eight
// columns at once; transposes turn the row pass into the same lane-wise code.
#include <immintrin.h>

#include "vorn/playback/video/idct.h"
#include "vorn/playback/video/idct_transform.h"
#include "vorn/playback/video/transpose_avx2.h"

namespace {

struct Avx2Ops {
  static __m256i Add(__m256i a, __m256i b) { return _mm256_add_epi32(a, b); }
  static __m256i Sub(__m256i a, __m256i b) { return _mm256_sub_epi32(a, b); }
  static __m256i Mul(__m256i x, int32_t k) {
    return _mm256_srai_epi32(_mm256_mullo_epi32(x, _mm256_set1_epi32(k)), 11);
  }
};

inline void Transform8(__m256i v[8]) { VideoIdctTransform8<Avx2Ops>(v, v); }

// Rows of pixel values (not yet cut to 8 bits) in v[0..7].
inline void Idct(const int16_t* coeffs, const int32_t* table, __m256i v[8]) {
  for (int k = 0; k < 8; ++k) {
    const __m256i c = _mm256_cvtepi16_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i*>(coeffs + 8 * k)));
    const __m256i t = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(table + 8 * k));
    v[k] = _mm256_srai_epi32(_mm256_mullo_epi32(c, t), 11);
  }
  Transform8(v);
  Transpose8x32(v);
  Transform8(v);
  Transpose8x32(v);
  const __m256i round = _mm256_set1_epi32(127);
  for (int k = 0; k < 8; ++k) v[k] = _mm256_srai_epi32(_mm256_add_epi32(v[k], round), 8);
}

// Two rows of eight 32-bit values -> 16 bytes (row a then row b), low 8 bits of each.
inline __m128i Pack2(__m256i a, __m256i b) {
  const __m256i mask = _mm256_set1_epi32(0xFF);
  const __m256i w = _mm256_permute4x64_epi64(_mm256_packus_epi32(_mm256_and_si256(a, mask), _mm256_and_si256(b, mask)),
                                             0xD8);
  return _mm_packus_epi16(_mm256_castsi256_si128(w), _mm256_extracti128_si256(w, 1));
}

inline void Store2(uint8_t* d0, uint8_t* d1, __m128i rows) {
  _mm_storel_epi64(reinterpret_cast<__m128i*>(d0), rows);
  _mm_storel_epi64(reinterpret_cast<__m128i*>(d1), _mm_srli_si128(rows, 8));
}

}  // namespace

void VideoIdctPutAvx2(const int16_t coeffs[64], const int32_t table[64], uint8_t* dst, ptrdiff_t pitch) {
  __m256i v[8];
  Idct(coeffs, table, v);
  for (int k = 0; k < 8; k += 2) Store2(dst + k * pitch, dst + (k + 1) * pitch, Pack2(v[k], v[k + 1]));
}

void VideoIdctPutDoubleAvx2(const int16_t coeffs[64], const int32_t table[64], uint8_t* dst, ptrdiff_t pitch) {
  __m256i v[8];
  Idct(coeffs, table, v);
  for (int k = 0; k < 8; k += 2) {
    const __m128i rows = Pack2(v[k], v[k + 1]);
    const __m128i lo = _mm_unpacklo_epi8(rows, rows), hi = _mm_unpackhi_epi8(rows, rows);
    uint8_t* d = dst + 2 * k * pitch;
    _mm_storeu_si128(reinterpret_cast<__m128i*>(d), lo);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(d + pitch), lo);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(d + 2 * pitch), hi);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(d + 3 * pitch), hi);
  }
}

void VideoIdctAddAvx2(const int16_t coeffs[64], const int32_t table[64], uint8_t* dst, ptrdiff_t pitch,
                      const uint8_t pred[64]) {
  __m256i v[8];
  Idct(coeffs, table, v);
  for (int k = 0; k < 8; ++k) {
    const __m256i p = _mm256_cvtepu8_epi32(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(pred + 8 * k)));
    v[k] = _mm256_add_epi32(v[k], p);
  }
  for (int k = 0; k < 8; k += 2) Store2(dst + k * pitch, dst + (k + 1) * pitch, Pack2(v[k], v[k + 1]));
}
