#include "vorn/playback/video/bundles.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "tests/support/vorn_bitwriter.h"

namespace {

using vorntest::BitWriter;

TEST(VideoBundleSizes, CapacitiesAndCountWidthsFollowThePlaneWidth) {
  struct Case {
    uint32_t width;
    uint32_t sizes[kVideoBundleCount];
  } cases[] = {
      // types, sub-types, colours, patterns, x, y, intra DC, inter DC, runs (bytes)
      {16, {516, 516, 640, 528, 516, 516, 1028, 1028, 608}},
      {640, {592, 552, 5632, 1152, 592, 592, 1184, 1184, 4352}},
      {8, {516, 512, 576, 520, 516, 516, 1028, 1028, 560}},
  };
  for (const Case& c : cases) {
    uint32_t sizes[kVideoBundleCount];
    VideoBundleSizes(c.width, sizes);
    for (uint32_t k = 0; k < kVideoBundleCount; ++k) EXPECT_EQ(sizes[k], c.sizes[k]) << c.width << " kind " << k;
  }
  const std::pair<uint32_t, uint32_t> widths[] = {{255, 8},   {256, 9},   {511, 9},   {512, 10},    {1023, 10},
                                                  {8192, 14}, {16383, 14}, {16384, 15}, {100000, 15}};
  for (auto [v, bits] : widths) EXPECT_EQ(VideoCountWidth(v), bits) << v;
}

// Bundles for a plane 16 pixels wide over buffers with guard space around them.
class BundleTest : public ::testing::Test {
 protected:
  void SetUp() override {
    VideoBundleSizes(16, sizes_);
    for (uint32_t k = 0; k < kVideoBundleCount; ++k) {
      storage_[k].assign(sizes_[k] + 64, 0xEE);
      buffers_.buffer[k] = storage_[k].data() + 32;
      buffers_.capacity[k] = sizes_[k];
    }
    VideoBundlesInit(b_, buffers_, 16);
  }
  VideoBitReader Reader() {
    bytes_ = w_.Bytes();
    VideoBitReader r;
    VideoBitReaderInit(&r, bytes_.data(), bytes_.size(), 0);
    return r;
  }
  std::vector<int> Values(const VideoBundle& b) { return std::vector<int>(b.read, b.end); }
  std::vector<int> DcValues(const VideoBundle& b) {
    std::vector<int> out;
    for (const uint8_t* p = b.read; p < b.end; p += 2) {
      int16_t v;
      std::memcpy(&v, p, 2);
      out.push_back(v);
    }
    return out;
  }

