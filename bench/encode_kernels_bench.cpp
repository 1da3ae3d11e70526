// The compressor's hot loops: sums of differences, forward DCT and quantisation (plain and
// SIMD), the candidate lists of one block, its run candidates, and whole-plane encoding.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstring>
#include <random>
#include <vector>

#include "vorn/compressor/candidates.h"
#include "vorn/compressor/fdct.h"
#include "vorn/compressor/plane_encoder.h"
#include "vorn/compressor/quant.h"
#include "vorn/compressor/rd_alloc.h"
#include "vorn/compressor/sad.h"

namespace {

// The ramp reaches 60 * 3 = 180 and the random part 23, so the largest sum, 203, fits a byte.
// Fixed seeds repeat the data from run to run, and two buffers differ at the same index by the
// random part alone, -23 to 23.
std::vector<uint8_t> Noise(size_t n, uint32_t seed) {
  std::mt19937 rng(seed);
  std::vector<uint8_t> v(n);
  for (size_t i = 0; i < n; ++i) v[i] = static_cast<uint8_t>((i % 61) * 3 + rng() % 24);
  return v;
}

void BM_Sad8(benchmark::State& st, const SadKernels* k) {
  auto a = Noise(64 * 64, 1), b = Noise(64 * 64, 2);
  size_t off = 0;
  for (auto _ : st) {
    // off is a multiple of 8 up to 1016, while off ^ 9 is odd, so the second block is unaligned.
    // Its highest start is 1008 ^ 9 = 1017; an 8 x 8 block there ends at 1017 + 7 * 64 + 7 = 1472,
    // inside the 4096 bytes.
    benchmark::DoNotOptimize(k->sad8(a.data() + off, 64, b.data() + (off ^ 9), 64));
    off = (off + 8) & 1023;
  }
}
BENCHMARK_CAPTURE(BM_Sad8, plain, &SadPlain());
BENCHMARK_CAPTURE(BM_Sad8, sse2, &SadSse2());

void BM_Sad16Doubled(benchmark::State& st, const SadKernels* k) {
  auto a = Noise(16 * 16, 1), h = Noise(64, 2);
  for (auto _ : st) benchmark::DoNotOptimize(k->sad16_doubled(a.data(), 16, h.data()));
}
BENCHMARK_CAPTURE(BM_Sad16Doubled, plain, &SadPlain());
BENCHMARK_CAPTURE(BM_Sad16Doubled, sse2, &SadSse2());

void BM_Fdct(benchmark::State& st, bool simd) {
  const FdctKernels* k = simd ? FdctAvx2() : &FdctPlain();
  // The AVX2 getter may return null, and SkipWithError does not leave the function, so the return
  // must come before k is used.
  if (!k) {
    st.SkipWithError("no AVX2");
    return;
  }
  auto a = Noise(64, 3);
  int32_t out[64];
  for (auto _ : st) {
    k->dct(a.data(), out);
    benchmark::DoNotOptimize(out);
  }
}
BENCHMARK_CAPTURE(BM_Fdct, plain, false);
BENCHMARK_CAPTURE(BM_Fdct, avx2, true);

void BM_Quantize(benchmark::State& st, QuantizeFn fn) {
  int32_t c[64];
  std::mt19937 rng(4);
  // The cast comes before the subtraction because rng() is unsigned; the values run from -200000
  // to 199999.
  for (auto& v : c) v = static_cast<int32_t>(rng() % 400000) - 200000;
  int16_t q[64];
  for (auto _ : st) {
    fn(q, c, VideoIntraRecip[3]);
    benchmark::DoNotOptimize(q);
  }
}
BENCHMARK_CAPTURE(BM_Quantize, plain, QuantizeBlockPlain);
BENCHMARK_CAPTURE(BM_Quantize, avx2, QuantizeBlockAvx2);

const uint32_t kCosts[8] = {500, 400, 1400, 9000, 1500, 2000, 1500, 600};

void BM_BlockCandidates8(benchmark::State& st) {
  auto src = Noise(64, 5), ref = Noise(64, 6);
  int8_t diff[64];
  // Both buffers share the ramp, so the difference stays within -23 to 23 and survives the
  // narrowing to int8_t.
  for (int i = 0; i < 64; ++i) diff[i] = static_cast<int8_t>(src[i] - ref[i]);
  BlockRecord r;
  const FrameKind kind = st.range(0) ? FrameKind::kInter : FrameKind::kKey;
  for (auto _ : st) benchmark::DoNotOptimize(BlockCandidates8(kind, src.data(), diff, ref.data(), ref.data(), &r, kCosts));
}
BENCHMARK(BM_BlockCandidates8)->Arg(0)->Arg(1);

// Run candidates of blocks from a textured gradient: 8 x 8 blocks (0) and area halves (1).
void BM_RunCandidates(benchmark::State& st) {
  std::mt19937 rng(9);
  std::vector<uint8_t> blocks(64 * 64), areas(64 * 256);
  for (int b = 0; b < 64; ++b) {
    const int gx = static_cast<int>(rng() % 13) - 6, gy = static_cast<int>(rng() % 13) - 6;
    const int noise = 1 + static_cast<int>(rng() % 12);
    for (int i = 0; i < 256; ++i) {
      // With slopes of -6 to 6 and at most 11 of noise, v stays between 128 - 96 = 32 and 128 + 96
      // + 11 = 235.
      const int v = 128 + gx * ((i & 15) - 8) + gy * ((i >> 4) - 8) + static_cast<int>(rng() % noise);
      areas[256 * b + i] = static_cast<uint8_t>(std::clamp(v, 0, 255));
    }
    // The 8 x 8 block takes every second pixel of every second row of its 16 x 16 area: i = 9
    // reads offset 32 + 2 = 34, which is row 2, column 2.
    for (int i = 0; i < 64; ++i) blocks[64 * b + i] = areas[256 * b + 32 * (i >> 3) + 2 * (i & 7)];
  }
  const bool area = st.range(0) != 0;
  BlockCandidate runs[257];
  int b = 0;
  for (auto _ : st) {
    benchmark::DoNotOptimize(RunCandidates(&blocks[64 * b], area ? &areas[256 * b] : nullptr, kCosts, runs));
    b = (b + 1) & 63;
  }
}
BENCHMARK(BM_RunCandidates)->Arg(0)->Arg(1);

// Candidates, allocation and encoding of a 640 x 480 luma plane.
void BM_EncodeLumaPlane(benchmark::State& st) {
  const uint32_t w = 640, h = 480;
  auto src = Noise(size_t{w} * h, 7), ref = Noise(size_t{w} * h, 8);
  std::vector<BlockRecord> blocks(size_t{w / 8} * (h / 8));
  // The output gets a tenth more than the raw plane plus 64 bytes, 337984 in all, as noise may
  // compress badly.
  std::vector<uint8_t> out(size_t{w} * h * 11 / 10 + 64), recon(size_t{w} * h);
  for (auto _ : st) {
    for (uint32_t by = 0; by < h / 8; ++by)
      for (uint32_t bx = 0; bx < w / 8; ++bx) {
        uint8_t s[64], p[64];
        int8_t d[64];
        for (int r = 0; r < 8; ++r) {
          memcpy(s + 8 * r, &src[(8 * by + r) * w + 8 * bx], 8);
          memcpy(p + 8 * r, &ref[(8 * by + r) * w + 8 * bx], 8);
        }
        for (int i = 0; i < 64; ++i) d[i] = static_cast<int8_t>(s[i] - p[i]);
        BlockCandidates8(FrameKind::kInter, s, d, p, p, &blocks[by * (w / 8) + bx], kCosts);
      }
    // Allocation takes the whole array, so it has to wait until the loops have filled all 80 * 60
    // = 4800 records. They are refilled in each iteration, which puts the candidate search inside
    // the measured time.
    AllocateBandwidth(blocks.data(), blocks.size(), 20000);
    // The reference plane comes before the source here, the reverse of the block call above; both
    // are byte planes of one size, so a swap would go unnoticed.
    benchmark::DoNotOptimize(EncodePlane(out.data(), out.size(), blocks.data(), recon.data(), w, h,
                                         ref.data(), src.data(), nullptr));
  }
}
BENCHMARK(BM_EncodeLumaPlane)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
