// Compression speed of whole frames through the public API, by frame size and thread count.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cmath>
#include <string>
#include <vector>

#include "vornmake.h"

namespace {

std::vector<uint32_t> Frame(uint32_t w, uint32_t h, uint32_t n) {
  std::vector<uint32_t> px(size_t(w) * h);
  for (uint32_t y = 0; y < h; ++y)
    for (uint32_t x = 0; x < w; ++x) {
      uint32_t r = (x + n * 4) & 255, g = (y * 2 + n) & 255;
      uint32_t b = uint32_t(128 + 90 * std::sin((x + y) * 0.05 + n * 0.2));
      int dx = int(x) - int((n * 7) % w), dy = int(y) - int(h / 2);
      if (dx * dx + dy * dy < int(h * h / 25)) r = 230, g = 30, b = 40;
      px[size_t(y) * w + x] = 0xFF000000u | r << 16 | g << 8 | b;
    }
  return px;
}

void BM_Encode(benchmark::State& state) {
  const uint32_t w = uint32_t(state.range(0)), h = uint32_t(state.range(1));
  const int32_t threads = int32_t(state.range(2));
  const int32_t before = VornMakeSetMaxCPUs(threads);
  std::vector<std::vector<uint32_t>> frames;
  for (uint32_t n = 0; n < 8; ++n) frames.push_back(Frame(w, h, n));
  std::string name = "/tmp/encode_bench_" + std::to_string(getpid()) + ".vrn";
  VornMakeJob* job =
      VornMake(name.c_str(), int32_t(w * 4), w, h, 1000000, 30, 0, 25, 1, 0, nullptr, 4, nullptr);
  if (!job) {
    state.SkipWithError("VornMake failed");
    return;
  }
  const uint32_t target = w * h / 10;
  uint32_t n = 0;
  for (auto _ : state) {
    VornMakePutVideo(job, target, target * 4, 0, frames[n % frames.size()].data());
    ++n;
  }
  // Frames only: the index of the declared million frames alone takes 4 MB.
  const double per_frame =
      job->frames_written
          ? double(job->bytes_written - (job->frame_index[0] & ~1u)) / job->frames_written
          : 0;
  VornMakeClose(job, 1);
  VornMakeSetMaxCPUs(before);
  state.counters["bytes_per_frame"] = per_frame;
  state.SetItemsProcessed(state.iterations());
  state.counters["fps"] =
      benchmark::Counter(double(state.iterations()), benchmark::Counter::kIsRate);
}

void Sizes(benchmark::internal::Benchmark* b) {
  for (auto size : {std::pair<int, int>{640, 480}, {1280, 720}})
    for (int threads : {1, 2, 4, 8, 15}) b->Args({size.first, size.second, threads});
}

BENCHMARK(BM_Encode)
    ->Apply(Sizes)
    ->ArgNames({"w", "h", "threads"})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