  uint32_t sizes_[kVideoBundleCount];
  std::vector<uint8_t> storage_[kVideoBundleCount];
  VideoDecoderBuffers buffers_{};
  VideoBundle b_[kVideoBundleCount];
  BitWriter w_;
  std::vector<uint8_t> bytes_;
};

TEST_F(BundleTest, TypesRepeatTheLastValueAndNeverPassTheCount) {
  VideoBundle& t = b_[kBundleBlockTypes];
  ASSERT_EQ(t.count_width, 10u);  // 16/8 + 511
  w_.Put(41, 10);
  w_.PutBit(0);
  for (unsigned sym : {15u, 3u, 13u}) w_.Put(sym, 4);  // 32 zeros, a 3, eight more 3s
  w_.Put(30, 10);                                       // a second batch: fill form
  w_.PutBit(1);
  w_.Put(6, 4);
  VideoBitReader r = Reader();
  ASSERT_TRUE(VideoBundleRefillTypes(t, r));
  std::vector<int> want(32, 0);
  want.insert(want.end(), 9, 3);
  EXPECT_EQ(Values(t), want);
  // Not used up: a refill reads nothing.
  const uint64_t before = r.next, left = r.bits_left;
  ASSERT_TRUE(VideoBundleRefillTypes(t, r));
  EXPECT_EQ(r.next, before);
  EXPECT_EQ(r.bits_left, left);
  t.read = t.end;
  ASSERT_TRUE(VideoBundleRefillTypes(t, r));
  EXPECT_EQ(Values(t), std::vector<int>(30, 6));
}

TEST_F(BundleTest, ARepeatBeyondTheCountIsCutThere) {
  VideoBundle& t = b_[kBundleSubTypes];
  w_.Put(6, t.count_width);
  w_.PutBit(0);
  w_.Put(5, 4);
  w_.Put(15, 4);  // 32 more wanted, 5 fit
  w_.Put(0x3C, 8);
  VideoBitReader r = Reader();
  ASSERT_TRUE(VideoBundleRefillTypes(t, r));
  EXPECT_EQ(Values(t), std::vector<int>(6, 5));
  EXPECT_EQ(VideoBitsRead(r, 8), 0x3Cu);
  EXPECT_EQ(storage_[kBundleSubTypes][32 + 6], 0xEE);  // nothing written past the batch
}

TEST_F(BundleTest, ACountOfZeroEndsTheBundleForThePlane) {
  VideoBundle& runs = b_[kBundleRuns];
  w_.Put(0, runs.count_width);
  w_.Put(0x5A, 8);
  VideoBitReader r = Reader();
  ASSERT_TRUE(VideoBundleRefillRuns(runs, r));
  EXPECT_TRUE(runs.finished);
  EXPECT_EQ(VideoBundleLeft(runs), 0u);
  ASSERT_TRUE(VideoBundleRefillRuns(runs, r));  // a later row does not refill it
  EXPECT_EQ(VideoBitsRead(r, 8), 0x5Au);
}

TEST_F(BundleTest, BatchesOverTheBufferAreRejected) {
  // At width 16 a types count can claim 1023 values against a 516-byte buffer; a DC count of
  // 515 needs 1030 bytes against 1028.
  struct Case {
    VideoBundleKind kind;
    uint32_t count;
    bool ok;
  } cases[] = {{kBundleBlockTypes, 516, true}, {kBundleBlockTypes, 517, false}, {kBundleBlockTypes, 1023, false},
               {kBundleIntraDc, 514, true},    {kBundleIntraDc, 515, false},    {kBundleColours, 641, false}};
  for (const Case& c : cases) {
    SetUp();
    w_ = BitWriter();
    w_.Put(c.count, b_[c.kind].count_width);
    w_.PutBit(1);
    for (int i = 0; i < 8; ++i) w_.Put(0, 16);  // enough fill-form and DC bits to finish
    VideoBitReader r = Reader();
    bool ok;
    if (c.kind == kBundleIntraDc)
      ok = VideoBundleRefillDc(b_[c.kind], r);
    else if (c.kind == kBundleColours) {
      VideoColourContext ctx{};
      ok = VideoBundleRefillColours(b_[c.kind], r, ctx);
    } else {
      ok = VideoBundleRefillTypes(b_[c.kind], r);
    }
    EXPECT_EQ(ok, c.ok) << c.kind << " " << c.count;
    EXPECT_EQ(storage_[c.kind][31], 0xEE);
    EXPECT_EQ(storage_[c.kind][32 + sizes_[c.kind]], 0xEE);
  }
}

TEST_F(BundleTest, OffsetsCarryASignOnlyWhenNotZero) {
  VideoBundle& x = b_[kBundleXOffsets];
  VideoBundle& y = b_[kBundleYOffsets];
  // x: per-value form 3, -7, 0, -15
  w_.Put(4, x.count_width);
  w_.PutBit(0);
  w_.Put(3, 4), w_.PutBit(0);
  w_.Put(7, 4), w_.PutBit(1);
  w_.Put(0, 4);
  w_.Put(15, 4), w_.PutBit(1);
  // y: fill form of 0 (no sign bit), then a marker
  w_.Put(3, y.count_width);
  w_.PutBit(1);
  w_.Put(0, 4);
  w_.Put(0x77, 8);
  VideoBitReader r = Reader();
  ASSERT_TRUE(VideoBundleRefillOffsets(x, r));
  ASSERT_TRUE(VideoBundleRefillOffsets(y, r));
  std::vector<int> xs;
  for (const uint8_t* p = x.read; p < x.end; ++p) xs.push_back(int8_t(*p));
  EXPECT_EQ(xs, (std::vector<int>{3, -7, 0, -15}));
  EXPECT_EQ(Values(y), (std::vector<int>{0, 0, 0}));
  EXPECT_EQ(VideoBitsRead(r, 8), 0x77u);
}

TEST_F(BundleTest, PatternsTakeTheLowNibbleFirst) {
  VideoBundle& p = b_[kBundlePatterns];
  w_.Put(2, p.count_width);
  for (unsigned n : {0xFu, 0x0u, 0x5u, 0xAu}) w_.Put(n, 4);
  VideoBitReader r = Reader();
  ASSERT_TRUE(VideoBundleRefillPatterns(p, r));
  EXPECT_EQ(Values(p), (std::vector<int>{0x0F, 0xA5}));
}

TEST_F(BundleTest, RunsInBothForms) {
  VideoBundle& runs = b_[kBundleRuns];
  w_.Put(3, runs.count_width);
  w_.PutBit(0);
  for (unsigned v : {15u, 0u, 7u}) w_.Put(v, 4);
  VideoBitReader r = Reader();
  ASSERT_TRUE(VideoBundleRefillRuns(runs, r));
  EXPECT_EQ(Values(runs), (std::vector<int>{15, 0, 7}));
}

TEST_F(BundleTest, ColoursUseTheTreeOfThePreviousHighNibble) {
  VideoBundle& c = b_[kBundleColours];
  VideoColourContext ctx{};
  for (auto& t : ctx.trees) {
    t.shape = 0;
    for (int i = 0; i < 16; ++i) t.perm[i] = uint8_t(i);
  }
  for (int i = 0; i < 16; ++i) ctx.trees[5].perm[i] = uint8_t(15 - i);  // after a high nibble of 5
  ctx.prev_high = 0;
  // Batch 1, fill form: one value 0x51 for three entries; the previous nibble becomes 5 once.
  w_.Put(3, c.count_width);
  w_.PutBit(1);
  w_.Put(5, 4), w_.Put(1, 4);
  VideoBitReader r = Reader();
  ASSERT_TRUE(VideoBundleRefillColours(c, r, ctx));
  EXPECT_EQ(Values(c), (std::vector<int>{0x51, 0x51, 0x51}));
  EXPECT_EQ(ctx.prev_high, 5u);
  // Batch 2 (carries the nibble over): slot 2 through the reversed tree is 13, then slot 13
  // through tree 13 (identity) is 13.
  c.read = c.end;
  w_ = BitWriter();
  w_.Put(2, c.count_width);
  w_.PutBit(0);
  w_.Put(2, 4), w_.Put(0xE, 4);
  w_.Put(13, 4), w_.Put(0x0, 4);
  r = Reader();
  ASSERT_TRUE(VideoBundleRefillColours(c, r, ctx));
  EXPECT_EQ(Values(c), (std::vector<int>{0xDE, 0xD0}));
  EXPECT_EQ(ctx.prev_high, 13u);
}

TEST_F(BundleTest, OlderColourCodingIsSignAndMagnitudeAround128) {
  const std::pair<unsigned, int> cases[] = {{0x00, 128}, {0x01, 129}, {0x7F, 255}, {0x80, 128},
                                            {0x81, 127}, {0xFF, 1},   {0xC0, 64}};
  VideoBundle& c = b_[kBundleColours];
  VideoColourContext ctx{};
  for (auto& t : ctx.trees)
    for (int i = 0; i < 16; ++i) t.perm[i] = uint8_t(i);
  w_.Put(7, c.count_width);
  w_.PutBit(0);
  for (auto [v, want] : cases) w_.Put(v >> 4, 4), w_.Put(v & 15, 4);
  VideoBitReader r = Reader();
  ASSERT_TRUE(VideoBundleRefillColoursSigned(c, r, ctx));
  std::vector<int> want;
  for (auto [v, s] : cases) want.push_back(s);
  EXPECT_EQ(Values(c), want);
}

TEST_F(BundleTest, DcValuesStepInGroupsOfEight) {
  VideoBundle& intra = b_[kBundleIntraDc];
  VideoBundle& inter = b_[kBundleInterDc];
  // Intra: 1000, a group of 8 repeats (width 0), then a group of 2 steps +5, -2.
  w_.Put(11, intra.count_width);
  w_.Put(1000, 11);
  w_.Put(0, 4);
  w_.Put(3, 4);
  w_.Put(5, 3), w_.PutBit(0);
  w_.Put(2, 3), w_.PutBit(1);
  // Inter: first value 0 reads no sign; then a group of 1 step of -9.
  w_.Put(2, inter.count_width);
  w_.Put(0, 10);
  w_.Put(4, 4);
  w_.Put(9, 4), w_.PutBit(1);
  w_.Put(0x99, 8);
  VideoBitReader r = Reader();
  ASSERT_TRUE(VideoBundleRefillDc(intra, r));
  ASSERT_TRUE(VideoBundleRefillDc(inter, r));
  std::vector<int> want(9, 1000);
  want.push_back(1005);
  want.push_back(1003);
  EXPECT_EQ(DcValues(intra), want);
  EXPECT_EQ(DcValues(inter), (std::vector<int>{0, -9}));
  EXPECT_EQ(VideoBitsRead(r, 8), 0x99u);
}

TEST_F(BundleTest, IntraDcStepsWrapAsSixteenBitValues) {
  // The reading settled for values outside 0..2047: 16-bit arithmetic, so 3 - 8 is 0xFFFB,
  // which a block takes as the signed coefficient -5.
  VideoBundle& intra = b_[kBundleIntraDc];
  w_.Put(2, intra.count_width);
  w_.Put(3, 11);
  w_.Put(4, 4);
  w_.Put(8, 4), w_.PutBit(1);
  VideoBitReader r = Reader();
  ASSERT_TRUE(VideoBundleRefillDc(intra, r));
  uint16_t raw;
  std::memcpy(&raw, intra.read + 2, 2);
  EXPECT_EQ(raw, 0xFFFB);
  EXPECT_EQ(DcValues(intra), (std::vector<int>{3, -5}));
}

}  // namespace

