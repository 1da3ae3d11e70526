// SSE4.1 motion-search row: eight candidate positions per pass with MPSADBW.
#include <smmintrin.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>

namespace {

uint32_t One(const uint8_t* block, const uint8_t* ref, size_t pitch) {
  uint32_t sum = 0;
  for (int y = 0; y < 8; ++y)
    for (int x = 0; x < 8; ++x)
      sum += static_cast<uint32_t>(std::abs(block[y * pitch + x] - ref[y * pitch + x]));
  return sum;
}

// Costs of the eight positions ref + 0 ... ref + 7; reads 16 bytes of each reference row.
void Eight(const uint8_t* block, const uint8_t* ref, size_t pitch, uint32_t* costs) {
  __m128i acc = _mm_setzero_si128();
  for (int y = 0; y < 8; ++y) {
    int64_t src;
    memcpy(&src, block + y * pitch, 8);
    const __m128i b = _mm_cvtsi64_si128(src);
    const __m128i r = _mm_loadu_si128(reinterpret_cast<const __m128i*>(ref + y * pitch));
    acc = _mm_add_epi16(acc, _mm_mpsadbw_epu8(r, b, 0));  // block bytes 0-3 at ref j..j+3
    acc = _mm_add_epi16(acc, _mm_mpsadbw_epu8(r, b, 5));  // block bytes 4-7 at ref j+4..j+7
  }
  alignas(16) uint16_t out[8];
  _mm_store_si128(reinterpret_cast<__m128i*>(out), acc);
  for (int k = 0; k < 8; ++k) costs[k] = out[k];
}

}  // namespace

// Only bytes the candidates themselves cover are read: a group of eight needs 15 bytes of a
// row, so the last group is moved back to end at the last position but one.
void MotionRowCostsSse41(const uint8_t* block, const uint8_t* ref, size_t pitch, uint32_t count,
                         uint32_t* costs) {
  if (count < 9) {
    for (uint32_t k = 0; k < count; ++k) costs[k] = One(block, ref + k, pitch);
    return;
  }
  uint32_t k = 0;
  for (; k + 9 <= count; k += 8) Eight(block, ref + k, pitch, costs + k);
  if (k < count - 1) Eight(block, ref + count - 9, pitch, costs + count - 9);
  costs[count - 1] = One(block, ref + count - 1, pitch);
}
