// Colour conversion speed at 1080p: every pixel type, plain and SIMD, whole frame and changed
// blocks, beside libyuv's conversion into the same layout and a memcpy of 32-bit pixels. Then
// the ratio table: each conversion timed in alternated pairs with its peer, beside the target.
// On a shared machine run it pinned (taskset).
#include <benchmark/benchmark.h>
#include <libyuv.h>

#include <cstdio>
#include <cstring>
#include <iterator>
#include <random>
#include <string>
#include <vector>

#include "bench/paired_timing.h"
#include "vorn/playback/blit/blit_entries.h"
#include "vorn/playback/blit/blit_tables.h"
#include "vorn/playback/blit/copy_surface.h"
#include "vorn/playback/mmx.h"

namespace {

constexpr uint32_t kWidth = 1920, kHeight = 1080;
constexpr uint32_t kPixels = kWidth * kHeight;
constexpr uint32_t kMapPitch = kWidth / 16, kMapRows = (kHeight + 15) / 16;

struct Frame {
  std::vector<uint8_t> planes, alpha, map, dest;
  Frame() : planes(kPixels * 3 / 2), alpha(kPixels), map(kMapPitch * kMapRows), dest(kPixels * 4 * 4) {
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

// Pixels a changed-blocks blit converts: 256 per changed whole block, and the strips right of
// and below the whole blocks on every call.
uint64_t ChangedPixels() {
  const Frame& f = frame();
  const uint32_t bw = kWidth / 16, bh = kHeight / 16;
  uint64_t n = 0;
  for (uint32_t by = 0; by < bh; ++by)
    for (uint32_t bx = 0; bx < bw; ++bx) n += f.map[by * kMapPitch + bx] ? 256 : 0;
  n += static_cast<uint64_t>(kWidth - bw * 16) * kHeight;
  n += static_cast<uint64_t>(bw * 16) * (kHeight - bh * 16);
  return n;
}

uint32_t BytesPerPixel(uint32_t type) {
  return type <= 2 ? 3 : type <= 6 ? 4 : type <= 14 ? 2 : 1;
}

bool HasAlpha(uint32_t type) { return type >= 5 && type <= 8; }

void BM_Blit(benchmark::State& state) {
  const uint32_t type = static_cast<uint32_t>(state.range(0));
  const bool simd = state.range(1) != 0, changed = state.range(2) != 0;
  Frame& f = frame();
  const uint32_t flags = type | (simd ? 0 : MOVIE_OPEN_DISABLE_MMX);
  const int32_t pitch = static_cast<int32_t>(kWidth * BytesPerPixel(type));
  const uint8_t* alpha = HasAlpha(type) ? f.alpha.data() : nullptr;
  YUV_init(type);
  for (auto _ : state) {
    vorn::blit::BlitRectangle(type, f.dest.data(), 0, 0, pitch, kHeight, changed ? f.map.data() : nullptr,
                              kMapPitch, f.planes.data(), 0, 0, kWidth, kHeight, kWidth, kHeight, alpha, flags);
    benchmark::ClobberMemory();
  }
  const uint64_t converted = changed ? ChangedPixels() : kPixels;
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * converted));
}

// libyuv's conversion into the layout of each pixel type (the nearest where it has none).
using Peer = int (*)(const uint8_t* y, const uint8_t* u, const uint8_t* v, const uint8_t* a, uint8_t* d);
#define VORN_PEER(call) [](const uint8_t* y, const uint8_t* u, const uint8_t* v, const uint8_t* a, uint8_t* d) { \
  (void)a;                                                                                                       \
  return call;                                                                                                   \
}
constexpr int W = kWidth, H = kHeight, C = kWidth / 2;

struct PeerEntry {
  const char* name;
  Peer run;
};

const PeerEntry kPeers[] = {
    {"I420ToRGB24", VORN_PEER(libyuv::I420ToRGB24(y, W, u, C, v, C, d, W * 3, W, H))},
    {"I420ToRAW", VORN_PEER(libyuv::I420ToRAW(y, W, u, C, v, C, d, W * 3, W, H))},
    {"I420ToARGB", VORN_PEER(libyuv::I420ToARGB(y, W, u, C, v, C, d, W * 4, W, H))},
    {"I420ToABGR", VORN_PEER(libyuv::I420ToABGR(y, W, u, C, v, C, d, W * 4, W, H))},
    {"I420AlphaToARGB", VORN_PEER(libyuv::I420AlphaToARGB(y, W, u, C, v, C, a, W, d, W * 4, W, H, 0))},
    {"I420AlphaToABGR", VORN_PEER(libyuv::I420AlphaToABGR(y, W, u, C, v, C, a, W, d, W * 4, W, H, 0))},
    {"I420ToARGB4444", VORN_PEER(libyuv::I420ToARGB4444(y, W, u, C, v, C, d, W * 2, W, H))},
    {"I420ToARGB1555", VORN_PEER(libyuv::I420ToARGB1555(y, W, u, C, v, C, d, W * 2, W, H))},
    {"I420ToRGB565", VORN_PEER(libyuv::I420ToRGB565(y, W, u, C, v, C, d, W * 2, W, H))},
    {"I420ToYUY2", VORN_PEER(libyuv::I420ToYUY2(y, W, u, C, v, C, d, W * 2, W, H))},
    {"I420ToUYVY", VORN_PEER(libyuv::I420ToUYVY(y, W, u, C, v, C, d, W * 2, W, H))},
    {"I420Copy", VORN_PEER(libyuv::I420Copy(y, W, u, C, v, C, d, W, d + kPixels, C, d + kPixels * 5 / 4, C, W, H))},
};

