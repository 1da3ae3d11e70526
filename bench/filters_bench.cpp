// De-noise, smoothing and halftoning of a 1920x1080 photograph, in MB/s of 32-bit input.
#include <benchmark/benchmark.h>

#include <vector>

#include "bench/photo_1080p.h"
#include "media/filter/adjust.h"
#include "media/filter/halftone.h"
#include "media/filter/resampler.h"

namespace {

using namespace jexmedia;
using benchframes::kPhotoHeight;
using benchframes::kPhotoWidth;
// Widening the first factor makes the whole product 64-bit, and it is multiplied by the iteration
// count later.
constexpr int64_t kFrameBytes = int64_t{kPhotoWidth} * kPhotoHeight * 4;

// The view points at the photograph's own pixels and states the full size whatever was loaded, so
// each benchmark tests for an empty photograph before calling it. The stride is in bytes, four per
// pixel.
FrameRef Input() {
  return {reinterpret_cast<const uint8_t*>(benchframes::Photo1080p().data()), ptrdiff_t{kPhotoWidth} * 4, kPhotoWidth,
          kPhotoHeight, 32, nullptr};
}

void BM_Denoise(benchmark::State& state) {
  if (benchframes::Photo1080p().empty()) return state.SkipWithError("photograph not readable");
  std::vector<uint32_t> out(size_t{kPhotoWidth} * kPhotoHeight);
  for (auto _ : state) {
    FilterDenoise(Input(), {reinterpret_cast<uint8_t*>(out.data()), ptrdiff_t{kPhotoWidth} * 4});
    benchmark::DoNotOptimize(out.data());
  }
  state.SetBytesProcessed(state.iterations() * kFrameBytes);
}
BENCHMARK(BM_Denoise)->Unit(benchmark::kMillisecond);

// Smooth value 6400 in both directions: the frame shrinks by a quarter and is scaled back.
void BM_Smooth(benchmark::State& state) {
  if (benchframes::Photo1080p().empty()) return state.SkipWithError("photograph not readable");
  const uint32_t amount = 6400;
  // The horizontal and vertical amounts share one word, 16 bits each: 6400 is 0x1900, which gives
  // 0x19001900.
  const ScalerPlan plan = PlanScalers(amount | amount << 16, kPhotoWidth, kPhotoHeight, kPhotoWidth, kPhotoHeight, 0);
  // The source height is the second argument and the source width the last, with the target size
  // between them. Both resamplers are created before the loop, so their setup is not timed.
  Resampler* smooth = ResamplerCreate(kScaleCubic, kPhotoHeight, plan.smooth_w, plan.smooth_h, kPhotoWidth);
  Resampler* scale = ResamplerCreate(kScaleCubic, plan.smooth_h, kPhotoWidth, kPhotoHeight, plan.smooth_w);
  std::vector<uint32_t> mid(size_t{plan.smooth_w} * plan.smooth_h), out(size_t{kPhotoWidth} * kPhotoHeight);
  for (auto _ : state) {
    // The first pass fills mid and the second reads it back, so the order matters and mid's stride
    // must follow the planned width, not the photograph's.
    ResamplerApply(smooth, {reinterpret_cast<uint8_t*>(mid.data()), ptrdiff_t{plan.smooth_w} * 4}, Input());
    ResamplerApply(scale, {reinterpret_cast<uint8_t*>(out.data()), ptrdiff_t{kPhotoWidth} * 4},
                   {reinterpret_cast<const uint8_t*>(mid.data()), ptrdiff_t{plan.smooth_w} * 4, plan.smooth_w,
                    plan.smooth_h, 32, nullptr});
    benchmark::DoNotOptimize(out.data());
  }
  ResamplerFree(smooth);
  ResamplerFree(scale);
  state.SetBytesProcessed(state.iterations() * kFrameBytes);
}
BENCHMARK(BM_Smooth)->Unit(benchmark::kMillisecond);

void BM_Halftone(benchmark::State& state) {
  if (benchframes::Photo1080p().empty()) return state.SkipWithError("photograph not readable");
  // Output takes three bytes per pixel, hence the stride of width * 3, while the reported rate
  // still counts the four-byte input, which keeps it comparable with the other filters.
  std::vector<uint8_t> out(size_t{kPhotoWidth} * kPhotoHeight * 3);
  for (auto _ : state) {
    Halftone(Input(), out.data(), ptrdiff_t{kPhotoWidth} * 3);
    benchmark::DoNotOptimize(out.data());
  }
  state.SetBytesProcessed(state.iterations() * kFrameBytes);
}
BENCHMARK(BM_Halftone)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
