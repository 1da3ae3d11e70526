// AVX2 resampler kernels: the four channels of a pixel in one register of doubles; the same
// products and sums in the same order as the plain kernels, so the bytes are identical.
#include <immintrin.h>

#include "media/filter/resampler.h"

namespace {

using jexmedia::ResampleTap;

// A product kept apart from the following sum: without it the compiler may fuse the two
// into one multiply-add, which rounds once and can differ from the plain kernels.
inline __m256d Product(__m256d w, __m256d v) {
  __m256d p = _mm256_mul_pd(w, v);
  __asm__("" : "+x"(p));
  return p;
}

inline __m256d PixelAt(const uint8_t* row, int32_t index) {
  int32_t p;
  __builtin_memcpy(&p, row + 4 * static_cast<uint64_t>(static_cast<uint32_t>(index)), 4);
  return _mm256_cvtepi32_pd(_mm_cvtepu8_epi32(_mm_cvtsi32_si128(p)));
}

// Every column reads `most` taps (the padding taps add +0, which changes no sum), so the
// loop has no branch that depends on the column. Taps of one fixed count are unrolled.
template <uint32_t kTaps>
void RowFixed(const uint8_t* row, const ResampleTap* t, uint32_t room, uint32_t nb, double* out) {
  for (uint32_t b = 0; b < nb; ++b, t += room, out += 4) {
    __m256d s = _mm256_setzero_pd();
#pragma GCC unroll 8
    for (uint32_t k = 0; k < kTaps; ++k) s = _mm256_add_pd(s, Product(_mm256_broadcast_sd(&t[k].weight), PixelAt(row, t[k].index)));
    _mm256_storeu_pd(out, s);
  }
}

void RowAvx2(const uint8_t* row, const ResampleTap* taps, uint32_t room, const uint32_t*, uint32_t most,
             uint32_t nb, double* out) {
  switch (most) {
    case 1: return RowFixed<1>(row, taps, room, nb, out);
    case 2: return RowFixed<2>(row, taps, room, nb, out);
    case 3: return RowFixed<3>(row, taps, room, nb, out);
    case 4: return RowFixed<4>(row, taps, room, nb, out);
    case 5: return RowFixed<5>(row, taps, room, nb, out);
    case 6: return RowFixed<6>(row, taps, room, nb, out);
    default: break;
  }
  for (uint32_t b = 0; b < nb; ++b, out += 4) {
    const ResampleTap* t = taps + uint64_t{b} * room;
    __m256d s = _mm256_setzero_pd();
    for (uint32_t k = 0; k < most; ++k)
      s = _mm256_add_pd(s, Product(_mm256_broadcast_sd(&t[k].weight), PixelAt(row, t[k].index)));
    _mm256_storeu_pd(out, s);
  }
}

// Two source rows through the same taps: the index and weight loads serve both.
template <uint32_t kTaps>
void RowFixed2(const uint8_t* ra, const uint8_t* rb, const ResampleTap* t, uint32_t room, uint32_t nb, double* oa,
               double* ob) {
  for (uint32_t b = 0; b < nb; ++b, t += room, oa += 4, ob += 4) {
    __m256d sa = _mm256_setzero_pd(), sb = sa;
#pragma GCC unroll 8
    for (uint32_t k = 0; k < kTaps; ++k) {
      const __m256d w = _mm256_broadcast_sd(&t[k].weight);
      sa = _mm256_add_pd(sa, Product(w, PixelAt(ra, t[k].index)));
      sb = _mm256_add_pd(sb, Product(w, PixelAt(rb, t[k].index)));
    }
    _mm256_storeu_pd(oa, sa);
    _mm256_storeu_pd(ob, sb);
  }
}

void Row2Avx2(const uint8_t* ra, const uint8_t* rb, const ResampleTap* taps, uint32_t room, const uint32_t* counts,
              uint32_t most, uint32_t nb, double* oa, double* ob) {
  switch (most) {
    case 1: return RowFixed2<1>(ra, rb, taps, room, nb, oa, ob);
    case 2: return RowFixed2<2>(ra, rb, taps, room, nb, oa, ob);
    case 3: return RowFixed2<3>(ra, rb, taps, room, nb, oa, ob);
    case 4: return RowFixed2<4>(ra, rb, taps, room, nb, oa, ob);
    case 5: return RowFixed2<5>(ra, rb, taps, room, nb, oa, ob);
    case 6: return RowFixed2<6>(ra, rb, taps, room, nb, oa, ob);
    default: break;
  }
  for (uint32_t b = 0; b < nb; ++b, oa += 4, ob += 4) {
    const ResampleTap* t = taps + uint64_t{b} * room;
    __m256d sa = _mm256_setzero_pd(), sb = sa;
    for (uint32_t k = 0; k < counts[b]; ++k) {
      const __m256d w = _mm256_broadcast_sd(&t[k].weight);
      sa = _mm256_add_pd(sa, Product(w, PixelAt(ra, t[k].index)));
      sb = _mm256_add_pd(sb, Product(w, PixelAt(rb, t[k].index)));
    }
    _mm256_storeu_pd(oa, sa);
    _mm256_storeu_pd(ob, sb);
  }
}

// 0 at or below 0, 255 from 254.5, else s + 0.499999 truncated: one pixel's four channels.
inline __m128i Channels(__m256d s) {
  const __m256d t = _mm256_add_pd(_mm256_max_pd(s, _mm256_setzero_pd()), _mm256_set1_pd(0.499999));
  const __m256d top = _mm256_cmp_pd(s, _mm256_set1_pd(254.5), _CMP_GE_OQ);
  return _mm256_cvttpd_epi32(_mm256_blendv_pd(t, _mm256_set1_pd(255.0), top));
}

void ColumnAvx2(const double* const* rows, const ResampleTap* taps, uint32_t n, uint32_t nb, uint32_t* out) {
  uint32_t b = 0;
  for (; b + 4 <= nb; b += 4) {
    __m256d s0 = _mm256_setzero_pd(), s1 = s0, s2 = s0, s3 = s0;
    for (uint32_t k = 0; k < n; ++k) {
      const __m256d w = _mm256_broadcast_sd(&taps[k].weight);
      const double* c = rows[k] + uint64_t{b} * 4;
      s0 = _mm256_add_pd(s0, Product(w, _mm256_loadu_pd(c)));
      s1 = _mm256_add_pd(s1, Product(w, _mm256_loadu_pd(c + 4)));
      s2 = _mm256_add_pd(s2, Product(w, _mm256_loadu_pd(c + 8)));
      s3 = _mm256_add_pd(s3, Product(w, _mm256_loadu_pd(c + 12)));
    }
    const __m128i lo = _mm_packus_epi32(Channels(s0), Channels(s1));
    const __m128i hi = _mm_packus_epi32(Channels(s2), Channels(s3));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + b), _mm_packus_epi16(lo, hi));
  }
  for (; b < nb; ++b) {
    __m256d s = _mm256_setzero_pd();
    for (uint32_t k = 0; k < n; ++k)
      s = _mm256_add_pd(s, Product(_mm256_broadcast_sd(&taps[k].weight), _mm256_loadu_pd(rows[k] + uint64_t{b} * 4)));
    const __m128i v = Channels(s);
    out[b] = static_cast<uint32_t>(_mm_cvtsi128_si32(_mm_packus_epi16(_mm_packus_epi32(v, v), v)));
  }
}

}  // namespace

namespace jexmedia::resample_detail {
const ResampleKernels kAvx2 = {RowAvx2, Row2Avx2, ColumnAvx2};
}
