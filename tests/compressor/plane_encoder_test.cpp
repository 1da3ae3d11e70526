// The plane encoder's output, decoded by the playback decoder, must equal the encoder's own
// reconstruction exactly, for every block type and area sub-type and for odd plane sizes.
#include "vorn/compressor/plane_encoder.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <random>
#include <vector>

#include "vorn/compressor/candidates.h"
#include "vorn/compressor/job.h"
#include "vorn/compressor/rd_alloc.h"
#include "vorn/compressor/sad.h"
#include "vorn/playback/video/bundles.h"
#include "vorn/playback/video/plane_decode.h"

namespace {

using Bytes = std::vector<uint8_t>;

// Decodes one plane (revision i, chroma factor 1) with the playback decoder. With a pitch
// wider than the plane, the planes are held as the movie holds them: the reference and the
// result rows pitch bytes apart, the bundle buffers sized from the pitch.
::testing::AssertionResult DecodePlane(const Bytes& data, uint32_t w, uint32_t h, const Bytes& ref,
                                       Bytes* out, uint64_t* end = nullptr, uint32_t pitch = 0) {
  if (!pitch) pitch = w;
  VideoBundleStorage bundles(pitch);
  Bytes wide_ref(size_t{pitch} * h, 0x3C), wide_out(size_t{pitch} * h, 0xCD);
  for (uint32_t y = 0; y < h; ++y) memcpy(&wide_ref[size_t{y} * pitch], &ref[size_t{y} * w], w);
  Bytes map(size_t{(pitch + 15) / 16} * ((h + 15) / 16), 0);
  VideoPlaneParams p{};
  p.dest = wide_out.data();
  p.ref = wide_ref.data();
  p.width = w;
  p.height = h;
  p.pitch = pitch;
  p.chroma_factor = 1;
  p.change_map = map.data();
  p.map_across = (pitch + 15) / 16;
  p.map_rows = (h + 15) / 16;
  p.buffers = &bundles.buffers;
  p.movie_flags = 0;
  VideoBitReader r;
  VideoBitReaderInit(&r, data.data(), data.size(), 0);
  uint32_t unchanged = 0;
  jex::Status s = VideoPlaneDecode(r, p, &unchanged);
  if (!s.ok()) return ::testing::AssertionFailure() << "decoder refused the plane: " << s.message();
  if (end) *end = VideoBitReaderEnd(r);
  out->assign(size_t{w} * h, 0);
  for (uint32_t y = 0; y < h; ++y) memcpy(&(*out)[size_t{y} * w], &wide_out[size_t{y} * pitch], w);
  return ::testing::AssertionSuccess();
}

// A plane with smooth gradients, noise, flat patches and two-tone edges.
Bytes MakePlane(uint32_t w, uint32_t h, uint32_t seed) {
  std::mt19937 rng(seed);
  Bytes p(size_t{w} * h);
  for (uint32_t y = 0; y < h; ++y) {
    for (uint32_t x = 0; x < w; ++x) {
      int v;
      switch (((x / 16) + (y / 16) + seed) % 4) {
        case 0: v = 90; break;                                            // flat
        case 1: v = ((x ^ y) & 4) ? 30 : 220; break;                      // two tones
        case 2: v = static_cast<int>(x * 3 + y * 2) + static_cast<int>(rng() % 9); break;  // gradient
        default: v = static_cast<int>(rng() % 256); break;                // noise
      }
      p[size_t{y} * w + x] = static_cast<uint8_t>(v);
    }
  }
  return p;
}

// The reference shifted by a few pixels with small changes: motion finds something.
Bytes NextPlane(const Bytes& ref, uint32_t w, uint32_t h, uint32_t seed) {
  std::mt19937 rng(seed);
  Bytes p(ref.size());
  for (uint32_t y = 0; y < h; ++y)
    for (uint32_t x = 0; x < w; ++x) {
      uint32_t sx = x >= 3 ? x - 3 : x, sy = y >= 2 ? y - 2 : y;
      int v = ref[size_t{sy} * w + sx] + static_cast<int>(rng() % 5) - 2;
      p[size_t{y} * w + x] = static_cast<uint8_t>(v < 0 ? 0 : v > 255 ? 255 : v);
    }
  return p;
}

struct Encoded {
  Bytes data;
  Bytes recon;
  PlaneCodingTotals totals;
};

Encoded Encode(const std::vector<BlockRecord>& blocks, const Bytes& src, const Bytes& ref,
               uint32_t w, uint32_t h) {
  Encoded e;
  e.data.assign(size_t{w} * h * 11 / 10 + 4096, 0);
  e.recon.assign(size_t{w} * h, 0);
  int64_t n = EncodePlane(e.data.data(), e.data.size(), blocks.data(), e.recon.data(), w, h,
                          ref.data(), src.data(), &e.totals);
  EXPECT_GT(n, 0);
  EXPECT_EQ(n % 4, 0);
  e.data.resize(n > 0 ? static_cast<size_t>(n) : 0);
  return e;
}

uint32_t Sad8At(const Bytes& a, const Bytes& b, uint32_t w, uint32_t x, uint32_t y) {
  return SadPlain().sad8(a.data() + size_t{y} * w + x, w, b.data() + size_t{y} * w + x, w);
}

// Chooses by hand a type for every block (and sub-types for some areas), parameters and
// motion vectors within the plane.
std::vector<BlockRecord> ForcedBlocks(uint32_t w, uint32_t h, uint32_t seed, bool areas) {
  std::mt19937 rng(seed);
  const uint32_t bw = w / 8, bh = h / 8;
  std::vector<BlockRecord> b(size_t{bw} * bh);
  memset(b.data(), 0, b.size() * sizeof(BlockRecord));
  const uint8_t types[] = {0, 2, 3, 4, 5, 6, 7, 8, 9};
  const uint8_t subs[] = {3, 5, 6, 8, 9};
  for (uint32_t by = 0; by < bh; ++by) {
    for (uint32_t bx = 0; bx < bw; ++bx) {
      BlockRecord& r = b[size_t{by} * bw + bx];
      const uint32_t x = 8 * bx, y = 8 * by;
      auto range = [&](uint32_t pos, uint32_t size) {
        int lo = -static_cast<int>(std::min<uint32_t>(15, pos));
        int hi = static_cast<int>(std::min<uint32_t>(15, size - pos - 8));
        return lo + static_cast<int>(rng() % static_cast<uint32_t>(hi - lo + 1));
      };
      r.motion_x = static_cast<int8_t>(range(x, w));
      r.motion_y = static_cast<int8_t>(range(y, h));
      r.chosen_type = types[(bx + 3 * by + seed) % 9];
      switch (r.chosen_type) {
        case 3: r.chosen_parameter = (rng() % 16) * 256 + rng() % 40; break;
        case 4: r.chosen_parameter = rng() % 128; break;
        case 5: case 7: r.chosen_parameter = rng() % 16; break;
        case 6: r.chosen_parameter = rng() % 256; break;
        case 8: r.chosen_parameter = (rng() % 256) | (rng() % 256) << 8; break;
        default: r.chosen_parameter = 0;
      }
    }
  }
  if (areas) {
    int k = static_cast<int>(seed);
    for (uint32_t ay = 0; ay < bh / 2; ++ay) {
      for (uint32_t ax = 0; ax < bw / 2; ++ax) {
        if ((ax + ay + seed) % 3) continue;
        const uint8_t sub = subs[k++ % 5];
        BlockRecord* tl = &b[size_t{2 * ay} * bw + 2 * ax];
        tl[0].chosen_type = 1;
        tl[1].chosen_type = sub;
        tl[bw].chosen_type = 1;
        tl[bw + 1].chosen_type = 1;
        switch (sub) {
          case 3: tl[0].chosen_parameter = (rng() % 16) * 256 + rng() % 30; break;
          case 5: tl[0].chosen_parameter = rng() % 16; break;
          case 6: tl[0].chosen_parameter = rng() % 256; break;
          case 8: tl[0].chosen_parameter = (rng() % 256) | (rng() % 256) << 8; break;
          default: tl[0].chosen_parameter = 0;
        }
      }
    }
  }
  return b;
}

struct Size {
  uint32_t w, h;
};

class ForcedTypes : public ::testing::TestWithParam<Size> {};

TEST_P(ForcedTypes, DecoderReproducesReconstruction) {
  const Size s = GetParam();
  for (uint32_t seed = 1; seed <= 4; ++seed) {
    SCOPED_TRACE(seed);
    const Bytes ref = MakePlane(s.w, s.h, seed);
    const Bytes src = NextPlane(ref, s.w, s.h, seed + 10);
    const auto blocks = ForcedBlocks(s.w, s.h, seed, seed % 2 == 0);
    Encoded e = Encode(blocks, src, ref, s.w, s.h);
    Bytes decoded;
    uint64_t end = 0;
    ASSERT_TRUE(DecodePlane(e.data, s.w, s.h, ref, &decoded, &end));
    EXPECT_EQ(decoded, e.recon);
    // The decoder consumed exactly the words written: no padding word after the plane.
    EXPECT_EQ(end, e.data.size());
    // A movie may hold its planes at a wider pitch (112 for a picture 100 wide, whose plane
    // is 104): the counts still follow the plane's own width.
    Bytes wide;
    ASSERT_TRUE(DecodePlane(e.data, s.w, s.h, ref, &wide, nullptr, s.w + 8));
    EXPECT_EQ(wide, e.recon);
    // Blocks with a known result, derived from their definitions.
    const uint32_t bw = s.w / 8;
    for (uint32_t by = 0; by < s.h / 8; ++by) {
      for (uint32_t bx = 0; bx < bw; ++bx) {
        const BlockRecord& r = blocks[size_t{by} * bw + bx];
        const uint32_t x = 8 * bx, y = 8 * by;
        const uint8_t* rec = e.recon.data() + size_t{y} * s.w + x;
        const bool in_area = r.chosen_type == 1 || (bx > 0 && blocks[size_t{by} * bw + bx - 1].chosen_type == 1);
        if (in_area) continue;
        if (r.chosen_type == 9) {
          EXPECT_EQ(Sad8At(e.recon, src, s.w, x, y), 0u);
        } else if (r.chosen_type == 0) {
          EXPECT_EQ(Sad8At(e.recon, ref, s.w, x, y), 0u);
        } else if (r.chosen_type == 6) {
          EXPECT_EQ(SadPlain().sad8_const(rec, s.w, static_cast<uint8_t>(r.chosen_parameter)), 0u);
        } else if (r.chosen_type == 2) {
          const uint8_t* p = ref.data() + size_t(int(y) + r.motion_y) * s.w + size_t(int(x) + r.motion_x);
          EXPECT_EQ(SadPlain().sad8(rec, s.w, p, s.w), 0u);
        }
      }
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Sizes, ForcedTypes,
                         ::testing::Values(Size{104, 56}, Size{8, 8}, Size{16, 16}, Size{24, 136},
                                           Size{200, 24}, Size{56, 40}),
                         [](const auto& i) {
                           return std::to_string(i.param.w) + "x" + std::to_string(i.param.h);
                         });

// Runs the whole analysis of one plane as the frame compressor does: candidates of every
// block and area, allocation, merge, encoding.
struct Frame {
  std::vector<BlockRecord> blocks, areas;
  Encoded enc;
};

Frame AnalyseAndEncode(const Bytes& src, const Bytes& ref, uint32_t w, uint32_t h, bool key,
                       int64_t budget, const uint32_t costs[8]) {
  Frame f;
  const uint32_t bw = w / 8, bh = h / 8, aw = w / 16, ah = h / 16;
  f.blocks.assign(size_t{bw} * bh, BlockRecord{});
  f.areas.assign(size_t{aw} * ah, BlockRecord{});
  for (uint32_t by = 0; by < bh; ++by) {
    for (uint32_t bx = 0; bx < bw; ++bx) {
      BlockRecord& r = f.blocks[size_t{by} * bw + bx];
      const uint32_t x = 8 * bx, y = 8 * by;
      uint8_t s8[64], pred[64], ref8[64];
      int8_t diff[64];
      // Full search over a small window.
      int best_dx = 0, best_dy = 0;
      uint32_t best = UINT32_MAX;
      if (!key) {
        for (int dy = -4; dy <= 4; ++dy)
          for (int dx = -4; dx <= 4; ++dx) {
            int px = int(x) + dx, py = int(y) + dy;
            if (px < 0 || py < 0 || px + 8 > int(w) || py + 8 > int(h)) continue;
            uint32_t d = SadPlain().sad8(src.data() + size_t{y} * w + x, w, ref.data() + size_t(py) * w + px, w);
            if (d < best) {
              best = d;
              best_dx = dx;
              best_dy = dy;
            }
          }
      }
      r.motion_x = static_cast<int8_t>(best_dx);
      r.motion_y = static_cast<int8_t>(best_dy);
      for (int k = 0; k < 8; ++k) {
        memcpy(s8 + 8 * k, src.data() + size_t{y + k} * w + x, 8);
        memcpy(ref8 + 8 * k, ref.data() + size_t{y + k} * w + x, 8);
        memcpy(pred + 8 * k, ref.data() + size_t(int(y) + best_dy + k) * w + size_t(int(x) + best_dx), 8);
      }
      for (int i = 0; i < 64; ++i) diff[i] = static_cast<int8_t>(s8[i] - pred[i]);
      BlockCandidates8(key ? FrameKind::kKey : FrameKind::kInter, s8, diff, pred, ref8, &r, costs);
    }
  }
  for (uint32_t ay = 0; ay < ah; ++ay) {
    for (uint32_t ax = 0; ax < aw; ++ax) {
      uint8_t s16[256], r16[256], half[64];
      for (int k = 0; k < 16; ++k) {
        memcpy(s16 + 16 * k, src.data() + size_t{16 * ay + k} * w + 16 * ax, 16);
        memcpy(r16 + 16 * k, ref.data() + size_t{16 * ay + k} * w + 16 * ax, 16);
      }
      ReduceArea(s16, 16, half);
      BlockCandidates16(key ? FrameKind::kKey : FrameKind::kInter, s16, half, r16,
                        &f.areas[size_t{ay} * aw + ax], costs);
    }
  }
  EXPECT_TRUE(AllocateBandwidth(f.blocks.data(), f.blocks.size(), budget));
  MergePlanes mp{};
  mp.width = w;
  mp.height = h;
  mp.blocks = f.blocks.data();
  mp.areas = f.areas.data();
  mp.luma_only = true;
  EXPECT_TRUE(MergeResolutions(mp, budget));
  f.enc = Encode(f.blocks, src, ref, w, h);
  return f;
}

const uint32_t kCosts[8] = {500, 400, 1400, 9000, 1500, 2000, 1500, 600};

class Pipeline : public ::testing::TestWithParam<Size> {};

TEST_P(Pipeline, KeyThenInterFramesDecodeToReconstruction) {
  const Size s = GetParam();
  uint32_t seen_types = 0, seen_subtypes = 0;
  for (int64_t budget : {int64_t{0}, int64_t{s.w} * s.h / 16, int64_t{s.w} * s.h * 2}) {
    SCOPED_TRACE(budget);
    Bytes ref(size_t{s.w} * s.h, 0);
    Bytes src = MakePlane(s.w, s.h, 7);
    for (int frame = 0; frame < 3; ++frame) {
      SCOPED_TRACE(frame);
      Frame f = AnalyseAndEncode(src, ref, s.w, s.h, frame == 0, budget, kCosts);
      Bytes decoded;
      ASSERT_TRUE(DecodePlane(f.enc.data, s.w, s.h, ref, &decoded));
      ASSERT_EQ(decoded, f.enc.recon);
      // Each block's chosen distortion is what the reconstruction really differs by.
      const uint32_t bw = s.w / 8;
      for (uint32_t by = 0; by < s.h / 8; ++by) {
        for (uint32_t bx = 0; bx < bw; ++bx) {
          const BlockRecord& r = f.blocks[size_t{by} * bw + bx];
          if (r.chosen_type == kBlockDouble) {
            if (by % 2 == 0) {
              uint32_t d = SadPlain().sad8(f.enc.recon.data() + size_t{8 * by} * s.w + 8 * bx, s.w,
                                           src.data() + size_t{8 * by} * s.w + 8 * bx, s.w);
              for (auto [ox, oy] : {std::pair{8u, 0u}, std::pair{0u, 8u}, std::pair{8u, 8u}})
                d += Sad8At(f.enc.recon, src, s.w, 8 * bx + ox, 8 * by + oy);
              EXPECT_EQ(d, r.chosen_distortion) << bx << "," << by;
            }
            ++bx;  // the right half of the area
            continue;
          }
          EXPECT_EQ(Sad8At(f.enc.recon, src, s.w, 8 * bx, 8 * by), r.chosen_distortion)
              << bx << "," << by << " type " << r.chosen_type;
        }
      }
      if (budget >= int64_t{s.w} * s.h * 2) {
        // Bits enough for raw blocks everywhere: nothing may remain wrong.
        EXPECT_EQ(SadPlain().sad_bytes(f.enc.recon.data(), src.data(), src.size()), 0u);
      }
      for (const auto& b : f.blocks) seen_types |= 1u << b.chosen_type;
      for (const auto& a : f.areas) seen_subtypes |= 1u << a.chosen_type;
      ref = f.enc.recon;
      src = NextPlane(src, s.w, s.h, 100 + frame);
    }
  }
  // The inputs are made to need every block type and some half-resolution areas.
  if (s.w * s.h >= 48 * 32) {
    EXPECT_EQ(seen_types, 0x3FFu);
    EXPECT_NE(seen_subtypes & ((1u << 3) | (1u << 5) | (1u << 6) | (1u << 8) | (1u << 9)), 0u);
  }
}

INSTANTIATE_TEST_SUITE_P(Sizes, Pipeline,
                         ::testing::Values(Size{104, 56}, Size{8, 8}, Size{24, 136}, Size{48, 32}),
                         [](const auto& i) {
                           return std::to_string(i.param.w) + "x" + std::to_string(i.param.h);
                         });

TEST(EncodePlane, SkipOnlyPlaneIsTinyAndCopiesTheReference) {
  const uint32_t w = 64, h = 48;
  const Bytes ref = MakePlane(w, h, 3), src = MakePlane(w, h, 4);
  std::vector<BlockRecord> blocks(size_t{w / 8} * (h / 8));
  memset(blocks.data(), 0, blocks.size() * sizeof(BlockRecord));
  Encoded e = Encode(blocks, src, ref, w, h);
  EXPECT_EQ(e.recon, ref);
  Bytes decoded;
  ASSERT_TRUE(DecodePlane(e.data, w, h, ref, &decoded));
  EXPECT_EQ(decoded, ref);
  // Trees, one all-zero types batch (count, bit 1, 4 zero bits) and eight zero counts: far
  // below 100 bytes.
  EXPECT_LT(e.data.size(), 100u);
  EXPECT_EQ(e.totals.values[kWriterTypes], 48u);
  EXPECT_EQ(e.totals.values[kWriterColours], 0u);
}

TEST(EncodePlane, RateFeedbackNeedsMoreThanTenValues) {
  // One row of motion blocks: 10 of them leave the motion history alone, 11 replace its
  // newest entry with the offsets' bits and the count + 1.
  for (uint32_t n : {10u, 11u}) {
    const uint32_t w = 8 * n, h = 8;
    const Bytes ref = MakePlane(w, h, 1), src = MakePlane(w, h, 2);
    std::vector<BlockRecord> blocks(n);
    memset(blocks.data(), 0, blocks.size() * sizeof(BlockRecord));
    for (uint32_t i = 0; i < n; ++i) {
      blocks[i].chosen_type = kBlockMotion;
      blocks[i].motion_x = static_cast<int8_t>(i == 0 ? 0 : -1);
    }
    Encoded e = Encode(blocks, src, ref, w, h);
    EXPECT_EQ(e.totals.values[kWriterOffsetsX], n);
    EXPECT_EQ(e.totals.values[kWriterOffsetsY], n);
    PlaneRateRecord r;
    memset(&r, 0, sizeof r);
    for (int k = 0; k < 4; ++k) {
      r.motion.numerator[k] = 80;
      r.motion.denominator[k] = 10;
      r.type.numerator[k] = 17;
      r.type.denominator[k] = 10;
    }
    ApplyPlaneRateFeedback(&r, e.totals);
    if (n == 10) {
      EXPECT_EQ(r.motion.numerator[0], 80u);
      EXPECT_EQ(r.motion.denominator[0], 10u);
      EXPECT_EQ(r.type.numerator[0], 17u);
    } else {
      EXPECT_EQ(r.motion.numerator[0], e.totals.bits[kWriterOffsetsX] + e.totals.bits[kWriterOffsetsY]);
      EXPECT_EQ(r.motion.denominator[0], 12u);
      EXPECT_EQ(r.type.numerator[0], e.totals.bits[kWriterTypes]);
      EXPECT_EQ(r.type.denominator[0], 12u);
      // Types: eleven 2s are the symbols 2, 13 (8 repeats), 2, 2. Shape 1 with the explicit
      // list (2) codes 2 in 1 bit and 13 (slot 12) in 5: 7 + 3 + 5 = 15 beats the 16 of
      // shape 0. The batch: count (10 bits), flag 0, then 3 + 5 bits.
      EXPECT_EQ(e.totals.bits[kWriterTypes], 10u + 1 + 3 + 5);
    }
    EXPECT_EQ(r.motion.numerator[1], 80u);  // older entries stay
  }
}

TEST(EncodePlane, ResidueOfZeroIsSentAsMotion) {
  // A residue needs at least one update; with nothing to correct the block is a motion copy.
  const uint32_t w = 16, h = 8;
  const Bytes ref = MakePlane(w, h, 9);
  Bytes src = ref;
  std::vector<BlockRecord> blocks(2);
  memset(blocks.data(), 0, blocks.size() * sizeof(BlockRecord));
  blocks[0].chosen_type = blocks[1].chosen_type = kBlockResidue;
  blocks[0].chosen_parameter = 3;
  blocks[1].motion_x = -8;  // the left block's pixels, which differ
  Encoded e = Encode(blocks, src, ref, w, h);
  Bytes decoded;
  ASSERT_TRUE(DecodePlane(e.data, w, h, ref, &decoded));
  EXPECT_EQ(decoded, e.recon);
  EXPECT_EQ(Sad8At(e.recon, src, w, 0, 0), 0u);
  EXPECT_EQ(e.totals.values[kWriterOffsetsX], 2u);
}

TEST(EncodePlane, InterDcOfAFullNegativeDifferenceStaysInTenBits) {
  // Source 0 over a reference of 128: the level-0 inter DC would be -1024.
  const uint32_t w = 16, h = 8;
  const Bytes src(size_t{w} * h, 0), ref(size_t{w} * h, 128);
  std::vector<BlockRecord> blocks(2);
  memset(blocks.data(), 0, blocks.size() * sizeof(BlockRecord));
  blocks[0].chosen_type = blocks[1].chosen_type = kBlockInter;
  Encoded e = Encode(blocks, src, ref, w, h);
  Bytes decoded;
  ASSERT_TRUE(DecodePlane(e.data, w, h, ref, &decoded));
  EXPECT_EQ(decoded, e.recon);
  EXPECT_EQ(e.recon, src);
}

TEST(EncodePlane, FullOutputBufferFailsWithoutOverrun) {
  const uint32_t w = 64, h = 64;
  const Bytes ref = MakePlane(w, h, 5), src = MakePlane(w, h, 6);
  std::vector<BlockRecord> blocks(size_t{w / 8} * (h / 8));
  memset(blocks.data(), 0, blocks.size() * sizeof(BlockRecord));
  for (auto& b : blocks) b.chosen_type = kBlockRaw;
  Bytes recon(size_t{w} * h);
  Encoded full = Encode(blocks, src, ref, w, h);
  ASSERT_GT(full.data.size(), 64u);
  for (size_t cap : {size_t{0}, size_t{4}, full.data.size() / 2, full.data.size() - 4}) {
    Bytes out(cap);  // exactly this size: a write past it is caught
    EXPECT_EQ(EncodePlane(out.data(), out.size(), blocks.data(), recon.data(), w, h, ref.data(),
                          src.data(), nullptr),
              -1)
        << cap;
  }
  Bytes out(full.data.size());
  EXPECT_EQ(EncodePlane(out.data(), out.size(), blocks.data(), recon.data(), w, h, ref.data(),
                        src.data(), nullptr),
            static_cast<int64_t>(full.data.size()));
  EXPECT_EQ(out, full.data);
}

TEST(EncodePlane, ArbitraryRecordsAreRefusedOrDecodeExactly) {
  // Records filled with random bytes: the encoder either refuses them or writes a plane the
  // decoder reproduces.
  std::mt19937 rng(77);
  int accepted = 0;
  for (int t = 0; t < 300; ++t) {
    const uint32_t w = 8 * (1 + rng() % 6), h = 8 * (1 + rng() % 6);
    const Bytes ref = MakePlane(w, h, t), src = MakePlane(w, h, t + 1);
    std::vector<BlockRecord> b(size_t{w / 8} * (h / 8));
    for (auto& r : b) {
      auto* bytes = reinterpret_cast<uint8_t*>(&r);
      for (size_t i = 0; i < sizeof r; ++i) bytes[i] = static_cast<uint8_t>(rng());
      // Mostly plausible values, so that some planes get through.
      if (rng() % 4) {
        r.chosen_type = rng() % 10;
        r.motion_x = static_cast<int8_t>(static_cast<int>(rng() % 5) - 2);
        r.motion_y = static_cast<int8_t>(static_cast<int>(rng() % 5) - 2);
      }
    }
    Bytes out(size_t{w} * h * 2 + 256), recon(size_t{w} * h);
    const int64_t n = EncodePlane(out.data(), out.size(), b.data(), recon.data(), w, h, ref.data(), src.data(), nullptr);
    if (n < 0) continue;
    ++accepted;
    out.resize(static_cast<size_t>(n));
    Bytes decoded;
    ASSERT_TRUE(DecodePlane(out, w, h, ref, &decoded)) << t;
    ASSERT_EQ(decoded, recon) << t;
  }
  EXPECT_GT(accepted, 10);
}

TEST(EncodePlane, RefusesRecordsTheBitstreamCannotCarry) {
  const uint32_t w = 32, h = 32;
  const Bytes ref = MakePlane(w, h, 5), src = MakePlane(w, h, 6);
  Bytes out(8192), recon(size_t{w} * h);
  auto run = [&](std::vector<BlockRecord>& b) {
    return EncodePlane(out.data(), out.size(), b.data(), recon.data(), w, h, ref.data(), src.data(), nullptr);
  };
  std::vector<BlockRecord> base(16);
  memset(base.data(), 0, base.size() * sizeof(BlockRecord));
  {
    auto b = base;
    b[0].chosen_type = kBlockMotion;
    b[0].motion_x = -1;  // left of the plane
    EXPECT_EQ(run(b), -1);
  }
  {
    auto b = base;
    b[5].chosen_type = kBlockInter;
    b[5].motion_y = 16;  // beyond the format's range
    EXPECT_EQ(run(b), -1);
  }
  {
    auto b = base;
    b[3].chosen_type = kBlockDouble;  // last column: the area would leave the plane
    b[7].chosen_type = kBlockDouble;
    EXPECT_EQ(run(b), -1);
  }
  {
    auto b = base;
    b[0].chosen_type = kBlockDouble;  // no lower half
    b[1].chosen_type = kBlockFill;
    EXPECT_EQ(run(b), -1);
  }
  {
    auto b = base;
    b[2].chosen_type = 12;
    EXPECT_EQ(run(b), -1);
  }
}

}  // namespace
