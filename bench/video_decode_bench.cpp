// Frames per second of the video decoder at 640x480 and 1280x720, plain and SIMD kernels, on
// frames that mix every block type (built with the test bit writer).
#include <benchmark/benchmark.h>

#include <random>
#include <string>
#include <memory>
#include <vector>

#include "tests/support/vorn_bitwriter.h"
#include "vorn/playback/video/plane_decode.h"

namespace {

struct Movie {
  unsigned width, height, pitch, rows;
  std::vector<uint8_t> a, b, map, data;
  std::unique_ptr<VideoBundleStorage> bundles;

  // dense: every block coded at random; typical: most blocks skipped, moved or filled, as in
  // ordinary footage, the rest drawn at random.
  Movie(unsigned w, unsigned h, bool typical) : width(w), height(h) {
    const unsigned cp = (((w + 1) / 2) + 7) & ~7u, cr = (((h + 1) / 2) + 7) & ~7u;
    pitch = 2 * cp;
    rows = 2 * cr;
    const size_t set = size_t(pitch) * rows + 2 * size_t(cp) * cr;
    a.assign(set, 0);
    b.assign(set, 0);
    std::mt19937 rng(42);
    for (auto& v : b) v = uint8_t(rng());
    map.assign(size_t(rows / 16) * (pitch / 16), 0);
    bundles = std::make_unique<VideoBundleStorage>(pitch);
    vorntest::FrameDesc f;
    f.width = w;
    f.height = h;
    f.y = vorntest::RandomBlocks(rng, vorntest::LumaPlaneWidth(w), vorntest::LumaPlaneWidth(h));
    f.c1 = vorntest::RandomBlocks(rng, cp, cr);
    f.c2 = vorntest::RandomBlocks(rng, cp, cr);
    if (typical) {
      for (auto* plane : {&f.y, &f.c1, &f.c2})
        for (auto& b : *plane) {
          if (b.type == 1) continue;  // keep 16x16 blocks paired across their band
          const unsigned r = rng() % 10;
          if (r < 5) b = vorntest::Skip();
          else if (r < 7) b = vorntest::Motion(0, 0);
          else if (r < 8) b = vorntest::Fill(uint8_t(rng()));
        }
    }
    data = vorntest::EncodeFrame(f);
  }

  bool Decode(uint32_t flags) {
    VideoFrameParams p{};
    p.dest = a.data();
    p.ref = b.data();
    p.pitch = pitch;
    p.rows = rows;
    p.width = width;
    p.height = height;
    p.change_map = map.data();
    p.data = data.data();
    p.size = data.size();
    p.buffers = &bundles->buffers;
    p.movie_flags = flags;
    return VideoFrameDecode(p).ok();
  }
};

void BM_VideoFrameDecode(benchmark::State& state) {
  Movie m(unsigned(state.range(0)), unsigned(state.range(1)), state.range(3) != 0);
  const uint32_t flags = state.range(2) ? 0 : kVideoDisableSimd;
  if (!m.Decode(flags)) {
    state.SkipWithError("frame rejected");
    return;
  }
  for (auto _ : state) benchmark::DoNotOptimize(m.Decode(flags));
  state.SetItemsProcessed(state.iterations());  // frames
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(m.data.size()));
  state.SetLabel(std::string(state.range(2) ? "simd" : "plain") + (state.range(3) ? " typical" : " dense"));
}

BENCHMARK(BM_VideoFrameDecode)
    ->ArgNames({"w", "h", "simd", "typical"})
    ->ArgsProduct({{640}, {480}, {0, 1}, {0, 1}})
    ->ArgsProduct({{1280}, {720}, {0, 1}, {0, 1}})
    ->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
