// Audio blocks per second: decoding, encoding, and the transforms alone.
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstring>
#include <vector>

#include "core/alloc.h"
#include "vorn/compressor/audio_encoder.h"
#include "vorn/playback/audio/audio_decoder.h"
#include "vorn/playback/audio/transforms.h"

namespace {

struct Stream {
  // The blocks lie end to end with no length stored between them, so a reader depends on the
  // decoder to find where each one ends.
  std::vector<uint8_t> bytes;
  size_t blocks = 0;
};

void fill_input(AudioEncoder* enc, uint32_t rate, uint32_t channels, uint64_t* frame) {
  // The first block is filled from value 0; later ones start after the overlap, whose bytes are
  // halved into int16_t values, and leave the front of the buffer untouched. Because frame runs on
  // across calls, the sines continue from block to block without a jump in phase.
  const uint32_t start = enc->first_block ? 0 : enc->overlap_bytes / 2;
  const uint32_t values = enc->input_bytes / 2;
  for (uint32_t i = start; i < values; i += channels, ++*frame) {
    const double t = double(*frame) / rate;
    for (uint32_t c = 0; c < channels; ++c)
      enc->input[i + c] = static_cast<int16_t>(8000 * std::sin(2 * M_PI * (440 + 220 * c) * t) +
                                               3000 * std::sin(2 * M_PI * 2900 * t + c));
  }
}

Stream encode_stream(uint32_t rate, uint32_t channels, uint32_t flags, uint32_t quality, size_t blocks) {
  Stream s;
  AudioEncoder* enc = AudioEncoderOpen(rate, channels, flags);
  uint64_t frame = 0;
  for (size_t b = 0; b < blocks; ++b) {
    // This has to match what fill_input writes, since both take the same choice from first_block:
    // the whole buffer for the first block, the buffer less the overlap afterwards.
    const uint32_t added = enc->first_block ? enc->input_bytes : enc->input_bytes - enc->overlap_bytes;
    fill_input(enc, rate, channels, &frame);
    const uint8_t* block = nullptr;
    uint32_t length = 0;
    AudioEncoderEncode(added, enc, quality, &block, &length, nullptr);
    // Copied before the next encode call and before enc is freed, so s does not depend on memory
    // reached through the encoder.
    s.bytes.insert(s.bytes.end(), block, block + length);
  }
  s.blocks = blocks;
  AlignedFree(enc);
  return s;
}

// Args: rate, channels, flags (1 = DCT).
void BM_AudioDecode(benchmark::State& state) {
  const uint32_t rate = uint32_t(state.range(0)), channels = uint32_t(state.range(1)), flags = uint32_t(state.range(2));
  const Stream s = encode_stream(rate, channels, flags, 50, 32);
  AudioDecoder* dec = AudioDecoderOpen(rate, channels, flags);
  int64_t blocks = 0;
  for (auto _ : state) {
    const uint8_t* p = s.bytes.data();
    const uint8_t* end = p + s.bytes.size();
    // The decoder moves p past each block, so one iteration takes all 32 blocks. It is opened
    // once, so any state it holds carries over from the last block to the first of the next
    // iteration.
    while (p < end) {
      const int16_t* samples = nullptr;
      if (!AudioDecoderDecode(dec, &samples, nullptr, p, end, &p)) {
        state.SkipWithError("decode failed");
        break;
      }
      benchmark::DoNotOptimize(samples[0]);
      ++blocks;
    }
  }
  state.counters["blocks/s"] = benchmark::Counter(double(blocks), benchmark::Counter::kIsRate);
  AlignedFree(dec);
}

void BM_AudioEncode(benchmark::State& state) {
  const uint32_t rate = uint32_t(state.range(0)), channels = uint32_t(state.range(1)), flags = uint32_t(state.range(2));
  AudioEncoder* enc = AudioEncoderOpen(rate, channels, flags);
  uint64_t frame = 0;
  int64_t blocks = 0;
  for (auto _ : state) {
    const uint32_t added = enc->first_block ? enc->input_bytes : enc->input_bytes - enc->overlap_bytes;
    fill_input(enc, rate, channels, &frame);
    uint32_t length = 0;
    AudioEncoderEncode(added, enc, 50, nullptr, &length, nullptr);
    benchmark::DoNotOptimize(length);
    ++blocks;
  }
  state.counters["blocks/s"] = benchmark::Counter(double(blocks), benchmark::Counter::kIsRate);
  AlignedFree(enc);
}

void BM_RealDftInverse(benchmark::State& state) {
  const int n = int(state.range(0));
  std::vector<float> a(n), w(DftTableCount(n));
  // ip and w live outside the loop, so what the first call leaves in them is there for later
  // calls.
  std::vector<int32_t> ip(TransformIpCount(n), 0);
  for (int i = 0; i < n; ++i) a[i] = float(std::sin(i * 0.37));
  for (auto _ : state) {
    RealDft(n, -1, a.data(), ip.data(), w.data());
    benchmark::DoNotOptimize(a[0]);
    // The transform works in place, so each iteration takes the previous one's output. The factor
    // 1/n, 1/512 for the smallest size, counters the growth that a sum over n values can bring.
    for (float& x : a) x *= 1.0f / float(n);
  }
}

void BM_RealDctInverse(benchmark::State& state) {
  const int n = int(state.range(0));
  std::vector<float> a(n), w(DctTableCount(n));
  std::vector<int32_t> ip(TransformIpCount(n), 0);
  for (int i = 0; i < n; ++i) a[i] = float(std::sin(i * 0.37));
  for (auto _ : state) {
    RealDct(n, 1, a.data(), ip.data(), w.data());
    benchmark::DoNotOptimize(a[0]);
    for (float& x : a) x *= 1.0f / float(n);
  }
}

}  // namespace

BENCHMARK(BM_AudioDecode)->Args({22050, 1, 1})->Args({44100, 2, 1})->Args({44100, 2, 0});
BENCHMARK(BM_AudioEncode)->Args({22050, 1, 1})->Args({44100, 2, 1})->Args({44100, 2, 0});
BENCHMARK(BM_RealDftInverse)->Arg(512)->Arg(2048)->Arg(4096);
BENCHMARK(BM_RealDctInverse)->Arg(512)->Arg(2048);
BENCHMARK_MAIN();
