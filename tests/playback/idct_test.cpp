#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <random>
#include <vector>

#include "vorn/playback/video/block_ops.h"
#include "vorn/playback/video/idct.h"
#include "vorn/playback/video/video_tables.h"

namespace {

// Orthonormal 2-D inverse DCT in double precision of the coefficients scaled by s(q) M / 16
// (the DC of table 0 gives level D / 8), as the fixed-point transform approximates it.
void ReferenceIdct(const int16_t coeffs[64], unsigned q, const uint8_t (&m)[8][8], double out[64]) {
  for (int y = 0; y < 8; ++y)
    for (int x = 0; x < 8; ++x) {
      double sum = 0;
      for (int v = 0; v < 8; ++v)
        for (int u = 0; u < 8; ++u) {
          const double cu = u ? 1.0 : M_SQRT1_2, cv = v ? 1.0 : M_SQRT1_2;
          const double f = coeffs[8 * v + u] * VideoQuantScale[q] * m[v][u] / 16.0;
          sum += cu * cv / 4 * f * std::cos((2 * x + 1) * u * M_PI / 16) * std::cos((2 * y + 1) * v * M_PI / 16);
        }
      out[8 * y + x] = sum;
    }
}

TEST(VideoIdct, WithinOneOfADoublePrecisionReference) {
  std::mt19937 rng(11);
  int worst = 0;
  for (int trial = 0; trial < 2000; ++trial) {
    int16_t coeffs[64] = {};
    const unsigned q = rng() % 16;
    const bool intra = trial % 2;
    // Levels that stay inside 0..255 as in well-formed data.
    const int span = int(2048 / VideoQuantScale[q]);
    coeffs[0] = int16_t(intra ? int(rng() % unsigned(span)) : int(rng() % unsigned(span)) - span / 2);
    const int nonzero = 1 + rng() % 10;
    for (int i = 0; i < nonzero; ++i) coeffs[1 + rng() % 63] = int16_t(int(rng() % 41) - 20);
    const int32_t* table = intra ? VideoIntraQuant[q] : VideoInterQuant[q];
    int32_t got[64];
    double want[64];
    VideoIdctPlain(coeffs, table, got);
    ReferenceIdct(coeffs, q, intra ? VideoIntraMatrix : VideoInterMatrix, want);
    for (int k = 0; k < 64; ++k) {
      const int expect = int(std::floor(want[k] + 127.0 / 256));
      const int diff = std::abs(got[k] - expect);
      worst = std::max(worst, diff);
      ASSERT_LE(diff, 1) << "trial " << trial << " pixel " << k << " ref " << want[k];
    }
  }
  RecordProperty("worst", worst);
}

TEST(VideoIdct, IntraDcGivesAFlatLevel) {
  // An intra DC of 8 L with table 0 gives level L; 1024 gives 128.
  for (int level = 0; level < 256; ++level) {
    int16_t coeffs[64] = {};
    coeffs[0] = int16_t(8 * level);
    uint8_t out[8 * 24];
    std::memset(out, 0xAB, sizeof out);
    VideoIdctPut(coeffs, VideoIntraQuant[0], out + 8, 24);
    for (int row = 0; row < 8; ++row)
      for (int j = 0; j < 8; ++j) ASSERT_EQ(out[8 + row * 24 + j], level) << level;
    for (int row = 0; row < 8; ++row) EXPECT_EQ(out[row * 24 + 16 + 7], 0xAB);  // right of the block untouched
  }
}

TEST(VideoIdct, ResultsOutsideTheByteRangeWrap) {
  int16_t coeffs[64] = {};
  coeffs[0] = 8 * 257;  // level 257: no clamping, stored as 1
  uint8_t out[64];
  VideoIdctPut(coeffs, VideoIntraQuant[0], out, 8);
  EXPECT_EQ(out[0], 1);
  coeffs[0] = -8;  // level -1: stored as 255
  VideoIdctPut(coeffs, VideoIntraQuant[0], out, 8);
  EXPECT_EQ(out[63], 255);
  // Adding to a prediction wraps the same way.
  uint8_t pred[64];
  std::memset(pred, 250, 64);
  int16_t add[64] = {};
  add[0] = 16 * 8;  // inter table 0 DC 65536 gives level 16
  VideoIdctAdd(add, 0, out, 8, pred);
  EXPECT_EQ(out[10], uint8_t(250 + 16));
}

// The one value of a block whose only coefficient is the DC, against the whole transform:
// every DC from -32768 to 32767 with every intra and inter table.
TEST(VideoIdct, DcPixelIsTheTransformOfTheDcAlone) {
  for (int table_set = 0; table_set < 2; ++table_set)
    for (unsigned q = 0; q < 16; ++q) {
      const int32_t* table = table_set ? VideoInterQuant[q] : VideoIntraQuant[q];
      for (int dc = -32768; dc <= 32767; dc += (dc > -300 && dc < 300) ? 1 : 97) {
        int16_t coeffs[64] = {};
        coeffs[0] = int16_t(dc);
        int32_t full[64];
        VideoIdctPlain(coeffs, table, full);
        const uint8_t pixel = VideoIdctDcPixel(int16_t(dc), table);
        for (int k = 0; k < 64; ++k) ASSERT_EQ(uint8_t(full[k]), pixel) << "q " << q << " dc " << dc << " at " << k;
      }
    }
}

// Random and extreme coefficients through every kernel set into guard-padded buffers.
TEST(VideoIdct, SimdKernelsMatchThePlainOnesByteForByte) {
  VideoKernelSet sets[4];
  const int n = VideoBlockKernelSets(sets);
  if (n < 2) GTEST_SKIP() << "no SIMD kernels on this processor";
  const VideoBlockKernels& plain = sets[0].kernels;
  std::mt19937 rng(5);
  const ptrdiff_t pitch = 40;
  for (int trial = 0; trial < 3000; ++trial) {
    alignas(32) int16_t coeffs[64];
    const int kind = trial % 4;
    for (int k = 0; k < 64; ++k) {
      if (kind == 0) coeffs[k] = int16_t(rng() % 3 == 0 ? int(rng() % 101) - 50 : 0);
      else if (kind == 1) coeffs[k] = int16_t(rng());  // anything, overflow included
      else if (kind == 2) coeffs[k] = rng() % 2 ? 32767 : -32768;
      else coeffs[k] = k == 0 ? int16_t(rng() % 2048) : 0;
    }
    const int32_t* table = (rng() % 2 ? VideoIntraQuant : VideoInterQuant)[rng() % 16];
    uint8_t pred[64];
    for (auto& p : pred) p = uint8_t(rng());
    const int dx = int(rng() % 8);  // unaligned destinations
    for (int s = 1; s < n; ++s) {
      const VideoBlockKernels& simd = sets[s].kernels;
      std::vector<uint8_t> a(pitch * 20, 0x5C), b(pitch * 20, 0x5C);
      plain.idct_put(coeffs, table, a.data() + pitch + dx, pitch);
      simd.idct_put(coeffs, table, b.data() + pitch + dx, pitch);
      ASSERT_EQ(a, b) << sets[s].name << " put, trial " << trial;
      plain.idct_put_double(coeffs, table, a.data() + pitch + dx, pitch);
      simd.idct_put_double(coeffs, table, b.data() + pitch + dx, pitch);
      ASSERT_EQ(a, b) << sets[s].name << " double, trial " << trial;
      plain.idct_add(coeffs, table, a.data() + 2 * pitch + dx, pitch, pred);
      simd.idct_add(coeffs, table, b.data() + 2 * pitch + dx, pitch, pred);
      ASSERT_EQ(a, b) << sets[s].name << " add, trial " << trial;
    }
  }
}

TEST(VideoIdct, DisablingSimdSelectsThePlainKernels) {
  EXPECT_EQ(VideoBlockKernelsFor(0x40000).idct_put, VideoBlockKernelsPlain().idct_put);
  EXPECT_EQ(VideoBlockKernelsFor(0).idct_put, VideoBlockKernelsBest().idct_put);
}

}  // namespace
