// AVX2 motion-search row: sixteen candidate positions per pass with VMPSADBW; the row's best
// position from a vector minimum and a mask of the positions that reach it.
#include <immintrin.h>

#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>

// In the SSE4.1 file.
void MotionRowCostsSse41(const uint8_t* block, const uint8_t* ref, size_t pitch, uint32_t count,
                         uint32_t* costs);

namespace {

// Costs of the sixteen positions ref + 0 ... ref + 15. The low lane covers positions 0-7 from
// ref, the high lane positions 8-15 from ref + 8; each lane uses 15 of its 16 bytes. With
// `shifted` the high lane is loaded from ref + 7 and moved down a byte, so no byte past
// ref + 22 is read.
template <bool shifted>
void Sixteen(const __m256i rows[8], const uint8_t* ref, size_t pitch, uint32_t* costs) {
  __m256i acc = _mm256_setzero_si256();
  for (int y = 0; y < 8; ++y) {
    const uint8_t* r = ref + y * pitch;
    const __m128i lo = _mm_loadu_si128(reinterpret_cast<const __m128i*>(r));
    const __m128i hi = shifted ? _mm_srli_si128(_mm_loadu_si128(reinterpret_cast<const __m128i*>(r + 7)), 1)
                               : _mm_loadu_si128(reinterpret_cast<const __m128i*>(r + 8));
    const __m256i a = _mm256_inserti128_si256(_mm256_castsi128_si256(lo), hi, 1);
    // Block bytes 0-3 against a at j..j+3, then block bytes 4-7 against a at j+4..j+7.
    acc = _mm256_add_epi16(acc, _mm256_mpsadbw_epu8(a, rows[y], 0));
    acc = _mm256_add_epi16(acc, _mm256_mpsadbw_epu8(a, rows[y], 5 | (5 << 3)));
  }
  const __m256i wide_lo = _mm256_cvtepu16_epi32(_mm256_castsi256_si128(acc));
  const __m256i wide_hi = _mm256_cvtepu16_epi32(_mm256_extracti128_si256(acc, 1));
  _mm256_storeu_si256(reinterpret_cast<__m256i*>(costs), wide_lo);
  _mm256_storeu_si256(reinterpret_cast<__m256i*>(costs + 8), wide_hi);
}

}  // namespace

// Only bytes the candidates themselves cover are read (count + 7 of each row).
void MotionRowCostsAvx2(const uint8_t* block, const uint8_t* ref, size_t pitch, uint32_t count,
                        uint32_t* costs) {
  if (count < 16) {
    MotionRowCostsSse41(block, ref, pitch, count, costs);
    return;
  }
  __m256i rows[8];
  for (int y = 0; y < 8; ++y) {
    int64_t b;
    memcpy(&b, block + y * pitch, 8);
    rows[y] = _mm256_set1_epi64x(b);
  }
  // Whole groups read 24 bytes from their start: they stop where that passes the covered bytes.
  uint32_t k = 0;
  for (; k + 17 <= count; k += 16) Sixteen<false>(rows, ref + k, pitch, costs + k);
  if (k < count) Sixteen<true>(rows, ref + count - 16, pitch, costs + count - 16);
}

int MotionRowBestAvx2(const uint32_t costs[32], int zero, uint32_t best) {
  __m256i v[4];
  for (int i = 0; i < 4; ++i) v[i] = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(costs + 8 * i));
  __m256i m = _mm256_min_epu32(_mm256_min_epu32(v[0], v[1]), _mm256_min_epu32(v[2], v[3]));
  m = _mm256_min_epu32(m, _mm256_permute2x128_si256(m, m, 1));
  m = _mm256_min_epu32(m, _mm256_shuffle_epi32(m, 0x4E));
  m = _mm256_min_epu32(m, _mm256_shuffle_epi32(m, 0xB1));
  const uint32_t least = static_cast<uint32_t>(_mm256_cvtsi256_si32(m));
  if (least >= best) return -1;
  uint32_t at = 0;
  for (int i = 0; i < 4; ++i)
    at |= static_cast<uint32_t>(_mm256_movemask_ps(_mm256_castsi256_ps(_mm256_cmpeq_epi32(v[i], m)))) << (8 * i);
  // The positions from `zero` on come first.
  const uint32_t later = at >> zero;
  return later ? zero + std::countr_zero(later) : std::countr_zero(at);
}
