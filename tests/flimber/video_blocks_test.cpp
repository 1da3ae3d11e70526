// Video streams derived by hand, bit by bit: each block type, the "FLM4" mode bits, the run
// table, recent values through escape leaves, long codes, and malformed data.
#include <gtest/gtest.h>

#include <cstring>

#include "tests/flimber/flimber_test_util.h"

namespace {

constexpr uint8_t kUntouched = 0xEE;

// Two-leaf byte tree body: a (code 0), b (code 1).
void TwoLeafByteTree(Bits& b, uint8_t a, uint8_t c) { b.seq("1 0").put(a, 8).seq("0").put(c, 8).seq("0"); }

// 16-bit tree of two leaves v0 (code 0) and v1 (code 1). Byte trees get one leaf where both
// values share that byte (those bytes take no bits).
void TwoLeafTree16(Bits& b, uint16_t v0, uint16_t v1, uint16_t e0 = 0xFFFF, uint16_t e1 = 0xFFFE,
                   uint16_t e2 = 0xFFFD) {
  const uint8_t l0 = uint8_t(v0), l1 = uint8_t(v1), h0 = uint8_t(v0 >> 8), h1 = uint8_t(v1 >> 8);
  b.put(1, 1);
  b.put(1, 1);
  if (l0 == l1) OneLeafByteTree(b, l0); else TwoLeafByteTree(b, l0, l1);
  b.put(1, 1);
  if (h0 == h1) OneLeafByteTree(b, h0); else TwoLeafByteTree(b, h0, h1);
  b.put(e0, 16).put(e1, 16).put(e2, 16);
  b.seq("1 0");
  if (l0 != l1) b.put(0, 1);
  if (h0 != h1) b.put(0, 1);
  b.seq("0");
  if (l0 != l1) b.put(1, 1);
  if (h0 != h1) b.put(1, 1);
  b.seq("0");
}

struct Decoded {
  std::vector<uint8_t> pixels;
  jex::Status status;
};

// A one-frame file of the given trees (mask, colour, full, type order already in `trees`)
// and video bits, decoded into a buffer prefilled with kUntouched.
Decoded DecodeHand(uint32_t w, uint32_t h, const char* magic, const Bits& trees, const Bits& video,
                   uint32_t decodes = 1) {
  flimber_builder::File f;
  f.magic = magic;
  f.width = w;
  f.height = h;
  f.tree_data = trees.bytes();
  f.tree_sizes = {4096, 4096, 4096, 4096};
  f.frames.resize(1);
  f.frames[0].video = video.bytes();
  Decoded d;
  ReaderPtr r = OpenBytes(flimber_builder::Build(f));
  EXPECT_TRUE(r);
  if (!r) return d;
  d.pixels.assign(size_t(w) * h, kUntouched);
  EXPECT_TRUE(FlimbSetOutputBuffer(r.get(), 0, 0, w, d.pixels.data(), d.pixels.size()).ok());
  for (uint32_t i = 0; i < decodes; ++i) d.status = FlimbDecodeFrame(r.get());
  return d;
}

uint16_t Type(uint32_t kind, uint32_t run_index, uint32_t colour = 0) {
  return uint16_t(kind | run_index << 2 | colour << 8);
}

std::vector<uint8_t> Block(const Decoded& d, uint32_t w, uint32_t bx, uint32_t by) {
  std::vector<uint8_t> px;
  for (uint32_t y = 0; y < 4; ++y)
    for (uint32_t x = 0; x < 4; ++x) px.push_back(d.pixels[size_t(4 * by + y) * w + 4 * bx + x]);
  return px;
}

TEST(VideoBlocksTest, SolidRunsFollowTheRunTable) {
  // 2048 solid blocks on a 64-block-wide picture fill 32 block rows; a run of 512 the rest.
  Bits trees;
  trees.seq("0 0 0");  // mask, colour, full absent
  TwoLeafTree16(trees, Type(3, 63, 0x5A), Type(3, 61, 0x11));
  Bits video;
  video.seq("0 1");
  const Decoded d = DecodeHand(256, 160, "FLM2", trees, video);
  ASSERT_TRUE(d.status.ok()) << d.status.message();
  for (uint32_t y = 0; y < 160; ++y)
    for (uint32_t x = 0; x < 256; x += 17) ASSERT_EQ(d.pixels[y * 256 + x], y < 128 ? 0x5A : 0x11) << y;
}

TEST(VideoBlocksTest, RunIndex58Is59BlocksAnd59Is128AndTheLastRunIsCut) {
  Bits trees;
  trees.seq("0 0 0");
  TwoLeafTree16(trees, Type(3, 58, 1), Type(3, 59, 2));
  Bits video;
  video.seq("0 1 1");  // 59 + 128 + (128 cut to the 69 blocks left)
  const Decoded d = DecodeHand(512, 8, "FLM2", trees, video);
  ASSERT_TRUE(d.status.ok()) << d.status.message();
  for (uint32_t b = 0; b < 256; ++b) {
    const uint32_t bx = b % 128, by = b / 128;
    EXPECT_EQ(d.pixels[size_t(4 * by) * 512 + 4 * bx], b < 59 ? 1 : 2) << b;
  }
}

TEST(VideoBlocksTest, TwoColourMasksPlaceTheHighColour) {
  // Mask 0x0001: top-left pixel high colour; 0x8000: bottom-right.
  Bits trees;
  TwoLeafTree16(trees, 0x0001, 0x8000);  // mask
  OneLeafTree16(trees, 0x3344);          // colour: low 0x44, high 0x33
  trees.seq("0");                        // full absent
  OneLeafTree16(trees, Type(0, 1));      // two blocks of two colours
  Bits video;
  video.seq("0 1");
  const Decoded d = DecodeHand(8, 4, "FLM2", trees, video);
  ASSERT_TRUE(d.status.ok()) << d.status.message();
  std::vector<uint8_t> b0(16, 0x44), b1(16, 0x44);
  b0[0] = 0x33;
  b1[15] = 0x33;
  EXPECT_EQ(Block(d, 8, 0, 0), b0);
  EXPECT_EQ(Block(d, 8, 1, 0), b1);
}

TEST(VideoBlocksTest, FullBlocksOfTheFirstForm) {
  // Rows from (A, B) pairs: low B, high B, low A, high A.
  Bits trees;
  trees.seq("0 0");
  TwoLeafTree16(trees, 0x0201, 0x0403);  // full: A = 0x0201 (code 0), B = 0x0403 (code 1)
  OneLeafTree16(trees, Type(1, 0));
  Bits video;
  video.seq("01 10 01 10");
  const Decoded d = DecodeHand(4, 4, "FLM2", trees, video);
  ASSERT_TRUE(d.status.ok()) << d.status.message();
  const std::vector<uint8_t> want = {3, 4, 1, 2, 1, 2, 3, 4, 3, 4, 1, 2, 1, 2, 3, 4};
  EXPECT_EQ(Block(d, 4, 0, 0), want);
}

TEST(VideoBlocksTest, Flm4ModeBitsAreReadOncePerRun) {
  Bits trees;
  trees.seq("0 0");
  TwoLeafTree16(trees, 0x0201, 0x0403);
  TwoLeafTree16(trees, Type(1, 1), Type(1, 0));  // a run of 2 full blocks, a run of 1
  Bits video;
  video.seq("0 1  01 10");                // run of 2, square mode: one bit, then one pair per block
  video.seq("1 01  01 10");               // run of 1, row pairs: two pairs
  video.seq("1 00  01 10 01 10 01 10 01 10");  // run of 1, plain
  const Decoded d = DecodeHand(16, 4, "FLM4", trees, video);
  ASSERT_TRUE(d.status.ok()) << d.status.message();
  EXPECT_EQ(Block(d, 16, 0, 0), (std::vector<uint8_t>{1, 1, 2, 2, 1, 1, 2, 2, 3, 3, 4, 4, 3, 3, 4, 4}));
  EXPECT_EQ(Block(d, 16, 1, 0), (std::vector<uint8_t>{3, 3, 4, 4, 3, 3, 4, 4, 1, 1, 2, 2, 1, 1, 2, 2}));
  EXPECT_EQ(Block(d, 16, 2, 0), (std::vector<uint8_t>{3, 4, 1, 2, 3, 4, 1, 2, 1, 2, 3, 4, 1, 2, 3, 4}));
  EXPECT_EQ(Block(d, 16, 3, 0), (std::vector<uint8_t>{3, 4, 1, 2, 1, 2, 3, 4, 3, 4, 1, 2, 1, 2, 3, 4}));
}

TEST(VideoBlocksTest, SkipKeepsTheBuffer) {
  Bits trees;
  trees.seq("0 0 0");
  TwoLeafTree16(trees, Type(2, 0), Type(3, 0, 9));
  Bits video;
  video.seq("0 1");
  const Decoded d = DecodeHand(8, 4, "FLM2", trees, video);
  ASSERT_TRUE(d.status.ok()) << d.status.message();
  EXPECT_EQ(Block(d, 8, 0, 0), std::vector<uint8_t>(16, kUntouched));
  EXPECT_EQ(Block(d, 8, 1, 0), std::vector<uint8_t>(16, 9));
}

TEST(VideoBlocksTest, EscapeLeavesRecallRecentValuesResetEachFrame) {
  // Colour leaves 0x0011 (code 0) and 0x0777 (code 1) where e1 = 0x0777: code 1 gives r1.
  // Codes 0 1 1 0: 0x11 (r = 11,0,0); r1 = 0 (r = 0,11,0); r1 = 0x11 (r = 11,0,0); 0x11.
  Bits trees;
  OneLeafTree16(trees, 0x0000);  // mask: every pixel takes the low colour
  TwoLeafTree16(trees, 0x0011, 0x0777, 0xFFFF, 0x0777, 0xFFFD);
  trees.seq("0");
  OneLeafTree16(trees, Type(0, 3));
  Bits video;
  video.seq("0 1 1 0");
  const Decoded d = DecodeHand(16, 4, "FLM2", trees, video, 2);  // the second decode starts afresh
  ASSERT_TRUE(d.status.ok()) << d.status.message();
  const uint8_t want[4] = {0x11, 0x00, 0x11, 0x11};
  for (uint32_t b = 0; b < 4; ++b) EXPECT_EQ(Block(d, 16, b, 0), std::vector<uint8_t>(16, want[b])) << b;
}

TEST(VideoBlocksTest, EqualEscapeValuesMakeOnlyEscapeZero) {
  // e0 = e1 = 0x0777: the leaf is escape 0 (r0), never escape 1 (r1 would give 0).
  Bits trees;
  OneLeafTree16(trees, 0x0000);
  TwoLeafTree16(trees, 0x0011, 0x0777, 0x0777, 0x0777, 0xFFFD);
  trees.seq("0");
  OneLeafTree16(trees, Type(0, 1));
  Bits video;
  video.seq("0 1");
  const Decoded d = DecodeHand(8, 4, "FLM2", trees, video);
  ASSERT_TRUE(d.status.ok()) << d.status.message();
  EXPECT_EQ(Block(d, 8, 1, 0), std::vector<uint8_t>(16, 0x11));
}

TEST(VideoBlocksTest, CodesLongerThanTheTablesAreResolved) {
  // Type tree: a right comb of 24 leaves, leaf i coded as i ones and a 0 (leaf 23: 23 ones),
  // so codes run past the 10-bit table, its second level and on bit by bit; leaf i is a
  // solid block of colour i + 1. Its high bytes form the same comb.
  constexpr int kLeaves = 24;
  Bits trees;
  trees.seq("0 0 0");
  trees.put(1, 1);
  trees.put(1, 1);
  OneLeafByteTree(trees, 3);
  trees.put(1, 1);
  for (int i = 0; i < kLeaves - 1; ++i) trees.seq("1 0").put(uint32_t(i + 1), 8);
  trees.seq("0").put(kLeaves, 8).seq("0");
  trees.put(0xFFFF, 16).put(0xFFFE, 16).put(0xFFFD, 16);
  auto comb_code = [](Bits& b, int i) {
    for (int k = 0; k < i; ++k) b.put(1, 1);
    if (i < kLeaves - 1) b.put(0, 1);
  };
  for (int i = 0; i < kLeaves - 1; ++i) {
    trees.seq("1 0");
    comb_code(trees, i);
  }
  trees.seq("0");
  comb_code(trees, kLeaves - 1);
  trees.seq("0");
  const int order[] = {23, 22, 0, 12, 19, 10, 11, 17};
  Bits video;
  for (int i : order) comb_code(video, i);
  const Decoded d = DecodeHand(32, 4, "FLM2", trees, video);
  ASSERT_TRUE(d.status.ok()) << d.status.message();
  for (uint32_t b = 0; b < 8; ++b) EXPECT_EQ(Block(d, 32, b, 0), std::vector<uint8_t>(16, uint8_t(order[b] + 1))) << b;
}

TEST(VideoBlocksTest, AbsentTreeOrShortDataStopsTheFrame) {
  {
    Bits trees;
    trees.seq("0 0 0");
    OneLeafTree16(trees, Type(1, 0));  // full blocks, but no full tree
    const Decoded d = DecodeHand(8, 4, "FLM2", trees, Bits());
    EXPECT_FALSE(d.status.ok());
    EXPECT_EQ(Block(d, 8, 0, 0), std::vector<uint8_t>(16, kUntouched));
  }
  {
    Bits trees;
    trees.seq("0 0 0");
    TwoLeafTree16(trees, Type(3, 0, 1), Type(3, 0, 2));
    Bits video;
    video.seq("1 0 1");  // 3 of 64 blocks, then the data (padded to 4 bytes) ends
    const Decoded d = DecodeHand(32, 32, "FLM2", trees, video);
    EXPECT_FALSE(d.status.ok());
    EXPECT_EQ(Block(d, 32, 0, 0), std::vector<uint8_t>(16, 2));
  }
}

TEST(VideoBlocksTest, OutputBufferIsChecked) {
  Bits trees;
  trees.seq("0 0 0");
  OneLeafTree16(trees, Type(3, 63, 7));
  flimber_builder::File f;
  f.width = 18;  // four whole blocks per row; the last two columns are never written
  f.height = 8;
  f.flags = 4;   // row-doubled: 16 destination rows
  f.tree_data = trees.bytes();
  f.tree_sizes = {4096, 4096, 4096, 4096};
  f.frames.resize(1);
  ReaderPtr r = OpenBytes(flimber_builder::Build(f));
  ASSERT_TRUE(r);
  std::vector<uint8_t> buf(20 * 17 + 3, kUntouched);
  EXPECT_FALSE(FlimbSetOutputBuffer(r.get(), 2, 1, 20, buf.data(), 20 * 16 + 2 + 15).ok());  // one byte short
  EXPECT_FALSE(FlimbSetOutputBuffer(r.get(), 0, 0, 15, buf.data(), buf.size()).ok());        // pitch below 16
  ASSERT_TRUE(FlimbSetOutputBuffer(r.get(), 2, 1, 20, buf.data(), 20 * 16 + 2 + 16).ok());
  ASSERT_TRUE(FlimbDecodeFrame(r.get()).ok());
  for (uint32_t y = 0; y < 17; ++y)
    for (uint32_t x = 0; x < 20; ++x)
      ASSERT_EQ(buf[y * 20 + x], (y >= 1 && x >= 2 && x < 18) ? 7 : kUntouched) << y << "," << x;
}

}  // namespace
