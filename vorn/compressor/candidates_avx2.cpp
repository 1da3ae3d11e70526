// The run scan choice for AVX2 processors: each scan gathers the block with byte shuffles,
// once in scan order and once shifted by one, and sums the differences with psadbw.
#include <immintrin.h>

#include "vorn/compressor/candidates.h"
#include "vorn/playback/video/video_tables.h"

namespace {

// Shuffle controls by scan, by 32-byte half of the result, by 16-byte quarter of the block:
// the lanes that take a byte from that quarter hold its index, the others 0x80. Ahead gathers
// the value after each one (the last value is paired with itself).
struct Controls {
  alignas(32) uint8_t at[16][2][4][32];
  alignas(32) uint8_t ahead[16][2][4][32];
  Controls() {
    for (int s = 0; s < 16; ++s)
      for (int k = 0; k < 64; ++k) {
        const int here = VideoRunScans[s][k], next = VideoRunScans[s][k < 63 ? k + 1 : 63];
        for (int c = 0; c < 4; ++c) {
          at[s][k >> 5][c][k & 31] = here >> 4 == c ? static_cast<uint8_t>(here & 15) : 0x80;
          ahead[s][k >> 5][c][k & 31] = next >> 4 == c ? static_cast<uint8_t>(next & 15) : 0x80;
        }
      }
  }
};

inline __m256i Gather(const __m256i quarter[4], const uint8_t control[4][32]) {
  __m256i v = _mm256_setzero_si256();
  for (int c = 0; c < 4; ++c)
    v = _mm256_or_si256(v, _mm256_shuffle_epi8(quarter[c], _mm256_load_si256(reinterpret_cast<const __m256i*>(control[c]))));
  return v;
}

}  // namespace

int ChooseRunScanAvx2(const uint8_t source[64]) {
  static const Controls controls;
  __m256i quarter[4];
  for (int c = 0; c < 4; ++c)
    quarter[c] = _mm256_broadcastsi128_si256(_mm_loadu_si128(reinterpret_cast<const __m128i*>(source + 16 * c)));
  const __m256i zero = _mm256_setzero_si256(), one = _mm256_set1_epi8(1);
  int best = 0;
  uint32_t best_cost = UINT32_MAX;
  for (int s = 0; s < 16; ++s) {
    __m256i sum = zero;
    for (int h = 0; h < 2; ++h) {
      const __m256i a = Gather(quarter, controls.at[s][h]), b = Gather(quarter, controls.ahead[s][h]);
      const __m256i d = _mm256_sub_epi8(_mm256_max_epu8(a, b), _mm256_min_epu8(a, b));
      sum = _mm256_add_epi64(sum, _mm256_sad_epu8(d, zero));
      sum = _mm256_add_epi64(sum, _mm256_sad_epu8(_mm256_min_epu8(d, one), zero));
    }
    const __m128i half = _mm_add_epi64(_mm256_castsi256_si128(sum), _mm256_extracti128_si256(sum, 1));
    const uint32_t cost = 1 + static_cast<uint32_t>(_mm_cvtsi128_si32(half) + _mm_extract_epi32(half, 2));
    if (cost < best_cost) {
      best_cost = cost;
      best = s;
    }
  }
  return best;
}
