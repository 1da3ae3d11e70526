// Flimber decoding speed: frames per second at 640x480 and 1280x720 with mixed block types,
// beside a memcpy of the same output bytes (counter memcpy_ratio: decode time / memcpy time);
// DPCM sound decoding in bytes per second; HuffStartEncode with 256, 20,000 and 65,536
// distinct symbols, and the two list structures that build the same tree.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstring>
#include <random>

#include "jex_flimber.h"
#include "flimber/flimber_audio.h"
#include "flimber/flimber_reader.h"
#include "flimber/flimber_video.h"
#include "flimber/huff_tree.h"
#include "tests/support/flimber_builder.h"

using namespace flimber_builder;

namespace {

// Pictures of solid areas, two-colour patterns, 2x2 squares, noise and unchanged regions.
std::vector<uint8_t> MixedMovie(uint32_t w, uint32_t h, uint32_t frames) {
  // Seeding with the width gives each picture size its own movie, the same one in each run.
  std::mt19937 rng(w);
  VideoCoder coder(w, h, true);
  File f;
  std::vector<uint8_t> pic(size_t(w) * h, 0), prev;
  for (uint32_t n = 0; n < frames; ++n) {
    // The first picture is covered with 200 rectangles; later ones add 30 on top of what pic
    // already holds, so areas they miss stay as they were.
    for (uint32_t k = 0; k < (n == 0 ? 200u : 30u); ++k) {
      // At width 640 a rectangle is 8 to 167 pixels wide. It may start anywhere, so the loops
      // below clip it at the right and bottom edges.
      const uint32_t rw = 8 + rng() % (w / 4), rh = 8 + rng() % (h / 4), x0 = rng() % w, y0 = rng() % h;
      const uint32_t style = rng() % 4;
      const uint8_t a = uint8_t(rng()), b = uint8_t(rng());
      // Style 2 halves the coordinates to get its squares: with a = 0, pixels (4, 2) and (5, 3)
      // both get 2 * 7 + 1 * 13 = 27.
      for (uint32_t y = y0; y < std::min(h, y0 + rh); ++y)
        for (uint32_t x = x0; x < std::min(w, x0 + rw); ++x)
          pic[size_t(y) * w + x] = style == 0 ? a
                                   : style == 1 ? (((x ^ y) & 1) ? a : b)
                                   : style == 2 ? uint8_t(a + (x / 2) * 7 + (y / 2) * 13)
                                                : uint8_t(a + rng() % 24);
    }
    // The first picture has no predecessor and passes null. prev is updated after this call, since
    // the coder needs the older picture beside the new one.
    coder.Add(pic, prev.empty() ? nullptr : &prev);
    prev = pic;
    // The video data comes out of Finish, so frames are added empty here and filled in by index
    // afterwards.
    f.frames.emplace_back();
  }
  std::vector<std::vector<uint8_t>> videos;
  coder.Finish(&f, &videos);
  for (uint32_t n = 0; n < frames; ++n) f.frames[n].video = videos[n];
  return Build(f);
}

void BM_DecodeFrames(benchmark::State& state) {
  const uint32_t w = uint32_t(state.range(0)), h = uint32_t(state.range(1));
  const std::string path = WriteTemp(MixedMovie(w, h, 12), "bench");
  auto opened = FlimbOpen(FlimbSource::Name(path.c_str()), 64 << 20);  // read whole: decoding only
  if (!opened) {
    state.SkipWithError(opened.status().message().c_str());
    return;
  }
  FlimbReader* r = *opened;
  std::vector<uint8_t> out(size_t(w) * h), copy(out.size());
  (void)FlimbSetOutputBuffer(r, 0, 0, w, out.data(), out.size());
  // The memcpy ratio needs the total decoding time as a number inside this function, so it is
  // taken with a separate clock around the loop.
  const auto t0 = std::chrono::steady_clock::now();
  for (auto _ : state) {
    (void)FlimbDecodeFrame(r);
    FlimbAdvance(r);
    benchmark::DoNotOptimize(out.data());
  }
  const double decode = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  const auto t1 = std::chrono::steady_clock::now();
  // The copy runs as many times as the decoder did, so the two totals can be divided directly: 2 s
  // against 0.1 s gives 20.
  for (int64_t i = 0; i < int64_t(state.iterations()); ++i) {
    std::memcpy(copy.data(), out.data(), out.size());
    // Changing one source byte per round keeps the copies from being identical, so the compiler
    // cannot merge them.
    out[size_t(i) % out.size()] ^= 1;
    benchmark::DoNotOptimize(copy.data());
  }
  const double mem = std::chrono::duration<double>(std::chrono::steady_clock::now() - t1).count();
  state.counters["fps"] = benchmark::Counter(double(state.iterations()), benchmark::Counter::kIsRate);
  state.counters["memcpy_ratio"] = mem > 0 ? decode / mem : 0;
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(out.size()));
  FlimbClose(r);
  std::remove(path.c_str());
}
BENCHMARK(BM_DecodeFrames)->Args({640, 480})->Args({1280, 720})->Unit(benchmark::kMicrosecond);

