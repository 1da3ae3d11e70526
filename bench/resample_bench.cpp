// Resampling a 1920x1080 photograph to 854x480 with each kernel, beside libyuv's ARGBScale
// (box and bilinear) on the same frame; prints the time ratios.
#include <benchmark/benchmark.h>
#include <libyuv/scale_argb.h>

#include <algorithm>
#include <cstdio>
#include <vector>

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
  std::vector<uint32_t> out(size_t{kOutW} * kOutH);
  const double yuv_box = benchframes::BestSeconds(7, [&] { RunLibyuv(libyuv::kFilterBox, out); });
  const double yuv_bilinear = benchframes::BestSeconds(7, [&] { RunLibyuv(libyuv::kFilterBilinear, out); });
  std::printf("\n1920x1080 -> 854x480, time relative to libyuv ARGBScale (box %.3f ms, bilinear %.3f ms):\n",
              yuv_box * 1e3, yuv_bilinear * 1e3);
  for (uint32_t type : {kScaleCubic, kScaleTriangle, kScaleBox}) {
    Resampler* r = ResamplerCreate(type, kPhotoHeight, kOutW, kOutH, kPhotoWidth);
    const double t = benchframes::BestSeconds(7, [&] { RunOurs(r, out); });
    ResamplerFree(r);
    std::printf("  %-8s %8.3f ms   x%.1f of box   x%.1f of bilinear\n",
                type == 0 ? "cubic" : type == 1 ? "triangle" : "box", t * 1e3, t / yuv_box, t / yuv_bilinear);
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
