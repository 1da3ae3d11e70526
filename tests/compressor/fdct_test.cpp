// Forward DCT against a double-precision DCT, and its SIMD versions against the plain one.
#include "vorn/compressor/fdct.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <random>
#include <vector>

#include "platform/cpu.h"

namespace {

// Orthonormal 2-D DCT-II of an 8 x 8 block.
void ReferenceDct(const double in[64], double out[64]) {
  for (int v = 0; v < 8; ++v)
    for (int u = 0; u < 8; ++u) {
      double s = 0;
      for (int y = 0; y < 8; ++y)
        for (int x = 0; x < 8; ++x)
          s += in[8 * y + x] * std::cos((2 * x + 1) * u * M_PI / 16) * std::cos((2 * y + 1) * v * M_PI / 16);
      const double cu = u ? 1 : std::sqrt(0.5), cv = v ? 1 : std::sqrt(0.5);
      // A flat block of 128 sums to 8192, and 8192 x 0.5 / 4 gives 1024 at (0, 0).
      out[8 * v + u] = s * cu * cv / 4;
    }
}

// The transform's output is the orthonormal DCT scaled by 2048 A(v) A(u), with A(0) = 1 and
// A(k) = sqrt(2) cos(k pi / 16).
double Scale(int v, int u) {
  auto a = [](int k) { return k ? std::sqrt(2.0) * std::cos(k * M_PI / 16) : 1.0; };
  // The factor is 2048 at (0, 0) but only about 156 at (7, 7), so the same integer error weighs
  // more there once the scale is divided out.
  return 2048 * a(v) * a(u);
}

// Returns 307 blocks of values 0 to 255 as ints, so each caller can cast or shift them to its own
// sample type. The fixed seed gives both tests the same blocks.
std::vector<std::vector<int>> Patterns() {
  std::vector<std::vector<int>> p;
  std::mt19937 rng(1);
  auto add = [&](auto f) {
    std::vector<int> b(64);
    for (int i = 0; i < 64; ++i) b[i] = f(i / 8, i % 8);
    p.push_back(b);
  };
  add([](int, int) { return 0; });
  add([](int, int) { return 255; });
  add([](int r, int c) { return (r + c) & 1 ? 255 : 0; });
  add([](int r, int) { return r < 2 || r > 5 ? 255 : 0; });  // extreme column sums
  add([](int, int c) { return c < 2 || c > 5 ? 255 : 0; });
  add([](int r, int c) { return (r < 2 || r > 5) != (c < 2 || c > 5) ? 255 : 0; });
  // The ramp peaks at 7 x 32 + 7 x 4 = 252, so it still fits a byte.
  add([](int r, int c) { return r * 32 + c * 4; });
  for (int t = 0; t < 300; ++t) add([&](int, int) { return static_cast<int>(rng() % 256); });
  return p;
}

TEST(ForwardDct, FlatBlockHasOnlyTheDc) {
  uint8_t b[64];
  memset(b, 128, 64);
  int32_t out[64];
  ForwardDct8(b, out);
  // A flat 128 has an orthonormal DC of 1024, times the scale of 2048.
  EXPECT_EQ(out[0], 2097152);
  for (int i = 1; i < 64; ++i) EXPECT_EQ(out[i], 0) << i;
}

TEST(ForwardDct, MatchesDoubleReference) {
  for (const auto& p : Patterns()) {
    uint8_t b[64];
    int8_t sb[64];
    double in[64], sin[64], ref[64], sref[64];
    for (int i = 0; i < 64; ++i) {
      b[i] = static_cast<uint8_t>(p[i]);
      // Subtracting 128 moves 0..255 onto -128..127, the full range of the signed input, so the
      // second reference takes the same shift.
      sb[i] = static_cast<int8_t>(p[i] - 128);
      in[i] = p[i];
      sin[i] = p[i] - 128;
    }
    ReferenceDct(in, ref);
    ReferenceDct(sin, sref);
    int32_t out[64], sout[64];
    ForwardDct8(b, out);
    ForwardDctResidue8(sb, sout);
    for (int i = 0; i < 64; ++i) {
      const double s = Scale(i / 8, i % 8);
      // Coefficients up to 2040 with 11-bit constants: within 0.15% plus a little.
      const double e = std::fabs(out[i] / s - ref[i]);
      const double se = std::fabs(sout[i] / s - sref[i]);
      EXPECT_LE(e, 0.25) << i;
      EXPECT_LE(se, 0.25) << i;
    }
  }
}

TEST(ForwardDct, SimdMatchesPlain) {
  const FdctKernels* simd = FdctAvx2();
  if (!simd) GTEST_SKIP() << "no AVX2";
  for (const auto& p : Patterns()) {
    uint8_t b[64];
    int8_t sb[64];
    for (int i = 0; i < 64; ++i) {
      b[i] = static_cast<uint8_t>(p[i]);
      // The value is cast without a shift, so 255 becomes -1; that is enough here, since both
      // versions get the same input.
      sb[i] = static_cast<int8_t>(p[i]);  // covers -128..127
    }
    // Guard words around the output catch stray stores.
    int32_t plain[66], fast[66];
    for (auto* o : {plain, fast}) o[0] = o[65] = 0x7E7E7E7E;
    FdctPlain().dct(b, plain + 1);
    simd->dct(b, fast + 1);
    ASSERT_EQ(0, memcmp(plain, fast, sizeof plain));
    FdctPlain().dct_residue(sb, plain + 1);
    simd->dct_residue(sb, fast + 1);
    ASSERT_EQ(0, memcmp(plain, fast, sizeof plain));
  }
}

}  // namespace
