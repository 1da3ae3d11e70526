// Sums of absolute differences: every kernel of the table against the plain one and against
// a direct sum, on random and extreme inputs at unaligned places in guard-padded buffers.
#include "vorn/compressor/sad.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <random>
#include <vector>

namespace {

using Bytes = std::vector<uint8_t>;

Bytes Fill(std::mt19937& rng, size_t n, int pattern) {
  Bytes b(n);
  for (size_t i = 0; i < n; ++i) {
    switch (pattern) {
      case 0: b[i] = static_cast<uint8_t>(rng()); break;
      case 1: b[i] = 0; break;
      case 2: b[i] = 255; break;
      default: b[i] = (i & 1) ? 255 : 0; break;
    }
  }
  return b;
}

TEST(Sad, KernelsAgreeWithDirectSums) {
  const SadKernels* tables[] = {&SadPlain(), &SadSse2(), &Sad()};
  std::mt19937 rng(2);
  for (int t = 0; t < 400; ++t) {
    const ptrdiff_t pa = 8 + static_cast<ptrdiff_t>(rng() % 40), pb = 8 + static_cast<ptrdiff_t>(rng() % 40);
    const size_t off_a = rng() % 7, off_b = rng() % 7;
    // Each buffer holds exactly what the kernel may read, so a read past it is caught.
    Bytes a = Fill(rng, off_a + 15 * pa + 16, t % 4);
    Bytes b = Fill(rng, off_b + 7 * pb + 8, (t / 4) % 4);
    const uint8_t* A = a.data() + off_a;
    const uint8_t* B = b.data() + off_b;
    uint32_t s8 = 0, sc = 0, s16 = 0;
    const uint8_t v = static_cast<uint8_t>(rng());
    uint8_t half[64];
    for (int i = 0; i < 64; ++i) half[i] = static_cast<uint8_t>(rng() % 3 == 0 ? 255 : rng());
    for (int r = 0; r < 8; ++r)
      for (int c = 0; c < 8; ++c) {
        s8 += static_cast<uint32_t>(std::abs(A[r * pa + c] - B[r * pb + c]));
        sc += static_cast<uint32_t>(std::abs(A[r * pa + c] - v));
      }
    for (int r = 0; r < 16; ++r)
      for (int c = 0; c < 16; ++c) s16 += static_cast<uint32_t>(std::abs(A[r * pa + c] - half[(r / 2) * 8 + c / 2]));
    const size_t n = rng() % (a.size() - off_a);
    uint64_t sb = 0;
    const size_t nb = std::min(n, b.size() - off_b);
    for (size_t i = 0; i < nb; ++i) sb += static_cast<uint64_t>(std::abs(A[i] - B[i]));
    for (const SadKernels* k : tables) {
      EXPECT_EQ(k->sad8(A, pa, B, pb), s8);
      EXPECT_EQ(k->sad8_const(A, pa, v), sc);
      EXPECT_EQ(k->sad16_doubled(A, pa, half), s16);
      EXPECT_EQ(k->sad_bytes(A, B, nb), sb);
    }
  }
}

TEST(Sad, LongRowsOfExtremes) {
  // A megabyte of the largest differences, and short unaligned tails.
  Bytes a(1 << 20, 0), b(1 << 20, 255);
  for (const SadKernels* k : {&SadPlain(), &SadSse2()}) {
    EXPECT_EQ(k->sad_bytes(a.data(), b.data(), a.size()), uint64_t{255} << 20);
    EXPECT_EQ(k->sad_bytes(a.data() + 1, b.data() + 3, 17), 255u * 17);
    EXPECT_EQ(k->sad_bytes(a.data(), b.data(), 0), 0u);
  }
}

}  // namespace
