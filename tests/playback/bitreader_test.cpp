#include "vorn/playback/video/bitreader.h"

#include <gtest/gtest.h>

#include <random>
#include <vector>

#include "tests/support/vorn_bitwriter.h"

namespace {

TEST(VideoBitReader, TakesBitsLeastSignificantFirstAcrossLittleEndianWords) {
  // Words 0x89ABCDEF and 0x01234567, stored little-endian.
  const std::vector<uint8_t> data = {0xEF, 0xCD, 0xAB, 0x89, 0x67, 0x45, 0x23, 0x01};
  VideoBitReader r;
  VideoBitReaderInit(&r, data.data(), data.size(), 0);
  EXPECT_EQ(VideoBitsRead(r, 4), 0xFu);
  EXPECT_EQ(VideoBitsRead(r, 8), 0xDEu);
  EXPECT_EQ(VideoBitsRead(r, 16), 0x9ABCu);
  // 4 bits left in the first word (0x8), then 12 from the second (0x567).
  EXPECT_EQ(VideoBitsPeek(r, 16), 0x5678u);
  EXPECT_EQ(VideoBitsRead(r, 16), 0x5678u);
  EXPECT_EQ(VideoBitReaderEnd(r), 8u);
  EXPECT_EQ(VideoBitsRead(r, 16), 0x1234u);  // the rest of 0x01234567
  EXPECT_FALSE(r.overrun);
}

TEST(VideoBitReader, MatchesAnIndependentWriterOnRandomFields) {
  std::mt19937 rng(7);
  std::vector<std::pair<uint32_t, unsigned>> fields;
  vorntest::BitWriter w;
  for (int i = 0; i < 2000; ++i) {
    const unsigned n = 1 + rng() % 16;
    const uint32_t v = rng() & ((1u << n) - 1);
    fields.emplace_back(v, n);
    w.Put(v, n);
  }
  const auto bytes = w.Bytes();
  VideoBitReader r;
  VideoBitReaderInit(&r, bytes.data(), bytes.size(), 0);
  for (auto [v, n] : fields) {
    ASSERT_EQ(VideoBitsPeek(r, n), v);
    ASSERT_EQ(VideoBitsRead(r, n), v);
  }
  EXPECT_FALSE(r.overrun);
  EXPECT_EQ(VideoBitReaderEnd(r), bytes.size());
}

TEST(VideoBitReader, EndCountsTakenBitsNotPeekedWords) {
  const std::vector<uint8_t> data(12, 0xFF);
  VideoBitReader r;
  VideoBitReaderInit(&r, data.data(), data.size(), 0);
  EXPECT_EQ(VideoBitReaderEnd(r), 0u);  // nothing taken: the next plane starts here
  (void)VideoBitsRead(r, 32 - 3);
  (void)VideoBitsPeek(r, 7);  // looks into the second word without taking from it
  EXPECT_EQ(VideoBitReaderEnd(r), 4u);
  (void)VideoBitsRead(r, 3);  // exactly at the word boundary
  EXPECT_EQ(VideoBitReaderEnd(r), 4u);
  (void)VideoBitRead(r);  // one bit of the second word wastes the rest of it
  EXPECT_EQ(VideoBitReaderEnd(r), 8u);
}

TEST(VideoBitReader, PastTheEndGivesZerosAndSetsOverrun) {
  const std::vector<uint8_t> data = {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};  // a word and a half
  VideoBitReader r;
  VideoBitReaderInit(&r, data.data(), data.size(), 0);
  EXPECT_EQ(VideoBitsRead(r, 16), 0xFFFFu);
  EXPECT_EQ(VideoBitsRead(r, 16), 0xFFFFu);
  EXPECT_FALSE(r.overrun);
  // The cut word: its two bytes are there, the rest reads as zero, and it counts as overrun.
  EXPECT_EQ(VideoBitsRead(r, 16), 0xFFFFu);
  EXPECT_TRUE(r.overrun);
  EXPECT_EQ(VideoBitsRead(r, 16), 0u);
  for (int i = 0; i < 100; ++i) EXPECT_EQ(VideoBitsRead(r, 16), 0u);
  // Starting beyond the data altogether.
  VideoBitReaderInit(&r, data.data(), data.size(), 1000);
  EXPECT_EQ(VideoBitsPeek(r, 16), 0u);
  EXPECT_FALSE(r.overrun);  // a look-ahead alone takes nothing
  EXPECT_EQ(VideoBitRead(r), 0u);
  EXPECT_TRUE(r.overrun);
}

}  // namespace

namespace {

// The wide loads take eight bytes at any address; data at every misalignment and of many
// lengths checks them against the independent writer, up to the cut word at the end.
TEST(VideoBitReader, WideLoadsMatchTheWriterAtAnyAlignmentAndLength) {
  std::mt19937 rng(5);
  for (unsigned misalign = 0; misalign < 8; ++misalign)
    for (unsigned extra = 0; extra < 12; ++extra) {
      std::vector<std::pair<uint32_t, unsigned>> fields;
      vorntest::BitWriter w;
      uint64_t taken = 0;
      for (unsigned i = 0; i < 30 + extra; ++i) {
        const unsigned n = 1 + rng() % 16;
        const uint32_t v = rng() & ((1u << n) - 1);
        fields.emplace_back(v, n);
        w.Put(v, n);
        taken += n;
      }
      const auto bytes = w.Bytes();
      std::vector<uint8_t> store(misalign, 0xA5);
      store.insert(store.end(), bytes.begin(), bytes.end());
      VideoBitReader r;
      VideoBitReaderInit(&r, store.data() + misalign, bytes.size(), 0);
      for (auto [v, n] : fields) ASSERT_EQ(VideoBitsRead(r, n), v) << misalign << "/" << extra;
      EXPECT_FALSE(r.overrun);
      EXPECT_EQ(VideoBitReaderEnd(r), (taken + 31) / 32 * 4);
      // Past the end: zeros, and the overrun is seen.
      for (unsigned i = 0; i < 8; ++i) EXPECT_EQ(VideoBitsRead(r, 16), 0u);
      EXPECT_TRUE(r.overrun);
    }
}

}  // namespace
