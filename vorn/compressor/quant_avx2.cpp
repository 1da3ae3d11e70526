// AVX2 quantisation: 64-bit products of eight coefficients at a time, bit-identical to the
// plain loop.
#include <immintrin.h>

#include "vorn/compressor/quant.h"

void QuantizeBlockAvx2(int16_t out[64], const int32_t coeffs[64], const uint32_t recip[64]) {
  const __m256i round = _mm256_set1_epi64x(0x1FFFFFFF);
  for (int i = 0; i < 64; i += 16) {
    __m256i q[2];
    for (int h = 0; h < 2; ++h) {
      const __m256i c = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(coeffs + i + 8 * h));
      const __m256i r = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(recip + i + 8 * h));
      // Reciprocals stay below 2^31, so the signed multiply sees them as they are.
      const __m256i even = _mm256_srli_epi64(_mm256_add_epi64(_mm256_mul_epi32(c, r), round), 30);
      const __m256i odd = _mm256_srli_epi64(
          _mm256_add_epi64(_mm256_mul_epi32(_mm256_srli_epi64(c, 32), _mm256_srli_epi64(r, 32)), round), 30);
      __m256i v = _mm256_blend_epi32(even, _mm256_slli_epi64(odd, 32), 0xAA);
      v = _mm256_srai_epi32(_mm256_slli_epi32(v, 16), 16);  // the low 16 bits, sign-extended
      q[h] = v;
    }
    const __m256i packed = _mm256_permute4x64_epi64(_mm256_packs_epi32(q[0], q[1]), 0xD8);
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + i), packed);
  }
}
