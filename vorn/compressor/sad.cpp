/*
 * Measures how far two pieces of 8-bit picture differ by summing absolute differences, for 8 x 8
 * blocks, a block against one value, a 16 x 16 area against a doubled 8 x 8 one, and byte runs.
 * Plain loops and SSE2 routines give the same sums and sit in two tables with the same layout. Sad
 * picks a table by processor on first use, and callers go through its function pointers.
 */
#include "vorn/compressor/sad.h"

#include <emmintrin.h>

#include <cstring>

#include "platform/cpu.h"

namespace {

inline uint32_t Abs(int v) { return static_cast<uint32_t>(v < 0 ? -v : v); }

// The pitches may differ between the two blocks. The largest sum is 64 * 255 = 16320, far within
// 32 bits.
uint32_t Sad8Plain(const uint8_t* a, ptrdiff_t ap, const uint8_t* b, ptrdiff_t bp) {
  uint32_t s = 0;
  for (int r = 0; r < 8; ++r, a += ap, b += bp)
    for (int c = 0; c < 8; ++c) s += Abs(a[c] - b[c]);
  return s;
}

uint32_t Sad8ConstPlain(const uint8_t* a, ptrdiff_t ap, uint8_t v) {
  uint32_t s = 0;
  for (int r = 0; r < 8; ++r, a += ap)
    for (int c = 0; c < 8; ++c) s += Abs(a[c] - v);
  return s;
}

// The half-size block is packed with 8 bytes a row, and each of its samples stands for 2 x 2
// pixels: row 5, column 7 reads half[8 * 2 + 3].
uint32_t Sad16DoubledPlain(const uint8_t* area, ptrdiff_t pitch, const uint8_t* half) {
  uint32_t s = 0;
  for (int r = 0; r < 16; ++r, area += pitch)
    for (int c = 0; c < 16; ++c) s += Abs(area[c] - half[8 * (r >> 1) + (c >> 1)]);
  return s;
}

uint64_t SadBytesPlain(const uint8_t* a, const uint8_t* b, size_t n) {
  uint64_t s = 0;
  for (size_t i = 0; i < n; ++i) s += Abs(a[i] - b[i]);
  return s;
}

// Reads exactly eight bytes at any alignment, so a block at the edge of a buffer is not overrun.
inline __m128i Load8(const uint8_t* p) {
  uint64_t v;
  memcpy(&v, p, 8);
  return _mm_cvtsi64_si128(static_cast<long long>(v));
}

// Joins two rows into one register per pass. The SAD instruction leaves one sum in each 64-bit
// half, so the halves are added at the end.
uint32_t Sad8Sse2(const uint8_t* a, ptrdiff_t ap, const uint8_t* b, ptrdiff_t bp) {
  __m128i acc = _mm_setzero_si128();
  for (int r = 0; r < 8; r += 2, a += 2 * ap, b += 2 * bp) {
    __m128i x = _mm_unpacklo_epi64(Load8(a), Load8(a + ap));
    __m128i y = _mm_unpacklo_epi64(Load8(b), Load8(b + bp));
    acc = _mm_add_epi64(acc, _mm_sad_epu8(x, y));
  }
  return static_cast<uint32_t>(_mm_cvtsi128_si32(acc) + _mm_cvtsi128_si32(_mm_srli_si128(acc, 8)));
}

uint32_t Sad8ConstSse2(const uint8_t* a, ptrdiff_t ap, uint8_t v) {
  const __m128i k = _mm_set1_epi8(static_cast<char>(v));
  __m128i acc = _mm_setzero_si128();
  for (int r = 0; r < 8; r += 2, a += 2 * ap) {
    __m128i x = _mm_unpacklo_epi64(Load8(a), Load8(a + ap));
    acc = _mm_add_epi64(acc, _mm_sad_epu8(x, k));
  }
  return static_cast<uint32_t>(_mm_cvtsi128_si32(acc) + _mm_cvtsi128_si32(_mm_srli_si128(acc, 8)));
}

uint32_t Sad16DoubledSse2(const uint8_t* area, ptrdiff_t pitch, const uint8_t* half) {
  __m128i acc = _mm_setzero_si128();
  for (int r = 0; r < 8; ++r, area += 2 * pitch) {
    __m128i h = Load8(half + 8 * r);
    // Doubles the samples sideways by interleaving the row with itself; comparing it with two area
    // rows doubles them downwards.
    __m128i d = _mm_unpacklo_epi8(h, h);
    __m128i x0 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(area));
    __m128i x1 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(area + pitch));
    acc = _mm_add_epi64(acc, _mm_add_epi64(_mm_sad_epu8(x0, d), _mm_sad_epu8(x1, d)));
  }
  return static_cast<uint32_t>(_mm_cvtsi128_si32(acc) + _mm_cvtsi128_si32(_mm_srli_si128(acc, 8)));
}

// Keeps 64-bit sums for long runs. The plain loop finishes the tail: 20 bytes are one vector and
// four single bytes.
uint64_t SadBytesSse2(const uint8_t* a, const uint8_t* b, size_t n) {
  __m128i acc = _mm_setzero_si128();
  size_t i = 0;
  for (; i + 16 <= n; i += 16) {
    __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i*>(a + i));
    __m128i y = _mm_loadu_si128(reinterpret_cast<const __m128i*>(b + i));
    acc = _mm_add_epi64(acc, _mm_sad_epu8(x, y));
  }
  uint64_t lanes[2];
  _mm_storeu_si128(reinterpret_cast<__m128i*>(lanes), acc);
  return lanes[0] + lanes[1] + SadBytesPlain(a + i, b + i, n - i);
}

const SadKernels kPlain = {Sad8Plain, Sad8ConstPlain, Sad16DoubledPlain, SadBytesPlain};
const SadKernels kSse2 = {Sad8Sse2, Sad8ConstSse2, Sad16DoubledSse2, SadBytesSse2};

// Without SSE2 the plain table is returned, so no vector kernel is reached through Sad.
SadKernels Select() {
  SadKernels k = kPlain;
  if (!(jex::cpu_features() & jex::kCpuSse2)) return k;
  k = kSse2;
  return k;
}

}  // namespace

const SadKernels& SadPlain() { return kPlain; }
const SadKernels& SadSse2() { return kSse2; }
const SadKernels& Sad() {
  // Initialised once, on the first call, even when several threads arrive together.
  static const SadKernels k = Select();
  return k;
}
