// Fixed-point inverse DCT: two passes of one 8-point transform, products shifted right by
// 11. All arithmetic wraps modulo 2^32 (only malformed data can overflow), so the plain and
// SIMD kernels agree on every input.
#include <cstring>

#include "platform/cpu.h"
#include "vorn/playback/video/idct.h"
#include "vorn/playback/video/idct_transform.h"
#include "vorn/playback/video/plane_decode.h"
#include "vorn/playback/video/video_tables.h"

namespace {

using W = uint32_t;

// The cast to signed makes the shift copy the sign bit, so results round towards minus infinity:
// -1 shifted by 11 stays -1.
inline W Sra(W x, unsigned n) { return W(int32_t(x) >> n); }

// The arithmetic plugged into VideoIdctTransform8. Unsigned operands make overflow wrap, where
// signed ones would be undefined behaviour.
struct PlainOps {
  static W Add(W a, W b) { return a + b; }
  static W Sub(W a, W b) { return a - b; }
  static W Mul(W x, int32_t k) { return Sra(x * W(k), 11); }
};

inline void Transform8(const W in[8], W out[8]) { VideoIdctTransform8<PlainOps>(in, out); }

const VideoBlockKernels kPlain = {VideoIdctPutPlain, VideoIdctPutDoublePlain, VideoIdctAddPlain};

const VideoBlockKernels kSse41 = {VideoIdctPutSse41, VideoIdctPutDoubleSse41, VideoIdctAddSse41};
const VideoBlockKernels kAvx2 = {VideoIdctPutAvx2, VideoIdctPutDoubleAvx2, VideoIdctAddAvx2};

// Plain first, then each level in ascending order while the processor has it.
VideoBlockKernels MakeBest() {
  VideoBlockKernels k = kPlain;
  const uint32_t f = jex::cpu_features();
  // Each level builds on the one below: AVX2 is not considered when the SSE4.1 bit is absent.
  if (!(f & jex::kCpuSse41)) return k;
  k = kSse41;
  if (!(f & jex::kCpuAvx2)) return k;
  k = kAvx2;
  return k;
}

}  // namespace

// Scales the coefficients by the table and transforms columns into tmp, then rows into out. Both
// input arrays are row-major, so 8 * v + u walks down column u.
void VideoIdctPlain(const int16_t coeffs[64], const int32_t table[64], int32_t out[64]) {
  W tmp[64];
  for (unsigned u = 0; u < 8; ++u) {
    W in[8], o[8];
    bool ac = false;
    for (unsigned v = 0; v < 8; ++v) {
      in[v] = Sra(W(int32_t(coeffs[8 * v + u])) * W(table[8 * v + u]), 11);
      // Tested after scaling, so a coefficient that scales to 0 counts as absent. With a table
      // value of 1000, 1 becomes 0 but -1 becomes -1 and needs the full transform.
      if (v && in[v]) ac = true;
    }
    if (!ac) {
      for (unsigned v = 0; v < 8; ++v) tmp[8 * v + u] = in[0];  // same as the transform
      continue;
    }
    Transform8(in, o);
    for (unsigned v = 0; v < 8; ++v) tmp[8 * v + u] = o[v];
  }
  for (unsigned row = 0; row < 8; ++row) {
    W o[8];
    Transform8(tmp + 8 * row, o);
    // Divides by 256 with exact halves going down: 128 gives 0 and 129 gives 1.
    for (unsigned j = 0; j < 8; ++j) out[8 * row + j] = int32_t(Sra(o[j] + 127, 8));
  }
}

// Pixels are cut to their low 8 bits, not clamped: 300 is stored as 44 and -1 as 255.
void VideoIdctPutPlain(const int16_t coeffs[64], const int32_t table[64], uint8_t* dst, ptrdiff_t pitch) {
  int32_t v[64];
  VideoIdctPlain(coeffs, table, v);
  for (unsigned row = 0; row < 8; ++row)
    for (unsigned j = 0; j < 8; ++j) dst[row * pitch + j] = uint8_t(v[8 * row + j]);
}

