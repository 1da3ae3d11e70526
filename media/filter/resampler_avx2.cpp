// AVX2 resampler kernels: the four channels of a pixel in one register of doubles; the same
// products and sums in the same order as the plain kernels, so the bytes are identical.
#include <immintrin.h>

#include "media/filter/resampler.h"

namespace {

// A product kept apart from the following sum: without it the compiler may fuse the two
// into one multiply-add, which rounds once and can differ from the plain kernels.
inline __m256d Product(__m256d w, __m256d v) {
  __m256d p = _mm256_mul_pd(w, v);
  __asm__("" : "+x"(p));
  return p;
}

void RowAvx2(const uint8_t* row, const jexmedia::ResampleTap* taps, uint32_t room, const uint32_t* counts,
             uint32_t nb, double* out) {
  for (uint32_t b = 0; b < nb; ++b, out += 4) {
    const jexmedia::ResampleTap* t = taps + uint64_t{b} * room;
    __m256d s = _mm256_setzero_pd();
    for (uint32_t k = 0; k < counts[b]; ++k) {
      int32_t p;
      __builtin_memcpy(&p, row + 4 * static_cast<uint64_t>(t[k].index), 4);
      const __m256d v = _mm256_cvtepi32_pd(_mm_cvtepu8_epi32(_mm_cvtsi32_si128(p)));
      s = _mm256_add_pd(s, Product(_mm256_set1_pd(t[k].weight), v));
    }
    _mm256_storeu_pd(out, s);
  }
}

void ColumnAvx2(const double* sums, const jexmedia::ResampleTap* taps, uint32_t n, uint32_t nb, uint32_t* out) {
  const __m256d zero = _mm256_setzero_pd(), top = _mm256_set1_pd(254.5), half = _mm256_set1_pd(0.499999);
  for (uint32_t b = 0; b < nb; ++b) {
    __m256d s = _mm256_setzero_pd();
    for (uint32_t k = 0; k < n; ++k) {
      const __m256d c =
          _mm256_loadu_pd(sums + (static_cast<uint64_t>(taps[k].index) * jexmedia::kResampleBlock + b) * 4);
      s = _mm256_add_pd(s, Product(_mm256_set1_pd(taps[k].weight), c));
    }
    // 0 at or below 0, 255 from 254.5, else s + 0.499999 truncated.
    __m128i v = _mm256_cvttpd_epi32(_mm256_add_pd(s, half));
    const __m128i low = _mm256_cvtpd_epi32(_mm256_and_pd(_mm256_cmp_pd(s, zero, _CMP_LE_OQ), _mm256_set1_pd(1.0)));
    const __m128i high = _mm256_cvtpd_epi32(_mm256_and_pd(_mm256_cmp_pd(s, top, _CMP_GE_OQ), _mm256_set1_pd(1.0)));
    v = _mm_blendv_epi8(v, _mm_setzero_si128(), _mm_cmpgt_epi32(low, _mm_setzero_si128()));
    v = _mm_blendv_epi8(v, _mm_set1_epi32(255), _mm_cmpgt_epi32(high, _mm_setzero_si128()));
    v = _mm_packus_epi16(_mm_packus_epi32(v, v), v);
    out[b] = static_cast<uint32_t>(_mm_cvtsi128_si32(v));
  }
}

}  // namespace

namespace jexmedia::resample_detail {
const ResampleKernels kAvx2 = {RowAvx2, ColumnAvx2};
}
