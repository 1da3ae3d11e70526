// Every vector converter against its scalar twin, byte for byte, on random and corner input.
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "tests/support/blit_harness.h"
#include "vorn/playback/blit/blit_core.h"
#include "vorn/playback/blit/blit_entries.h"
#include "vorn/playback/blit/blit_simd.h"
#include "vorn/playback/blit/blit_tables.h"

namespace {

using namespace vorn::blit;
using blitref::GuardedImage;

struct Source {
  std::vector<uint8_t> luma0, luma1, u, v, alpha0, alpha1;
};

// Pattern 0 is random, 1 all zero, 2 all 255, and the rest alternate 0 and 255, with an odd seed
// putting 255 first. The same arguments give the same samples.
Source MakeSource(int pattern, uint32_t seed, uint32_t count) {
  std::mt19937 rng(seed);
  auto fill = [&](std::vector<uint8_t>& b, size_t n) {
    b.resize(n);
    for (size_t i = 0; i < n; ++i) {
      switch (pattern) {
        case 0: b[i] = static_cast<uint8_t>(rng()); break;
        case 1: b[i] = 0; break;
        case 2: b[i] = 255; break;
        default: b[i] = (i + seed) & 1 ? 255 : 0; break;
      }
    }
  };
  Source s;
  // Exactly the samples a run may read, so that the sanitizer sees any read past them: 4
  // pixels per group, 2 chroma samples per group and one more for an odd start.
  fill(s.luma0, 4 * count);
  fill(s.luma1, 4 * count);
  fill(s.u, 2 * count + 1);
  fill(s.v, 2 * count + 1);
  fill(s.alpha0, 4 * count);
  fill(s.alpha1, 4 * count);
  return s;
}

// Result of one run: both destination rows with their guards, and the state the converter left
// behind, so that a wrong pointer advance shows up as well as a wrong pixel.
struct Output {
  GuardedImage a, b;
  BlitState end;
};

// Runs one converter over count groups of 4 pixels into fresh rows of exactly the needed size: 3
// groups at 4 bytes per pixel, width doubled, take 3 x 4 x 4 x 2 = 96 bytes. The source pointers
// stay real addresses, since both twins read the same Source.
Output Convert(RowPairConverter f, const SimdTwin& t, const Source& src, uint32_t count) {
  const int32_t bytes = static_cast<int32_t>(count * 4 * t.bytes_per_pixel * (t.width_doubled ? 2 : 1));
  Output o{GuardedImage(bytes, 1), GuardedImage(bytes, 1), {}};
  BlitState s{};
  s.luma0 = src.luma0.data();
  s.luma1 = src.luma1.data();
  s.u = src.u.data();
  s.v = src.v.data();
  s.alpha0 = t.alpha ? src.alpha0.data() : nullptr;
  s.alpha1 = t.alpha ? src.alpha1.data() : nullptr;
  s.row_a = o.a.data();
  s.row_b = o.b.data();
  f(s, count);
  o.end = s;
  // Pointers as offsets, so the two runs compare.
  o.end.row_a = reinterpret_cast<uint8_t*>(s.row_a - o.a.data());
  o.end.row_b = reinterpret_cast<uint8_t*>(s.row_b - o.b.data());
  return o;
}

TEST(BlitSimd, VectorConvertersMatchTheirScalarTwins) {
  const auto twins = SimdTwinsForTesting();
  ASSERT_FALSE(twins.empty());
  for (const auto& t : twins) {
    // The tables depend on the pixel type, so they must be set up before either twin runs.
    YUV_init(t.pixel_type);
    for (int pattern = 0; pattern < 4; ++pattern) {
      for (uint32_t count = 1; count <= 10; ++count) {
        // The seed's parity changes with count, so the alternating pattern starts with 0 at one
        // count and with 255 at the next.
        const Source src = MakeSource(pattern, count * 31 + t.pixel_type, count);
        Output simd = Convert(t.simd, t, src, count), scalar = Convert(t.scalar, t, src, count);
        const std::string what = std::string(t.name) + " type " + std::to_string(t.pixel_type) + " pattern " +
                                 std::to_string(pattern) + " count " + std::to_string(count);
        // The compared bytes include the guard area, so a stray write there by one twin fails even
        // when the pixels agree.
        ASSERT_EQ(simd.a.bytes, scalar.a.bytes) << what;
        ASSERT_EQ(simd.b.bytes, scalar.b.bytes) << what;
        ASSERT_EQ(simd.end.row_a, scalar.end.row_a) << what;
        ASSERT_EQ(simd.end.row_b, scalar.end.row_b) << what;
        ASSERT_EQ(simd.end.luma0, scalar.end.luma0) << what;
        ASSERT_EQ(simd.end.luma1, scalar.end.luma1) << what;
        ASSERT_EQ(simd.end.u, scalar.end.u) << what;
        ASSERT_EQ(simd.end.v, scalar.end.v) << what;
        ASSERT_EQ(simd.end.alpha0, scalar.end.alpha0) << what;
      }
    }
  }
}

// Every chroma sample value in both table orders (the swapped-chroma exchange), over runs long
// enough for the widest steps and every remainder after them.
TEST(BlitSimd, VectorConvertersMatchForEveryChromaValueInBothTableOrders) {
  const auto twins = SimdTwinsForTesting();
  for (const auto& t : twins) {
    YUV_init(t.pixel_type);
    for (bool exchanged : {false, true}) {
      // ExchangeChromaTables toggles the order, so it is called only when the current order
      // differs from the wanted one.
      if (tables().chroma_exchanged != exchanged) ExchangeChromaTables();
      for (uint32_t count : {128u, 129u, 130u, 131u, 133u}) {
        Source src = MakeSource(0, count + t.pixel_type, count);
        // With count at least 128 there are at least 257 samples, so u runs through all 256
        // values. So does v, because 7 is odd and i * 7 + 3 repeats modulo 256 only after 256
        // steps.
        for (size_t i = 0; i < src.u.size(); ++i) {
          src.u[i] = static_cast<uint8_t>(i);
          src.v[i] = static_cast<uint8_t>(i * 7 + 3);
        }
        Output simd = Convert(t.simd, t, src, count), scalar = Convert(t.scalar, t, src, count);
        const std::string what = std::string(t.name) + " type " + std::to_string(t.pixel_type) + " count " +
                                 std::to_string(count) + (exchanged ? " exchanged" : "");
        ASSERT_EQ(simd.a.bytes, scalar.a.bytes) << what;
        ASSERT_EQ(simd.b.bytes, scalar.b.bytes) << what;
        ASSERT_EQ(simd.end.u, scalar.end.u) << what;
      }
    }
    // Puts the normal order back, since the tables are shared with the tests that run later.
    if (tables().chroma_exchanged) ExchangeChromaTables();
  }
}

}  // namespace
