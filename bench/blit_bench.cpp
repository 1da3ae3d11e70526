// Colour conversion speed: every pixel type, plain and SIMD, whole frame and changed blocks,
// beside libyuv's I420ToARGB and a memcpy of the same bytes. Prints the ratios at the end.
#include <benchmark/benchmark.h>
#include <libyuv.h>

#include <cstdio>
#include <cstring>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "vorn/playback/blit/blit_entries.h"
#include "vorn/playback/blit/blit_tables.h"
#include "vorn/playback/blit/copy_surface.h"
#include "vorn/playback/mmx.h"

namespace {

constexpr uint32_t kWidth = 1280, kHeight = 720;
constexpr uint32_t kPixels = kWidth * kHeight;

struct Frame {
  std::vector<uint8_t> planes, alpha, map, dest;
  Frame() : planes(kPixels * 3 / 2), alpha(kPixels), map((kWidth / 16) * (kHeight / 16)), dest(kPixels * 4 * 4) {
    std::mt19937 rng(1);
    for (auto& b : planes) b = static_cast<uint8_t>(rng());
    for (auto& b : alpha) b = static_cast<uint8_t>(rng());
    for (auto& b : map) b = (rng() % 4) == 0;  // a quarter of the blocks changed
  }
};

Frame& frame() {
  static Frame f;
  return f;
}

uint32_t BytesPerPixel(uint32_t type) {
  return type <= 2 ? 3 : type <= 6 ? 4 : type <= 14 ? 2 : 1;
}

void BM_Blit(benchmark::State& state) {
  const uint32_t type = static_cast<uint32_t>(state.range(0));
  const bool simd = state.range(1) != 0, changed = state.range(2) != 0;
  Frame& f = frame();
  const uint32_t flags = type | (simd ? 0 : MOVIE_OPEN_DISABLE_MMX);
  const int32_t pitch = static_cast<int32_t>(kWidth * BytesPerPixel(type));
  const uint8_t* alpha = (type >= 5 && type <= 8) ? f.alpha.data() : nullptr;
  YUV_init(type);
  for (auto _ : state) {
    vorn::blit::BlitRectangle(type, f.dest.data(), 0, 0, pitch, kHeight, changed ? f.map.data() : nullptr,
                              kWidth / 16, f.planes.data(), 0, 0, kWidth, kHeight, kWidth, kHeight, alpha, flags);
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * kPixels);
}

void BM_LibyuvI420ToARGB(benchmark::State& state) {
  Frame& f = frame();
  const uint8_t* y = f.planes.data();
  const uint8_t* v = y + kPixels;
  const uint8_t* u = v + kPixels / 4;
  for (auto _ : state) {
    libyuv::I420ToARGB(y, kWidth, u, kWidth / 2, v, kWidth / 2, f.dest.data(), kWidth * 4, kWidth, kHeight);
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * kPixels);
}

void BM_Memcpy32(benchmark::State& state) {
  Frame& f = frame();
  std::vector<uint8_t> src(kPixels * 4, 7);
  for (auto _ : state) {
    std::memcpy(f.dest.data(), src.data(), src.size());
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * kPixels);
}

const char* kTypeNames[] = {"pal8", "24",   "24R",  "32",   "32R",  "32A", "32RA", "4444",
                            "5551", "555",  "565",  "655",  "664",  "YUY2", "UYVY", "YV12"};

void Register() {
  for (int type = 1; type <= 15; ++type)
    for (int simd = 0; simd < 2; ++simd)
      for (int changed = 0; changed < 2; ++changed) {
        std::string name = std::string("blit/") + kTypeNames[type] + (simd ? "/simd" : "/plain") +
                           (changed ? "/changed" : "/full");
        benchmark::RegisterBenchmark(name.c_str(), BM_Blit)->Args({type, simd, changed})->Unit(benchmark::kMillisecond);
      }
  benchmark::RegisterBenchmark("libyuv/I420ToARGB", BM_LibyuvI420ToARGB)->Unit(benchmark::kMillisecond);
  benchmark::RegisterBenchmark("memcpy/32bpp", BM_Memcpy32)->Unit(benchmark::kMillisecond);
}

// Keeps each run's pixel rate for the ratio table.
class RatioReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    for (const Run& r : runs) {
      auto it = r.counters.find("items_per_second");
      if (it != r.counters.end() && r.run_type == Run::RT_Iteration) rates[r.benchmark_name()] = it->second.value;
    }
    ConsoleReporter::ReportRuns(runs);
  }
  std::map<std::string, double> rates;
};

}  // namespace

int main(int argc, char** argv) {
  Register();
  benchmark::Initialize(&argc, argv);
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  const double yuv = reporter.rates.count("libyuv/I420ToARGB") ? reporter.rates["libyuv/I420ToARGB"] : 0;
  const double copy = reporter.rates.count("memcpy/32bpp") ? reporter.rates["memcpy/32bpp"] : 0;
  std::printf("\n%-28s %10s %12s %12s\n", "conversion (1280x720)", "Mpix/s", "vs libyuv", "vs memcpy");
  for (const auto& [name, rate] : reporter.rates) {
    std::printf("%-28s %10.1f %12.2f %12.2f\n", name.c_str(), rate / 1e6, yuv ? rate / yuv : 0.0,
                copy ? rate / copy : 0.0);
  }
  benchmark::Shutdown();
  return 0;
}