void BM_DpcmDecode(benchmark::State& state) {
  // The argument is two flags: bit 0 is stereo and bit 1 is 16-bit, so 0 to 3 covers the four
  // formats.
  const bool stereo = state.range(0) & 1, sixteen = state.range(0) & 2;
  std::mt19937 rng(7);
  std::vector<uint8_t> pcm(1 << 20);
  int32_t v = 0;
  // A random walk with steps of -4 to 4, so neighbouring bytes stay close; the cast wraps past 255
  // to 0.
  for (size_t i = 0; i < pcm.size(); ++i) pcm[i] = uint8_t(v += int32_t(rng() % 9) - 4);
  const std::vector<uint8_t> body = DpcmBody(pcm, stereo, sixteen);
  std::vector<uint8_t> out(pcm.size());
  for (auto _ : state) {
    const uint32_t n = FlimbDecodeAudio(body.data(), body.size(), uint32_t(pcm.size()), 0, out.data(), out.size());
    benchmark::DoNotOptimize(n);
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(pcm.size()));
}
BENCHMARK(BM_DpcmDecode)->DenseRange(0, 3)->Unit(benchmark::kMillisecond);

// Counts of `distinct` symbols in the tree: byte symbols for 256, else 16-bit values; at
// 65,536 the last three leaves are the escapes (65,533 values used 1 to 1000 times each).
void BM_HuffStartEncode(benchmark::State& state) {
  const uint32_t distinct = uint32_t(state.range(0));
  const bool bytes = distinct <= 256;
  std::mt19937 rng(distinct);
  HuffEncoder* e = HuffOpen(bytes ? 1 : 0);
  const std::string path = TempPath("huff");
  JexFile* f = JexFileCreate(1 << 16, path.c_str());
  HuffSetOutput(e, f);
  // Three places are left for the escapes: 65533 + 3 = 65536 leaves.
  const uint32_t values = distinct == 65536 ? 65533 : distinct;
  std::vector<uint32_t> counts(bytes ? 256 : 65536, 0);
  // Multiplying by 3, which is odd, modulo 65536 sends different i to different slots, so the
  // number of non-zero counts is exact. For 20,000 symbols the slots are 7, 10, 13 and so on up to
  // 60004.
  for (uint32_t i = 0; i < values; ++i) counts[bytes ? i : (i * 3 + 7) % 65536] = 1 + rng() % 1000;
  if (distinct == 65536) {  // only values 65533..65535 stay free: they become the escapes
    std::fill(counts.begin(), counts.end(), 0);
    for (uint32_t i = 0; i < values; ++i) counts[i] = 1 + rng() % 1000;
  }
  int32_t storage = 0;
  for (auto _ : state) {
    state.PauseTiming();
    HuffInitStats(e);
    // The counts go straight into the encoder's codes array in place of gathered statistics, so
    // hasStats is set by hand. Reloading them with the timer paused gives each timed call the same
    // starting state.
    std::memcpy(e->codes, counts.data(), counts.size() * 4);
    e->hasStats = 1;
    for (int i = 0; i < 3; ++i) e->escapes[i] = bytes ? 0 : 500;
    state.ResumeTiming();
    storage = HuffStartEncode(e);
    benchmark::DoNotOptimize(storage);
  }
  // A binary tree with n leaves has n - 1 inner nodes, counted here as 8 bytes each after 16 fixed
  // bytes: a storage of 2056 gives 2040 / 8 + 1 = 256 leaves.
  state.counters["leaves"] = double(storage > 16 ? (storage - 16) / 8 + 1 : 0);
  // The encoder holds the output file, so it is closed first, then the file, and then the file is
  // deleted.
  HuffClose(e);
  (void)JexFileClose(f);
  std::remove(path.c_str());
}
BENCHMARK(BM_HuffStartEncode)->Arg(256)->Arg(20000)->Arg(65536)->Unit(benchmark::kMillisecond);

// The merge order built with the literal sorted list (quadratic moves) and with count groups.
void BM_HuffListStructures(benchmark::State& state) {
  const auto kind = state.range(1) ? HuffListKind::kCountGroups : HuffListKind::kSortedList;
  std::mt19937 rng(5);
  std::vector<uint32_t> symbols(size_t(state.range(0)));
  std::vector<uint64_t> counts(symbols.size());
  // With counts limited to 1 to 1000, about 20 symbols share each count at 20,000 and about 65 at
  // 65,536, which gives the count groups something to group.
  for (size_t i = 0; i < symbols.size(); ++i) symbols[i] = uint32_t(i), counts[i] = 1 + rng() % 1000;
  HuffNodes nodes;
  for (auto _ : state) {
    HuffBuildNodes(symbols, counts, kind, &nodes);
    benchmark::DoNotOptimize(nodes.root);
  }
}
// The iteration count is fixed because the sorted list grows quadratically: 65,536 symbols need
// roughly eleven times the moves of 20,000.
BENCHMARK(BM_HuffListStructures)
    ->Args({20000, 0})->Args({20000, 1})->Args({65536, 0})->Args({65536, 1})
    ->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace

BENCHMARK_MAIN();
