// Resampling a 1920x1080 photograph to 854x480 with each kernel, beside libyuv's ARGBScale
// (box and bilinear) on the same frame. The figure with a target compares box with box (each
// output pixel the mean of the source pixels under it); the triangle and cubic rows beside
// bilinear are not equal work: libyuv's bilinear reads 2 x 2 source pixels per output pixel
// whatever the shrink, our triangle every source pixel within its widened support.
#include <benchmark/benchmark.h>
#include <libyuv/scale_argb.h>

#include <algorithm>
#include <cstdio>
#include <vector>

#include "bench/paired_timing.h"
#include "bench/photo_1080p.h"
#include "media/filter/resampler.h"

namespace {

using namespace jexmedia;
using benchframes::kPhotoHeight;
using benchframes::kPhotoWidth;
constexpr uint32_t kOutW = 854, kOutH = 480;

void RunOurs(const Resampler* r, std::vector<uint32_t>& out) {
  const auto& in = benchframes::Photo1080p();
  ResamplerApply(r, {reinterpret_cast<uint8_t*>(out.data()), ptrdiff_t{kOutW} * 4},
                 {reinterpret_cast<const uint8_t*>(in.data()), ptrdiff_t{kPhotoWidth} * 4, kPhotoWidth, kPhotoHeight, 32,
                  nullptr});
}

void RunLibyuv(libyuv::FilterMode mode, std::vector<uint32_t>& out) {
  const auto& in = benchframes::Photo1080p();
  libyuv::ARGBScale(reinterpret_cast<const uint8_t*>(in.data()), int(kPhotoWidth) * 4, int(kPhotoWidth),
                    int(kPhotoHeight), reinterpret_cast<uint8_t*>(out.data()), int(kOutW) * 4, int(kOutW), int(kOutH),
                    mode);
}

void BM_Resample(benchmark::State& state) {
  if (benchframes::Photo1080p().empty()) return state.SkipWithError("photograph not readable");
  const uint32_t type = uint32_t(state.range(0));
  Resampler* r = ResamplerCreate(type, kPhotoHeight, kOutW, kOutH, kPhotoWidth);
  std::vector<uint32_t> out(size_t{kOutW} * kOutH);
  for (auto _ : state) {
    RunOurs(r, out);
    benchmark::DoNotOptimize(out.data());
  }
  ResamplerFree(r);
  state.SetLabel(type == 0 ? "cubic" : type == 1 ? "triangle" : "box");
}
BENCHMARK(BM_Resample)->Arg(kScaleCubic)->Arg(kScaleTriangle)->Arg(kScaleBox)->Unit(benchmark::kMillisecond);

void BM_LibyuvARGBScale(benchmark::State& state) {
  if (benchframes::Photo1080p().empty()) return state.SkipWithError("photograph not readable");
  const auto mode = libyuv::FilterMode(state.range(0));
  std::vector<uint32_t> out(size_t{kOutW} * kOutH);
  for (auto _ : state) {
    RunLibyuv(mode, out);
    benchmark::DoNotOptimize(out.data());
  }
  state.SetLabel(mode == libyuv::kFilterBox ? "box" : "bilinear");
}
BENCHMARK(BM_LibyuvARGBScale)->Arg(libyuv::kFilterBox)->Arg(libyuv::kFilterBilinear)->Unit(benchmark::kMillisecond);

void PrintRatios() {
  if (benchframes::Photo1080p().empty()) return;
  std::vector<uint32_t> out(size_t{kOutW} * kOutH), peer(size_t{kOutW} * kOutH);
  std::printf("\n1920x1080 -> 854x480, 15 alternated pairs (best of 5 each), medians [range]:\n");
  struct Row {
    uint32_t type;
    libyuv::FilterMode mode;
    const char* what;
  };
  for (const Row& row : {Row{kScaleBox, libyuv::kFilterBox, "box vs libyuv box (equal work)"},
                         Row{kScaleTriangle, libyuv::kFilterBilinear, "triangle vs libyuv bilinear (not equal work)"},
                         Row{kScaleCubic, libyuv::kFilterBilinear, "cubic vs libyuv bilinear (not equal work)"}}) {
    Resampler* r = ResamplerCreate(row.type, kPhotoHeight, kOutW, kOutH, kPhotoWidth);
    const auto f = benchpairs::TimePairs(15, 5, [&] { RunOurs(r, out); }, [&] { RunLibyuv(row.mode, peer); });
    ResamplerFree(r);
    // Speed relative to the peer: its time over ours.
    std::printf("  %-46s ours %7.3f ms  libyuv %7.3f ms  speed %.3fx [%.3f-%.3f]", row.what, f.ours * 1e3,
                f.peer * 1e3, 1 / f.ratio, 1 / f.ratio_hi, 1 / f.ratio_lo);
    if (row.type == kScaleBox) std::printf("  target >= 0.5x: %s", 1 / f.ratio >= 0.5 ? "met" : "missed");
    std::printf("\n");
  }
}

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  PrintRatios();
  return 0;
}
