// GFile end to end on a 1080p Vorn movie made by our compressor: GFileGet at true colour
// and at half size, and the Vorn source's frame read alone. (Palettized output is measured
// by the palette benchmarks: its first frame analyses the whole movie.)
#include <benchmark/benchmark.h>

#include <string>

#include "jex_media.h"
#include "media/gfile_internal.h"
#include "tests/support/media_files.h"

namespace {

constexpr uint32_t kFrames = 24;

const std::string& MovieFile() {
  static media_test::TempDir dir;
  static const std::string path = [] {
    media_test::VornSpec s;
    s.width = 1920;
    s.height = 1080;
    s.frames = kFrames;
    s.rate_num = 24;
    s.key_frames = {1, 13};
    s.target_bytes = 120000;
    const std::string p = dir / "bench_1080p.vrn";
    return media_test::MakeVorn(p, s) ? p : std::string();
  }();
  return path;
}

GFile* Open(uint32_t flags, int32_t width) {
  return GFileOpen(MovieFile().c_str(), flags, 0, 0, 0, 0, width, width ? -1 : 0, 0, 0, 0, 0, 0, 0, 0, 0, 256, 0, 0,
                   0, nullptr, nullptr, nullptr);
}

// Output frames per second of GFileGet; the stream is rewound at its end.
void GetFrames(benchmark::State& state, uint32_t flags, int32_t width) {
  GFile* g = Open(flags, width);
  if (!g) {
    state.SkipWithError("the 1080p movie could not be made or opened");
    return;
  }
  uint64_t frames = 0;
  for (auto _ : state) {
    if (g->atEnd) {
      state.PauseTiming();
      GFileReset(g);
      state.ResumeTiming();
    }
    benchmark::DoNotOptimize(GFileGet(g, 0, 0, 0, 100, 1.0f, 0));
    ++frames;
  }
  state.SetItemsProcessed(int64_t(frames));
  state.counters["fps"] = benchmark::Counter(double(frames), benchmark::Counter::kIsRate);
  GFileClose(g);
}

void BM_GFileGetTrueColour(benchmark::State& state) { GetFrames(state, 0, 0); }
void BM_GFileGetHalfSize(benchmark::State& state) { GetFrames(state, 0, -1500); }

// The Vorn reader alone: decode and whole-frame copy into the 32-bit source buffer.
void BM_VornSourceRead(benchmark::State& state) {
  GFile* g = Open(0, 0);
  if (!g) {
    state.SkipWithError("the 1080p movie could not be made or opened");
    return;
  }
  uint64_t frames = 0;
  for (auto _ : state) {
    if (g->framesRead == g->frameCount) {
      state.PauseTiming();
      GFileReset(g);
      state.ResumeTiming();
    }
    benchmark::DoNotOptimize(jex::media::GFileReadSource(g, jex::media::ReadStep::kRead));
    ++g->framesRead;
    ++frames;
  }
  state.counters["fps"] = benchmark::Counter(double(frames), benchmark::Counter::kIsRate);
  GFileClose(g);
}

BENCHMARK(BM_VornSourceRead)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_GFileGetTrueColour)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_GFileGetHalfSize)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