// The peer of each pixel type (index into kPeers); 555 goes with 1555, 655 and 664 with 565.
const char* PeerOf(uint32_t type) {
  static const char* names[] = {nullptr,         "I420ToRGB24",    "I420ToRAW",      "I420ToARGB",
                                "I420ToABGR",    "I420AlphaToARGB", "I420AlphaToABGR", "I420ToARGB4444",
                                "I420ToARGB1555", "I420ToARGB1555", "I420ToRGB565",   "I420ToRGB565",
                                "I420ToRGB565",  "I420ToYUY2",     "I420ToUYVY",     "I420Copy"};
  return names[type];
}

void BM_Peer(benchmark::State& state) {
  const PeerEntry& p = kPeers[state.range(0)];
  Frame& f = frame();
  const uint8_t* y = f.planes.data();
  const uint8_t* v = y + kPixels;
  const uint8_t* u = v + kPixels / 4;
  for (auto _ : state) {
    benchmark::DoNotOptimize(p.run(y, u, v, f.alpha.data(), f.dest.data()));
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

std::string BlitName(uint32_t type, bool simd, bool changed) {
  return std::string("blit/") + kTypeNames[type] + (simd ? "/simd" : "/plain") + (changed ? "/changed" : "/full");
}

// The SIMD whole-frame conversion of the 24-bit and 32-bit types is held to this share of libyuv's speed.
constexpr double kTarget = 0.9;

void Register() {
  for (uint32_t type = 1; type <= 15; ++type)
    for (int simd = 0; simd < 2; ++simd)
      for (int changed = 0; changed < (type == 15 ? 1 : 2); ++changed)  // YV12 copies the whole frame
        benchmark::RegisterBenchmark(BlitName(type, simd, changed).c_str(), BM_Blit)
            ->Args({type, simd, changed})
            ->Unit(benchmark::kMillisecond);
  for (size_t i = 0; i < std::size(kPeers); ++i)
    benchmark::RegisterBenchmark((std::string("libyuv/") + kPeers[i].name).c_str(), BM_Peer)
        ->Arg(static_cast<int64_t>(i))
        ->Unit(benchmark::kMillisecond);
  benchmark::RegisterBenchmark("memcpy/32bpp", BM_Memcpy32)->Unit(benchmark::kMillisecond);
}

// One conversion as a job of its own, for the paired timing of the ratio table.
void BlitOnce(uint32_t type, bool simd, bool changed) {
  Frame& f = frame();
  const uint32_t flags = type | (simd ? 0 : MOVIE_OPEN_DISABLE_MMX);
  const int32_t pitch = static_cast<int32_t>(kWidth * BytesPerPixel(type));
  vorn::blit::BlitRectangle(type, f.dest.data(), 0, 0, pitch, kHeight, changed ? f.map.data() : nullptr, kMapPitch,
                            f.planes.data(), 0, 0, kWidth, kHeight, kWidth, kHeight,
                            HasAlpha(type) ? f.alpha.data() : nullptr, flags);
  benchmark::ClobberMemory();
}

void PeerOnce(const PeerEntry& p) {
  Frame& f = frame();
  const uint8_t* y = f.planes.data();
  const uint8_t* v = y + kPixels;
  benchmark::DoNotOptimize(p.run(y, v + kPixels / 4, v, f.alpha.data(), f.dest.data()));
  benchmark::ClobberMemory();
}

const PeerEntry& PeerEntryOf(uint32_t type) {
  for (const PeerEntry& p : kPeers)
    if (std::strcmp(p.name, PeerOf(type)) == 0) return p;
  return kPeers[0];
}

// Every conversion against libyuv's conversion into the same layout, the two sides alternated
// in pairs (paired_timing.h): rates and ratios are medians over the pairs, with their range.
void PrintRatios() {
  std::printf("\n%-24s %10s  %-22s %10s %8s %15s %8s\n", "conversion (1920x1080)", "Mpix/s", "libyuv peer",
              "Mpix/s", "ratio", "range", "target");
  for (uint32_t type = 1; type <= 15; ++type)
    for (int simd = 0; simd < 2; ++simd)
      for (int changed = 0; changed < (type == 15 ? 1 : 2); ++changed) {
        const PeerEntry& peer = PeerEntryOf(type);
        YUV_init(type);
        const auto t = benchpairs::TimePairs(9, 3, [&] { BlitOnce(type, simd, changed); }, [&] { PeerOnce(peer); });
        // Changed-blocks rows count the pixels converted against the peer's whole frame.
        const double ours = (changed ? ChangedPixels() : kPixels) / t.ours, theirs = kPixels / t.peer;
        const double scale = (changed ? static_cast<double>(ChangedPixels()) / kPixels : 1.0);
        const bool targeted = type >= 1 && type <= 6 && simd && !changed;
        char target[16] = "-", range[32];
        if (targeted) std::snprintf(target, sizeof target, "%.2f", kTarget);
        std::snprintf(range, sizeof range, "%.2f-%.2f", scale / t.ratio_hi, scale / t.ratio_lo);
        const double ratio = scale / t.ratio;
        std::printf("%-24s %10.1f  %-22s %10.1f %8.2f %15s %8s%s\n", BlitName(type, simd, changed).c_str(),
                    ours / 1e6, peer.name, theirs / 1e6, ratio, range, target,
                    targeted ? (ratio >= kTarget ? "  met" : "  NOT MET") : "");
      }
}

}  // namespace

int main(int argc, char** argv) {
  Register();
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  PrintRatios();
  benchmark::Shutdown();
  return 0;
}
