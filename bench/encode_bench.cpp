// Compression speed of whole frames through the public API, by frame size and thread count.
#include <benchmark/benchmark.h>
#include <theora/theoraenc.h>
#include <unistd.h>

#include <cmath>
#include <string>
#include <vector>

#include "vorn/compressor/convert.h"
#include "vornmake.h"

namespace {

std::vector<uint32_t> Frame(uint32_t w, uint32_t h, uint32_t n) {
  std::vector<uint32_t> px(size_t(w) * h);
  for (uint32_t y = 0; y < h; ++y)
    for (uint32_t x = 0; x < w; ++x) {
      uint32_t r = (x + n * 4) & 255, g = (y * 2 + n) & 255;
      uint32_t b = uint32_t(128 + 90 * std::sin((x + y) * 0.05 + n * 0.2));
      int dx = int(x) - int((n * 7) % w), dy = int(y) - int(h / 2);
      if (dx * dx + dy * dy < int(h * h / 25)) r = 230, g = 30, b = 40;
      px[size_t(y) * w + x] = 0xFF000000u | r << 16 | g << 8 | b;
    }
  return px;
}

void BM_Encode(benchmark::State& state) {
  const uint32_t w = uint32_t(state.range(0)), h = uint32_t(state.range(1));
  const int32_t threads = int32_t(state.range(2));
  const int32_t before = VornMakeSetMaxCPUs(threads);
  std::vector<std::vector<uint32_t>> frames;
  for (uint32_t n = 0; n < 8; ++n) frames.push_back(Frame(w, h, n));
  std::string name = "/tmp/encode_bench_" + std::to_string(getpid()) + ".vrn";
  VornMakeJob* job =
      VornMake(name.c_str(), int32_t(w * 4), w, h, 1000000, 30, 0, 25, 1, 0, nullptr, 4, nullptr);
  if (!job) {
    state.SkipWithError("VornMake failed");
    return;
  }
  const uint32_t target = w * h / 10;
  uint32_t n = 0;
  for (auto _ : state) {
    VornMakePutVideo(job, target, target * 4, 0, frames[n % frames.size()].data());
    ++n;
  }
  // Frames only: the index of the declared million frames alone takes 4 MB.
  const double per_frame =
      job->frames_written
          ? double(job->bytes_written - (job->frame_index[0] & ~1u)) / job->frames_written
          : 0;
  VornMakeClose(job, 1);
  VornMakeSetMaxCPUs(before);
  state.counters["bytes_per_frame"] = per_frame;
  state.SetItemsProcessed(state.iterations());
  state.counters["fps"] =
      benchmark::Counter(double(state.iterations()), benchmark::Counter::kIsRate);
}

void Sizes(benchmark::internal::Benchmark* b) {
  for (auto size : {std::pair<int, int>{640, 480}, {1280, 720}})
    for (int threads : {1, 2, 4, 8, 15}) b->Args({size.first, size.second, threads});
}

// The peer codec at the same data rate, for scale (it runs on one thread).
void BM_TheoraEncode(benchmark::State& state) {
  const uint32_t w = uint32_t(state.range(0)), h = uint32_t(state.range(1));
  const uint32_t cw = w / 2, ch = h / 2;
  std::vector<std::vector<uint8_t>> planes;  // Y, Cb, Cr per frame
  for (uint32_t n = 0; n < 8; ++n) {
    auto px = Frame(w, h, n);
    std::vector<uint8_t> y(size_t(w) * h), cr(size_t(cw) * ch), cb(size_t(cw) * ch);
    ConvertBgraToPlanes(y.data(), cr.data(), cb.data(), nullptr,
                        reinterpret_cast<const uint8_t*>(px.data()), ptrdiff_t(w) * 4, w, h);
    planes.push_back(y);
    planes.push_back(cb);
    planes.push_back(cr);
  }
  th_info info;
  th_info_init(&info);
  info.frame_width = info.pic_width = w;
  info.frame_height = info.pic_height = h;
  info.fps_numerator = 25;
  info.fps_denominator = 1;
  info.pixel_fmt = TH_PF_420;
  info.target_bitrate = int(w * h / 10 * 8 * 25);
  info.keyframe_granule_shift = 5;
  th_enc_ctx* enc = th_encode_alloc(&info);
  th_info_clear(&info);
  if (!enc) {
    state.SkipWithError("th_encode_alloc failed");
    return;
  }
  th_comment comment;
  th_comment_init(&comment);
  ogg_packet packet;
  while (th_encode_flushheader(enc, &comment, &packet) > 0) {
  }
  uint64_t bytes = 0;
  uint32_t n = 0;
  for (auto _ : state) {
    const size_t f = 3 * (n % 8);
    th_ycbcr_buffer buf;
    const uint32_t dims[3][2] = {{w, h}, {cw, ch}, {cw, ch}};
    for (int p = 0; p < 3; ++p) {
      buf[p].width = int(dims[p][0]);
      buf[p].height = int(dims[p][1]);
      buf[p].stride = int(dims[p][0]);
      buf[p].data = planes[f + p].data();
    }
    th_encode_ycbcr_in(enc, buf);
    while (th_encode_packetout(enc, 0, &packet) > 0) bytes += uint64_t(packet.bytes);
    ++n;
  }
  th_comment_clear(&comment);
  th_encode_free(enc);
  state.SetItemsProcessed(state.iterations());
  state.counters["fps"] =
      benchmark::Counter(double(state.iterations()), benchmark::Counter::kIsRate);
  state.counters["bytes_per_frame"] = double(bytes) / double(n ? n : 1);
}

BENCHMARK(BM_TheoraEncode)
    ->Args({640, 480})
    ->Args({1280, 720})
    ->ArgNames({"w", "h"})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

BENCHMARK(BM_Encode)
    ->Apply(Sizes)
    ->ArgNames({"w", "h", "threads"})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
