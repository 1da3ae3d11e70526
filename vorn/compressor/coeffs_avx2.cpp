// The coefficient bit count for AVX2 processors: the bit-plane masks of the AC magnitudes come
// from vector compares, and the passes use the bit-count instructions every AVX2 processor has.
#include <immintrin.h>

#include "vorn/compressor/coeff_bits.h"
#include "vorn/compressor/coeffs.h"

namespace {

// 64 bits, one per 16-bit lane of four vectors: set where the lane is non-zero.
[[gnu::target("popcnt,lzcnt")]] inline uint64_t NonZeroMask(const __m256i v[4]) {
  const __m256i zero = _mm256_setzero_si256();
  const __m256i z01 = _mm256_packs_epi16(_mm256_cmpeq_epi16(v[0], zero),
                                         _mm256_cmpeq_epi16(v[1], zero));
  const __m256i z23 = _mm256_packs_epi16(_mm256_cmpeq_epi16(v[2], zero),
                                         _mm256_cmpeq_epi16(v[3], zero));
  // packs interleaves the 128-bit lanes: put the quarters back in order.
  const uint32_t lo = static_cast<uint32_t>(_mm256_movemask_epi8(_mm256_permute4x64_epi64(z01, 0xD8)));
  const uint32_t hi = static_cast<uint32_t>(_mm256_movemask_epi8(_mm256_permute4x64_epi64(z23, 0xD8)));
  return ~(uint64_t{hi} << 32 | lo);
}

[[gnu::target("popcnt,lzcnt")]] int AcPlanesAvx2(const int16_t q[64], uint64_t at_least[17]) {
  alignas(32) int16_t scanned[64];
  scanned[0] = 0;  // the DC takes no part
  for (int k = 1; k < 64; ++k) scanned[k] = q[VideoCoeffScan[k]];
  __m256i mag[4];
  __m256i any = _mm256_setzero_si256();
  for (int i = 0; i < 4; ++i) {
    // |-32768| stays 0x8000, which as unsigned is the magnitude the plain code finds.
    mag[i] = _mm256_abs_epi16(_mm256_load_si256(reinterpret_cast<const __m256i*>(scanned + 16 * i)));
    any = _mm256_or_si256(any, mag[i]);
  }
  // The OR of all magnitudes has the largest bit length among them.
  __m128i folded = _mm_or_si128(_mm256_castsi256_si128(any), _mm256_extracti128_si256(any, 1));
  folded = _mm_or_si128(folded, _mm_srli_si128(folded, 8));
  folded = _mm_or_si128(folded, _mm_srli_si128(folded, 4));
  folded = _mm_or_si128(folded, _mm_srli_si128(folded, 2));
  const uint32_t all = static_cast<uint32_t>(_mm_cvtsi128_si32(folded)) & 0xFFFF;
  int c = coeffbits::BitLength(all);
  if (c > 15) c = 15;
  for (int b = 0; b < c; ++b) {
    const __m128i shift = _mm_cvtsi32_si128(b);
    const __m256i shifted[4] = {_mm256_srl_epi16(mag[0], shift), _mm256_srl_epi16(mag[1], shift),
                                _mm256_srl_epi16(mag[2], shift), _mm256_srl_epi16(mag[3], shift)};
    at_least[b] = NonZeroMask(shifted);
  }
  return c;
}

}  // namespace

[[gnu::target("popcnt,lzcnt")]] uint32_t EstimateCoefficientBitsAvx2(const int16_t q[64]) {
  return coeffbits::CoefficientBits(q, AcPlanesAvx2);
}
