/*
 * Turns forward DCT coefficients into quantised levels by multiplying with reciprocals instead of
 * dividing. The tables for 16 levels, intra and inter, are built on first use and shared by the
 * quantisers and the exported references.
 */
#include "vorn/compressor/quant.h"

#include <cmath>

#include "platform/cpu.h"
#include "vorn/playback/video/video_tables.h"

namespace {

struct RecipTables {
  uint32_t intra[16][64];
  uint32_t inter[16][64];
  RecipTables() {
    double a[8];
    // Scale factors per axis, folded into the reciprocals so the quantiser needs no separate
    // scaling step.
    a[0] = 1.0;
    for (int k = 1; k < 8; ++k) a[k] = std::sqrt(2.0) * std::cos(k * M_PI / 16.0);
    for (int q = 0; q < 16; ++q) {
      for (int v = 0; v < 8; ++v) {
        for (int u = 0; u < 8; ++u) {
          double fi = 4096.0 * VideoQuantScale[q] * VideoIntraMatrix[v][u] * a[v] * a[u];
          double fe = 4096.0 * VideoQuantScale[q] * VideoInterMatrix[v][u] * a[v] * a[u];
          intra[q][8 * v + u] = Round(34359738368.0 / fi);
          inter[q][8 * v + u] = Round(34359738368.0 / fe);
        }
      }
    }
  }
  static uint32_t Round(double x) {
    // Going through float first limits the result to 24 significant bits; rounding the double
    // directly would change some entries.
    float f = static_cast<float>(x);
    return static_cast<uint32_t>(std::floor(static_cast<double>(f) + 0.5));
  }
};

const RecipTables& Tables() {
  static const RecipTables t;
  return t;
}

}  // namespace

const uint32_t (&VideoIntraRecip)[16][64] = Tables().intra;
const uint32_t (&VideoInterRecip)[16][64] = Tables().inter;

void QuantizeBlockPlain(int16_t out[64], const int32_t coeffs[64], const uint32_t recip[64]) {
  for (int i = 0; i < 64; ++i) {
    // The added term is one less than half of 2^30, so exact halves round down: with reciprocal
    // 8388608, 64 gives 0, 65 gives 1 and -64 gives -1.
    int64_t p = static_cast<int64_t>(coeffs[i]) * recip[i] + 0x1FFFFFFF;
    out[i] = static_cast<int16_t>(static_cast<uint16_t>(p >> 30));
  }
}

QuantizeFn QuantizeKernel() {
  static const QuantizeFn k =
      (jex::cpu_features() & jex::kCpuAvx2) ? QuantizeBlockAvx2 : QuantizeBlockPlain;
  return k;
}

void QuantizeBlock(int level, int16_t out[64], const int32_t coeffs[64]) {
  QuantizeKernel()(out, coeffs, Tables().intra[level & 15]);
}

void QuantizeBlockInter(int level, int16_t out[64], const int32_t coeffs[64]) {
  QuantizeKernel()(out, coeffs, Tables().inter[level & 15]);
}

bool AcAllZero(const int16_t q[64]) {
  for (int i = 1; i < 64; ++i)
    if (q[i]) return false;
  return true;
}
