// SFileGet with rate conversion in seconds of sound per second, and the quality of its rate
// rule beside sox's resampler on the same sine sweep (SNR against the exact sweep).
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "jex_sound.h"
#include "tests/support/run_program.h"

namespace {

// Writes a sine sweep to a temporary WAV file and puts it through SFile, once for speed and once
// for quality. Convert repeats whole passes over one open file and reports how many seconds of
// sound are converted per second. Quality converts the sweep with SFileGet and with sox, then has
// Snr compare both outputs with the formula in Sweep, which also produced the source. Source
// objects remove the files when they go out of scope.
constexpr double kSeconds = 10.0;
// The top of the sweep lies below 11025 Hz, half the lowest rate used, so no conversion has to
// discard any of it. The amplitude is about half of the 16-bit range.
constexpr double kF0 = 100.0, kF1 = 8000.0, kAmplitude = 16000.0;

// The sweep's exact value at time t (seconds), channel c.
double Sweep(double t, int c) {
  // The pitch rises by 790 Hz each second. The phase is the integral of the frequency, hence the
  // half: at 5 s the tone is at 4050 Hz, and at 10 s it reaches 8000.
  const double k = (kF1 - kF0) / kSeconds;
  return kAmplitude * std::sin(2 * M_PI * (kF0 * t + 0.5 * k * t * t) + c * 0.3);
}

// Builds the whole file in memory as 16-bit PCM behind a 44-byte header and returns its path. The
// process id in the name keeps two running copies of the program apart.
std::string WriteWave(uint32_t rate, uint32_t channels) {
  const std::string name = "/tmp/sfile_bench_" + std::to_string(getpid()) + "_" + std::to_string(rate) + "_" +
                           std::to_string(channels) + ".wav";
  const uint32_t frames = uint32_t(rate * kSeconds), bytes = frames * channels * 2;
  std::vector<uint8_t> v;
  auto put32 = [&](uint32_t x) {
    for (int i = 0; i < 4; ++i) v.push_back(uint8_t(x >> (8 * i)));
  };
  auto put16 = [&](uint32_t x) {
    v.push_back(uint8_t(x));
    v.push_back(uint8_t(x >> 8));
  };
  v.insert(v.end(), {'R', 'I', 'F', 'F'});
  // The RIFF size leaves out its own first 8 bytes: 44100 Hz stereo has 1764000 bytes of samples,
  // so 1764036 is stored.
  put32(36 + bytes);
  v.insert(v.end(), {'W', 'A', 'V', 'E', 'f', 'm', 't', ' '});
  put32(16);
  put16(1);
  put16(channels);
  put32(rate);
  put32(rate * channels * 2);
  put16(channels * 2);
  put16(16);
  v.insert(v.end(), {'d', 'a', 't', 'a'});
  put32(bytes);
  for (uint32_t i = 0; i < frames; ++i)
    for (uint32_t c = 0; c < channels; ++c) put16(uint16_t(int16_t(std::lround(Sweep(double(i) / rate, int(c))))));
  FILE* f = std::fopen(name.c_str(), "wb");
  if (f) {
    std::fwrite(v.data(), 1, v.size(), f);
    std::fclose(f);
  }
  return name;
}

// Owns the file by name and deletes it at the end of the scope, on early returns too. A copy would
// delete the same file, so pass it by reference.
struct Source {
  std::string name;
  ~Source() { std::remove(name.c_str()); }
};

void Convert(benchmark::State& state, uint32_t from, uint32_t from_channels, uint32_t to, uint32_t to_channels) {
  Source src{WriteWave(from, from_channels)};
  SFile* s = SFileOpen(src.name.c_str(), to, 16, to_channels, 0, 0, 0, 0, 0, 0, nullptr);
  if (!s) {
    state.SkipWithError("SFileOpen failed");
    return;
  }
  std::vector<uint8_t> buffer(65536);
  for (auto _ : state) {
    // Rewinds at the start of each pass; without it every pass after the first would begin at the
    // end of the sound and measure nothing.
    SFileReset(s);
    while (SFileGet(s, buffer.data(), uint32_t(buffer.size()))) {
    }
    benchmark::DoNotOptimize(buffer.data());
  }
  // Each pass converts 10 s of sound, so a pass that takes 5 ms reads as 2000.
  state.counters["sound_s_per_s"] = benchmark::Counter(kSeconds * state.iterations(), benchmark::Counter::kIsRate);
  SFileClose(s);
}

void BM_SFileGet_44100_stereo_to_22050_mono(benchmark::State& state) { Convert(state, 44100, 2, 22050, 1); }
void BM_SFileGet_22050_to_48000(benchmark::State& state) { Convert(state, 22050, 1, 48000, 1); }
BENCHMARK(BM_SFileGet_44100_stereo_to_22050_mono)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SFileGet_22050_to_48000)->Unit(benchmark::kMillisecond);

