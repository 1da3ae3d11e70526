// DC batches against a model that takes one bit at a time: random streams, many of them cut
// short, so that batches end inside the data, at its end and past it.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <random>
#include <vector>

#include "tests/playback/model_bits.h"
#include "vorn/playback/video/bundles.h"

namespace {

using vorntest::ModelBits;

struct ModelBatch {
  bool ok = true, finished = false;
  std::vector<uint16_t> values;  // as far as they were read
  uint32_t count = 0;
};

// One DC batch: the count, the first value, then groups of up to eight deltas; reading stops
// after a group that ran past the whole words of the data.
ModelBatch ModelDc(ModelBits& in, bool is_signed, unsigned count_width, uint32_t capacity, uint64_t whole_bits) {
  ModelBatch out;
  out.count = in.Bits(count_width);
  if (out.count == 0) {
    out.finished = true;
    return out;
  }
  if (out.count * 2 > capacity) {
    out.ok = false;
    return out;
  }
  uint16_t v;
  if (is_signed) {
    v = uint16_t(in.Bits(10));
    if (v && in.Bit()) v = uint16_t(-v);
  } else {
    v = uint16_t(in.Bits(11));
  }
  out.values.push_back(v);
  while (out.values.size() < out.count) {
    const uint32_t group = std::min<uint32_t>(8, out.count - uint32_t(out.values.size()));
    const unsigned width = in.Bits(4);
    for (uint32_t k = 0; k < group; ++k) {
      if (width) {
        const uint16_t m = uint16_t(in.Bits(width));
        v = uint16_t(m && in.Bit() ? v - m : v + m);
      }
      out.values.push_back(v);
    }
    if (in.pos > whole_bits) break;
  }
  return out;
}

TEST(VideoBundleRefillDc, AgreesWithABitByBitModelOnCutStreams) {
  constexpr uint32_t kWidth = 640;  // count width 10, capacity 1184 bytes
  VideoBundleStorage storage(kWidth);
  std::mt19937 rng(99);
  int overruns = 0, refused = 0, whole = 0;
  for (int trial = 0; trial < 6000; ++trial) {
    const bool is_signed = trial % 2;
    const uint32_t count = trial % 7 == 0 ? uint32_t(rng() % 1024) : 1 + uint32_t(rng() % 200);
    std::vector<uint8_t> data(std::max<size_t>(1 + rng() % 700, 2));
    for (auto& v : data) v = uint8_t(rng() & (rng() | rng()));
    data[0] = uint8_t(count);
    data[1] = uint8_t((data[1] & 0xFC) | (count >> 8));
    VideoBundle bundles[kVideoBundleCount];
    VideoBundlesInit(bundles, storage.buffers, kWidth);
    VideoBundle& b = bundles[is_signed ? kBundleInterDc : kBundleIntraDc];
    VideoBitReader r;
    VideoBitReaderInit(&r, data.data(), data.size(), 0);
    ModelBits model{data};
    const ModelBatch want = ModelDc(model, is_signed, b.count_width, b.capacity, data.size() / 4 * 32);
    const bool ok = VideoBundleRefillDc(b, r);
    ASSERT_EQ(ok, want.ok) << trial;
    if (!ok) {
      ++refused;
      continue;
    }
    ASSERT_EQ(b.finished, want.finished) << trial;
    if (want.finished) continue;
    ASSERT_EQ(uint64_t(b.end - b.read), uint64_t(want.count) * 2) << trial;
    ASSERT_EQ(r.overrun, model.pos > data.size() / 4 * 32) << trial;
    overruns += r.overrun;
    whole += !r.overrun;
    ASSERT_EQ(r.next * 8 - r.bits_left, model.pos) << trial;
    std::vector<uint16_t> got(want.values.size());
    std::memcpy(got.data(), b.read, got.size() * 2);
    ASSERT_EQ(got, want.values) << trial;
  }
  EXPECT_GT(overruns, 500);
  EXPECT_GT(whole, 500);
  EXPECT_GT(refused, 50);
}

}  // namespace