namespace {

// The symbol reads of a batch look at the end of the data once, after the batch: a batch that
// runs past it still reports the overrun, and one that ends exactly on it does not.
TEST_F(BundleTest, ABatchRunningPastTheDataReportsTheOverrun) {
  for (bool cut : {false, true}) {
    for (unsigned kind : {unsigned(kBundleBlockTypes), unsigned(kBundleXOffsets), unsigned(kBundleRuns),
                          unsigned(kBundlePatterns)}) {
      SetUp();
      w_ = BitWriter();
      VideoBundle& b = b_[kind];
      const unsigned count = 40;
      w_.Put(count, b.count_width);
      if (kind != kBundlePatterns) w_.PutBit(0);                          // one symbol a value
      const unsigned symbols = kind == kBundlePatterns ? 2 * count : count;
      for (unsigned i = 0; i < symbols; ++i) w_.Put(kind == kBundleBlockTypes ? 5 : 0, 4);  // shape 0
      while (w_.bit_count() % 32) w_.PutBit(0);
      bytes_ = w_.Bytes();
      // Cut: the last word is missing, so the last symbols come from past the end.
      VideoBitReader r;
      VideoBitReaderInit(&r, bytes_.data(), bytes_.size() - (cut ? 4 : 0), 0);
      ASSERT_TRUE(kind == kBundleBlockTypes  ? VideoBundleRefillTypes(b, r)
                  : kind == kBundleRuns      ? VideoBundleRefillRuns(b, r)
                  : kind == kBundlePatterns  ? VideoBundleRefillPatterns(b, r)
                                             : VideoBundleRefillOffsets(b, r));
      EXPECT_EQ(r.overrun, cut) << "kind " << kind;
      EXPECT_EQ(VideoBundleLeft(b), count) << "kind " << kind;
    }
  }
}

}  // namespace
