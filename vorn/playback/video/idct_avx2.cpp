// AVX2 inverse DCT: one 8x32-bit register per row, so the column pass runs on all eight
// columns at once; a transpose turns the row pass into the same lane-wise code, and the
// results are turned back into rows as bytes.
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

// The low 8 bits of the pixels in two registers: rows 0, 1 | 4, 5 in *r0145 and rows
// 2, 3 | 6, 7 in *r2367, eight bytes a row. The row pass runs on transposed data, so it leaves
// columns in v[0..7] (lanes = rows); the transpose back is done on bytes.
inline void Idct(const int16_t* coeffs, const int32_t* table, __m256i* r0145, __m256i* r2367) {
  __m256i v[8];
  for (int k = 0; k < 8; ++k) {
    const __m256i c = _mm256_cvtepi16_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i*>(coeffs + 8 * k)));
    const __m256i t = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(table + 8 * k));
    v[k] = _mm256_srai_epi32(_mm256_mullo_epi32(c, t), 11);
  }
  Transform8(v);
  Transpose8x32(v);
  Transform8(v);
  const __m256i round = _mm256_set1_epi32(127), low = _mm256_set1_epi32(0xFF);
  for (int k = 0; k < 8; ++k) v[k] = _mm256_and_si256(_mm256_srai_epi32(_mm256_add_epi32(v[k], round), 8), low);
  // Bytes (column c, row r) at 4c + r of each lane: columns 0-3 in a, 4-7 in b; rows 0-3 in
  // the low lane, 4-7 in the high one.
  const __m256i a = _mm256_packus_epi16(_mm256_packus_epi32(v[0], v[1]), _mm256_packus_epi32(v[2], v[3]));
  const __m256i b = _mm256_packus_epi16(_mm256_packus_epi32(v[4], v[5]), _mm256_packus_epi32(v[6], v[7]));
  const __m256i to_rows = _mm256_setr_epi8(0, 4, 8, 12, 1, 5, 9, 13, 2, 6, 10, 14, 3, 7, 11, 15,  //
                                           0, 4, 8, 12, 1, 5, 9, 13, 2, 6, 10, 14, 3, 7, 11, 15);
  const __m256i ra = _mm256_shuffle_epi8(a, to_rows), rb = _mm256_shuffle_epi8(b, to_rows);
  *r0145 = _mm256_unpacklo_epi32(ra, rb);
  *r2367 = _mm256_unpackhi_epi32(ra, rb);
}

inline void Store2(uint8_t* d0, uint8_t* d1, __m128i rows) {
  _mm_storel_epi64(reinterpret_cast<__m128i*>(d0), rows);
  _mm_storel_epi64(reinterpret_cast<__m128i*>(d1), _mm_unpackhi_epi64(rows, rows));
}

// Stores rows 0, 1 | 4, 5 and 2, 3 | 6, 7.
inline void StoreRows(uint8_t* dst, ptrdiff_t pitch, __m256i r0145, __m256i r2367) {
  Store2(dst, dst + pitch, _mm256_castsi256_si128(r0145));
  Store2(dst + 2 * pitch, dst + 3 * pitch, _mm256_castsi256_si128(r2367));
  Store2(dst + 4 * pitch, dst + 5 * pitch, _mm256_extracti128_si256(r0145, 1));
  Store2(dst + 6 * pitch, dst + 7 * pitch, _mm256_extracti128_si256(r2367, 1));
}

// Two rows of 8 pixels as two rows of 16, each pixel doubled, written twice each.
inline void StoreDouble2(uint8_t* d, ptrdiff_t pitch, __m128i rows) {
  const __m128i lo = _mm_unpacklo_epi8(rows, rows), hi = _mm_unpackhi_epi8(rows, rows);
  _mm_storeu_si128(reinterpret_cast<__m128i*>(d), lo);
  _mm_storeu_si128(reinterpret_cast<__m128i*>(d + pitch), lo);
  _mm_storeu_si128(reinterpret_cast<__m128i*>(d + 2 * pitch), hi);
  _mm_storeu_si128(reinterpret_cast<__m128i*>(d + 3 * pitch), hi);
}

}  // namespace

void VideoIdctPutAvx2(const int16_t coeffs[64], const int32_t table[64], uint8_t* dst, ptrdiff_t pitch) {
  __m256i r0145, r2367;
  Idct(coeffs, table, &r0145, &r2367);
  StoreRows(dst, pitch, r0145, r2367);
}

void VideoIdctPutDoubleAvx2(const int16_t coeffs[64], const int32_t table[64], uint8_t* dst, ptrdiff_t pitch) {
  __m256i r0145, r2367;
  Idct(coeffs, table, &r0145, &r2367);
  StoreDouble2(dst, pitch, _mm256_castsi256_si128(r0145));
  StoreDouble2(dst + 4 * pitch, pitch, _mm256_castsi256_si128(r2367));
  StoreDouble2(dst + 8 * pitch, pitch, _mm256_extracti128_si256(r0145, 1));
  StoreDouble2(dst + 12 * pitch, pitch, _mm256_extracti128_si256(r2367, 1));
}

// The low 8 bits of a sum are those of the sum of the low 8 bits: the prediction is added to
// the pixels' bytes.
void VideoIdctAddAvx2(const int16_t coeffs[64], const int32_t table[64], uint8_t* dst, ptrdiff_t pitch,
                      const uint8_t pred[64]) {
  __m256i r0145, r2367;
  Idct(coeffs, table, &r0145, &r2367);
  const __m256i p0123 = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(pred));
  const __m256i p4567 = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(pred + 32));
  r0145 = _mm256_add_epi8(r0145, _mm256_permute2x128_si256(p0123, p4567, 0x20));
  r2367 = _mm256_add_epi8(r2367, _mm256_permute2x128_si256(p0123, p4567, 0x31));
  StoreRows(dst, pitch, r0145, r2367);
}
