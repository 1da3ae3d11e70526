// The Huffman tree encoder: the tree format bit by bit, the merge order, optimal cost against
// a plain priority-queue Huffman, the depth limit, escapes, and trees read back by the decoder.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <queue>
#include <random>

#include "jex_flimber.h"
#include "flimber/flimber_trees.h"
#include "flimber/huff_tree.h"
#include "tests/flimber/flimber_test_util.h"

using flimber_builder::WithBitFile;

namespace {

struct EncoderClose {
  void operator()(HuffEncoder* e) const { HuffClose(e); }
};
using EncoderPtr = std::unique_ptr<HuffEncoder, EncoderClose>;

// Bits of a stream as a '0'/'1' string in stream order (first `n` bits).
std::string BitString(const std::vector<uint8_t>& bytes, size_t n) {
  std::string s;
  for (size_t i = 0; i < n; ++i) s += (bytes[i / 8] >> (i % 8)) & 1 ? '1' : '0';
  return s;
}

std::string ByteBits(uint8_t v) {
  std::string s;
  for (int i = 0; i < 8; ++i) s += (v >> i) & 1 ? '1' : '0';
  return s;
}

uint64_t PlainHuffmanCost(std::vector<uint64_t> counts) {
  std::priority_queue<uint64_t, std::vector<uint64_t>, std::greater<uint64_t>> q(counts.begin(), counts.end());
  uint64_t cost = 0;
  while (q.size() > 1) {
    const uint64_t a = q.top();
    q.pop();
    const uint64_t b = q.top();
    q.pop();
    cost += a + b;
    q.push(a + b);
  }
  return cost;
}

// Sum over the symbols of 2^(30 - length): 2^30 for a complete code.
uint64_t Kraft(const HuffEncoder* e, const std::vector<uint32_t>& symbols) {
  uint64_t k = 0;
  for (uint32_t s : symbols) k += uint64_t(1) << (30 - e->lengths[s]);
  return k;
}

TEST(HuffEncoderTest, TreeFormatBitByBit) {
  EncoderPtr e(HuffOpen(1));
  ASSERT_TRUE(e);
  int32_t result = 0;
  // No statistics: one 0 bit.
  auto bytes = WithBitFile([&](JexFile* f) {
    HuffSetOutput(e.get(), f);
    result = HuffStartEncode(e.get());
  });
  EXPECT_EQ(result, 12);
  EXPECT_EQ(bytes, std::vector<uint8_t>{0});
  // One symbol 0x41: 1, 0, 0x41, 0; its code takes no bits.
  HuffInitStats(e.get());
  HuffAddStat(e.get(), 0x41);
  HuffAddStat(e.get(), 0x41);
  bytes = WithBitFile([&](JexFile* f) {
    HuffSetOutput(e.get(), f);
    result = HuffStartEncode(e.get());
    HuffEncode(e.get(), 0x41);
    HuffEncode(e.get(), 0x41);
  });
  EXPECT_EQ(result, 20);
  EXPECT_EQ(BitString(bytes, 11), "10" + ByteBits(0x41) + "0");
  EXPECT_EQ(bytes.size(), 2u);
  EXPECT_EQ(e->symbolBytes, 2u);
  EXPECT_EQ(e->bitsWritten, 0u);
  // Two symbols of count 1: the one inserted last is the right branch (code 1).
  HuffInitStats(e.get());
  HuffAddStat(e.get(), 0x07);
  HuffAddStat(e.get(), 0x90);
  bytes = WithBitFile([&](JexFile* f) {
    HuffSetOutput(e.get(), f);
    result = HuffStartEncode(e.get());
    HuffEncode(e.get(), 0x90);
    HuffEncode(e.get(), 0x07);
  });
  EXPECT_EQ(result, 24);
  EXPECT_EQ(BitString(bytes, 23), "11" "0" + ByteBits(0x07) + "0" + ByteBits(0x90) + "0" "10");
}

TEST(HuffEncoderTest, SixteenBitTreeOfOneSymbol) {
  // Present, low tree (1,0,0x34,0), high tree (1,0,0x12,0), escapes 0, 1, 2, then 0, the leaf
  // through the byte trees (no bits), 0.
  EncoderPtr e(HuffOpen(0));
  HuffAddStat(e.get(), 0x1234);
  int32_t result = 0;
  const auto bytes = WithBitFile([&](JexFile* f) {
    HuffSetOutput(e.get(), f);
    result = HuffStartEncode(e.get());
  });
  EXPECT_EQ(result, 20);
  Bits want;
  want.seq("1 1 0").put(0x34, 8).seq("0 1 0").put(0x12, 8).seq("0");
  want.put(0, 16).put(1, 16).put(2, 16).seq("0 0");
  EXPECT_EQ(BitString(bytes, want.bits()), BitString(want.bytes(), want.bits()));
}

TEST(HuffEncoderTest, SortedInsertMovesTheFirstOfTheLastEqualRun) {
  // A=5, B=3, C=3, D=3, then a node of 4: A, node, C, D, B.
  const std::vector<std::pair<uint32_t, uint64_t>> inserts = {{'A', 5}, {'B', 3}, {'C', 3}, {'D', 3}, {100, 4}};
  const std::vector<uint32_t> want = {'A', 100, 'C', 'D', 'B'};
  EXPECT_EQ(HuffListAfterInserts(HuffListKind::kSortedList, inserts), want);
  EXPECT_EQ(HuffListAfterInserts(HuffListKind::kCountGroups, inserts), want);
  // With two smaller counts behind, the entries shift instead.
  const std::vector<std::pair<uint32_t, uint64_t>> mixed = {{'A', 5}, {'B', 3}, {'C', 2}, {100, 4}};
  EXPECT_EQ(HuffListAfterInserts(HuffListKind::kSortedList, mixed), (std::vector<uint32_t>{'A', 100, 'B', 'C'}));
  EXPECT_EQ(HuffListAfterInserts(HuffListKind::kCountGroups, mixed), (std::vector<uint32_t>{'A', 100, 'B', 'C'}));
}

TEST(HuffEncoderTest, CountGroupsBuildTheSortedListsTree) {
  std::mt19937 rng(9);
  for (int round = 0; round < 30; ++round) {
    const uint32_t n = 1 + rng() % (round < 25 ? 400 : 5000);
    const uint32_t spread = 1 + rng() % (round % 3 == 0 ? 3 : 1000);  // many ties, or few
    std::vector<uint32_t> symbols;
    std::vector<uint64_t> counts;
    for (uint32_t s = 0; s < 65536 && symbols.size() < n; s += 1 + rng() % 20) {
      symbols.push_back(s);
      counts.push_back(1 + rng() % spread);
    }
    HuffNodes a, b;
    HuffBuildNodes(symbols, counts, HuffListKind::kSortedList, &a);
    HuffBuildNodes(symbols, counts, HuffListKind::kCountGroups, &b);
    ASSERT_EQ(a.left, b.left) << round;
    ASSERT_EQ(a.right, b.right) << round;
    ASSERT_EQ(a.root, b.root) << round;
  }
}

// Counts without escapes: each symbol counted once through HuffAddStat (never equal to the
// recent values), the rest of its count set in the record's count table.
EncoderPtr Counted(bool bytes, const std::vector<uint32_t>& symbols, const std::vector<uint64_t>& counts) {
  EncoderPtr e(HuffOpen(bytes ? 1 : 0));
  for (size_t i = 0; i < symbols.size(); ++i) {
    HuffInitLasts(e.get());
    HuffAddStat(e.get(), symbols[i]);
    e->codes[symbols[i]] = uint32_t(counts[i]);
  }
  return e;
}

TEST(HuffEncoderTest, CostMatchesAPlainHuffmanAndTheCodeIsComplete) {
  std::mt19937 rng(4);
  for (int round = 0; round < 24; ++round) {
    const bool bytes = round % 2 == 0;
    const uint32_t n = 2 + rng() % (bytes ? 255 : 3000);
    std::vector<uint32_t> symbols;
    std::vector<uint64_t> counts;
    for (uint32_t s = 1; s < (bytes ? 256u : 65536u) && symbols.size() < n; s += 1 + rng() % (bytes ? 1 : 21)) {
      symbols.push_back(s);
      counts.push_back(round % 4 == 1 ? 1 + rng() % 3 : 1 + (rng() % 1000) * (rng() % 1000) / 50);
    }
    EncoderPtr e = Counted(bytes, symbols, counts);
    const auto out = WithBitFile([&](JexFile* f) {
      HuffSetOutput(e.get(), f);
      EXPECT_GT(HuffStartEncode(e.get()), 0);
    });
    ASSERT_FALSE(out.empty());
    uint64_t cost = 0;
    for (size_t i = 0; i < symbols.size(); ++i) cost += counts[i] * e->lengths[symbols[i]];
    EXPECT_EQ(cost, PlainHuffmanCost(counts)) << "round " << round;
    EXPECT_EQ(Kraft(e.get(), symbols), uint64_t(1) << 30) << "round " << round;
  }
}

TEST(HuffEncoderTest, DepthLimitHoldsForSkewedCountsAndTheTreeDecodes) {
  // Fibonacci counts give a chain 44 deep without a limit.
  std::vector<uint32_t> symbols;
  std::vector<uint64_t> counts;
  uint64_t a = 1, b = 1;
  for (uint32_t s = 0; s < 45; ++s) {
    symbols.push_back(s);
    counts.push_back(a);
    const uint64_t c = a + b;
    a = b;
    b = c;
  }
  for (int round = 0; round < 2; ++round) {  // a second tree on the same encoder works as well
    EncoderPtr e(HuffOpen(1));
    for (size_t i = 0; i < symbols.size(); ++i) {
      // Counts are 32-bit: add the large ones in a few big steps through repeated calls.
      for (uint64_t k = 0; k < std::min<uint64_t>(counts[i], 2000); ++k) HuffAddStat(e.get(), symbols[i]);
      e->codes[symbols[i]] = uint32_t(std::min<uint64_t>(counts[i], 0xFFFFFFF0u));
    }
    std::vector<uint8_t> stream;
    const auto tree = WithBitFile([&](JexFile* f) {
      HuffSetOutput(e.get(), f);
      EXPECT_EQ(HuffStartEncode(e.get()), int32_t(8 * 44 + 16));
    });
    EXPECT_EQ(e->tooDeep, 0);
    uint32_t deepest = 0;
    for (uint32_t s : symbols) deepest = std::max<uint32_t>(deepest, e->lengths[s]);
    EXPECT_LE(deepest, 30u);
    EXPECT_GE(deepest, 20u);
    EXPECT_EQ(Kraft(e.get(), symbols), uint64_t(1) << 30);
    const auto codes = WithBitFile([&](JexFile* f) {
      HuffSetOutput(e.get(), f);
      for (uint32_t s : symbols) HuffEncode(e.get(), s);
    });
    FlimbBitReader br(tree.data(), tree.size());
    ASSERT_EQ(br.bit(), 1u);
    FlimbByteTree t;
    ASSERT_TRUE(FlimbReadByteTree(br, &t).ok());
    FlimbBitReader cr(codes.data(), codes.size());
    for (uint32_t s : symbols) ASSERT_EQ(FlimbDecodeByte(t, cr), s);
    EXPECT_FALSE(cr.overrun());
  }
}

// Writes one 16-bit tree (as the mask tree, the other three absent) and the codes of
// `values`; decodes them back with the reader's tree builder and decode step.
std::vector<uint32_t> RoundTrip16(HuffEncoder* e, const std::vector<uint32_t>& values, int32_t* storage) {
  EncoderPtr absent(HuffOpen(0));
  const auto tree = WithBitFile([&](JexFile* f) {
    HuffSetOutput(e, f);
    HuffSetOutput(absent.get(), f);
    *storage = HuffStartEncode(e);
    for (int i = 0; i < 3; ++i) EXPECT_EQ(HuffStartEncode(absent.get()), 12);
  });
  const auto codes = WithBitFile([&](JexFile* f) {
    HuffSetOutput(e, f);
    HuffInitLasts(e);
    for (uint32_t v : values) HuffEncode(e, v);
  });
  std::vector<uint32_t> out;
  if (*storage < 0) return out;
  const uint32_t sizes[4] = {uint32_t(*storage), 12, 12, 12};
  auto trees = FlimbBuildTrees(tree.data(), tree.size(), sizes);
  EXPECT_TRUE(trees.ok()) << trees.status().message();
  if (!trees) return out;
  FlimbResetRecent(*trees);
  FlimbBitReader br(codes.data(), codes.size());
  for (size_t i = 0; i < values.size(); ++i) out.push_back(FlimbDecode16((*trees)->tree[kFlimbMaskTree], br));
  EXPECT_FALSE(br.overrun());
  FlimbFreeTrees(*trees);
  return out;
}

TEST(HuffEncoderTest, EscapesNeedThirtyTwoUses) {
  for (uint32_t repeats : {31u, 32u}) {
    EncoderPtr e(HuffOpen(0));
    std::vector<uint32_t> values = {7, 5};
    values.insert(values.end(), repeats, 5);  // each repeat equals r0: escape 0
    for (uint32_t v : values) HuffAddStat(e.get(), v);
    int32_t storage = 0;
    EXPECT_EQ(RoundTrip16(e.get(), values, &storage), values);
    EXPECT_EQ(e->escapes[0], 0u);  // the first value no symbol uses
    if (repeats == 31) {
      EXPECT_EQ(e->lengths[0], 255);
      EXPECT_EQ(storage, 24);
    } else {
      EXPECT_GT(e->lengths[0], 0);
      EXPECT_LT(e->lengths[0], 255);
      EXPECT_EQ(storage, 32);
    }
  }
}

TEST(HuffEncoderTest, AValueEqualToR1IsWrittenAsTheShorterEscape) {
  EncoderPtr e(HuffOpen(0));
  std::vector<uint32_t> values;
  for (uint32_t s = 100; s < 108; ++s) values.insert(values.end(), 12, s);  // r0 repeats: escape 0
  for (int i = 0; i < 200; ++i) values.push_back(i % 2 ? 0x2222 : 0x1111);  // each equals r1
  for (uint32_t v : values) HuffAddStat(e.get(), v);
  int32_t storage = 0;
  EXPECT_EQ(RoundTrip16(e.get(), values, &storage), values);
  const uint32_t e1 = e->escapes[1];
  ASSERT_LT(e->lengths[e1], e->lengths[0x1111]);
  // Encode the tail again and watch the bits of one value equal to r1.
  WithBitFile([&](JexFile* f) {
    HuffSetOutput(e.get(), f);
    HuffInitLasts(e.get());
    HuffEncode(e.get(), 0x1111);
    HuffEncode(e.get(), 0x2222);
    const uint32_t before = e->bitsWritten;
    HuffEncode(e.get(), 0x1111);
    EXPECT_EQ(e->bitsWritten - before, e->lengths[e1]);
  });
}

TEST(HuffEncoderTest, RandomSixteenBitStreamsRoundTrip) {
  std::mt19937 rng(12);
  for (int round = 0; round < 6; ++round) {
    EncoderPtr e(HuffOpen(0));
    std::vector<uint32_t> values;
    const uint32_t alphabet = round < 3 ? 40 : 30000;
    for (int i = 0; i < 20000; ++i) {
      const uint32_t r = rng() % 10;
      if (r < 3 && values.size() >= 3) {
        values.push_back(values[values.size() - 1 - r]);  // recent values
      } else {
        values.push_back(rng() % alphabet + (round % 2 ? 0 : 1));
      }
    }
    for (uint32_t v : values) HuffAddStat(e.get(), v);
    int32_t storage = 0;
    EXPECT_EQ(RoundTrip16(e.get(), values, &storage), values) << round;
    EXPECT_GT(storage, 0);
  }
}

TEST(HuffEncoderTest, AllValuesUsedIsRefusedBeforeAnyBit) {
  EncoderPtr e(HuffOpen(0));
  for (uint32_t v = 0; v < 65536; ++v) HuffAddStat(e.get(), v);
  int32_t result = 0;
  const auto bytes = WithBitFile([&](JexFile* f) {
    HuffSetOutput(e.get(), f);
    result = HuffStartEncode(e.get());
  });
  EXPECT_EQ(result, -1);
  EXPECT_TRUE(bytes.empty());
  // With exactly one value free, escape 0 takes it and the others repeat it, left out.
  HuffInitStats(e.get());
  std::vector<uint32_t> values;
  for (uint32_t v = 0; v < 65536; ++v)
    if (v != 40000) values.push_back(v);
  values.insert(values.end(), 40, 65535);  // escape 0 used 40 times
  for (uint32_t v : values) HuffAddStat(e.get(), v);
  int32_t storage = 0;
  EXPECT_EQ(RoundTrip16(e.get(), values, &storage), values);
  EXPECT_EQ(e->escapes[0], 40000u);
  EXPECT_EQ(e->escapes[1], 40000u);
  EXPECT_EQ(e->escapes[2], 40000u);
}

TEST(HuffEncoderTest, NullArgumentsAreIgnored) {
  HuffClose(nullptr);
  HuffInitStats(nullptr);
  HuffInitLasts(nullptr);
  HuffAddStat(nullptr, 1);
  HuffEncode(nullptr, 1);
  HuffSetOutput(nullptr, nullptr);
  EXPECT_EQ(HuffStartEncode(nullptr), -1);
}

}  // namespace
