// The DirectShow reader on a 1080p Theora file made with gst-launch-1.0: frames per second
// of GFileGet at true colour and of the reader's own frame read, beside gst-launch-1.0's
// own decode of the same file into a fakesink (a child process, timed whole), printed as
// ratios.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <string>

#include "jex_media.h"
#include "media/gst/ds_file.h"
#include "tests/support/media_files.h"
#include "tests/support/media_tools.h"
#include "tests/support/run_program.h"

namespace {

// Decodes one generated 48-frame Ogg Theora clip in four ways and reports a `fps` counter for
// each. TheoraFile makes the clip on first use inside Dir, and all benchmarks then share its path.
// Two benchmarks call the readers in this process and are timed by the wall clock; the other two
// start a child process through GstLaunch and supply their own times. Ratios copies each counter
// into a global as results arrive, and main divides those globals once the runs are over.
constexpr uint32_t kFrames = 48;

// Built on the first call and kept until the process exits, so the clip placed in it stays
// available to all benchmarks.
media_test::TempDir& Dir() {
  static media_test::TempDir dir;
  return dir;
}

// The encoder runs once, whatever the number of benchmarks. A failure is remembered as an empty
// path, which each benchmark tests before its loop.
const std::string& TheoraFile() {
  static const std::string path = [] {
    const std::string p = Dir() / "bench_1080p.ogg";
    const bool ok = jex::test::RunTool("gst-launch-1.0",
                                       {"-q", "videotestsrc", "num-buffers=" + std::to_string(kFrames), "pattern=ball",
                                        "!", "video/x-raw,width=1920,height=1080,framerate=24/1", "!", "theoraenc",
                                        "!", "oggmux", "!", "filesink", "location=" + p},
                                       Dir().path());
    return ok ? p : std::string();
  }();
  return path;
}

// Zero stands for a benchmark that did not run or failed; main tests the two peer figures for it
// before dividing.
double g_ours_fps = 0, g_reader_fps = 0, g_peer_fps = 0, g_peer_bgra_fps = 0;

// Whole-file passes through GFileGet: output frames per second.
void BM_GFileGetTheora1080p(benchmark::State& state) {
  if (TheoraFile().empty()) return state.SkipWithError("gst-launch-1.0 could not make the 1080p file");
  uint64_t frames = 0;
  for (auto _ : state) {
    // Open and close sit inside the timed loop, so their cost lowers the frame rate, as start-up
    // does for the child process.
    GFile* g = GFileOpen(TheoraFile().c_str(), 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 256, 0, 0, 0, nullptr,
                         nullptr, nullptr);
    if (!g) return state.SkipWithError("GFileOpen failed");
    while (!g->atEnd && GFileGet(g, 0, 0, 0, 100, 1.0f, 0)) ++frames;
    GFileClose(g);
  }
  // A rate counter is divided by the elapsed time: three iterations of 48 frames make 144, and 144
  // frames in 1.2 s read as 120.
  state.counters["fps"] = benchmark::Counter(double(frames), benchmark::Counter::kIsRate);
}

// The reader alone: decode, convert to BGRA and copy out.
void BM_DSFileGetTheora1080p(benchmark::State& state) {
  if (TheoraFile().empty()) return state.SkipWithError("gst-launch-1.0 could not make the 1080p file");
  uint64_t frames = 0;
  for (auto _ : state) {
    DSFile* f = DSFileOpen(TheoraFile().c_str(), nullptr, 0);
    if (!f) return state.SkipWithError("DSFileOpen failed");
    // Adds the call's own result, so a read that returns 0 is not counted as a frame.
    for (uint32_t k = 0; k < f->frameCount; ++k) frames += uint64_t(DSFileGet(f));
    DSFileClose(f);
  }
  state.counters["fps"] = benchmark::Counter(double(frames), benchmark::Counter::kIsRate);
}

// gst-launch-1.0 decoding the same file, timed as a whole process.
void GstLaunch(benchmark::State& state, bool bgra) {
  if (TheoraFile().empty()) return state.SkipWithError("gst-launch-1.0 could not make the 1080p file");
  std::vector<std::string> argv = {"gst-launch-1.0", "-q", "filesrc", "location=" + TheoraFile(), "!", "decodebin"};
  // The caps filter after videoconvert forces the conversion to BGRA; without it fakesink would
  // accept the decoder's own format.
  if (bgra) argv.insert(argv.end(), {"!", "videoconvert", "!", "video/x-raw,format=BGRA"});
  // With sync=false the sink does not pace frames by the clock; a paced 48-frame clip at 24 frames
  // a second would take about two seconds however fast the decoder is.
  argv.insert(argv.end(), {"!", "fakesink", "sync=false"});
  uint64_t frames = 0;
  for (auto _ : state) {
    const auto t0 = std::chrono::steady_clock::now();
    const jex::test::RunResult r = jex::test::RunProgram("gst-launch-1.0", argv, {}, Dir().path(), 300);
    const std::chrono::duration<double> dt = std::chrono::steady_clock::now() - t0;
    if (r.code != 0) return state.SkipWithError("gst-launch-1.0 failed");
    // Needed because these benchmarks are registered with UseManualTime: the rate is computed from
    // the times given here.
    state.SetIterationTime(dt.count());
    // The child reports no count, so a zero exit code is taken to mean that all 48 frames were
    // decoded.
    frames += kFrames;
  }
  state.counters["fps"] = benchmark::Counter(double(frames), benchmark::Counter::kIsRate);
}

void BM_GstLaunchDecodeTheora1080p(benchmark::State& state) { GstLaunch(state, false); }
void BM_GstLaunchDecodeToBgraTheora1080p(benchmark::State& state) { GstLaunch(state, true); }

// Wall time is used because the library's default, the CPU time of the calling thread, would leave
// out work done on other threads.
BENCHMARK(BM_GFileGetTheora1080p)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
BENCHMARK(BM_DSFileGetTheora1080p)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
BENCHMARK(BM_GstLaunchDecodeTheora1080p)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(3);
BENCHMARK(BM_GstLaunchDecodeToBgraTheora1080p)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(3);

// Keeps each run's frames per second for the ratios printed at the end.
class Ratios : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    for (const Run& r : runs) {
      const auto it = r.counters.find("fps");
      if (it == r.counters.end() || r.error_occurred) continue;
      const std::string name = r.benchmark_name();
      // Names are matched by prefix or substring because the library appends suffixes such as the
      // iteration count. ToBgra must be tested before the fallback, which takes whatever name is
      // left.
      double* slot = name.find("BM_GFileGet") == 0       ? &g_ours_fps
                     : name.find("BM_DSFileGet") == 0    ? &g_reader_fps
                     : name.find("ToBgra") != std::string::npos ? &g_peer_bgra_fps
                                                              : &g_peer_fps;
      *slot = it->second.value;
    }
    ConsoleReporter::ReportRuns(runs);
  }
};

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  Ratios reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
  // A filter on the command line or a failed run can leave a peer at zero, and then no ratio is
  // printed.
  if (g_peer_fps > 0 && g_peer_bgra_fps > 0) {
    // Above 1 means faster than the peer: 240 frames a second beside 120 prints 2.00.
    std::printf("GFileGet / gst-launch decode:           %.2f\n", g_ours_fps / g_peer_fps);
    std::printf("GFileGet / gst-launch decode to BGRA:   %.2f\n", g_ours_fps / g_peer_bgra_fps);
    std::printf("DSFileGet / gst-launch decode to BGRA:  %.2f\n", g_reader_fps / g_peer_bgra_fps);
  }
  return 0;
}
