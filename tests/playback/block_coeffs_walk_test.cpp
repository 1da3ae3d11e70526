// The coefficient reader against a plain model of the list walk that takes one bit at a time
// from its own bit reader: random streams (mostly malformed blocks) at random distances from
// the end of the data, so that both the unchecked reader (far from the end) and the checked one
// (near it) run.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <random>
#include <vector>

#include "tests/playback/model_bits.h"
#include "vorn/playback/video/block_ops.h"
#include "vorn/playback/video/video_tables.h"

namespace {

using vorntest::ModelBits;

struct ModelEntry {
  int index, mode;  // mode -1: cleared
};

// One pass of the list walk, one bit at a time: `found(k)` reads what follows a member found at
// index k; the walk stops as soon as `done()` says so. Members of a group that stay for later
// go to the front of the list (shifting it), and the walk stays on its entry.
template <typename Found, typename Done>
void ModelWalk(ModelBits& in, std::vector<ModelEntry>& list, Found found, Done done) {
  size_t i = 0;
  auto group = [&](int index) {
    for (int k = index; k < index + 4 && !done(); ++k) {
      if (in.Bit()) {
        list.insert(list.begin(), ModelEntry{k, 3});
        ++i;
      } else {
        found(k);
      }
    }
  };
  for (; i < list.size() && !done(); ++i) {
    while (!done() && list[i].mode >= 0 && in.Bit()) {
      const int index = list[i].index;
      switch (list[i].mode) {
        case 0:
          list[i] = {index + 4, 1};
          group(index);
          break;
        case 1:
          list[i].mode = 2;
          for (int d : {4, 8, 12}) list.push_back({index + d, 2});
          break;
        case 2:
          list[i].mode = -1;
          group(index);
          break;
        default:
          list[i].mode = -1;
          found(index);
          break;
      }
    }
  }
}

// The list walk as the format describes it, with the list in a vector (front insertions
// shift it); returns the coefficients in block order.
std::array<int16_t, 64> ModelCoeffs(ModelBits& in) {
  std::array<int16_t, 64> out{};
  const unsigned c = in.Bits(4);
  std::vector<ModelEntry> list = {{4, 0}, {24, 0}, {44, 0}, {1, 3}, {2, 3}, {3, 3}};
  for (int b = int(c) - 1; b >= 0; --b) {
    const int mask = 1 << b;
    auto value = [&](int k) {
      const int m = mask + int(in.Bits(unsigned(b)));
      out[VideoCoeffScan[k]] = int16_t(in.Bit() ? -m : m);
    };
    ModelWalk(in, list, value, [] { return false; });
  }
  return out;
}

TEST(VideoDctCoeffsRead, AgreesWithABitByBitModelOnRandomStreams) {
  std::mt19937 rng(1234);
  int unchecked = 0, checked = 0, overruns = 0;
  for (int trial = 0; trial < 20000; ++trial) {
    // Bit densities from sparse to dense give blocks from a few coefficients to every one.
    const unsigned density = rng() % 8;
    const size_t block_bytes = 4 * (1 + rng() % 128);
    const size_t offset = 4 * (rng() % 4);
    const size_t tail = trial % 3 == 0 ? 0 : 4 * (rng() % 160);
    std::vector<uint8_t> data(offset + block_bytes + tail);
    for (auto& v : data) {
      uint32_t x = rng();
      for (unsigned d = 0; d < density; ++d) x &= rng() | rng();
      v = uint8_t(x);
    }
    data[offset] = uint8_t((data[offset] & 0xF0) | rng() % 16);  // any top level, 0 included
    ModelBits model{data, offset * 8};
    const std::array<int16_t, 64> want = ModelCoeffs(model);

    VideoBitReader r;
    VideoBitReaderInit(&r, data.data(), data.size(), offset);
    if (data.size() * 8 - offset * 8 >= 3264) ++unchecked;
    else ++checked;
    int16_t got[64] = {};
    const unsigned top = VideoDctCoeffsRead(got, r);
    ASSERT_EQ(top, data[offset] & 15u) << trial;
    const uint64_t taken = r.next * 8 - r.bits_left;
    if (model.pos > data.size() * 8) {
      ++overruns;
      ASSERT_TRUE(r.overrun) << trial;
      continue;
    }
    ASSERT_FALSE(r.overrun) << trial;
    ASSERT_EQ(std::vector<int16_t>(got, got + 64), std::vector<int16_t>(want.begin(), want.end())) << trial;
    ASSERT_EQ(taken, model.pos) << trial;
    // The bits after the block are the stream's own.
    ModelBits after{data, taken};
    ASSERT_EQ(VideoBitsRead(r, 13), after.Bits(13)) << trial;
  }
  EXPECT_GT(unchecked, 1000);
  EXPECT_GT(checked, 1000);
  EXPECT_GT(overruns, 100);
}

// Blocks of top level 1 to 3 spend all their passes in the ones read by table (groups of
// four in the last pass, pairs of members in passes 1 and 2): many of them, far from the end
// of the data, at the bit densities of real blocks.
TEST(VideoDctCoeffsRead, LowTopLevelsAgreeWithTheModel) {
  std::mt19937 rng(4321);
  for (unsigned top = 1; top <= 3; ++top)
    for (unsigned density = 0; density < 4; ++density)
      for (int trial = 0; trial < 1500; ++trial) {
        std::vector<uint8_t> data(1024);
        for (auto& v : data) {
          uint32_t x = rng();
          for (unsigned d = 0; d < density; ++d) x &= rng() | rng();
          v = uint8_t(x);
        }
        const unsigned skip = rng() % 32;  // start anywhere in the first word
        data[skip / 8] = uint8_t(data[skip / 8] & ~(0xF << (skip % 8)));
        data[skip / 8] = uint8_t(data[skip / 8] | (top << (skip % 8)));
        if (skip % 8 > 4) data[skip / 8 + 1] = uint8_t((data[skip / 8 + 1] & ~(0xF >> (8 - skip % 8))) | (top >> (8 - skip % 8)));
        ModelBits model{data, skip};
        const std::array<int16_t, 64> want = ModelCoeffs(model);
        VideoBitReader r;
        VideoBitReaderInit(&r, data.data(), data.size(), 0);
        if (skip) (void)VideoBitsRead(r, skip);
        int16_t got[64] = {};
        ASSERT_EQ(VideoDctCoeffsRead(got, r), top);
        ASSERT_FALSE(r.overrun);
        ASSERT_EQ(std::vector<int16_t>(got, got + 64), std::vector<int16_t>(want.begin(), want.end()))
            << "top " << top << " density " << density << " trial " << trial;
        ASSERT_EQ(r.next * 8 - r.bits_left, model.pos) << "top " << top << " density " << density << " trial " << trial;
      }
}

// The residue walk as the format describes it: per level a bit for each value found before
// (1 adds the level to its magnitude), then the list walk, whose members found take a sign
// bit; everything stops once N + 1 updates are made. Values in coded order, modulo 256.
std::array<int8_t, 64> ModelResidue(ModelBits& in, uint32_t n) {
  const unsigned c = in.Bits(3);
  std::vector<ModelEntry> list = {{4, 0}, {24, 0}, {44, 0}, {0, 2}};
  int value[64] = {};
  std::vector<int> found;
  const uint32_t limit = (n & 127) + 1;
  uint32_t updates = 0;
  bool done = false;
  for (int level = int(c); level >= 0 && !done; --level) {
    const int mask = 1 << level;
    const size_t before = found.size();
    for (size_t j = 0; j < before && !done; ++j) {
      if (in.Bit()) {
        int& v = value[found[j]];
        v += v > 0 ? mask : -mask;
        done = ++updates >= limit;
      }
    }
    auto discover = [&](int k) {
      value[k] = in.Bit() ? -mask : mask;
      found.push_back(k);
      done = ++updates >= limit;
    };
    ModelWalk(in, list, discover, [&] { return done; });
  }
  std::array<int8_t, 64> out{};
  for (int k = 0; k < 64; ++k) out[k] = int8_t(uint8_t(value[k]));
  return out;
}

// Residues against the model: random streams at random distances from the end of the data,
// every update limit, any start level.
TEST(VideoResidueRead, AgreesWithABitByBitModelOnRandomStreams) {
  std::mt19937 rng(2468);
  int far = 0, near = 0, overruns = 0;
  for (int trial = 0; trial < 20000; ++trial) {
    const unsigned density = rng() % 6;
    const size_t block_bytes = 4 * (1 + rng() % 96);
    const size_t offset = 4 * (rng() % 4);
    const size_t tail = trial % 3 == 0 ? 0 : 4 * (rng() % 160);
    std::vector<uint8_t> data(offset + block_bytes + tail);
    for (auto& v : data) {
      uint32_t x = rng();
      for (unsigned d = 0; d < density; ++d) x &= rng() | rng();
      v = uint8_t(x);
    }
    const uint32_t n = rng() % 128;
    const unsigned skip = rng() % 32;
    ModelBits model{data, offset * 8 + skip};
    const std::array<int8_t, 64> want = ModelResidue(model, n);
    VideoBitReader r;
    VideoBitReaderInit(&r, data.data(), data.size(), offset);
    if (skip) (void)VideoBitsRead(r, skip);
    if (data.size() * 8 - offset * 8 >= 4096) ++far;
    else ++near;
    int8_t got[64] = {};
    VideoResidueRead(got, r, n);
    if (model.pos > data.size() * 8) {
      ++overruns;
      ASSERT_TRUE(r.overrun) << trial;
      continue;
    }
    ASSERT_FALSE(r.overrun) << trial;
    ASSERT_EQ(std::vector<int8_t>(got, got + 64), std::vector<int8_t>(want.begin(), want.end())) << trial;
    ASSERT_EQ(r.next * 8 - r.bits_left, model.pos) << trial;
  }
  EXPECT_GT(far, 1000);
  EXPECT_GT(near, 1000);
  EXPECT_GT(overruns, 100);
}

// A reader that has already taken some bits of its cache, with a cache topped up from an
// earlier look-ahead, reads a block the same as a fresh reader at that bit.
TEST(VideoDctCoeffsRead, StartsAtAnyBitOfTheCache) {
  std::mt19937 rng(77);
  for (int trial = 0; trial < 2000; ++trial) {
    std::vector<uint8_t> data(4096);
    for (auto& v : data) v = uint8_t(rng() & rng());
    const unsigned skip = rng() % 64;
    VideoBitReader r;
    VideoBitReaderInit(&r, data.data(), data.size(), 0);
    for (unsigned s = skip; s > 0;) {
      const unsigned n = std::min(s, 1 + unsigned(rng() % 16));
      (void)VideoBitsPeek(r, 16);
      (void)VideoBitsRead(r, n);
      s -= n;
    }
    ModelBits model{data, skip};
    const std::array<int16_t, 64> want = ModelCoeffs(model);
    int16_t got[64] = {};
    VideoDctCoeffsRead(got, r);
    ASSERT_EQ(std::vector<int16_t>(got, got + 64), std::vector<int16_t>(want.begin(), want.end())) << trial;
    ASSERT_EQ(r.next * 8 - r.bits_left, model.pos) << trial;
  }
}

}  // namespace
