/*
 * Checks the video decoder's constant tables by arithmetic and structure. Rule recomputes a
 * dequantisation entry from its scale, its matrix value and the cosine factors of its row and
 * column, while the scans and code lengths are tested for the properties a decoder needs. Literal
 * values pin what those checks alone would let through.
 */
#include "vorn/playback/video/video_tables.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <numeric>

namespace {

// The dequantisation rule recomputed here: product in double, rounded to single precision,
// then rounded to nearest with halves up.
int32_t Rule(double scale, int m, int v, int u) {
  auto a = [](int k) { return k == 0 ? 1.0 : std::sqrt(2.0) * std::cos(k * M_PI / 16); };
  const double product = 4096.0 * scale * m * a(v) * a(u);
  return int32_t(std::floor(double(float(product)) + 0.5));
}

TEST(VideoTables, DequantisationTablesFollowTheRule) {
  // The comparison with these is exact, so thirds such as 4.0 / 3 must be stored as the same
  // double.
  const double s[16] = {1, 4.0 / 3, 5.0 / 3, 2, 8.0 / 3, 3.5, 4, 5, 6, 8, 12, 17, 22, 28, 34, 44};
  for (int q = 0; q < 16; ++q) {
    EXPECT_EQ(VideoQuantScale[q], s[q]);
    for (int v = 0; v < 8; ++v)
      for (int u = 0; u < 8; ++u) {
        EXPECT_EQ(VideoIntraQuant[q][8 * v + u], Rule(s[q], VideoIntraMatrix[v][u], v, u)) << q << " " << v << u;
        EXPECT_EQ(VideoInterQuant[q][8 * v + u], Rule(s[q], VideoInterMatrix[v][u], v, u)) << q << " " << v << u;
      }
  }
}

TEST(VideoTables, DcEntriesAndMatrixCornersAreTheListedValues) {
  // Entry 0 has cosine factors of 1, so it is 4096 * scale * 16: a scale of 4 / 3 gives 87381.33,
  // stored as 87381.
  const int32_t dc[16] = {65536,  87381,  109227,  131072,  174763,  229376,  262144,  327680,
                          393216, 524288, 786432,  1114112, 1441792, 1835008, 2228224, 2883584};
  for (int q = 0; q < 16; ++q) {
    EXPECT_EQ(VideoIntraQuant[q][0], dc[q]);
    EXPECT_EQ(VideoInterQuant[q][0], dc[q]);
  }
  // The rule test reads the matrices themselves, so a wrong matrix with tables built from it would
  // pass there; these literals catch that.
  EXPECT_EQ(VideoIntraMatrix[7][7], 83);
  EXPECT_EQ(VideoIntraMatrix[0][3], 19);
  EXPECT_EQ(VideoInterMatrix[7][7], 33);
  EXPECT_EQ(VideoInterMatrix[4][7], 25);
}

TEST(VideoTables, SinglePrecisionStepMattersAndHalvesRoundUp) {
  // The float step must change some entries against rounding the double product directly,
  // and some entries must be exact halves after it: both properties pin the rule.
  int changed = 0, halves = 0;
  auto a = [](int k) { return k == 0 ? 1.0 : std::sqrt(2.0) * std::cos(k * M_PI / 16); };
  for (int q = 0; q < 16; ++q)
    for (int v = 0; v < 8; ++v)
      for (int u = 0; u < 8; ++u)
        for (const auto* m : {&VideoIntraMatrix, &VideoInterMatrix}) {
          // The factors are multiplied in the same order as in Rule, so any difference counted
          // below comes from the float step.
          const double p = 4096.0 * VideoQuantScale[q] * (*m)[v][u] * a(v) * a(u);
          if (int32_t(std::floor(p + 0.5)) != Rule(VideoQuantScale[q], (*m)[v][u], v, u)) ++changed;
          // Between 2^22 and 2^23 a float moves in steps of 0.5, so a product there becomes either
          // whole or an exact half.
          const double f = float(p);
          if (f - std::floor(f) == 0.5) ++halves;
        }
  EXPECT_GT(changed, 0);
  EXPECT_GT(halves, 0);
}

TEST(VideoTables, ScansArePermutations) {
  auto is_perm = [](const uint8_t* p) {
    uint8_t s[64];
    std::copy(p, p + 64, s);
    std::sort(s, s + 64);
    // After sorting, a duplicate or an out-of-range value shows as a mismatch: two 0s put 0 at
    // index 1.
    for (int i = 0; i < 64; ++i)
      if (s[i] != i) return false;
    return true;
  };
  EXPECT_TRUE(is_perm(VideoCoeffScan));
  for (int k = 0; k < 16; ++k) EXPECT_TRUE(is_perm(VideoRunScans[k])) << k;
  EXPECT_EQ(VideoCoeffScan[16], 20);
  EXPECT_EQ(VideoRunScans[15][63], 7);
  EXPECT_EQ(VideoRunScans[1][0], 59);
}

TEST(VideoTables, ShapesAreCompletePrefixCodes) {
  // Kraft sum of exactly 1 for every shape, and the listed maximum lengths.
  for (int s = 0; s < 16; ++s) {
    double kraft = 0;
    int max = 0;
    for (int k = 0; k < 16; ++k) {
      // A code of length L uses 2^-L of the code space, so sixteen codes of length 4 fill it
      // exactly. A sum below 1 would leave bit patterns with no symbol; above 1, no prefix code
      // exists.
      kraft += std::ldexp(1.0, -VideoShapeLengths[s][k]);
      max = std::max<int>(max, VideoShapeLengths[s][k]);
    }
    EXPECT_DOUBLE_EQ(kraft, 1.0) << s;
    EXPECT_EQ(max, VideoShapeMaxLength[s]) << s;
  }
}

}  // namespace
