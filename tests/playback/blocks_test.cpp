// Coefficient and residue reading (the block routines that read the bit stream).
#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <vector>

#include "tests/support/vorn_bitwriter.h"
#include "vorn/playback/video/block_ops.h"
#include "vorn/playback/video/video_tables.h"

namespace {

using vorntest::BitWriter;

struct Stream {
  std::vector<uint8_t> bytes;
  VideoBitReader r;
  explicit Stream(const BitWriter& w) : bytes(w.Bytes()) { VideoBitReaderInit(&r, bytes.data(), bytes.size(), 0); }
};

TEST(VideoDctCoeffsRead, HandBuiltListWalk) {
  // c = 1: every coefficient found is +-1. Coded index 5 is +1, coded index 1 is -1.
  BitWriter w;
  w.Put(1, 4);
  w.PutBits({1, /*group 4..7*/ 1, 0, 0, 1, 1, /*(8, mode 1)*/ 0, /*(24)*/ 0, /*(44)*/ 0, /*(1, mode 3)*/ 1, 1,
             /*(2)*/ 0, /*(3)*/ 0});
  w.Put(0x6B, 7);
  Stream s(w);
  int16_t coeffs[64] = {};
  coeffs[0] = 77;
  VideoDctCoeffsRead(coeffs, s.r);
  int16_t want[64] = {};
  want[0] = 77;
  want[VideoCoeffScan[5]] = 1;
  want[VideoCoeffScan[1]] = -1;
  EXPECT_EQ(std::vector<int16_t>(coeffs, coeffs + 64), std::vector<int16_t>(want, want + 64));
  EXPECT_EQ(VideoBitsRead(s.r, 7), 0x6Bu);
}

TEST(VideoDctCoeffsRead, ZeroLevelReadsFourBitsOnly) {
  BitWriter w;
  w.Put(0, 4);
  w.Put(0x1FF, 9);
  Stream s(w);
  int16_t coeffs[64] = {};
  VideoDctCoeffsRead(coeffs, s.r);
  for (int k = 0; k < 64; ++k) EXPECT_EQ(coeffs[k], 0);
  EXPECT_EQ(VideoBitsRead(s.r, 9), 0x1FFu);
}

TEST(VideoDctCoeffsRead, RoundTripsAnIndependentWriter) {
  std::mt19937 rng(21);
  for (int trial = 0; trial < 400; ++trial) {
    std::array<int16_t, 64> c{};
    const int density = 1 + trial % 64;
    const int max_bits = 1 + trial % 15;
    for (int i = 0; i < density; ++i) {
      const int mag = int(rng() % (1u << max_bits));
      c[1 + rng() % 63] = int16_t(rng() % 2 ? -mag : mag);
    }
    if (trial == 0) c.fill(0), c[63] = -32767, c[1] = 32767;
    BitWriter w;
    vorntest::EncodeCoeffs(w, c);
    w.Put(0x5A5, 12);
    Stream s(w);
    int16_t got[64] = {};
    got[0] = 1234;
    VideoDctCoeffsRead(got, s.r);
    c[0] = 1234;
    ASSERT_EQ(std::vector<int16_t>(got, got + 64), std::vector<int16_t>(c.begin(), c.end())) << trial;
    ASSERT_EQ(VideoBitsRead(s.r, 12), 0x5A5u) << trial;
  }
}

// Far from the end of the data the reader skips its end checks for a whole block, on the
// ground that no block takes more than 3259 bits. Random bytes (mostly malformed blocks) are
// read at the very end of the data and again followed by zero bytes, which read the same as
// the zeros past the end: where the first reading stays inside the data both agree exactly,
// and no reading ever takes more than the bound.
TEST(VideoDctCoeffsRead, UncheckedFarFromTheEndAgreesWithCheckedAtTheEnd) {
  std::mt19937 rng(33);
  int overruns = 0;
  for (int trial = 0; trial < 3000; ++trial) {
    std::vector<uint8_t> garbage(4 * (1 + rng() % 64));
    for (auto& v : garbage) v = uint8_t(rng() & (trial % 2 ? 0xFF : rng()));  // some sparse
    garbage[0] = uint8_t((garbage[0] & 0xF0) | (1 + rng() % 15));  // a top level of 1 to 15
    std::vector<uint8_t> padded = garbage;
    padded.resize(garbage.size() + 1024, 0);

    int16_t at_end[64] = {}, far[64] = {};
    VideoBitReader a, b;
    VideoBitReaderInit(&a, garbage.data(), garbage.size(), 0);
    VideoBitReaderInit(&b, padded.data(), padded.size(), 0);
    VideoDctCoeffsRead(at_end, a);
    VideoDctCoeffsRead(far, b);
    const uint64_t taken_far = b.next * 8 - b.bits_left;
    ASSERT_LE(taken_far, 3259u) << trial;
    ASSERT_FALSE(b.overrun) << trial;
    if (a.overrun) {
      ++overruns;
      EXPECT_GT(taken_far, garbage.size() * 8) << trial;
      continue;
    }
    ASSERT_EQ(std::vector<int16_t>(at_end, at_end + 64), std::vector<int16_t>(far, far + 64)) << trial;
    ASSERT_EQ(a.next * 8 - a.bits_left, taken_far) << trial;
  }
  EXPECT_GT(overruns, 0);  // both outcomes were seen
}

// Residue: coded index 0 = 3, coded index 1 = -1, start level 1.
void PutSmallResidue(BitWriter& w) {
  w.Put(1, 3);
  w.PutBits({0, 0, 0, 1, /*k0*/ 0, 0, /*k1..3*/ 1, 1, 1});
  w.PutBits({/*refine k0*/ 1, /*(3)*/ 0, /*(2)*/ 0, /*(1)*/ 1, 1, /*(4) (24) (44)*/ 0, 0, 0});
}

TEST(VideoResidueRead, StopsAfterNPlusOneUpdates) {
  {
    BitWriter w;
    PutSmallResidue(w);
    Stream s(w);
    int8_t res[64] = {};
    VideoResidueRead(res, s.r, 127);
    int8_t want[64] = {};
    want[0] = 3;
    want[1] = -1;
    EXPECT_EQ(std::vector<int8_t>(res, res + 64), std::vector<int8_t>(want, want + 64));
  }
  {
    // N = 0: only the first update (coded index 0 found as +2) is read.
    BitWriter w;
    w.Put(1, 3);
    w.PutBits({0, 0, 0, 1, 0, 0});
    w.Put(0x3D, 6);
    Stream s(w);
    int8_t res[64] = {};
    VideoResidueRead(res, s.r, 0);
    int8_t want[64] = {};
    want[0] = 2;
    EXPECT_EQ(std::vector<int8_t>(res, res + 64), std::vector<int8_t>(want, want + 64));
    EXPECT_EQ(VideoBitsRead(s.r, 6), 0x3Du);
  }
  {
    // N = 1: the refinement of the next pass is the second update.
    BitWriter w;
    PutSmallResidue(w);
    Stream s(w);
    int8_t res[64] = {};
    VideoResidueRead(res, s.r, 1);
    EXPECT_EQ(res[0], 3);
    EXPECT_EQ(res[1], 0);
  }
}

TEST(VideoResidueRead, RoundTripsAnIndependentWriterUpToLevelSeven) {
  std::mt19937 rng(8);
  for (int trial = 0; trial < 400; ++trial) {
    std::array<int8_t, 64> res{};
    const int count = 1 + trial % 12;
    for (int i = 0; i < count; ++i) res[rng() % 64] = int8_t(int(rng() % 31) - 15);
    if (trial % 5 == 0) res[rng() % 64] = -128;  // needs start level 7
    const unsigned updates = vorntest::ResidueUpdates(res);
    if (updates == 0 || updates > 128) continue;
    BitWriter w;
    w.Put(updates - 1, 7);
    vorntest::EncodeResidue(w, res, updates);
    w.Put(0x2C, 8);
    Stream s(w);
    const uint32_t n = VideoBitsRead(s.r, 7);
    int8_t got[64] = {};
    VideoResidueRead(got, s.r, n);
    ASSERT_EQ(std::vector<int8_t>(got, got + 64), std::vector<int8_t>(res.begin(), res.end())) << trial;
    ASSERT_EQ(VideoBitsRead(s.r, 8), 0x2Cu) << trial;
  }
}

TEST(VideoResidueAdd, AddsInScanOrderModulo256) {
  std::array<int8_t, 64> res{};
  res[0] = -128;
  res[2] = 5;    // coded index 2 -> position 8 (row 1, column 0)
  res[63] = -3;  // -> position 63
  BitWriter w;
  vorntest::EncodeResidue(w, res, 128);
  Stream s(w);
  uint8_t pred[64];
  for (int k = 0; k < 64; ++k) pred[k] = uint8_t(200 + k);
  const ptrdiff_t pitch = 12;
  std::vector<uint8_t> dst(pitch * 10, 0xEE);
  VideoResidueAdd(dst.data() + pitch + 2, pred, pitch, s.r, 127);
  for (int row = 0; row < 8; ++row)
    for (int col = 0; col < 8; ++col) {
      int want = pred[8 * row + col];
      if (row == 0 && col == 0) want -= 128;
      if (row == 1 && col == 0) want += 5;
      if (row == 7 && col == 7) want -= 3;
      ASSERT_EQ(dst[(row + 1) * pitch + 2 + col], uint8_t(want)) << row << "," << col;
    }
  EXPECT_EQ(dst[pitch + 1], 0xEE);
  EXPECT_EQ(dst[pitch + 10], 0xEE);
  EXPECT_EQ(dst[9 * pitch + 2], 0xEE);
}

TEST(VideoBlockReaders, MalformedStreamsStayInsideTheirBlocks) {
  // Random bits for the readers: whatever they decode, they write only their 64 entries.
  std::mt19937 rng(99);
  for (int trial = 0; trial < 500; ++trial) {
    std::vector<uint8_t> bytes(64 + rng() % 64);
    for (auto& b : bytes) b = uint8_t(rng());
    VideoBitReader r;
    VideoBitReaderInit(&r, bytes.data(), bytes.size(), 0);
    struct {
      int16_t guard0[8];
      int16_t c[64];
      int16_t guard1[8];
    } blk{};
    std::memset(blk.guard0, 0x7E, sizeof blk.guard0);
    std::memset(blk.guard1, 0x7E, sizeof blk.guard1);
    VideoDctCoeffsRead(blk.c, r);
    int8_t res[64] = {};
    VideoResidueRead(res, r, uint32_t(rng() % 128));
    for (int i = 0; i < 8; ++i) ASSERT_EQ(blk.guard0[i], 0x7E7E);
    for (int i = 0; i < 8; ++i) ASSERT_EQ(blk.guard1[i], 0x7E7E);
  }
}

}  // namespace