// Writes 16 rows of 16 pixels, so dst needs room for twice the block in both directions. Source
// row 3 lands in rows 6 and 7.
void VideoIdctPutDoublePlain(const int16_t coeffs[64], const int32_t table[64], uint8_t* dst, ptrdiff_t pitch) {
  int32_t v[64];
  VideoIdctPlain(coeffs, table, v);
  for (unsigned row = 0; row < 8; ++row) {
    uint8_t* d0 = dst + 2 * row * pitch;
    uint8_t* d1 = d0 + pitch;
    for (unsigned j = 0; j < 8; ++j) {
      const uint8_t p = uint8_t(v[8 * row + j]);
      d0[2 * j] = d0[2 * j + 1] = d1[2 * j] = d1[2 * j + 1] = p;
    }
  }
}

// The prediction is 64 packed bytes that do not follow the pitch. Sums wrap modulo 256: 250 + 10
// is stored as 4.
void VideoIdctAddPlain(const int16_t coeffs[64], const int32_t table[64], uint8_t* dst, ptrdiff_t pitch,
                       const uint8_t pred[64]) {
  int32_t v[64];
  VideoIdctPlain(coeffs, table, v);
  for (unsigned row = 0; row < 8; ++row)
    for (unsigned j = 0; j < 8; ++j) dst[row * pitch + j] = uint8_t(pred[8 * row + j] + uint32_t(v[8 * row + j]));
}

// With the DC alone, the column pass gives x = (dc t0) >> 11 down the first column and the
// row pass x across every row (each transform of (x, 0, ..., 0) is x everywhere).
uint8_t VideoIdctDcPixel(int16_t dc, const int32_t table[64]) {
  // The same scaling and rounding as in VideoIdctPlain, which keeps flat blocks identical on both
  // paths. A dc of 100 with a table value of 65536 gives x = 3200 and pixel 3327 >> 8 = 12.
  const W x = Sra(W(int32_t(dc)) * W(table[0]), 11);
  return uint8_t(Sra(x + 127, 8));
}

const VideoBlockKernels& VideoBlockKernelsPlain() { return kPlain; }

// Returns how many sets were written, one to three; entries of `out` past that are left untouched.
int VideoBlockKernelSets(VideoKernelSet out[4]) {
  const uint32_t f = jex::cpu_features();
  int n = 0;
  out[n++] = {"plain", kPlain};
  if (f & jex::kCpuSse41) out[n++] = {"sse4.1", kSse41};
  if (f & jex::kCpuAvx2) out[n++] = {"avx2", kAvx2};
  return n;
}

const VideoBlockKernels& VideoBlockKernelsBest() {
  // The processor is queried on the first call and the choice kept; C++ makes this initialisation
  // safe when threads race to it.
  static const VideoBlockKernels best = MakeBest();
  return best;
}

const VideoBlockKernels& VideoBlockKernelsFor(uint32_t movie_flags) {
  return (movie_flags & kVideoDisableSimd) ? VideoBlockKernelsPlain() : VideoBlockKernelsBest();
}

// This and the wrappers below take no movie flags, so kVideoDisableSimd has no influence on them;
// callers that must respect it go through VideoBlockKernelsFor.
void VideoIdctPut(const int16_t coeffs[64], const int32_t table[64], uint8_t* dst, ptrdiff_t pitch) {
  VideoBlockKernelsBest().idct_put(coeffs, table, dst, pitch);
}

void VideoIdctPutDouble(const int16_t coeffs[64], const int32_t table[64], uint8_t* dst, ptrdiff_t pitch) {
  VideoBlockKernelsBest().idct_put_double(coeffs, table, dst, pitch);
}

void VideoIdctPutDoubleIntra(const int16_t coeffs[64], uint32_t q, uint8_t* dst, ptrdiff_t pitch) {
  // The mask keeps the table index within 0 to 15, so a q of 17 selects the same table as 1.
  VideoBlockKernelsBest().idct_put_double(coeffs, VideoIntraQuant[q & 15], dst, pitch);
}

void VideoIdctAdd(const int16_t coeffs[64], uint32_t q, uint8_t* dst, ptrdiff_t pitch, const uint8_t pred[64]) {
  VideoBlockKernelsBest().idct_add(coeffs, VideoInterQuant[q & 15], dst, pitch, pred);
}
