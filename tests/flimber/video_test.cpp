// Video decoding: round trips of random pictures through the builder's block coder and the
// shipped tree encoder, and hand-derived streams for each block type, the mode bits and runs.
#include <gtest/gtest.h>

#include <cstring>
#include <random>

#include "tests/flimber/flimber_test_util.h"

using namespace flimber_builder;

namespace {

// Pictures with solid, two-colour, square, row-pair and noisy regions; each next picture
// changes some regions and keeps the rest (skipped blocks).
std::vector<std::vector<uint8_t>> MixedPictures(uint32_t w, uint32_t h, uint32_t count, uint32_t seed) {
  std::mt19937 rng(seed);
  std::vector<std::vector<uint8_t>> pics;
  std::vector<uint8_t> pic(size_t(w) * h, 0);
  for (uint32_t n = 0; n < count; ++n) {
    // The first picture starts from zeros and gets 40 regions. Each later one gets 8 on top of the
    // picture before it, so blocks outside them stay equal and can be coded as skipped.
    const uint32_t regions = n == 0 ? 40 : 8;
    for (uint32_t k = 0; k < regions; ++k) {
      // A region is at least 4 pixels each way: for w = 64, rw runs from 4 to 35. Its origin may
      // lie anywhere, so the loops below cut it at the right and bottom edges.
      const uint32_t rw = 4 + rng() % (w / 2), rh = 4 + rng() % (h / 2);
      const uint32_t x0 = rng() % w, y0 = rng() % h;
      const uint32_t style = rng() % 5;
      const uint8_t a = uint8_t(rng()), b = uint8_t(rng());
      for (uint32_t y = y0; y < std::min(h, y0 + rh); ++y)
        for (uint32_t x = x0; x < std::min(w, x0 + rw); ++x) {
          uint8_t v = a;
          if (style == 1) v = ((x ^ y) & 1) ? a : b;
          if (style == 2) v = uint8_t(a + (x / 2) * 7 + (y / 2) * 13);  // 2x2 squares
          if (style == 3) v = uint8_t(a + x * 3 + (y / 2) * 5);        // row pairs
          if (style == 4) v = uint8_t(rng());
          pic[size_t(y) * w + x] = v;
        }
    }
    pics.push_back(pic);
  }
  return pics;
}

struct Movie {
  std::vector<uint8_t> bytes;
  std::vector<std::vector<uint8_t>> pictures;
  // Entry i is the palette in force at frame i, also where that frame carries no chunk of its own.
  std::vector<std::vector<uint8_t>> palettes;
  VideoCoder coder{0, 0, false};
};

Movie MakeMovie(uint32_t w, uint32_t h, uint32_t count, bool flm4, uint32_t flags, uint32_t seed) {
  Movie m;
  m.coder = VideoCoder(w, h, flm4);
  m.pictures = MixedPictures(w, h, count, seed);
  File f;
  f.flags = flags;
  std::vector<uint8_t> prev_pal(768, 0);
  for (uint32_t i = 0; i < count; ++i) {
    m.coder.Add(m.pictures[i], i ? &m.pictures[i - 1] : nullptr);
    Frame fr;
    if (i % 3 == 0) {
      std::vector<uint8_t> pal = RandomPalette(seed + i);
      // The first 300 bytes, 100 colours of 3 bytes, stay as they were.
      if (i > 0) std::memcpy(pal.data(), prev_pal.data(), 300);  // keep runs
      // Colours 200 to 229 (bytes 600 to 689) repeat the previous palette's colours 10 to 39, so
      // the match lies at another index.
      if (i > 0) std::memcpy(pal.data() + 600, prev_pal.data() + 30, 90);  // a copy run
      fr.palette_chunk = PaletteChunk(prev_pal.data(), pal.data());
      // The chunk describes the step from the old palette to the new one, so prev_pal moves on
      // only after the chunk is built.
      prev_pal = pal;
    }
    m.palettes.push_back(prev_pal);
    f.frames.push_back(fr);
  }
  std::vector<std::vector<uint8_t>> videos;
  m.coder.Finish(&f, &videos);
  // The streams come out of Finish, after the last picture is added, so they are put into the
  // frames in a second pass.
  for (uint32_t i = 0; i < count; ++i) f.frames[i].video = videos[i];
  m.bytes = Build(f);
  return m;
}

struct RoundTripCase {
  uint32_t w, h;
  bool flm4;
  uint32_t flags;
};

class VideoRoundTrip : public ::testing::TestWithParam<RoundTripCase> {};

TEST_P(VideoRoundTrip, RandomPicturesDecodeExactly) {
  const RoundTripCase c = GetParam();
  const uint32_t count = 6;
  Movie m = MakeMovie(c.w, c.h, count, c.flm4, c.flags, c.w * 7 + c.flags);
  // Without these counts the test could pass while a block kind or mode never occurred in the
  // stream.
  for (int kind = 0; kind < 4; ++kind) EXPECT_GT(m.coder.kind_counts[kind], 0u) << "kind " << kind;
  if (c.flm4) {
    for (int mode = 0; mode < 3; ++mode) EXPECT_GT(m.coder.mode_counts[mode], 0u) << "mode " << mode;
  }
  ReaderPtr r = OpenBytes(m.bytes);
  ASSERT_TRUE(r);
  // The two bits are compared as one value: 2 and 4 double the output height, while 6, both bits
  // set, is expected to keep it.
  const uint32_t mode = c.flags & 6;
  const bool interlaced = mode == 2, doubled = mode == 4;
  const uint32_t out_h = (interlaced || doubled) ? 2 * c.h : c.h;
  EXPECT_EQ(r->header.height, out_h);
  // The 64 bytes past the picture are not part of the size given to the reader; they must still
  // hold 0xEE after each frame.
  std::vector<uint8_t> out(size_t(c.w) * out_h + 64, 0xEE);
  ASSERT_TRUE(FlimbSetOutputBuffer(r.get(), 0, 0, c.w, out.data(), size_t(c.w) * out_h).ok());
  // Two rounds: at i = 6 the reader must be back at frame 0 and decode it exactly over the pixels
  // of picture 5.
  for (uint32_t i = 0; i < 2 * count; ++i) {
    const uint32_t k = i % count;
    ASSERT_EQ(r->currentFrame, k);
    ASSERT_TRUE(FlimbDecodeFrame(r.get()).ok()) << "frame " << i;
    ASSERT_EQ(std::memcmp(r->palette, m.palettes[k].data(), 768), 0) << "frame " << i;
    for (uint32_t y = 0; y < out_h; ++y) {
      const uint8_t* got = out.data() + size_t(y) * c.w;
      if (interlaced && (y & 1)) {
        for (uint32_t x = 0; x < c.w; ++x) ASSERT_EQ(got[x], 0xEE) << "odd row " << y << " written";
        continue;
      }
      const uint32_t sy = (interlaced || doubled) ? y / 2 : y;
      ASSERT_EQ(std::memcmp(got, m.pictures[k].data() + size_t(sy) * c.w, c.w), 0) << "frame " << i << " row " << y;
    }
    for (size_t g = size_t(c.w) * out_h; g < out.size(); ++g) ASSERT_EQ(out[g], 0xEE);
    FlimbAdvance(r.get());
  }
}

INSTANTIATE_TEST_SUITE_P(Forms, VideoRoundTrip,
                         ::testing::Values(RoundTripCase{64, 48, false, 0}, RoundTripCase{64, 48, true, 0},
                                           RoundTripCase{96, 32, true, 2}, RoundTripCase{96, 32, false, 4},
                                           RoundTripCase{320, 240, true, 6}, RoundTripCase{40, 20, true, 0}));

}  // namespace
