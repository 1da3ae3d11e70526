// Entropy estimate and the 16-symbol tree coder, checked against answers worked out by hand
// and against the playback decoder's tree reader.
#include "vorn/compressor/entropy.h"

#include <gtest/gtest.h>

#include <random>
#include <vector>

#include "vorn/compressor/coder16.h"
#include "vorn/playback/video/code_trees.h"
#include "vorn/playback/video/video_tables.h"

namespace {

uint64_t Entropy(std::initializer_list<std::pair<int, uint32_t>> bins) {
  uint32_t h[257] = {};
  for (auto [bin, count] : bins) {
    h[bin] = count;
    h[256] += count;
  }
  return EstimateEntropyBytes(h);
}

TEST(EntropyEstimate, HandWorkedHistograms) {
  struct Case {
    std::initializer_list<std::pair<int, uint32_t>> bins;
    uint64_t bytes;
  };
  const Case cases[] = {
      {{{7, 1000}}, 0},                               // one value: no information
      {{{0, 40}, {255, 40}}, 10},                     // 80 values of 1 bit
      {{{0, 6}, {1, 6}}, 2},                          // 12 bits = 1.5 bytes: halves to even
      {{{0, 10}, {1, 10}}, 2},                        // 20 bits = 2.5 bytes: halves to even
      {{{0, 2}, {1, 2}, {2, 2}, {3, 2}}, 2},          // 8 values of 2 bits
      {{{5, 3}, {9, 1}}, 0},                          // 3 x 0.415 + 2 = 3.25 bits
      {{{5, 6}, {9, 2}}, 1},                          // 6.49 bits
      {{}, 0},
  };
  for (const Case& c : cases) EXPECT_EQ(Entropy(c.bins), c.bytes);
}

struct Coded {
  uint32_t codes[16];
  uint8_t lengths[16];
  uint64_t cost;
  std::vector<uint8_t> bytes;
  uint64_t bits;
};

Coded Code(const uint32_t counts[16]) {
  Coded c;
  c.bytes.assign(64, 0);
  VideoBitWriter w;
  BitWriterInit(&w, c.bytes.data(), c.bytes.size());
  c.cost = CodeSymbols16(&w, counts, c.codes, c.lengths);
  c.bits = BitWriterBits(&w);
  BitWriterFinish(&w);
  return c;
}

TEST(CodeSymbols16, EqualCountsKeepShapeZero) {
  uint32_t counts[16];
  for (auto& c : counts) c = 9;
  Coded c = Code(counts);
  EXPECT_EQ(c.bits, 4u);  // the shape number alone
  EXPECT_EQ(c.bytes[0] & 15, 0);
  EXPECT_EQ(c.cost, 4u * 144);
  for (int s = 0; s < 16; ++s) {
    EXPECT_EQ(c.codes[s], static_cast<uint32_t>(s));
    EXPECT_EQ(c.lengths[s], 4);
  }
}

TEST(CodeSymbols16, SingleSymbolTakesShapeOneWithAnExplicitList) {
  uint32_t counts[16] = {};
  counts[0] = 100;
  Coded c = Code(counts);
  EXPECT_EQ(c.cost, 107u);
  // Shape 1, explicit (1), n = 0, value 0: 4 + 1 + 3 + 4 bits.
  EXPECT_EQ(c.bits, 12u);
  EXPECT_EQ(c.bytes[0], 0x11);  // bits: 1000 1 000 ...
  EXPECT_EQ(c.bytes[1] & 15, 0);
  EXPECT_EQ(c.lengths[0], 1);
}

TEST(CodeSymbols16, TwoSymbolsInCountOrder) {
  // Symbols 3 and 9 with 5 each: order 3, 9, 0, 1, 2, 4, ... Shape 8 (lengths 1, 2, ...)
  // with the explicit list n = 1 costs 7 + 4 + 5 x 1 + 5 x 2 = 26; no other does as well
  // (shapes 2, 7, 9, 10, 12, 13: 31; shape 1: 36; shape 0: 40).
  uint32_t counts[16] = {};
  counts[3] = counts[9] = 5;
  Coded c = Code(counts);
  EXPECT_EQ(c.cost, 26u);
  EXPECT_EQ(c.bytes[0] & 15, 8);
  EXPECT_EQ(c.lengths[3], 1);
  EXPECT_EQ(c.lengths[9], 2);
  // 4 + 1 + 3 + 2 x 4 bits of description.
  EXPECT_EQ(c.bits, 16u);
}

TEST(CodeSymbols16, DecoderReadsTheTreeAndEveryCode) {
  std::mt19937 rng(21);
  for (int t = 0; t < 3000; ++t) {
    uint32_t counts[16];
    const int spread = static_cast<int>(rng() % 6);
    for (auto& c : counts) {
      c = (rng() % 4 == 0) ? 0 : (rng() % 1000) >> (rng() % (spread * 3 + 1));
    }
    if (t % 7 == 0) counts[rng() % 16] += 100000;
    Coded c = Code(counts);
    // The description plus the coded symbols cost what the coder says (the form bit and the
    // shape number excepted).
    uint64_t symbol_bits = 0;
    for (int s = 0; s < 16; ++s) symbol_bits += uint64_t{c.lengths[s]} * counts[s];
    const int shape = c.bytes[0] & 15;
    EXPECT_EQ(c.bits + symbol_bits, c.cost + 4 + (shape ? 1 : 0)) << t;
    // Shape 0 is the cheapest when it is chosen; otherwise cheaper than shape 0.
    uint64_t total = 0;
    for (uint32_t v : counts) total += v;
    EXPECT_LE(c.cost, 4 * total);

    // Write every symbol after the tree and let the decoder read them back.
    std::vector<uint8_t> buf(256, 0);
    VideoBitWriter w;
    BitWriterInit(&w, buf.data(), buf.size());
    uint32_t codes[16];
    uint8_t lengths[16];
    CodeSymbols16(&w, counts, codes, lengths);
    for (int s = 0; s < 16; ++s) PutBits(&w, codes[s], lengths[s]);
    PutBits(&w, 0x3C, 6);
    const size_t used = BitWriterFinish(&w);
    VideoBitReader r;
    VideoBitReaderInit(&r, buf.data(), used, 0);
    VideoTree tree;
    VideoTreeRead(r, &tree);
    ASSERT_EQ(tree.shape, shape);
    for (int s = 0; s < 16; ++s) {
      ASSERT_EQ(VideoTreeDecode(r, tree), s) << t;
      EXPECT_EQ(lengths[s], VideoShapeLengths[shape][std::find(tree.perm, tree.perm + 16, s) - tree.perm]);
    }
    EXPECT_EQ(VideoBitsRead(r, 6), 0x3Cu);
    EXPECT_FALSE(r.overrun);
  }
}

TEST(CodeSymbols16, ShapeCodesAgreeWithTheDecodersShapes) {
  for (unsigned s = 0; s < 16; ++s)
    for (unsigned slot = 0; slot < 16; ++slot) {
      uint32_t bits = 0, length = 0;
      VideoShapeCode(s, slot, &bits, &length);
      EXPECT_EQ(VideoShapeCodes[s][slot], bits) << s << "," << slot;
      EXPECT_EQ(VideoShapeLengths[s][slot], length);
    }
}

}  // namespace
