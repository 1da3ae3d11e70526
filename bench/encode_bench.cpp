// Compression speed of whole clips through the public API, against libtheora doing equal work.
// Clips: photographs of the lomiri-wallpapers-20.04 package panned and zoomed, 60 frames at
// 1280x720. Vorn codes each clip at a target size; theora runs in constant-quality mode (no rate
// control, so no frame is dropped) at the quality whose Y PSNR over the clip lies nearest to
// Vorn's, searched first. Each run codes the whole clip, from the encoder's set-up to its last
// packet, from BGRA frames (theora's converted by the routine Vorn uses). Every timed Vorn run is
// paired with a theora run right after it, so both see the same machine; ratios are medians of
// the pairs. One thread against one thread is timed by the process's CPU time (on a shared
// machine, time spent waiting for a processor is not counted); more threads by wall time. The
// summary prints Vorn's frames per second at 1, 4 and 15 threads, theora's, the ratios beside
// their targets, the scaling from 1 to 15 threads, and the file hashes at each thread count.
#include <benchmark/benchmark.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cinttypes>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "bench/bench_frames.h"
#include "bench/theora_peer.h"
#include "vorn/playback/frame_loop.h"
#include "vorn/playback/movie.h"
#include "vornmake.h"

namespace {

using benchpeer::Geometry;
using Clock = std::chrono::steady_clock;
using Frames = std::vector<std::vector<uint32_t>>;

constexpr uint32_t kRate = 25, kLookAhead = 4, kFrames = 60;
constexpr uint32_t kWidth = 1280, kHeight = 720;
constexpr uint32_t kBytesDivisor = 32;  // Vorn's target bytes per frame = w x h / this
constexpr double kPsnrTolerance = 0.3;  // theora's Y PSNR within this of Vorn's
constexpr int32_t kThreads[] = {1, 4, 15};
constexpr int kPairs[] = {3, 3, 5};  // timed pairs at each thread count
// Targets: 15 threads at least theora's one-thread speed, one thread at least a quarter of it,
// and 15 threads at least 10 times one thread.
constexpr double kTargetMt = 1.0, kTargetSingle = 0.25, kTargetScaling = 10.0;
const char* const kPhotoFolder = "/usr/share/backgrounds/";

struct ClipSpec {
  const char* name;
  const char* file;
  benchframes::CameraMove move;
};

const ClipSpec kClips[] = {
    // Along the bark towards the bird, closing in a little.
    {"nuthatch-pan", "Kleiber_by_Lukas_Baubkus.jpg", {0.22, 0.50, 1.35, 0.42, 0.45, 1.15}},
    // Zooming into the galaxy over the sea.
    {"sea-zoom", "Infinite-Sea_by_Aury88.jpg", {0.55, 0.50, 1.60, 0.55, 0.45, 1.10}},
};

// Seconds of wall time and of the process's CPU time.
struct Times {
  double wall = 0, cpu = 0;
};

double CpuSeconds() {
  timespec t;
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
  return double(t.tv_sec) + t.tv_nsec * 1e-9;
}

template <typename Fn>
bool Timed(Times* t, Fn fn) {
  const auto w0 = Clock::now();
  const double c0 = CpuSeconds();
  const bool ok = fn();
  t->cpu = CpuSeconds() - c0;
  t->wall = std::chrono::duration<double>(Clock::now() - w0).count();
  return ok;
}

struct Clip {
  ClipSpec spec;
  bool prepared = false, failed = false;
  std::string failure;
  double vorn_bpf = 0, vorn_psnr = 0;
  int theora_quality = -1;
  double theora_bpf = 0, theora_psnr = 0;
  uint32_t theora_keys = 0, theora_tries = 0;
  int speed_level = -1, speed_level_max = -1;  // theora's
  // Per thread count: medians of Vorn's frames per second (wall), of the pairs' ratios, and of
  // theora's frames per second (wall) in those pairs.
  double vorn_fps[3] = {}, ratio[3] = {}, theora_fps[3] = {};
  double vorn_wall[3] = {};  // median seconds a clip, for the scaling
  uint64_t hash[3] = {};     // of the file written at each thread count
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

// Encodes the whole clip at Vorn's target; with file given, reads the result back into it.
bool VornEncode(const Frames& frames, const Geometry& g, std::vector<uint8_t>* file,
                uint64_t* frame_bytes = nullptr) {
  const std::string name = "/tmp/encode_bench_" + std::to_string(getpid()) + ".vrn";
  const uint32_t target = g.w * g.h / kBytesDivisor;
  VornMakeJob* job = VornMake(name.c_str(), int32_t(g.w * 4), g.w, g.h, uint32_t(frames.size()), 0,
                              0, kRate, 1, 0, nullptr, kLookAhead, nullptr);
  if (!job) return false;
  for (size_t n = 0; n < frames.size(); ++n)
    VornMakePutVideo(job, target, target * 4, n == 0, frames[n].data());
  const bool complete = job->frames_written == frames.size() && !job->write_error;
  if (frame_bytes) *frame_bytes = job->bytes_written - (job->frame_index[0] & ~1u);
  const uint64_t size = VornMakeClose(job, complete ? 0 : 1);
  bool ok = complete && size > 0;
  if (ok && file) {
    std::ifstream in(name, std::ios::binary);
    file->assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    ok = file->size() == size;
  }
  std::remove(name.c_str());
  return ok;
}

// Squared Y error of every frame of a Vorn file against the source Y planes (Vorn's layout).
bool VornSquaredError(const std::vector<uint8_t>& file, const Geometry& g,
                      const std::vector<std::vector<uint8_t>>& source_y, double* se) {
  Movie* m = MovieOpen(file.data(), MOVIE_OPEN_MEMORY_IMAGE | MOVIE_OPEN_NO_BACKGROUND_READ, file.size());
  if (!m) return false;
  bool ok = m->frames == source_y.size();
  for (uint32_t f = 0; f < m->frames && ok; ++f) {
    ok = MovieReadFrame(f + 1, m) && MovieDecodeFrame(m) == 0;
    if (ok)
      *se += benchframes::SquaredError(m->plane_sets[m->plane_set_index], m->plane_pitch, source_y[f].data(),
                                       g.pw, g.w, g.h);
  }
  MovieClose(m);
  return ok;
}

bool TheoraEncode(const Frames& frames, const Geometry& g, int quality, benchpeer::TheoraPackets* out) {
  return benchpeer::TheoraEncodeFrames(benchpeer::OpenTheoraQualityEncoder(g.fw, g.fh, g.w, g.h, kRate, quality),
                                       frames, g, out);
}

bool TheoraSquaredError(benchpeer::TheoraPackets& s, const Geometry& g,
                        const std::vector<std::vector<uint8_t>>& source_y, double* se) {
  benchpeer::TheoraPacketDecoder dec(s);
  for (size_t f = 0; f < s.frames.size(); ++f) {
    th_ycbcr_buffer buf;
    if (!dec.Decode(f, buf)) return false;
    *se += benchframes::SquaredError(buf[0].data, buf[0].stride, source_y[f].data(), g.pw, g.w, g.h);
  }
  return true;
}

// The clip in hand (one at a time keeps memory small).
struct Prepared {
  const Clip* clip = nullptr;
  Geometry g{kWidth, kHeight};
  Frames frames;
};

Prepared& Current() {
  static Prepared p;
  return p;
}

// Builds the clip's frames, measures Vorn's bytes and Y PSNR, then searches theora's quality
// for the Y PSNR nearest to Vorn's: bisection over 0..63, PSNR rising with the quality.
Prepared* Prepare(Clip& c) {
  Prepared& p = Current();
  if (c.failed) return nullptr;
  if (p.clip == &c) return &p;
  p = Prepared{};
  auto fail = [&](const std::string& why) -> Prepared* {
    c.failed = true;
    c.failure = why;
    p = Prepared{};
    return nullptr;
  };
  const benchframes::Picture pic =
      benchframes::LoadJpeg(std::string(kPhotoFolder) + c.spec.file, kWidth * 3 / 2, kHeight * 3 / 2);
  if (pic.empty()) return fail(std::string("photograph ") + kPhotoFolder + c.spec.file + " not found");
  for (uint32_t n = 0; n < kFrames; ++n)
    p.frames.push_back(benchframes::Shoot(pic, c.spec.move, kWidth, kHeight, n, kFrames));
  std::vector<std::vector<uint8_t>> source_y;
  for (const auto& f : p.frames) {
    std::vector<uint8_t> y(size_t(p.g.pw) * p.g.ph);
    ConvertBgraToPlanes(y.data(), nullptr, nullptr, nullptr, reinterpret_cast<const uint8_t*>(f.data()),
                        ptrdiff_t(kWidth) * 4, kWidth, kHeight);
    source_y.push_back(std::move(y));
  }
  const double samples = double(kWidth) * kHeight * kFrames;

  // Vorn's output does not depend on the thread count: make it quickly.
  const int32_t before = VornMakeSetMaxCPUs(15);
  std::vector<uint8_t> file;
  uint64_t bytes = 0;
  const bool encoded = VornEncode(p.frames, p.g, &file, &bytes);
  VornMakeSetMaxCPUs(before);
  double se = 0;
  if (!encoded || !VornSquaredError(file, p.g, source_y, &se)) return fail("Vorn failed");
  c.vorn_bpf = double(bytes) / kFrames;
  c.vorn_psnr = benchframes::Psnr(se, samples);

  if (th_enc_ctx* enc = benchpeer::OpenTheoraQualityEncoder(p.g.fw, p.g.fh, p.g.w, p.g.h, kRate, 32)) {
    th_encode_ctl(enc, TH_ENCCTL_GET_SPLEVEL, &c.speed_level, sizeof(int));
    th_encode_ctl(enc, TH_ENCCTL_GET_SPLEVEL_MAX, &c.speed_level_max, sizeof(int));
    th_encode_free(enc);
  }
  int lo = 0, hi = 63;
  double best_miss = 1e9;
  while (lo <= hi) {
    const int q = (lo + hi) / 2;
    benchpeer::TheoraPackets s;
    se = 0;
    if (!TheoraEncode(p.frames, p.g, q, &s) || !TheoraSquaredError(s, p.g, source_y, &se))
      return fail("theora failed");
    ++c.theora_tries;
    if (s.empty_frames) return fail("theora dropped frames");
    const double psnr = benchframes::Psnr(se, samples);
    if (std::fabs(psnr - c.vorn_psnr) < best_miss) {
      best_miss = std::fabs(psnr - c.vorn_psnr);
      c.theora_quality = q;
      c.theora_psnr = psnr;
      c.theora_bpf = double(s.frame_bytes) / kFrames;
      c.theora_keys = s.key_frames;
    }
    if (psnr < c.vorn_psnr)
      lo = q + 1;
    else
      hi = q - 1;
  }
  c.prepared = true;
  p.clip = &c;
  return &p;
}

double Median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v.empty() ? 0 : v[v.size() / 2];
}

// One benchmark per clip and thread count; each iteration is a pair: Vorn codes the whole clip,
// then theora does. Iteration time is Vorn's wall time.
void Run(benchmark::State& state, size_t index, int slot) {
  Clip& c = Clips()[index];
  Prepared* p = Prepare(c);
  if (!p) {
    state.SkipWithError(c.failure.c_str());
    return;
  }
  const int32_t before = VornMakeSetMaxCPUs(kThreads[slot]);
  std::vector<double> vorn_fps, theora_fps, ratios, vorn_wall;
  bool ok = true;
  for (auto _ : state) {
    Times v, t;
    std::vector<uint8_t> file;
    ok = Timed(&v, [&] { return VornEncode(p->frames, p->g, &file); }) &&
         Timed(&t, [&] { return TheoraEncode(p->frames, p->g, c.theora_quality, nullptr); });
    if (!ok) break;
    c.hash[slot] = Fnv1a(file);
    state.SetIterationTime(v.wall);
    vorn_fps.push_back(kFrames / v.wall);
    theora_fps.push_back(kFrames / t.wall);
    vorn_wall.push_back(v.wall);
    // One thread against one: CPU time; more threads: wall time.
    ratios.push_back(kThreads[slot] == 1 ? t.cpu / v.cpu : t.wall / v.wall);
  }
  VornMakeSetMaxCPUs(before);
  if (!ok) {
    state.SkipWithError("encode failed");
    return;
  }
  c.vorn_fps[slot] = Median(vorn_fps);
  c.theora_fps[slot] = Median(theora_fps);
  c.ratio[slot] = Median(ratios);
  c.vorn_wall[slot] = Median(vorn_wall);
  state.counters["fps"] = c.vorn_fps[slot];
  state.counters["theora_fps"] = c.theora_fps[slot];
  state.counters["ratio"] = c.ratio[slot];
}

void AddClips() {
  for (const ClipSpec& s : kClips) Clips().push_back(Clip{s});
  for (size_t i = 0; i < Clips().size(); ++i) {
    const std::string suffix = std::string("/") + Clips()[i].spec.name + "/" + std::to_string(kWidth) + "x" +
                               std::to_string(kHeight);
    for (int slot = 0; slot < 3; ++slot)
      benchmark::RegisterBenchmark(("vorn-vs-theora/threads:" + std::to_string(kThreads[slot]) + suffix).c_str(),
                                   [i, slot](benchmark::State& st) { Run(st, i, slot); })
          ->UseManualTime()
          ->Iterations(kPairs[slot])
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
  std::string level = "its default speed level";
  for (const Clip& c : Clips())
    if (c.prepared)
      level = "its default speed level (" + std::to_string(c.speed_level) + " of 0.." +
              std::to_string(c.speed_level_max) + ")";
  std::printf(
      "\nVorn encode against libtheora %s (one thread) at equal Y PSNR (within %.1f dB), same frames: "
      "%u frames of %ux%u a clip, Vorn's target %u bytes a frame with look-ahead %u; theora in "
      "constant-quality mode at %s, forced key frames 64 apart. Medians of pairs; 1t/thr by CPU "
      "time, 15t/thr and scaling by wall time.\n",
      th_version_string(), kPsnrTolerance, kFrames, kWidth, kHeight, kWidth * kHeight / kBytesDivisor,
      kLookAhead, level.c_str());
  std::printf("%-13s %8s %8s | %4s %8s %8s | %7s %7s %7s %7s | %9s %9s %9s\n", "clip", "vorn B/f", "vorn dB",
              "thr q", "thr B/f", "thr dB", "vorn 1", "vorn 4", "vorn 15", "theora", "1t/thr", "15t/thr",
              "scaling");
  std::printf("%-13s %8s %8s | %4s %8s %8s | %7s %7s %7s %7s | %9s %9s %9s\n", "", "", "", "", "", "", "fps",
              "fps", "fps", "fps", "(>=0.25)", "(>=1.00)", "(>=10.0)");
  for (const Clip& c : Clips()) {
    if (!c.prepared) {
      std::printf("%-13s %s\n", c.spec.name, c.failed ? c.failure.c_str() : "not run");
      continue;
    }
    const bool matched = std::fabs(c.theora_psnr - c.vorn_psnr) <= kPsnrTolerance;
    const double scaling = c.vorn_wall[0] > 0 && c.vorn_wall[2] > 0 ? c.vorn_wall[0] / c.vorn_wall[2] : 0;
    auto mark = [](double v, double target) { return v <= 0 ? ' ' : v >= target ? ' ' : '!'; };
    std::vector<double> theora(c.theora_fps, c.theora_fps + 3);
    theora.erase(std::remove(theora.begin(), theora.end(), 0.0), theora.end());
    std::printf("%-13s %8.0f %8.2f | %4d %8.0f %7.2f%c | %7s %7s %7s %7s | %8s%c %8s%c %8s%c\n", c.spec.name,
                c.vorn_bpf, c.vorn_psnr, c.theora_quality, c.theora_bpf, c.theora_psnr, matched ? ' ' : '!',
                Cell(c.vorn_fps[0], "%.2f").c_str(), Cell(c.vorn_fps[1], "%.2f").c_str(),
                Cell(c.vorn_fps[2], "%.2f").c_str(), Cell(Median(theora), "%.2f").c_str(),
                Cell(c.ratio[0], "%.3f").c_str(), mark(c.ratio[0], kTargetSingle), Cell(c.ratio[2], "%.3f").c_str(),
                mark(c.ratio[2], kTargetMt), Cell(scaling, "%.2f").c_str(), mark(scaling, kTargetScaling));
  }
  std::printf(
      "(! below target; after theora's dB: no quality lies within %.1f dB.) theora's quality was searched "
      "over 0..63 by bisection; no frame was dropped. File hashes at 1, 4 and 15 threads (equal when the "
      "output does not depend on the thread count):\n",
      kPsnrTolerance);
  for (const Clip& c : Clips())
    std::printf("  %-13s %016" PRIx64 " %016" PRIx64 " %016" PRIx64 "\n", c.spec.name, c.hash[0], c.hash[1],
                c.hash[2]);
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
