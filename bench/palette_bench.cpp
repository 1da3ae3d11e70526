// Palette reduction of a full-colour 1920x1080 photograph to 256 colours: time and PSNR
// against the original, beside libimagequant (no dithering) on the same frame at its default
// speed and at its fastest; and the two costly steps alone, the box splitting and the slot
// matching.
#include <benchmark/benchmark.h>
#include <libimagequant.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <vector>

#include "bench/photo_1080p.h"
#include "media/filter/palette_reduce.h"

namespace {

using namespace jexmedia;
using benchframes::kPhotoHeight;
using benchframes::kPhotoWidth;
// Two quantisers turn the same photograph into at most 256 palette entries and one index per
// pixel, and Psnr scores both results the same way. ReduceOurs and ReduceLiq fill buffers that
// their callers allocate, so the timed loops do not pay for those allocations. Two further
// benchmarks time SplitColorBox and MinimizePaletteChanges alone, on inputs prepared beforehand.
// After the library's own runs main calls PrintComparison, which times both quantisers again and
// prints them side by side.
constexpr size_t kPixels = size_t{kPhotoWidth} * kPhotoHeight;

// The view borrows the photograph's pixels. They belong to a function-local static, so the pointer
// stays valid after this returns.
FrameRef Input() {
  return {reinterpret_cast<const uint8_t*>(benchframes::Photo1080p().data()), ptrdiff_t{kPhotoWidth} * 4, kPhotoWidth,
          kPhotoHeight, 32, nullptr};
}

// RGB PSNR of the indexed frame against the photograph.
double Psnr(const std::vector<uint8_t>& indices, const uint8_t* rgb_palette) {
  const auto& in = benchframes::Photo1080p();
  double se = 0;
  for (size_t i = 0; i < kPixels; ++i) {
    // Palette entries are packed RGB triples, so index 255 starts at byte 765 and ends at 767, the
    // last of the 768.
    const uint8_t* p = rgb_palette + 3 * indices[i];
    const int dr = int(in[i] >> 16 & 255) - p[0], dg = int(in[i] >> 8 & 255) - p[1], db = int(in[i] & 255) - p[2];
    se += dr * dr + dg * dg + db * db;
  }
  const double mse = se / (3.0 * kPixels);
  // An error of 1 in every channel gives a mean square of 1 and about 48.1 dB. A perfect match
  // would divide by zero, so it is given 99 instead.
  return mse > 0 ? 10 * std::log10(255.0 * 255.0 / mse) : 99.0;
}

// Histogram, reduction to 256 entries (no reserve) and the nearest-colour mapping.
void ReduceOurs(uint8_t palette[768], std::vector<uint8_t>& indices, std::vector<uint32_t>& hist,
                std::vector<uint16_t>& cache) {
  // Both tables are reused between runs. Clearing them keeps one run's counts and cached matches
  // out of the next, and the clearing is part of the measured time.
  std::fill(hist.begin(), hist.end(), 0);
  std::fill(cache.begin(), cache.end(), 0);
  HistogramAddFrame(hist.data(), Input());
  const uint32_t usage[256] = {};
  ReducePalette(palette, hist.data(), 0, 256, 0, 0, usage, {});
  // The mapping has to follow ReducePalette, which fills the palette that `nc` points to.
  const NearestColor nc{palette, 0, 256, cache.data()};
  const auto& in = benchframes::Photo1080p();
  for (size_t i = 0; i < kPixels; ++i) indices[i] = uint8_t(NearestPaletteIndex(nc, Color18(in[i])));
}

// libimagequant's default speed and its fastest.
constexpr int kLiqDefaultSpeed = 4, kLiqFastestSpeed = 10;

// libimagequant at 256 colours without dithering; its palette as RGB triples.
void ReduceLiq(uint8_t palette[768], std::vector<uint8_t>& indices, std::vector<uint8_t>& rgba, int speed) {
  liq_attr* attr = liq_attr_create();
  liq_set_max_colors(attr, 256);
  liq_set_speed(attr, speed);
  liq_image* img = liq_image_create_rgba(attr, rgba.data(), int(kPhotoWidth), int(kPhotoHeight), 0);
  liq_result* res = nullptr;
  // When quantising fails, the palette and the indices keep whatever they held before the call.
  if (liq_image_quantize(img, attr, &res) == LIQ_OK) {
    liq_set_dithering_level(res, 0);
    // The remap comes before the palette is fetched because libimagequant may still adjust the
    // palette while remapping.
    liq_write_remapped_image(res, img, indices.data(), indices.size());
    const liq_palette* pal = liq_get_palette(res);
    // The library may return fewer than 256 colours; entries from `count` up are left as they
    // were, and no index refers to them. The copy is made here because the palette belongs to
    // `res`, destroyed just below.
    for (unsigned i = 0; i < pal->count; ++i) {
      palette[3 * i] = pal->entries[i].r;
      palette[3 * i + 1] = pal->entries[i].g;
      palette[3 * i + 2] = pal->entries[i].b;
    }
    liq_result_destroy(res);
  }
  liq_image_destroy(img);
  liq_attr_destroy(attr);
}

// libimagequant wants bytes in R, G, B, A order, while the photograph holds 0x00RRGGBB words.
// Alpha is set to 255 because the source's zero top byte would read as fully transparent.
std::vector<uint8_t> Rgba() {
  const auto& in = benchframes::Photo1080p();
  std::vector<uint8_t> rgba(kPixels * 4);
  for (size_t i = 0; i < kPixels; ++i) {
    rgba[4 * i] = uint8_t(in[i] >> 16), rgba[4 * i + 1] = uint8_t(in[i] >> 8), rgba[4 * i + 2] = uint8_t(in[i]);
    rgba[4 * i + 3] = 255;
  }
  return rgba;
}

void BM_ReducePalette(benchmark::State& state) {
  // This test also loads the photograph on its first use, which keeps the JPEG decoding out of the
  // timed loop.
  if (benchframes::Photo1080p().empty()) return state.SkipWithError("photograph not readable");
  uint8_t palette[768] = {};
  std::vector<uint8_t> indices(kPixels);
  std::vector<uint32_t> hist(kHistogramBins);
  std::vector<uint16_t> cache(kHistogramBins);
  for (auto _ : state) ReduceOurs(palette, indices, hist, cache);
  // Scores the last iteration's output, outside the timed loop.
  state.counters["PSNR"] = Psnr(indices, palette);
}
BENCHMARK(BM_ReducePalette)->Unit(benchmark::kMillisecond);

void BM_Libimagequant(benchmark::State& state) {
  if (benchframes::Photo1080p().empty()) return state.SkipWithError("photograph not readable");
  uint8_t palette[768] = {};
  std::vector<uint8_t> indices(kPixels), rgba = Rgba();
  for (auto _ : state) ReduceLiq(palette, indices, rgba, int(state.range(0)));
  state.counters["PSNR"] = Psnr(indices, palette);
}
BENCHMARK(BM_Libimagequant)->ArgName("speed")->Arg(kLiqDefaultSpeed)->Arg(kLiqFastestSpeed)->Unit(benchmark::kMillisecond);

// The first split of the photograph's whole histogram: 448 thresholds over every colour.
void BM_SplitColorBox(benchmark::State& state) {
  if (benchframes::Photo1080p().empty()) return state.SkipWithError("photograph not readable");
  std::vector<uint32_t> hist(kHistogramBins), colors;
  HistogramAddFrame(hist.data(), Input());
  // Collects the bins that hold at least one pixel, in rising order, so the split works on colours
  // present in the photograph and not on empty bins.
  for (uint32_t c = 0; c < kHistogramBins; ++c)
    if (hist[c]) colors.push_back(c);
  BoxSplit split;
  for (auto _ : state) {
    SplitColorBox(colors.data(), uint32_t(colors.size()), hist.data(), &split);
    benchmark::DoNotOptimize(split);
  }
  state.counters["colours"] = double(colors.size());
}
BENCHMARK(BM_SplitColorBox)->Unit(benchmark::kMillisecond);

// Matching 256 new colours to 256 slots in use.
void BM_MinimizePaletteChanges(benchmark::State& state) {
  uint8_t old_palette[768];
  uint32_t usage[256], colors[256];
  uint32_t seed = 12345;
  // A linear congruential generator from a fixed seed, so every run of the program matches the
  // same data. The shifts below drop the low bits, which repeat after short periods; the first
  // state, 3554416254, gives palette byte 220.
  auto next = [&] { return seed = seed * 1103515245u + 12345u; };
  for (auto& b : old_palette) b = uint8_t(next() >> 16);
  // Keeps the top 12 bits, so usage counts lie between 0 and 4095.
  for (auto& u : usage) u = next() >> 20;
  for (auto& c : colors) c = next() >> 8;
  for (auto _ : state) {
    uint8_t palette[768];
    // Starts each iteration from the same slots; otherwise a later iteration would match against a
    // palette already changed by an earlier one.
    std::memcpy(palette, old_palette, 768);
    MinimizePaletteChanges(palette, 0, colors, 256, 256, usage);
    benchmark::DoNotOptimize(palette);
  }
}
BENCHMARK(BM_MinimizePaletteChanges)->Unit(benchmark::kMillisecond);

void PrintComparison() {
  if (benchframes::Photo1080p().empty()) return;
  uint8_t ours[768] = {};
  std::vector<uint8_t> a(kPixels), rgba = Rgba();
  std::vector<uint32_t> hist(kHistogramBins);
  std::vector<uint16_t> cache(kHistogramBins);
  // The time is the best of three runs, while the PSNR below comes from what the last of them left
  // in the buffers.
  const double t_ours = benchframes::BestSeconds(3, [&] { ReduceOurs(ours, a, hist, cache); });
  const double p_ours = Psnr(a, ours);
  std::printf("\n1920x1080 photograph to 256 colours (no dithering):\n");
  std::printf("  %-28s %8.1f ms  PSNR %.2f dB\n", "box splitting", t_ours * 1e3, p_ours);
  for (const int speed : {kLiqDefaultSpeed, kLiqFastestSpeed}) {
    uint8_t theirs[768] = {};
    std::vector<uint8_t> b(kPixels);
    const double t_liq = benchframes::BestSeconds(3, [&] { ReduceLiq(theirs, b, rgba, speed); });
    const double p_liq = Psnr(b, theirs);
    char name[40];
    std::snprintf(name, sizeof name, "libimagequant, speed %d", speed);
    // A time factor below 1 means ours is quicker: 20 ms beside 40 ms prints 0.50x. A positive dB
    // figure means ours is closer to the photograph.
    std::printf("  %-28s %8.1f ms  PSNR %.2f dB   ours: %.2fx its time, %+.2f dB\n", name, t_liq * 1e3, p_liq,
                t_ours / t_liq, p_ours - p_liq);
  }
}

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  PrintComparison();
  return 0;
}
