// FLIC writing and reading in frames per second (items/s), on an animation whose frames
// mostly move a little (delta chunks) with a full change every 25 frames (byte runs).
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "media/flic.h"

namespace {

// Fifty frames cover both band widths of MakeFrame: 8 for frames 0 to 24 and 12 for frames 25 to
// 49.
constexpr uint32_t kFrames = 50;

std::string TempDir() {
  static std::string dir;
  if (dir.empty()) {
    // mkdtemp writes the final name over the X characters, so this has to be a writable array.
    char tmpl[] = "/tmp/jexflicbenchXXXXXX";
    if (mkdtemp(tmpl)) dir = tmpl;
    // The handler is registered after dir is constructed, so at exit it runs before dir is
    // destroyed and can still read the path.
    std::atexit([] { std::filesystem::remove_all(dir); });
  }
  return dir;
}

// Frame k: diagonal bands drifting by k pixels, a new band width every 25 frames.
void MakeFrame(uint32_t w, uint32_t h, uint32_t k, std::vector<uint8_t>* px) {
  px->resize(size_t{w} * h);
  const uint32_t band = 8 + 4 * (k / 25);
  // A pixel changes between frames when x + y + k crosses a multiple of the band, so one in eight
  // does at band 8. At x + y = 16 the value is 16 / 8 = 2 in frame 0 and 41 / 12 = 3 in frame 25.
  // The lower half adds 64, keeping values within 0 to 127.
  for (uint32_t y = 0; y < h; ++y)
    for (uint32_t x = 0; x < w; ++x) (*px)[y * w + x] = static_cast<uint8_t>(((x + y + k) / band) % 64 + (y > h / 2 ? 64 : 0));
}

std::string Write(uint32_t w, uint32_t h, const std::vector<std::vector<uint8_t>>& frames, const std::vector<uint8_t>& pal) {
  const std::string name = TempDir() + "/bench.flc";
  JexOFlic* o = JexOFlicCreate(name.c_str(), w, h, -4000);
  // The palette goes in with the first frame; later frames pass null.
  for (size_t k = 0; k < frames.size(); ++k) JexOFlicPutNext(o, frames[k].data(), k == 0 ? pal.data() : nullptr);
  // The file must be closed before its name is returned, because BM_FlicRead opens it straight
  // away.
  JexOFlicClose(o);
  return name;
}

void Inputs(uint32_t w, uint32_t h, std::vector<std::vector<uint8_t>>* frames, std::vector<uint8_t>* pal) {
  frames->resize(kFrames);
  for (uint32_t k = 0; k < kFrames; ++k) MakeFrame(w, h, k, &(*frames)[k]);
  pal->resize(768);
  for (int i = 0; i < 768; ++i) (*pal)[i] = static_cast<uint8_t>(i * 5);
}

void BM_FlicWrite(benchmark::State& state) {
  const uint32_t w = static_cast<uint32_t>(state.range(0)), h = static_cast<uint32_t>(state.range(1));
  std::vector<std::vector<uint8_t>> frames;
  std::vector<uint8_t> pal;
  Inputs(w, h, &frames, &pal);
  // Each iteration creates, fills and closes the whole file, so it counts as 50 items, against one
  // per iteration in BM_FlicRead.
  for (auto _ : state) benchmark::DoNotOptimize(Write(w, h, frames, pal));
  state.SetItemsProcessed(state.iterations() * kFrames);
}
BENCHMARK(BM_FlicWrite)->Args({320, 200})->Args({640, 480})->Args({1280, 720})->Unit(benchmark::kMillisecond);

void BM_FlicRead(benchmark::State& state) {
  const uint32_t w = static_cast<uint32_t>(state.range(0)), h = static_cast<uint32_t>(state.range(1));
  std::vector<std::vector<uint8_t>> frames;
  std::vector<uint8_t> pal;
  Inputs(w, h, &frames, &pal);
  const std::string name = Write(w, h, frames, pal);
  jex::FlicReaderPtr f(JexFlicOpen(name.c_str()));
  if (!f) {
    state.SkipWithError("cannot open the FLIC");
    return;
  }
  // The reader states the size of a frame, so the buffer follows the opened file rather than w *
  // h.
  std::vector<uint8_t> buf(jex::FlicFrameBytes(*f));
  for (auto _ : state) benchmark::DoNotOptimize(JexFlicGetNext(f.get(), buf.data()));
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_FlicRead)->Args({320, 200})->Args({640, 480})->Args({1280, 720});

}  // namespace

BENCHMARK_MAIN();
