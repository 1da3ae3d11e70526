// Reading a movie's frames through the read-ahead ring, with and without the read thread.
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "tests/support/movie_builder.h"
#include "vorn/playback/movie.h"

namespace {

// Builds one 600-frame movie on first use and reads it from first frame to last in each iteration,
// opening and closing it inside the timed loop. ReadAllFrames does the work for both benchmarks,
// which differ only in the open flag that turns background reading off.
const std::string& MovieFile() {
  static const std::string path = [] {
    movie_builder::Spec s;
    s.width = 320;
    s.height = 240;
    s.frames = movie_builder::PatternFrames(600, 20000);
    return movie_builder::WriteTemp(movie_builder::Build(s), "io_bench.vrn");
  }();
  return path;
}

void ReadAllFrames(benchmark::State& state, uint32_t flags) {
  const std::string& path = MovieFile();
  uint64_t bytes = 0;
  for (auto _ : state) {
    // Set ahead of each open, together with MOVIE_OPEN_READ_BUFFER_SIZE in the flags, to ask for a
    // 1 MiB buffer.
    PendingReadBufferSize = 1 << 20;
    Movie* m = MovieOpen(path.c_str(), flags | MOVIE_OPEN_READ_BUFFER_SIZE);
    if (!m) {
      state.SkipWithError(MovieLastError());
      return;
    }
    // Frame numbers start at 1, so the last one equals m->frames.
    for (uint32_t k = 1; k <= m->frames; ++k) {
      MovieReadFrame(k, m);
      bytes += m->frame_size;
    }
    MovieClose(m);
  }
  state.SetBytesProcessed(int64_t(bytes));
}

void BM_FramesWithReadThread(benchmark::State& state) { ReadAllFrames(state, 0); }
void BM_FramesInline(benchmark::State& state) {
  ReadAllFrames(state, MOVIE_OPEN_NO_BACKGROUND_READ);
}

BENCHMARK(BM_FramesWithReadThread)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FramesInline)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
