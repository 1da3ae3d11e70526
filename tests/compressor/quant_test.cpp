// Quantisation, and the coefficient and residue coders read back by the playback decoder.
#include "vorn/compressor/quant.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <memory>
#include <random>
#include <vector>

#include "platform/cpu.h"
#include "vorn/compressor/coeffs.h"
#include "vorn/compressor/fdct.h"
#include "vorn/playback/video/block_ops.h"
#include "vorn/playback/video/video_tables.h"

namespace {

TEST(Quantize, HalfwayProductsRoundTowardTheLowerValue) {
  // R[0][0] is 2^19, so a DC of +-1024 makes the product +-2^29, exactly half a step.
  struct Case {
    int32_t dc;
    int16_t q;
  } cases[] = {{1024, 0}, {-1024, -1}, {1025, 1}, {-1025, -1}, {3072, 1}, {3073, 2},
               {2097152, 1024}, {0, 0}, {-2048, -1}, {-2049, -1}, {-3071, -1},
               {-3072, -2}};
  for (const Case& c : cases) {
    int32_t coeffs[64] = {};
    coeffs[0] = c.dc;
    int16_t q[64];
    QuantizeBlock(0, q, coeffs);
    EXPECT_EQ(q[0], c.q) << c.dc;
  }
}

TEST(Quantize, ReciprocalsInvertTheDecodersFactors) {
  EXPECT_EQ(VideoIntraRecip[0][0], 524288u);
  for (int l = 0; l < 16; ++l) {
    for (int i = 0; i < 64; ++i) {
      for (auto [r, d] : {std::pair{VideoIntraRecip[l][i], VideoIntraQuant[l][i]},
                          std::pair{VideoInterRecip[l][i], VideoInterQuant[l][i]}}) {
        // Both are rounded from one unrounded factor: their product is 2^35 up to the
        // rounding of each.
        const double p = static_cast<double>(r) * d;
        const double tol = 34359738368.0 * (0.51 / d + 0.51 / r + 1e-6);
        EXPECT_NEAR(p, 34359738368.0, tol) << l << "," << i;
      }
    }
  }
}

TEST(Quantize, SimdMatchesPlain) {
  if (!(jex::cpu_features() & jex::kCpuAvx2)) GTEST_SKIP() << "no AVX2";
  std::mt19937 rng(9);
  for (int t = 0; t < 2000; ++t) {
    int32_t c[64];
    for (int i = 0; i < 64; ++i) {
      switch (t % 4) {
        case 0: c[i] = static_cast<int32_t>(rng() % 8388608) - 4194304; break;  // DCT range
        case 1: c[i] = static_cast<int32_t>(rng());                            // anything
          break;
        case 2: c[i] = (i & 1) ? INT32_MIN : INT32_MAX; break;
        default: c[i] = static_cast<int32_t>(rng() % 4096) - 2048;
      }
    }
    const int level = t % 16;
    for (const uint32_t* recip : {VideoIntraRecip[level], VideoInterRecip[level]}) {
      int16_t plain[66], fast[66];
      for (auto* o : {plain, fast}) o[0] = o[65] = 0x7E7E;
      QuantizeBlockPlain(plain + 1, c, recip);
      QuantizeBlockAvx2(fast + 1, c, recip);
      ASSERT_EQ(0, memcmp(plain, fast, sizeof plain)) << t;
    }
  }
  // The SIMD kernel multiplies signed: every reciprocal must stay below 2^31.
  for (int l = 0; l < 16; ++l)
    for (int i = 0; i < 64; ++i) {
      EXPECT_LT(VideoIntraRecip[l][i], 0x80000000u);
      EXPECT_LT(VideoInterRecip[l][i], 0x80000000u);
    }
}

TEST(Quantize, ReconstructionThroughTheDecoderIsCloseAtFineLevels) {
  std::mt19937 rng(3);
  for (int t = 0; t < 200; ++t) {
    uint8_t block[64];
    const int base = static_cast<int>(rng() % 200);
    for (int i = 0; i < 64; ++i) block[i] = static_cast<uint8_t>(base + (i % 8) * 3 + rng() % 20);
    int32_t c[64];
    ForwardDct8(block, c);
    int16_t q[64];
    QuantizeBlock(0, q, c);
    uint8_t rec[64];
    VideoIdctPut(q, VideoIntraQuant[0], rec, 8);
    for (int i = 0; i < 64; ++i) EXPECT_NEAR(rec[i], block[i], 6) << t << " " << i;
  }
}

// Random quantised blocks of varied sparsity and magnitude.
void RandomQuantised(std::mt19937& rng, int16_t q[64]) {
  const int density = static_cast<int>(rng() % 64);
  const int bits = 1 + static_cast<int>(rng() % 14);
  for (int i = 0; i < 64; ++i) {
    q[i] = 0;
    if (static_cast<int>(rng() % 64) < density) {
      int m = static_cast<int>(rng() % (1u << bits));
      q[i] = static_cast<int16_t>(rng() & 1 ? -m : m);
    }
  }
}

TEST(Coefficients, DecoderReadsBackWhatWasWritten) {
  std::mt19937 rng(11);
  for (int t = 0; t < 3000; ++t) {
    int16_t q[64];
    RandomQuantised(rng, q);
    if (t == 0) memset(q, 0, sizeof q);
    if (t == 1) {  // the largest magnitudes
      for (int i = 0; i < 64; ++i) q[i] = static_cast<int16_t>(i & 1 ? 32767 : -32767);
    }
    std::vector<uint8_t> buf(4096, 0);
    VideoBitWriter w;
    BitWriterInit(&w, buf.data(), buf.size());
    EncodeDctCoefficients(q, &w);
    PutBits(&w, 0x5A5, 12);  // a marker after the block
    const uint64_t bits = BitWriterBits(&w) - 12;
    const size_t used = BitWriterFinish(&w);
    ASSERT_FALSE(w.overflow);
    // The estimates against the bits the writer wrote: the plain one and the AVX2 one.
    EXPECT_EQ(EstimateCoefficientBitsPlain(q), bits) << t;
    if (jex::cpu_features() & jex::kCpuAvx2) {
      EXPECT_EQ(EstimateCoefficientBitsAvx2(q), bits) << t;
    }

    VideoBitReader r;
    VideoBitReaderInit(&r, buf.data(), used, 0);
    int16_t back[64] = {};
    back[0] = q[0];
    VideoDctCoeffsRead(back, r);
    ASSERT_EQ(0, memcmp(back, q, sizeof q)) << t;
    EXPECT_EQ(VideoBitsRead(r, 12), 0x5A5u) << t;
    EXPECT_FALSE(r.overrun);
  }
}

TEST(Coefficients, EmptyBlockIsFourZeroBits) {
  int16_t q[64] = {};
  q[0] = 500;  // the DC is coded elsewhere
  uint8_t buf[8] = {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};
  VideoBitWriter w;
  BitWriterInit(&w, buf, sizeof buf);
  EncodeDctCoefficients(q, &w);
  EXPECT_EQ(BitWriterBits(&w), 4u);
  EXPECT_EQ(w.pending, 0u);
  EXPECT_EQ(EstimateCoefficientBits(q), 4u);
}

TEST(Coefficients, SingleCoefficientsCostWhatTheListsSay) {
  // Coefficient at coded index 1 of magnitude 1: start level 1 (4 bits); one pass with
  // mask 1: entries (4,0), (24,0), (44,0) say 0, entry (1,3) says 1 and the sign, entries
  // (2,3), (3,3) say 0: 4 + 3 + 1 + 1 + 2 = 11 bits.
  int16_t q[64] = {};
  q[VideoCoeffScan[1]] = -1;
  EXPECT_EQ(EstimateCoefficientBits(q), 11u);
  // Magnitude 5 at coded index 4 (scope of the first entry): start level 3; pass b = 2:
  // entry (4,0) fires (1), group 4..7: 0, 2 bits of 1, sign, then three 1 bits deferring
  // 5, 6, 7; the entry becomes (8,1) and is asked again (0); (24,0), (44,0), (1..3, 3) say
  // 0 (5 bits). Passes b = 1 and b = 0 ask the three deferred entries at the front, then
  // (8,1), (24,0), (44,0), (1..3,3): 9 bits each.
  memset(q, 0, sizeof q);
  q[VideoCoeffScan[4]] = 5;
  EXPECT_EQ(EstimateCoefficientBits(q), 4u + (1 + 4 + 3 + 1 + 5) + 9 + 9);
}

TEST(Residue, ZeroBlockWritesNothing) {
  int8_t r[64] = {};
  uint8_t buf[16];
  VideoBitWriter w;
  BitWriterInit(&w, buf, sizeof buf);
  EXPECT_EQ(EncodeResidue(r, &w), 0);
  EXPECT_EQ(BitWriterBits(&w), 0u);
}

TEST(Residue, EveryCutIsReadBackByTheDecoder) {
  std::mt19937 rng(5);
  for (int t = 0; t < 400; ++t) {
    int8_t res[64];
    const int density = 1 + static_cast<int>(rng() % 64);
    const int range = 1 + static_cast<int>(rng() % 256);
    for (int i = 0; i < 64; ++i)
      res[i] = static_cast<int8_t>(static_cast<int>(rng() % 64) < density ? static_cast<int>(rng() % range) - range / 2 : 0);
    if (t == 0) res[17] = -128;  // needs start level 7
    bool zero = true;
    for (int8_t v : res) zero &= v == 0;
    if (zero) res[0] = 1;
    std::vector<uint8_t> buf(2048, 0);
    VideoBitWriter w;
    BitWriterInit(&w, buf.data(), buf.size());
    uint32_t ends[1024], updates = 0;
    ASSERT_EQ(EncodeResidue(res, &w, ends, &updates), 1);
    const uint64_t total = BitWriterBits(&w);
    const size_t used = BitWriterFinish(&w);
    ASSERT_GT(updates, 0u);
    ASSERT_LE(ends[updates - 1], total);
    ResidueStep steps[1024];
    ASSERT_EQ(ResidueSteps(res, steps, 1024), static_cast<int>(updates));

    int8_t model[64] = {};
    for (uint32_t n = 0; n < 128; ++n) {
      if (n < updates) {
        model[steps[n].position] = steps[n].value;
        ASSERT_EQ(steps[n].bits, ends[n]);
      }
      VideoBitReader r;
      VideoBitReaderInit(&r, buf.data(), used, 0);
      int8_t back[64];
      ReadResidueBlock(back, r, n);
      ASSERT_EQ(0, memcmp(back, model, 64)) << t << " n=" << n;
      // The reader stopped right after update n (or at the end of the stream).
      const uint64_t read = (r.next * 8) - r.bits_left;
      EXPECT_EQ(read, n < updates ? ends[n] : total) << t << " n=" << n;
    }
    if (updates <= 128) {
      EXPECT_EQ(0, memcmp(model, res, 64)) << t;
    }
  }
}

}  // namespace