std::vector<int16_t> ReadWaveSamples(const std::string& name) {
  SFile* s = SFileOpen(name.c_str(), 0, 16, 1, 0, 0, 0, 0, 0, 0, nullptr);
  std::vector<int16_t> out;
  // A file that cannot be opened gives no samples, for which Snr returns its starting value of
  // -1e9.
  if (!s) return out;
  std::vector<uint8_t> buffer(65536);
  for (uint32_t n; (n = SFileGet(s, buffer.data(), uint32_t(buffer.size()))) != 0;) {
    const size_t at = out.size();
    // SFileGet counts bytes, and this relies on it returning whole 2-byte samples.
    out.resize(at + n / 2);
    std::memcpy(out.data() + at, buffer.data(), n);
  }
  SFileClose(s);
  return out;
}

// SNR (dB) of mono output at `rate` against the exact sweep (the mean of the channels), at
// the best of a few sub-sample alignments (each method has its own small delay), over the
// sweep's middle so edges do not count.
double Snr(const std::vector<int16_t>& out, uint32_t rate, uint32_t source_channels) {
  double best = -1e9;
  // The shift is in output samples and moves the reference, not the output. The step of 0.125 is
  // exact in binary, so the loop makes exactly 65 tries and includes both ends.
  for (double shift = -4.0; shift <= 4.0; shift += 0.125) {
    double signal = 0, noise = 0;
    // Half a second is left out at either end: at 22050 Hz samples 11025 to 209474 count.
    for (size_t j = size_t(rate * 0.5); j < out.size() && j < size_t(rate * (kSeconds - 0.5)); ++j) {
      const double t = (double(j) + shift) / rate;
      double ref = 0;
      for (uint32_t c = 0; c < source_channels; ++c) ref += Sweep(t, int(c));
      ref /= source_channels;
      signal += ref * ref;
      noise += (out[j] - ref) * (out[j] - ref);
    }
    // The floor on the noise avoids a division by zero on an exact match. Noise with a thousandth
    // of the signal's energy gives 30 dB.
    best = std::max(best, 10 * std::log10(signal / std::max(noise, 1e-9)));
  }
  return best;
}

void Quality(benchmark::State& state, uint32_t from, uint32_t from_channels, uint32_t to) {
  Source src{WriteWave(from, from_channels)};
  Source ours{src.name + ".ours.wav"}, theirs{src.name + ".sox.wav"};
  double snr_ours = 0, snr_sox = 0;
  for (auto _ : state) {
    SFile* s = SFileOpen(src.name.c_str(), to, 16, 1, 0, 0, 0, 0, 0, 0, nullptr);
    std::vector<int16_t> out;
    std::vector<uint8_t> buffer(65536);
    for (uint32_t n; s && (n = SFileGet(s, buffer.data(), uint32_t(buffer.size()))) != 0;) {
      const size_t at = out.size();
      out.resize(at + n / 2);
      std::memcpy(out.data() + at, buffer.data(), n);
    }
    SFileClose(s);
    snr_ours = Snr(out, to, from_channels);
    // The rate and channel options stand after the input name, so sox applies them to the output
    // file.
    const auto r = jex::test::RunProgram("sox", {"sox", src.name, "-r", std::to_string(to), "-c", "1", theirs.name},
                                         {}, "/tmp", 120);
    if (r.code != 0) {
      state.SkipWithError("sox failed");
      return;
    }
    snr_sox = Snr(ReadWaveSamples(theirs.name), to, from_channels);
  }
  state.counters["snr_sfile_db"] = snr_ours;
  state.counters["snr_sox_db"] = snr_sox;
  // Positive when sox is closer to the exact sweep.
  state.counters["snr_sox_minus_sfile_db"] = snr_sox - snr_ours;
}

void BM_Quality_44100_stereo_to_22050_mono(benchmark::State& state) { Quality(state, 44100, 2, 22050); }
void BM_Quality_22050_to_48000(benchmark::State& state) { Quality(state, 22050, 1, 48000); }
// One iteration is enough, since the result is the SNR counters and not the time.
BENCHMARK(BM_Quality_44100_stereo_to_22050_mono)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Quality_22050_to_48000)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
