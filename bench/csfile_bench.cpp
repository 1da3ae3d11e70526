// CSFile chunk coding per kind (raw, DPCM lossless and coarse, AudioBlocks of both
// transforms): PCM seconds coded per second and the size of the chunks against the PCM.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

#include "jex_sound.h"

namespace {

constexpr uint32_t kRate = 44100, kSeconds = 5;

struct Files {
  std::string wav, raw, out;
  Files() {
    // The process id in the name keeps benchmark runs going on at the same time from overwriting
    // each other's files.
    const std::string base = "/tmp/csfile_bench_" + std::to_string(getpid());
    wav = base + ".wav";
    raw = base + ".pcm";
    out = base + ".chunks";
    std::vector<uint8_t> pcm;
    // A fixed seed makes the noise, and so the input bytes, the same on every run, which keeps the
    // size ratios comparable.
    uint32_t seed = 1;
    for (uint32_t i = 0; i < kRate * kSeconds; ++i)
      for (int c = 0; c < 2; ++c) {
        seed = seed * 1103515245 + 12345;
        // The peak is at most 9000 + 4000 + 128 = 13128 in magnitude, so the cast to int16_t below
        // cannot overflow. The second channel's main tone has twice the frequency of the first's.
        const double v = 9000 * std::sin(i * 0.031 * (c + 1)) + 4000 * std::sin(i * 0.0021) + ((seed >> 16) & 255) - 128;
        const int16_t s = int16_t(std::lround(v));
        pcm.push_back(uint8_t(s));
        pcm.push_back(uint8_t(s >> 8));
      }
    std::vector<uint8_t> v = {'R', 'I', 'F', 'F', 0, 0, 0, 0, 'W', 'A', 'V', 'E', 'f', 'm', 't', ' ', 16, 0, 0, 0, 1, 0, 2, 0};
    auto put32 = [&](uint32_t x) {
      for (int i = 0; i < 4; ++i) v.push_back(uint8_t(x >> (8 * i)));
    };
    put32(kRate);
    // Bytes per second: two channels of two bytes each, 44100 * 4 = 176400.
    put32(kRate * 4);
    v.insert(v.end(), {4, 0, 16, 0, 'd', 'a', 't', 'a'});
    put32(uint32_t(pcm.size()));
    v.insert(v.end(), pcm.begin(), pcm.end());
    Write(wav, v);
    Write(raw, pcm);
  }
  ~Files() {
    std::remove(wav.c_str());
    std::remove(raw.c_str());
    std::remove(out.c_str());
  }
  static void Write(const std::string& n, const std::vector<uint8_t>& b) {
    if (FILE* f = std::fopen(n.c_str(), "wb")) {
      std::fwrite(b.data(), 1, b.size(), f);
      std::fclose(f);
    }
  }
};

const Files& Inputs() {
  // Built on the first call and shared by all the benchmarks; the destructor deletes the files at
  // program exit.
  static Files f;
  return f;
}

void Code(benchmark::State& state, uint32_t quality, bool raw) {
  const Files& f = Inputs();
  uint64_t pcm = 0, coded = 0;
  for (auto _ : state) {
    // The raw file has no header to give its rate, so the rate goes in through the arguments; the
    // WAV call passes 0 there.
    CSFile* c = raw ? CSFileOpen(f.raw.c_str(), quality, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 4 + 8 * kRate - 1, 0, nullptr)
                    : CSFileOpen(f.wav.c_str(), quality, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, nullptr);
    JexFile* out = JexFileCreate(1 << 16, f.out.c_str());
    if (!c || !out) {
      state.SkipWithError("open failed");
      return;
    }
    CSFileSetOutput(c, out);
    for (;;) {
      // Asks for a fifteenth of a second at a time: 176400 / 15 = 11760 bytes. A call that leaves
      // chunkPCM at zero ends the loop.
      CSFilePut(c, kRate * 4 / 15);
      if (!c->chunkPCM) break;
    }
    // Read the totals before CSFileClose, while c is still valid. Each iteration overwrites them,
    // so the ratio describes the last pass.
    pcm = c->totalPCM;
    coded = c->totalSize;
    CSFileClose(c);
    JexFileClose(out);
  }
  // Five seconds of sound per iteration, divided by the measured time: 100 iterations in 2 s give
  // 250.
  state.counters["pcm_s_per_s"] = benchmark::Counter(double(kSeconds) * state.iterations(), benchmark::Counter::kIsRate);
  state.counters["coded_per_pcm"] = pcm ? double(coded) / double(pcm) : 0;
}

void BM_CSFile_Raw(benchmark::State& s) { Code(s, 0, true); }
// This and the next three code the same WAV and differ only in the quality number.
void BM_CSFile_Dpcm_Lossless(benchmark::State& s) { Code(s, 0, false); }
void BM_CSFile_Dpcm_Level55(benchmark::State& s) { Code(s, 55, false); }
void BM_CSFile_AudioBlocks_Dct(benchmark::State& s) { Code(s, 160, false); }
void BM_CSFile_AudioBlocks_Dft(benchmark::State& s) { Code(s, 260, false); }
BENCHMARK(BM_CSFile_Raw)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_CSFile_Dpcm_Lossless)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_CSFile_Dpcm_Level55)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_CSFile_AudioBlocks_Dct)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_CSFile_AudioBlocks_Dft)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
