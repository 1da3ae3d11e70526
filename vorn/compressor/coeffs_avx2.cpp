// The coefficient bit count for AVX2 processors: each group of four coded indices is a 2 x 2
// square of the block, so the groups' largest magnitudes and non-zero counts come from vector
// maxima and sums of row pairs and column pairs.
#include <immintrin.h>

#include "vorn/compressor/coeff_bits.h"
#include "vorn/compressor/coeffs.h"

namespace {

// The square (4 x row pair + column pair) that holds each group's coded indices.
struct GroupSquares {
  uint8_t square[16];
  GroupSquares() {
    for (int j = 0; j < 16; ++j) {
      const int r = VideoCoeffScan[4 * j];
      square[j] = static_cast<uint8_t>((r >> 4) * 4 + ((r & 7) >> 1));
    }
  }
};
const GroupSquares kSquares;

}  // namespace

[[gnu::target("popcnt,lzcnt")]] uint32_t EstimateCoefficientBitsAvx2(const int16_t q[64]) {
  const __m256i zero = _mm256_setzero_si256();
  const __m256i one = _mm256_set1_epi16(1);
  const __m256i not_dc = _mm256_setr_epi16(0, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1);
  const __m128i low16 = _mm_set1_epi32(0xFFFF);
  __m128i largest[4], nonzero[4];
  for (int p = 0; p < 4; ++p) {  // rows 2p and 2p + 1
    // |-32768| stays 0x8000, which as unsigned is its magnitude.
    __m256i m = _mm256_abs_epi16(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(q + 16 * p)));
    if (p == 0) m = _mm256_and_si256(m, not_dc);  // the DC takes no part
    const __m256i nz = _mm256_andnot_si256(_mm256_cmpeq_epi16(m, zero), one);
    __m128i big = _mm_max_epu16(_mm256_castsi256_si128(m), _mm256_extracti128_si256(m, 1));
    __m128i count = _mm_add_epi16(_mm256_castsi256_si128(nz), _mm256_extracti128_si256(nz, 1));
    // Column pairs: the low half of each 32-bit lane takes both.
    big = _mm_and_si128(_mm_max_epu16(big, _mm_srli_epi32(big, 16)), low16);
    count = _mm_and_si128(_mm_add_epi16(count, _mm_srli_epi32(count, 16)), low16);
    largest[p] = big;
    nonzero[p] = count;
  }
  alignas(16) uint16_t big16[16], count16[16];
  _mm_store_si128(reinterpret_cast<__m128i*>(big16), _mm_packus_epi32(largest[0], largest[1]));
  _mm_store_si128(reinterpret_cast<__m128i*>(big16 + 8), _mm_packus_epi32(largest[2], largest[3]));
  _mm_store_si128(reinterpret_cast<__m128i*>(count16), _mm_packus_epi32(nonzero[0], nonzero[1]));
  _mm_store_si128(reinterpret_cast<__m128i*>(count16 + 8), _mm_packus_epi32(nonzero[2], nonzero[3]));
  uint32_t big_of[16], count_of[16];
  for (int j = 0; j < 16; ++j) {
    big_of[j] = big16[kSquares.square[j]];
    count_of[j] = count16[kSquares.square[j]];
  }
  return coeffbits::BitsOfGroups(big_of, count_of);
}