namespace {

// The coefficient bit count's AVX2 build against its plain twin on random blocks and corner
// patterns (extremes incl. -32768, every power of two and the values below them at every
// position), each block at the end of an allocation of its exact size.
TEST(Coefficients, Avx2BitCountMatchesPlain) {
  if (!(jex::cpu_features() & jex::kCpuAvx2)) GTEST_SKIP() << "no AVX2";
  std::vector<std::vector<int16_t>> blocks;
  std::mt19937 rng(29);
  for (int t = 0; t < 5000; ++t) {
    std::vector<int16_t> q(64);
    RandomQuantised(rng, q.data());
    blocks.push_back(q);
  }
  for (int16_t v : {int16_t(-32768), int16_t(32767), int16_t(-32767), int16_t(1), int16_t(-1)})
    blocks.push_back(std::vector<int16_t>(64, v));
  for (int pos = 0; pos < 64; ++pos)
    for (int b = 0; b < 16; ++b)
      for (int v : {1 << b, (1 << b) - 1, -(1 << b), 1 - (1 << b)}) {
        std::vector<int16_t> q(64, 0);
        q[size_t(pos)] = static_cast<int16_t>(v);
        if (pos != 63) q[63] = 1;
        blocks.push_back(q);
      }
  for (size_t n = 0; n < blocks.size(); ++n) {
    std::unique_ptr<int16_t[]> exact(new int16_t[64]);
    memcpy(exact.get(), blocks[n].data(), 64 * sizeof(int16_t));
    ASSERT_EQ(EstimateCoefficientBitsAvx2(exact.get()), EstimateCoefficientBitsPlain(exact.get()))
        << "block " << n;
  }
}

}  // namespace
