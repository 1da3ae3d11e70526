// Compression speed of whole clips through the public API, against libtheora on the same frames.
// Each run encodes the clip from VornMake to VornMakeClose, so every frame handed over is also
// compressed and written; frames per second count frames written. Clips: photographs of the
// lomiri-wallpapers-20.04 package panned and zoomed, a generated texture pan and screen-like
// shapes. The summary prints Vorn's frames per second at 1, 4 and 15 threads, the scaling from
// 1 to 15, and the ratios to libtheora on one thread beside their targets.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "bench/bench_frames.h"
#include "bench/theora_peer.h"
#include "vorn/compressor/convert.h"
#include "vornmake.h"

namespace {

using Clock = std::chrono::steady_clock;
using Frames = std::vector<std::vector<uint32_t>>;

constexpr uint32_t kRate = 25, kLookAhead = 4, kFrames = 12;
constexpr int32_t kThreads[] = {1, 4, 15};
// Targets: 15 threads at least theora's one-thread speed, one thread at least a quarter of it,
// and 15 threads at least 10 times one thread.
constexpr double kTargetMt = 1.0, kTargetSingle = 0.25, kTargetScaling = 10.0;

struct Clip {
  std::string name;
  uint32_t w, h;
  uint32_t bytes_divisor;  // target bytes per frame = w x h / this
  Frames frames;
  double fps[3] = {};  // Vorn at kThreads
  double theora_fps = 0;
  double bytes_per_frame = 0;
  uint64_t hash[3] = {};  // of the file written at each thread count
};

std::vector<Clip>& Clips() {
  static std::vector<Clip> clips;
  return clips;
}

uint64_t Fnv1a(const std::vector<uint8_t>& bytes) {
  uint64_t h = 1469598103934665603ull;
  for (uint8_t b : bytes) h = (h ^ b) * 1099511628211ull;
  return h;
}

// Encodes the whole clip; false on failure. *frame_bytes gets the bytes of all frames, *hash the
// file's hash.
bool VornEncode(const Clip& c, double* seconds, double* frame_bytes, uint64_t* hash) {
  const std::string name = "/tmp/encode_bench_" + std::to_string(getpid()) + ".vrn";
  const uint32_t target = c.w * c.h / c.bytes_divisor;
  const auto t0 = Clock::now();
  VornMakeJob* job = VornMake(name.c_str(), int32_t(c.w * 4), c.w, c.h, uint32_t(c.frames.size()),
                              0, 0, kRate, 1, 0, nullptr, kLookAhead, nullptr);
  if (!job) return false;
  for (size_t n = 0; n < c.frames.size(); ++n)
    VornMakePutVideo(job, target, target * 4, n == 0, c.frames[n].data());
  const uint32_t first_frame = job->frame_index[0] & ~1u;
  const uint64_t size = VornMakeClose(job, 0);
  *seconds = std::chrono::duration<double>(Clock::now() - t0).count();
  if (size == 0) return false;
  std::ifstream in(name, std::ios::binary);
  std::vector<uint8_t> file{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  std::remove(name.c_str());
  // The index follows the frames; the file's size less header and index is close enough here.
  *frame_bytes = double(size - first_frame) / c.frames.size();
  *hash = Fnv1a(file);
  return file.size() == size;
}

// libtheora on one thread, same planes as Vorn compresses (converted by the same routine).
bool TheoraEncode(const Clip& c, int bitrate, double* seconds) {
  const uint32_t fw = (c.w + 15) & ~15u, fh = (c.h + 15) & ~15u;
  const uint32_t pw = (c.w + 7) & ~7u, ph = (c.h + 7) & ~7u;
  const uint32_t cw = ((c.w + 1) / 2 + 7) & ~7u, ch = ((c.h + 1) / 2 + 7) & ~7u;
  std::vector<uint8_t> y(size_t(pw) * ph), cr(size_t(cw) * ch), cb(size_t(cw) * ch);
  std::vector<uint8_t> fy(size_t(fw) * fh), fcb(size_t(fw / 2) * (fh / 2)), fcr(fcb.size());

  const auto t0 = Clock::now();
  th_enc_ctx* enc = benchpeer::OpenTheoraEncoder(fw, fh, c.w, c.h, kRate, bitrate, false);
  if (!enc) return false;
  th_comment comment;
  th_comment_init(&comment);
  ogg_packet packet;
  while (th_encode_flushheader(enc, &comment, &packet) > 0) {
  }
  bool ok = true;
  size_t written = 0;
  for (size_t n = 0; n < c.frames.size() && ok; ++n) {
    ConvertBgraToPlanes(y.data(), cr.data(), cb.data(), nullptr,
                        reinterpret_cast<const uint8_t*>(c.frames[n].data()), ptrdiff_t(c.w) * 4,
                        c.w, c.h);
    benchpeer::PadPlane(fy.data(), fw, fh, y.data(), pw, c.w, c.h);
    benchpeer::PadPlane(fcb.data(), fw / 2, fh / 2, cb.data(), cw, (c.w + 1) / 2, (c.h + 1) / 2);
    benchpeer::PadPlane(fcr.data(), fw / 2, fh / 2, cr.data(), cw, (c.w + 1) / 2, (c.h + 1) / 2);
    th_ycbcr_buffer buf;
    uint8_t* planes[3] = {fy.data(), fcb.data(), fcr.data()};
    for (int p = 0; p < 3; ++p) {
      buf[p].width = int(p ? fw / 2 : fw);
      buf[p].height = int(p ? fh / 2 : fh);
      buf[p].stride = buf[p].width;
      buf[p].data = planes[p];
    }
    ok = th_encode_ycbcr_in(enc, buf) == 0;
    while (th_encode_packetout(enc, n + 1 == c.frames.size(), &packet) > 0) ++written;
  }
  th_comment_clear(&comment);
  th_encode_free(enc);
  *seconds = std::chrono::duration<double>(Clock::now() - t0).count();
  return ok && written == c.frames.size();
}

double Median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v.empty() ? 0 : v[v.size() / 2];
}

// One benchmark per clip and coder; each iteration is a whole clip. The median of the
// iterations' frames per second goes to the summary.
void Run(benchmark::State& state, size_t index, int slot) {
  Clip& c = Clips()[index];
  std::vector<double> fps;
  const int32_t before = slot >= 0 ? VornMakeSetMaxCPUs(kThreads[slot]) : 0;
  bool ok = true;
  for (auto _ : state) {
    double seconds = 0;
    if (slot >= 0) {
      double bytes = 0;
      uint64_t hash = 0;
      ok = VornEncode(c, &seconds, &bytes, &hash);
      c.bytes_per_frame = bytes;
      c.hash[slot] = hash;
    } else {
      const int bitrate = int(std::max(c.bytes_per_frame, 1000.0) * 8 * kRate);
      ok = TheoraEncode(c, bitrate, &seconds);
    }
    if (!ok) break;
    state.SetIterationTime(seconds);
    fps.push_back(double(c.frames.size()) / seconds);
  }
  if (slot >= 0) VornMakeSetMaxCPUs(before);
  if (!ok) {
    state.SkipWithError("encode failed");
    return;
  }
  const double median = Median(fps);
  (slot >= 0 ? c.fps[slot] : c.theora_fps) = median;
  state.counters["fps"] = median;
  if (slot >= 0) state.counters["bytes_per_frame"] = c.bytes_per_frame;
}

void AddClips() {
  const char* const folder = "/usr/share/backgrounds/";
  struct Size {
    uint32_t w, h;
  };
  for (const Size s : {Size{1280, 720}, Size{640, 480}}) {
    const benchframes::Picture photo =
        benchframes::LoadJpeg(std::string(folder) + "Kleiber_by_Lukas_Baubkus.jpg", s.w * 3 / 2,
                              s.h * 3 / 2);
    if (photo.empty())
      std::printf("Photograph not found in %s (package lomiri-wallpapers-20.04): skipped.\n",
                  folder);
    const benchframes::Picture texture = benchframes::Texture(s.w * 2, s.h * 2);
    Clip photo_clip{"photo-pan", s.w, s.h, 32, {}};
    Clip texture_clip{"texture-pan", s.w, s.h, 128, {}};
    Clip shapes_clip{"shapes", s.w, s.h, 128, {}};
    for (uint32_t n = 0; n < kFrames; ++n) {
      if (!photo.empty())
        photo_clip.frames.push_back(benchframes::Shoot(
            photo, {0.22, 0.50, 1.35, 0.42, 0.45, 1.15}, s.w, s.h, n, kFrames));
      texture_clip.frames.push_back(benchframes::Shoot(
          texture, {0.30, 0.35, 1.20, 0.60, 0.60, 1.00}, s.w, s.h, n, kFrames));
      shapes_clip.frames.push_back(benchframes::Shapes(s.w, s.h, n));
    }
    if (!photo.empty()) Clips().push_back(std::move(photo_clip));
    Clips().push_back(std::move(texture_clip));
    Clips().push_back(std::move(shapes_clip));
  }
  for (size_t i = 0; i < Clips().size(); ++i) {
    const Clip& c = Clips()[i];
    const std::string suffix = "/" + c.name + "/" + std::to_string(c.w) + "x" + std::to_string(c.h);
    // Vorn first: theora is run at Vorn's bytes per frame.
    for (int slot = 0; slot < 3; ++slot)
      benchmark::RegisterBenchmark(
          ("vorn/threads:" + std::to_string(kThreads[slot]) + suffix).c_str(),
          [i, slot](benchmark::State& st) { Run(st, i, slot); })
          ->UseManualTime()
          ->Iterations(3)
          ->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark(("theora/threads:1" + suffix).c_str(),
                                 [i](benchmark::State& st) { Run(st, i, -1); })
        ->UseManualTime()
        ->Iterations(5)
        ->Unit(benchmark::kMillisecond);
  }
}

std::string Cell(double v, const char* format) {
  char text[32];
  if (v > 0)
    std::snprintf(text, sizeof text, format, v);
  else
    std::snprintf(text, sizeof text, "%s", "-");
  return text;
}

void PrintSummary() {
  std::printf(
      "\nVorn encode against libtheora %s (one thread), same frames: %u frames a clip, "
      "look-ahead %u, every frame written; medians of the runs.\n",
      th_version_string(), kFrames, kLookAhead);
  std::printf("%-12s %-9s %8s %8s %8s %8s %8s | %9s %9s %9s\n", "clip", "size", "vorn 1", "vorn 4",
              "vorn 15", "theora", "B/frame", "1t/thr", "15t/thr", "scaling");
  std::printf("%-12s %-9s %8s %8s %8s %8s %8s | %9s %9s %9s\n", "", "", "fps", "fps", "fps",
              "fps", "", "(>=0.25)", "(>=1.00)", "(>=10.0)");
  for (const Clip& c : Clips()) {
    const std::string size = std::to_string(c.w) + "x" + std::to_string(c.h);
    auto ratio = [](double a, double b) { return a > 0 && b > 0 ? a / b : 0.0; };
    const double single = ratio(c.fps[0], c.theora_fps), mt = ratio(c.fps[2], c.theora_fps),
                 scaling = ratio(c.fps[2], c.fps[0]);
    auto mark = [](double v, double target) { return v <= 0 ? ' ' : v >= target ? ' ' : '!'; };
    std::printf("%-12s %-9s %8s %8s %8s %8s %8.0f | %8s%c %8s%c %8s%c\n", c.name.c_str(),
                size.c_str(), Cell(c.fps[0], "%.2f").c_str(), Cell(c.fps[1], "%.2f").c_str(),
                Cell(c.fps[2], "%.2f").c_str(), Cell(c.theora_fps, "%.2f").c_str(),
                c.bytes_per_frame, Cell(single, "%.3f").c_str(), mark(single, kTargetSingle),
                Cell(mt, "%.3f").c_str(), mark(mt, kTargetMt), Cell(scaling, "%.2f").c_str(),
                mark(scaling, kTargetScaling));
  }
  std::printf("(! below target.) File hashes at 1, 4 and 15 threads (equal when the output does "
              "not depend on the thread count):\n");
  for (const Clip& c : Clips())
    std::printf("  %-12s %4ux%-4u %016" PRIx64 " %016" PRIx64 " %016" PRIx64 "\n", c.name.c_str(),
                c.w, c.h, c.hash[0], c.hash[1], c.hash[2]);
}

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  AddClips();
  benchmark::RunSpecifiedBenchmarks();
  PrintSummary();
  benchmark::Shutdown();
  return 0;
}
