/*
 * Checks the video code trees, from single codes up to the batch lookup. A tree is a shape, which
 * fixes sixteen prefix codes, plus a permutation from slot to value. Apart from the merge test,
 * which passes its bits directly, the tests write a bit stream, read it back through a
 * VideoBitReader and compare. Where a marker ends the stream, it must come back intact: a code
 * read with the wrong length can still give the right value, but it shifts the marker.
 */
#include "vorn/playback/video/code_trees.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>
#include <vector>

#include "tests/support/vorn_bitwriter.h"
#include "vorn/playback/video/video_tables.h"

namespace {

using vorntest::BitWriter;

void PutString(BitWriter& w, const std::string& bits) {
  for (char c : bits) w.PutBit(c == '1');
}

VideoBitReader ReaderOver(const std::vector<uint8_t>& bytes) {
  VideoBitReader r;
  VideoBitReaderInit(&r, bytes.data(), bytes.size(), 0);
  return r;
}

// With perm[i] = i a decode returns the bare slot number, so a failure points at the shape's
// codes.
VideoTree Identity(unsigned shape) {
  VideoTree t{uint8_t(shape), {}};
  for (int i = 0; i < 16; ++i) t.perm[i] = uint8_t(i);
  return t;
}

TEST(VideoCodeShapes, ListedExampleCodesDecodeToTheirSlots) {
  struct Case {
    unsigned shape, slot;
    const char* bits;  // reading order
  } cases[] = {
      {2, 0, "00"},     {2, 1, "01"},     {2, 2, "1000"},    {2, 3, "1001"},    {2, 4, "10100"},
      {2, 15, "11111"}, {7, 0, "0"},      {7, 1, "100"},     {7, 2, "101"},     {7, 3, "11000"},
      {7, 6, "110110"}, {7, 15, "111111"}, {1, 0, "0"},      {1, 1, "1000"},    {1, 2, "11000"},
      {1, 3, "10100"},  {1, 8, "11110"},  {1, 9, "11001"},   {1, 15, "11111"},  {0, 5, "1010"},
      {0, 8, "0001"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(vorntest::ShapeCodeString(c.shape, c.slot), c.bits) << c.shape << "/" << c.slot;
    uint32_t bits, len;
    // Bit 0 of the returned code is the first one read: "1000" for shape 2, slot 2 has to come
    // back as bits 1 with len 4.
    VideoShapeCode(c.shape, c.slot, &bits, &len);
    std::string s;
    for (uint32_t i = 0; i < len; ++i) s += ((bits >> i) & 1) ? '1' : '0';
    EXPECT_EQ(s, c.bits) << c.shape << "/" << c.slot;

    BitWriter w;
    PutString(w, c.bits);
    w.Put(0x2D, 7);  // a marker right behind the code
    const auto bytes = w.Bytes();
    VideoBitReader r = ReaderOver(bytes);
    EXPECT_EQ(VideoTreeDecode(r, Identity(c.shape)), c.slot) << c.shape << "/" << c.slot;
    EXPECT_EQ(VideoBitsRead(r, 7), 0x2Du) << c.shape << "/" << c.slot;
  }
}

TEST(VideoCodeShapes, EverySlotOfEveryShapeRoundTripsThroughAPermutation) {
  std::mt19937 rng(3);
  for (unsigned shape = 0; shape < 16; ++shape) {
    VideoTree tree{uint8_t(shape), {}};
    // Reversing the slots leaves none mapped to itself (0 gives 15, 7 gives 8), so a decoder that
    // skips the permutation can't pass.
    for (int i = 0; i < 16; ++i) tree.perm[i] = uint8_t(15 - i);
    BitWriter w;
    std::vector<unsigned> slots;
    for (int i = 0; i < 300; ++i) {
      const unsigned slot = rng() % 16;
      slots.push_back(slot);
      PutString(w, vorntest::ShapeCodeString(shape, slot));
      EXPECT_EQ(vorntest::ShapeCodeString(shape, slot).size(), VideoShapeLengths[shape][slot]);
    }
    const auto bytes = w.Bytes();
    VideoBitReader r = ReaderOver(bytes);
    // ASSERT stops at the first mismatch, because one code read with the wrong length can put the
    // rest of the stream out of step.
    for (unsigned slot : slots) ASSERT_EQ(VideoTreeDecode(r, tree), 15 - slot) << "shape " << shape;
    EXPECT_FALSE(r.overrun);
  }
}

struct TreeCase {
  const char* name;
  std::vector<std::pair<uint32_t, unsigned>> fields;  // (value, bits) in writing order
  std::vector<uint8_t> perm;
};

std::vector<std::pair<uint32_t, unsigned>> Bits(std::initializer_list<int> bits) {
  std::vector<std::pair<uint32_t, unsigned>> f;
  for (int b : bits) f.emplace_back(uint32_t(b), 1);
  return f;
}

// A description is a 4-bit shape and, unless that is 0, a flag bit. Flag 1 brings a 3-bit count
// less one and that many 4-bit values; the unlisted values follow in ascending order. Flag 0
// brings 2 bits for the merging depth (0 pairs, 1 fours, 3 sixteen), then the choice bits. In the
// pairs-only row the first choice bit is 1, which swaps 0 and 1.
TEST(VideoTreeRead, DescriptionsGiveTheHandDerivedPermutations) {
  auto cat = [](std::vector<std::pair<uint32_t, unsigned>> a, const std::vector<std::pair<uint32_t, unsigned>>& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
  };
  const std::vector<TreeCase> cases = {
      {"shape 0 reads no permutation", {{0, 4}}, {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15}},
      {"explicit list of 8",
       {{5, 4}, {1, 1}, {7, 3}, {15, 4}, {3, 4}, {9, 4}, {0, 4}, {12, 4}, {7, 4}, {1, 4}, {10, 4}},
       {15, 3, 9, 0, 12, 7, 1, 10, 2, 4, 5, 6, 8, 11, 13, 14}},
      {"explicit list of 1", {{9, 4}, {1, 1}, {0, 3}, {6, 4}}, {6, 0, 1, 2, 3, 4, 5, 7, 8, 9, 10, 11, 12, 13, 14, 15}},
      {"pairs only",
       cat({{3, 4}, {0, 1}, {0, 2}}, Bits({1, 0, 0, 1, 0, 0, 0, 1})),
       {1, 0, 2, 3, 4, 5, 7, 6, 8, 9, 10, 11, 12, 13, 15, 14}},
      {"pairs merged into fours",
       cat({{12, 4}, {0, 1}, {1, 2}}, Bits({0, 0, 0, 0, 0, 0, 0, 0, /*m1*/ 1, 0, 1, /*m2*/ 0, 0, /*m3*/ 1, 1,
                                            /*m4*/ 0, 1, 1})),
       {2, 0, 3, 1, 4, 5, 6, 7, 10, 11, 8, 9, 12, 14, 15, 13}},
      {"merged up to one run of 16",
       cat({{15, 4}, {0, 1}, {3, 2}},
           Bits({0, 0, 0, 0, 0, 0, 0, 0,              // pairs
                 0, 0, 0, 0, 0, 0, 0, 0,              // fours: a first each time
                 1, 0, 1, 0, 1, 0, 1, 0, 0, 0, 0,     // eights
                 1, 0, 1, 0, 1, 0, 1, 0, 1, 0, 1, 0, 1, 0, 1})),  // sixteen: 15 bits
       {8, 4, 9, 0, 10, 5, 11, 1, 12, 6, 13, 2, 14, 7, 15, 3}},
  };
  for (const TreeCase& c : cases) {
    BitWriter w;
    for (auto [v, n] : c.fields) w.Put(v, n);
    w.Put(0xA5, 8);
    const auto bytes = w.Bytes();
    VideoBitReader r = ReaderOver(bytes);
    VideoTree t;
    VideoTreeRead(r, &t);
    EXPECT_EQ(std::vector<uint8_t>(t.perm, t.perm + 16), c.perm) << c.name;
    EXPECT_EQ(VideoBitsRead(r, 8), 0xA5u) << c.name << ": description not consumed exactly";
  }
}

TEST(VideoTreeRead, MergeReportsTheBitsItUsed) {
  // Bits are used from the lowest up: 1 takes the next value of b, 0 the next of a. Once one run
  // is empty the rest of the other costs nothing, so merging two runs of n takes between n and 2n
  // - 1 bits.
  const uint8_t a[4] = {0, 1, 2, 3}, b[4] = {4, 5, 6, 7};
  uint8_t out[8];
  // b, b, b, b: four bits, then a follows without bits.
  EXPECT_EQ(VideoTreeMerge(a, b, 4, 0b1111, out), 4u);
  EXPECT_EQ(std::vector<uint8_t>(out, out + 8), (std::vector<uint8_t>{4, 5, 6, 7, 0, 1, 2, 3}));
  // Alternating to the end uses the full 7 bits.
  EXPECT_EQ(VideoTreeMerge(a, b, 4, 0b1010101, out), 7u);
  EXPECT_EQ(std::vector<uint8_t>(out, out + 8), (std::vector<uint8_t>{4, 0, 5, 1, 6, 2, 7, 3}));
}

TEST(VideoTreeRead, DuplicateListedValuesStayInRange) {
  BitWriter w;
  w.Put(4, 4);
  w.PutBit(1);
  w.Put(3, 3);
  for (int i = 0; i < 4; ++i) w.Put(9, 4);  // the same value four times: outside the format
  const auto bytes = w.Bytes();
  VideoBitReader r = ReaderOver(bytes);
  VideoTree t;
  VideoTreeRead(r, &t);
  // With 9 listed four times there is no right permutation to compare with, so the test asks only
  // that each entry stays below 16.
  for (int i = 0; i < 16; ++i) EXPECT_LT(t.perm[i], 16);
}

}  // namespace

namespace {

// The lookup used by bundle batches against codes from the independent writer: every shape,
// a random permutation, with and without the offsets' sign bit; one lookup object is reused
// across trees and modes, so a stale table would show.
TEST(VideoTreeLookup, DecodesAsTheWriterCodesAndFollowsTreeChanges) {
  std::mt19937 rng(21);
  VideoTreeLookup lookup{};
  for (int round = 0; round < 3; ++round)
    for (unsigned shape = 0; shape < 16; ++shape)
      for (bool sign : {false, true}) {
        VideoTree tree{uint8_t(shape), {}};
        for (int i = 0; i < 16; ++i) tree.perm[i] = uint8_t(i);
        // Shape 0 keeps the identity, as its description carries no permutation. The order
        // std::shuffle gives may differ between standard libraries, but want is built from the
        // same tree.
        if (shape) std::shuffle(tree.perm, tree.perm + 16, rng);
        BitWriter w;
        std::vector<int> want;
        for (int i = 0; i < 200; ++i) {
          const unsigned slot = rng() % 16;
          PutString(w, vorntest::ShapeCodeString(shape, slot));
          int v = tree.perm[slot];
          // Value 0 has no sign bit; writing one would shift the codes after it.
          if (sign && v) {
            const bool negative = rng() % 2;
            w.PutBit(negative);
            if (negative) v = -v;
          }
          want.push_back(v);
        }
        w.Put(0x5A, 8);
        const auto bytes = w.Bytes();
        VideoBitReader r = ReaderOver(bytes);
        // The update has to come before decoding, once for each tree and sign mode, as the lookup
        // was last filled for the previous pass.
        VideoTreeLookupUpdate(tree, sign, &lookup);
        for (size_t i = 0; i < want.size(); ++i) {
          const uint8_t got = VideoTreeLookupDecode(r, lookup);
          // In sign mode the byte is a two's complement value: 251 stands for -5. Otherwise it is
          // compared as it is, 0 to 15.
          ASSERT_EQ(sign ? int(int8_t(got)) : int(got), want[i]) << "shape " << shape << " sign " << sign << " #" << i;
        }
        EXPECT_EQ(VideoBitsRead(r, 8), 0x5Au);
        EXPECT_FALSE(r.overrun);
      }
}

}  // namespace
