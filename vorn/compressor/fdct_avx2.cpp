// AVX2 forward DCT: eight rows (then eight columns) at a time, bit-identical to the plain one.
#include <immintrin.h>

#include "vorn/compressor/fdct.h"
#include "vorn/playback/video/transpose_avx2.h"

namespace {

// (v x k) >> 11 exactly, in 32-bit lanes: v = hi x 2048 + lo with 0 <= lo < 2048.
inline __m256i MulK(__m256i v, int k) {
  const __m256i kk = _mm256_set1_epi32(k);
  const __m256i hi = _mm256_srai_epi32(v, 11);
  const __m256i lo = _mm256_and_si256(v, _mm256_set1_epi32(2047));
  return _mm256_add_epi32(_mm256_mullo_epi32(hi, kk), _mm256_srai_epi32(_mm256_mullo_epi32(lo, kk), 11));
}

template <int Shift>
inline void Pass(const __m256i x[8], __m256i o[8]) {
  auto add = [](__m256i a, __m256i b) { return _mm256_add_epi32(a, b); };
  auto sub = [](__m256i a, __m256i b) { return _mm256_sub_epi32(a, b); };
  auto sh = [](__m256i a) { return Shift ? _mm256_slli_epi32(a, Shift) : a; };
  const __m256i s07 = sh(add(x[0], x[7])), s16 = sh(add(x[1], x[6]));
  const __m256i s25 = sh(add(x[2], x[5])), s34 = sh(add(x[3], x[4]));
  o[0] = add(add(s07, s16), add(s25, s34));
  o[4] = sub(sub(add(s07, s34), s16), s25);
  const __m256i e = MulK(sub(sub(add(s07, s16), s34), s25), 1448);
  o[2] = add(sub(s07, s34), e);
  o[6] = sub(sub(s07, s34), e);
  const __m256i d07 = sh(sub(x[0], x[7])), d16 = sh(sub(x[1], x[6]));
  const __m256i d25 = sh(sub(x[2], x[5])), d34 = sh(sub(x[3], x[4]));
  const __m256i t10 = add(d34, d25);
  const __m256i z3 = MulK(add(d25, d16), 1448);
  const __m256i z5 = MulK(sub(sub(t10, d07), d16), 784);
  const __m256i z2 = add(z5, MulK(t10, 1108));
  const __m256i z4 = add(z5, MulK(add(d07, d16), 2676));
  o[5] = add(sub(d07, z3), z2);
  o[3] = sub(sub(d07, z3), z2);
  o[1] = add(add(d07, z3), z4);
  o[7] = sub(add(d07, z3), z4);
}

template <bool Signed>
void Dct(const void* in, int32_t out[64]) {
  const uint8_t* b = static_cast<const uint8_t*>(in);
  __m256i r[8], o[8];
  for (int k = 0; k < 8; ++k) {
    const __m128i bytes = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(b + 8 * k));
    r[k] = Signed ? _mm256_cvtepi8_epi32(bytes) : _mm256_cvtepu8_epi32(bytes);
  }
  Transpose8x32(r);  // r[k]: column k, lanes = rows
  Pass<8>(r, o);  // o[j]: output j of every row
  Transpose8x32(o);  // o[k]: row k of the intermediate block
  Pass<0>(o, r);
  for (int k = 0; k < 8; ++k) _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + 8 * k), r[k]);
}

void DctAvx2(const uint8_t block[64], int32_t out[64]) { Dct<false>(block, out); }
void DctResidueAvx2(const int8_t block[64], int32_t out[64]) { Dct<true>(block, out); }

}  // namespace

namespace fdct_detail {
const FdctKernels kAvx2 = {DctAvx2, DctResidueAvx2};
}
