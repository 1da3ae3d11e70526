// Vorn against libtheora on the same frames at matched bytes per frame: Y PSNR, encode and
// decode frames per second of both, and their ratios. Vorn is run at a target size first; its
// measured bytes per frame become theora's goal, reached by a bitrate search. Then bytes at
// equal quality: rate against PSNR curves of five points each and their BD-rate difference, in
// Y and in YUV PSNR, with decode speed at equal quality.
#include <benchmark/benchmark.h>
#include <theora/theoradec.h>
#include <theora/theoraenc.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "bench/bench_frames.h"
#include "bench/theora_peer.h"
#include "vorn/compressor/convert.h"
#include "vorn/playback/frame_loop.h"
#include "vorn/playback/movie.h"
#include "vornmake.h"

namespace {

using benchframes::CameraMove;
using benchframes::Picture;
using Clock = std::chrono::steady_clock;

constexpr uint32_t kRate = 25;            // frames per second of both streams
constexpr uint32_t kLookAhead = 8;        // Vorn's queue
constexpr int32_t kVornThreads = 4;       // the multi-threaded Vorn encode row
constexpr double kMatchTolerance = 0.05;  // theora's bytes per frame within 5% of Vorn's
const char* const kPhotoFolder = "/usr/share/backgrounds/";
const char* const kPhotoPackage = "lomiri-wallpapers-20.04";

double Seconds(Clock::time_point a, Clock::time_point b) {
  return std::chrono::duration<double>(b - a).count();
}

// ---------------------------------------------------------------------------------------------
// Clips

enum class Source { kPhoto, kTexture, kShapes };

struct ClipSpec {
  std::string name;
  Source source;
  std::string file;  // photographs: file in kPhotoFolder
  CameraMove move;
  uint32_t width, height, frames;
  // For example, 640 x 480 with a divisor of 32 gives 307200 / 32 = 9600 bytes a frame.
  uint32_t bytes_divisor;  // Vorn's target bytes per frame = width x height / this
  // Prepare tells clips apart by this key alone. Frame count and camera move are not part of it,
  // so two specs that differ only in those would be taken for the same prepared clip.
  std::string Key() const {
    return name + "/" + std::to_string(width) + "x" + std::to_string(height) + "/bpp" +
           std::to_string(bytes_divisor);
  }
};

using benchpeer::Geometry;

Picture& CachedPhoto(const std::string& file, uint32_t w, uint32_t h) {
  static std::map<std::string, Picture> cache;
  // The size belongs in the key because LoadJpeg picks its shrink factor from the minimum asked
  // for: 1.5 times the clip, so 960 x 720 for a 640 x 480 clip. A failed load is cached as an
  // empty picture and not tried again at that size. References handed out stay valid, as std::map
  // does not move its elements.
  const std::string key = file + "@" + std::to_string(w) + "x" + std::to_string(h);
  auto it = cache.find(key);
  if (it == cache.end())
    it = cache.emplace(key, benchframes::LoadJpeg(kPhotoFolder + file, w * 3 / 2, h * 3 / 2)).first;
  return it->second;
}

// Asking at 640 x 480 loads the picture in the same form that the smaller clips use, so their
// later request is served from the cache.
bool PhotoAvailable(const std::string& file) { return !CachedPhoto(file, 640, 480).empty(); }

// The frames depend only on the spec, with no random state kept between calls, so RateDistortion
// can call this again and get the pictures the benchmarks coded.
std::vector<std::vector<uint32_t>> MakeFrames(const ClipSpec& c) {
  std::vector<std::vector<uint32_t>> frames;
  // Declared outside the branch below because pic points to it throughout the loop.
  Picture texture;
  const Picture* pic = nullptr;
  if (c.source == Source::kPhoto) pic = &CachedPhoto(c.file, c.width, c.height);
  if (c.source == Source::kTexture) {
    // At twice the clip's size there is room for the camera: a scale of 1.2 on a 640-pixel-wide
    // clip covers 768 of the 1280 texture pixels.
    texture = benchframes::Texture(c.width * 2, c.height * 2);
    pic = &texture;
  }
  for (uint32_t n = 0; n < c.frames; ++n)
    frames.push_back(c.source == Source::kShapes
                         ? benchframes::Shapes(c.width, c.height, n)
                         : benchframes::Shoot(*pic, c.move, c.width, c.height, n, c.frames));
  return frames;
}

// ---------------------------------------------------------------------------------------------
// Vorn

struct VornStream {
  std::vector<uint8_t> file;
  uint64_t frame_bytes = 0;  // all frames, header and index left out
  uint32_t key_frames = 0;
};

// The process id keeps two runs of the program apart. Within one run every encode uses the same
// name, so encodes must not overlap.
std::string TempName() { return "/tmp/codec_compare_" + std::to_string(getpid()) + ".vrn"; }

// Encodes the clip through the public API into a temporary file; *seconds gets the time from
// VornMake to VornMakeClose. With out given, the file is read back into it.
bool VornEncode(const std::vector<std::vector<uint32_t>>& frames, const Geometry& g,
                uint32_t target, VornStream* out, double* seconds = nullptr) {
  const std::string name = TempName();
  const auto t0 = Clock::now();
  VornMakeJob* job = VornMake(name.c_str(), int32_t(g.w * 4), g.w, g.h, uint32_t(frames.size()), 0,
                              0, kRate, 1, 0, nullptr, kLookAhead, nullptr);
  if (!job) return false;
  for (size_t n = 0; n < frames.size(); ++n)
    VornMakePutVideo(job, target, target * 4, n == 0, frames[n].data());
  // Read before VornMakeClose, after which the job is no longer used; each frame has to be written
  // by this point for the encode to count as complete.
  const bool complete = job->frames_written == frames.size() && !job->write_error;
  if (out) {
    // The lowest bit of an index entry marks a key frame and the rest is an offset, so an entry of
    // 4097 means a key frame at 4096. Subtracting the first frame's offset from bytes_written
    // leaves the header out.
    out->frame_bytes = job->bytes_written - (job->frame_index[0] & ~1u);
    out->key_frames = 0;
    for (size_t n = 0; n < frames.size(); ++n) out->key_frames += job->frame_index[n] & 1;
  }
  const uint64_t size = VornMakeClose(job, complete ? 0 : 1);
  // The clock stops before the file is read back, so the read-back is not part of the encode time.
  if (seconds) *seconds = Seconds(t0, Clock::now());
  bool ok = complete && size > 0;
  if (ok && out) {
    std::ifstream in(name, std::ios::binary);
    out->file.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    // The copy must be as long as the size VornMakeClose returned, which catches a file that could
    // not be opened or was cut short.
    ok = out->file.size() == size;
  }
  std::remove(name.c_str());
  return ok;
}

// Decodes every frame; with source Y planes given, returns the squared Y error in *se.
bool VornDecode(const VornStream& s, const Geometry& g,
                const std::vector<std::vector<uint8_t>>* source_y, double* se) {
  Movie* m = MovieOpen(s.file.data(), MOVIE_OPEN_MEMORY_IMAGE | MOVIE_OPEN_NO_BACKGROUND_READ,
                       s.file.size());
  if (!m) return false;
  bool ok = true;
  for (uint32_t f = 0; f < m->frames && ok; ++f) {
    // MovieReadFrame counts frames from 1 while source_y counts from 0. The loop ends at the first
    // frame that fails, and a nonzero result from MovieDecodeFrame is a failure.
    ok = MovieReadFrame(f + 1, m) && MovieDecodeFrame(m) == 0;
    // The error is added to *se, so the caller sets it to zero first. Only the visible w x h
    // pixels are compared, though the source rows are g.pw bytes apart.
    if (ok && source_y)
      *se += benchframes::SquaredError(m->plane_sets[m->plane_set_index], m->plane_pitch,
                                       (*source_y)[f].data(), g.pw, g.w, g.h);
  }
  MovieClose(m);
  return ok;
}

// ---------------------------------------------------------------------------------------------
// Theora

struct TheoraStream : benchpeer::TheoraPackets {
  int speed_level = -1, speed_level_max = -1;
};

bool TheoraEncode(const std::vector<std::vector<uint32_t>>& frames, const Geometry& g, int bitrate,
                  TheoraStream* out) {
  // One key frame at the start, as Vorn is run; no dropped frames.
  th_enc_ctx* enc = benchpeer::OpenTheoraEncoder(g.fw, g.fh, g.w, g.h, kRate, bitrate, true);
  if (enc && out) {
    th_encode_ctl(enc, TH_ENCCTL_GET_SPLEVEL, &out->speed_level, sizeof(int));
    th_encode_ctl(enc, TH_ENCCTL_GET_SPLEVEL_MAX, &out->speed_level_max, sizeof(int));
  }
  return benchpeer::TheoraEncodeFrames(enc, frames, g, out);
}

bool TheoraDecode(TheoraStream& s, const Geometry& g,
                  const std::vector<std::vector<uint8_t>>* source_y, double* se) {
  // A new decoder for each call, since prediction needs the stream decoded from its first key
  // frame in order.
  benchpeer::TheoraPacketDecoder dec(s);
  for (size_t f = 0; f < s.frames.size(); ++f) {
    th_ycbcr_buffer buf;
    if (!dec.Decode(f, buf)) return false;
    if (source_y)
      *se += benchframes::SquaredError(buf[0].data, buf[0].stride, (*source_y)[f].data(), g.pw, g.w,
                                       g.h);
  }
  return true;
}

// ---------------------------------------------------------------------------------------------
// Matching and results

struct Row {
  ClipSpec spec;
  // failed is permanent: once set, Prepare returns null for this row at once, and the remaining
  // benchmarks of the clip report the same failure.
  bool prepared = false, failed = false;
  std::string failure;
  uint32_t vorn_target = 0;
  double vorn_bpf = 0, theora_bpf = 0;
  double vorn_psnr = 0, theora_psnr = 0;
  int theora_bitrate = 0, theora_tries = 0;
  uint32_t vorn_keys = 0, theora_keys = 0;
  int speed_level = -1, speed_level_max = -1;
  double matching_encode_seconds = -1;  // the matching run's encode time until a benchmark uses it
  // A rate of 0 means the benchmark did not run or did not succeed, and Cell prints it as a dash.
  double vorn_encode_fps = 0, vorn_encode_fps_mt = 0, theora_encode_fps = 0;
  double vorn_decode_fps = 0, theora_decode_fps = 0;
};

// Filled by RegisterClips before the benchmarks are run. Each registered benchmark holds an index
// into it, so rows must keep their positions.
std::vector<Row>& Rows() {
  static std::vector<Row> rows;
  return rows;
}

// The frames and streams of the clip in hand (one clip at a time keeps memory small).
struct Prepared {
  std::string key;
  Geometry g{16, 16};
  std::vector<std::vector<uint32_t>> frames;
  std::vector<std::vector<uint8_t>> source_y;  // Vorn's Y plane layout
  VornStream vorn;
  TheoraStream theora;
};

Prepared& Current() {
  static Prepared p;
  return p;
}

// Builds the clip, encodes it with Vorn at its target, then searches theora's bitrate until
// its bytes per frame land within the tolerance of Vorn's. Fills the row's size and PSNR.
Prepared* Prepare(Row& row) {
  Prepared& p = Current();
  if (row.failed) return nullptr;
  // The five benchmarks of a clip are registered one after another, so the first does the work and
  // the others return here.
  if (p.key == row.spec.Key()) return &p;
  // Frees the previous clip before the next is built, so that two are not in memory together.
  p = Prepared{};
  const ClipSpec& c = row.spec;
  p.g = Geometry(c.width, c.height);
  p.frames = MakeFrames(c);
  for (auto& f : p.frames) {
    std::vector<uint8_t> y(size_t(p.g.pw) * p.g.ph);
    ConvertBgraToPlanes(y.data(), nullptr, nullptr, nullptr,
                        reinterpret_cast<const uint8_t*>(f.data()), ptrdiff_t(c.width) * 4, c.width,
                        c.height);
    p.source_y.push_back(std::move(y));
  }
  const double samples = double(c.width) * c.height * c.frames;
  // Emptying p also clears its key, so a half-built clip cannot be returned by a later call.
  auto fail = [&](const char* why) -> Prepared* {
    row.failed = true;
    row.failure = why;
    p = Prepared{};
    return nullptr;
  };

  row.vorn_target = c.width * c.height / c.bytes_divisor;
  // One thread, because this run's time may later stand in for the first single-threaded encode
  // benchmark. The old limit is put back before the result is looked at, so a failure leaves no
  // changed setting behind.
  const int32_t before = VornMakeSetMaxCPUs(1);
  const bool encoded =
      VornEncode(p.frames, p.g, row.vorn_target, &p.vorn, &row.matching_encode_seconds);
  VornMakeSetMaxCPUs(before);
  if (!encoded) return fail("Vorn encode failed");
  double se = 0;
  if (!VornDecode(p.vorn, p.g, &p.source_y, &se)) return fail("Vorn decode failed");
  row.vorn_bpf = double(p.vorn.frame_bytes) / c.frames;
  row.vorn_keys = p.vorn.key_frames;
  row.vorn_psnr = benchframes::Psnr(se, samples);

  // Theora: scale the bitrate by the miss until the bytes land; keep the closest try.
  const double goal = row.vorn_bpf;
  // Bytes a frame become bits a second: 9600 * 8 * 25 = 1920000.
  double bitrate = goal * 8 * kRate;
  double best_miss = 1e9;
  TheoraStream best, run;
  for (int tries = 1; tries <= 12; ++tries) {
    if (!TheoraEncode(p.frames, p.g, int(bitrate), &run)) return fail("theora encode failed");
    const double got = double(run.frame_bytes) / c.frames;
    const double miss = std::fabs(got - goal) / goal;
    row.theora_tries = tries;
    // A later try can land further away than an earlier one, so the nearest is copied out, run
    // being overwritten by the next try.
    if (miss < best_miss) {
      best_miss = miss;
      best = run;
      row.theora_bitrate = int(bitrate);
    }
    // Stops at half the tolerance, 2.5%, to leave a margin; otherwise the nearest of twelve tries
    // is used even if it lies outside 5%, and PrintSummary marks the row.
    if (miss <= kMatchTolerance / 2) break;
    // With a goal of 9600 and 12000 received the bitrate is multiplied by 0.8. The clamp limits
    // one step to a factor of 4 either way, and the floor of 1 prevents a division by zero.
    bitrate *= std::clamp(goal / std::max(got, 1.0), 0.25, 4.0);
  }
  p.theora = std::move(best);
  // Zeroed again, because TheoraDecode adds to it and it still holds Vorn's error.
  se = 0;
  if (!TheoraDecode(p.theora, p.g, &p.source_y, &se)) return fail("theora decode failed");
  row.theora_bpf = double(p.theora.frame_bytes) / c.frames;
  row.theora_keys = p.theora.key_frames;
  row.theora_psnr = benchframes::Psnr(se, samples);
  row.speed_level = p.theora.speed_level;
  row.speed_level_max = p.theora.speed_level_max;
  row.prepared = true;
  // Set last, so the key names a clip only when its frames and both streams are ready.
  p.key = c.Key();
  return &p;
}

void Report(benchmark::State& state, const Row& row, double fps, bool vorn) {
  state.counters["fps"] = fps;
  state.counters["bytes_per_frame"] = vorn ? row.vorn_bpf : row.theora_bpf;
  state.counters["psnr_y"] = vorn ? row.vorn_psnr : row.theora_psnr;
}

enum class Job { kVornEncode, kVornEncodeThreads, kTheoraEncode, kVornDecode, kTheoraDecode };

void Run(benchmark::State& state, size_t index, Job job) {
  Row& row = Rows()[index];
  // Runs before the timed loop, so building the clip and the bitrate search are not measured.
  Prepared* p = Prepare(row);
  if (!p) {
    state.SkipWithError(row.failure.c_str());
    return;
  }
  const uint32_t n = row.spec.frames;
  double total = 0;
  uint64_t frames = 0;
  const int32_t threads = job == Job::kVornEncodeThreads ? kVornThreads : 1;
  const int32_t before = VornMakeSetMaxCPUs(threads);
  bool ok = true;
  for (auto _ : state) {
    const auto t0 = Clock::now();
    switch (job) {
      case Job::kVornEncode:
        // Vorn's single-threaded encode is slow: the matching run, the same encode of the same
        // frames, serves as the first timed run.
        if (row.matching_encode_seconds >= 0) {
          state.SetIterationTime(row.matching_encode_seconds);
          total += row.matching_encode_seconds;
          frames += n;
          // Used once only: later iterations, and later calls of Run for this clip, do a real
          // encode.
          row.matching_encode_seconds = -1;
          continue;
        }
        ok = VornEncode(p->frames, p->g, row.vorn_target, nullptr);
        break;
      case Job::kVornEncodeThreads:
        ok = VornEncode(p->frames, p->g, row.vorn_target, nullptr);
        break;
      case Job::kTheoraEncode:
        ok = TheoraEncode(p->frames, p->g, row.theora_bitrate, nullptr);
        break;
      case Job::kVornDecode:
        ok = VornDecode(p->vorn, p->g, nullptr, nullptr);
        break;
      case Job::kTheoraDecode:
        ok = TheoraDecode(p->theora, p->g, nullptr, nullptr);
        break;
    }
    const double t = Seconds(t0, Clock::now());
    state.SetIterationTime(t);
    total += t;
    frames += n;
    if (!ok) break;
  }
  // Restored ahead of the error return so that every way out of the loop passes through it.
  VornMakeSetMaxCPUs(before);
  if (!ok) {
    state.SkipWithError("coding failed");
    return;
  }
  // The library may call Run several times while it settles the number of iterations; each
  // successful call overwrites the rate, so the last one remains in the row.
  const double fps = total > 0 ? frames / total : 0;
  switch (job) {
    case Job::kVornEncode:
      row.vorn_encode_fps = fps;
      break;
    case Job::kVornEncodeThreads:
      row.vorn_encode_fps_mt = fps;
      break;
    case Job::kTheoraEncode:
      row.theora_encode_fps = fps;
      break;
    case Job::kVornDecode:
      row.vorn_decode_fps = fps;
      break;
    case Job::kTheoraDecode:
      row.theora_decode_fps = fps;
      break;
  }
  Report(state, row, fps, job != Job::kTheoraEncode && job != Job::kTheoraDecode);
}

// A rate or a ratio of rates in a column, "-" where a benchmark did not run.
std::string Cell(double v, int width, int decimals) {
  char text[32];
  if (v > 0)
    std::snprintf(text, sizeof text, "%*.*f", width, decimals, v);
  else
    std::snprintf(text, sizeof text, "%*s", width, "-");
  return text;
}

// A missing rate on either side gives 0, which Cell turns into a dash, and keeps a division by
// zero out.
double Ratio(double a, double b) { return a > 0 && b > 0 ? a / b : 0; }

void PrintSummary(bool photos) {
  std::printf(
      "\nVorn against libtheora %s, same frames, matched bytes per frame (goal: within "
      "%.0f%%)\n",
      th_version_string(), kMatchTolerance * 100);
  const std::string frames = photos ? "photographs of the " + std::string(kPhotoPackage) +
                                          " package panned and zoomed, and generated clips"
                                    : std::string("generated clips only");
  std::printf("Frames: %s\n", frames.c_str());
  std::string level = "default speed level";
  for (const Row& r : Rows())
    if (r.prepared)
      level = "speed level " + std::to_string(r.speed_level) + " of 0.." +
              std::to_string(r.speed_level_max);
  std::printf(
      "Vorn: look-ahead %u, maximum 4x target, key frame requested at the start only; "
      "encode on 1 thread (enc-mt: %d). theora: %s, forced key frames 64 apart, no "
      "frame dropping. fps over whole clips (open to close), BGRA in, planes out.\n\n",
      kLookAhead, kVornThreads, level.c_str());
  std::printf(
      "%-14s %-9s %3s %5s | %8s %8s %6s | %7s %6s %6s | %7s %7s %7s %6s %6s | %7s "
      "%7s %6s\n",
      "clip", "size", "frm", "keys", "vorn B/f", "thr B/f", "B diff", "vorn dB", "thr dB", "dB",
      "enc vrn", "enc-mt", "enc thr", "ratio", "mt rat", "dec vrn", "dec thr", "ratio");
  for (const Row& r : Rows()) {
    const std::string size = std::to_string(r.spec.width) + "x" + std::to_string(r.spec.height);
    if (!r.prepared) {
      std::printf("%-14s %-9s %3u %5s | %s\n", r.spec.name.c_str(), size.c_str(), r.spec.frames, "",
                  r.failed ? r.failure.c_str() : "not run");
      continue;
    }
    const std::string keys = std::to_string(r.vorn_keys) + "/" + std::to_string(r.theora_keys);
    // Positive when theora used more: 9840 against 9600 is +2.5%. Above 5% either way the row gets
    // the exclamation mark.
    const double diff = (r.theora_bpf - r.vorn_bpf) / r.vorn_bpf;
    std::printf(
        "%-14s %-9s %3u %5s | %8.0f %8.0f %+5.1f%%%c| %7.2f %6.2f %+6.2f | %s %s %s %s "
        "%s | %s %s %s\n",
        r.spec.name.c_str(), size.c_str(), r.spec.frames, keys.c_str(), r.vorn_bpf, r.theora_bpf,
        100 * diff, std::fabs(diff) > kMatchTolerance ? '!' : ' ', r.vorn_psnr, r.theora_psnr,
        r.vorn_psnr - r.theora_psnr, Cell(r.vorn_encode_fps, 7, 1).c_str(),
        Cell(r.vorn_encode_fps_mt, 7, 1).c_str(), Cell(r.theora_encode_fps, 7, 1).c_str(),
        Cell(Ratio(r.vorn_encode_fps, r.theora_encode_fps), 6, 2).c_str(),
        Cell(Ratio(r.vorn_encode_fps_mt, r.theora_encode_fps), 6, 2).c_str(),
        Cell(r.vorn_decode_fps, 7, 1).c_str(), Cell(r.theora_decode_fps, 7, 1).c_str(),
        Cell(Ratio(r.vorn_decode_fps, r.theora_decode_fps), 6, 2).c_str());
  }
  std::printf(
      "\nkeys: key frames of Vorn / theora. B diff: theora's bytes per frame against "
      "Vorn's (! outside the goal: theora's bitrate search could not land there). dB: "
      "Vorn's Y PSNR minus theora's. ratio: Vorn's frames per second over theora's "
      "(mt rat: Vorn on %d threads).\n",
      kVornThreads);
}

// ---------------------------------------------------------------------------------------------
// Bytes at equal quality: five points of each coder on the clip, rate against PSNR, and the
// mean rate difference between the fitted curves (Bjontegaard's BD-rate), in Y and in YUV
// PSNR weighted 6:1:1; decode speed of the two streams nearest in quality.

constexpr int kRdPoints = 5;
constexpr int32_t kRdThreads = 4;  // Vorn's output does not depend on its thread count
// These multiply the divisor, so the points run from low to high rate: 640 x 480 with divisor 32
// gives 4800 bytes a frame at 2.0, 9600 at 1.0 and 19200 at 0.5.
constexpr double kRdScale[kRdPoints] = {2.0, 1.41, 1.0, 0.71, 0.5};  // of the bytes divisor

struct RdPoint {
  double bpf = 0, psnr_y = 0, psnr_yuv = 0;
};

struct RdRow {
  std::string clip, size;
  RdPoint vorn[kRdPoints], theora[kRdPoints];
  double bd_y = 0, bd_yuv = 0;  // Vorn's bytes against theora's at equal quality, percent
  // Stays false if either fit is impossible, and the table then shows dashes in place of the
  // numbers.
  bool bd_ok = false;
  double vorn_decode_fps = 0, theora_decode_fps = 0, vorn_dec_psnr = 0, theora_dec_psnr = 0;
};

// Source planes in Vorn's padded layout.
struct SourcePlanes {
  std::vector<std::vector<uint8_t>> y, cr, cb;
};

SourcePlanes MakeSourcePlanes(const std::vector<std::vector<uint32_t>>& frames, const Geometry& g) {
  SourcePlanes s;
  for (const auto& f : frames) {
    // Both chroma planes are kept here, unlike in Prepare, because the YUV figure needs their
    // error.
    std::vector<uint8_t> y(size_t(g.pw) * g.ph), cr(size_t(g.cw) * g.ch), cb(size_t(g.cw) * g.ch);
    ConvertBgraToPlanes(y.data(), cr.data(), cb.data(), nullptr,
                        reinterpret_cast<const uint8_t*>(f.data()), ptrdiff_t(g.w) * 4, g.w, g.h);
    s.y.push_back(std::move(y));
    s.cr.push_back(std::move(cr));
    s.cb.push_back(std::move(cb));
  }
  return s;
}

// Y and YUV (6:1:1) PSNR from squared errors of the planes.
RdPoint Quality(double bpf, double se_y, double se_cr, double se_cb, const Geometry& g,
                size_t frames) {
  const double ny = double(g.w) * g.h * frames;
  // Chroma has half the width and height, rounded up: 320 x 240 = 76800 samples for a 640 x 480
  // frame. The decoders' errors are summed over the same area, which Psnr needs to divide
  // correctly.
  const double nc = double((g.w + 1) / 2) * ((g.h + 1) / 2) * frames;
  RdPoint p;
  p.bpf = bpf;
  p.psnr_y = benchframes::Psnr(se_y, ny);
  // The mean is taken over PSNR values in dB: 40 for Y, 44 and 42 for chroma give (240 + 44 + 42)
  // / 8 = 40.75.
  p.psnr_yuv = (6 * p.psnr_y + benchframes::Psnr(se_cr, nc) + benchframes::Psnr(se_cb, nc)) / 8;
  return p;
}

bool VornQuality(const VornStream& s, const Geometry& g, const SourcePlanes& src, RdPoint* out,
                 size_t frames) {
  Movie* m = MovieOpen(s.file.data(), MOVIE_OPEN_MEMORY_IMAGE | MOVIE_OPEN_NO_BACKGROUND_READ,
                       s.file.size());
  if (!m) return false;
  double se[3] = {};
  const uint32_t cw = (g.w + 1) / 2, ch = (g.h + 1) / 2;
  bool ok = true;
  for (uint32_t f = 0; f < m->frames && ok; ++f) {
    ok = MovieReadFrame(f + 1, m) && MovieDecodeFrame(m) == 0;
    if (!ok) break;
    uint8_t* set = m->plane_sets[m->plane_set_index];
    se[0] += benchframes::SquaredError(set, m->plane_pitch, src.y[f].data(), g.pw, g.w, g.h);
    // Index 0 is compared with Cr and index 1 with Cb, the order of se[1] and se[2] that Quality
    // expects.
    se[1] += benchframes::SquaredError(MovieChromaPlane(m, set, 0), m->chroma_pitch,
                                       src.cr[f].data(), g.cw, cw, ch);
    se[2] += benchframes::SquaredError(MovieChromaPlane(m, set, 1), m->chroma_pitch,
                                       src.cb[f].data(), g.cw, cw, ch);
  }
  MovieClose(m);
  *out = Quality(double(s.frame_bytes) / frames, se[0], se[1], se[2], g, frames);
  // After a failure *out holds figures from only part of the clip, so the caller must test the
  // result first.
  return ok;
}

bool TheoraQuality(TheoraStream& s, const Geometry& g, const SourcePlanes& src, RdPoint* out,
                   size_t frames) {
  benchpeer::TheoraPacketDecoder dec(s);
  bool ok = true;
  double se[3] = {};
  const uint32_t cw = (g.w + 1) / 2, ch = (g.h + 1) / 2;
  for (size_t f = 0; f < s.frames.size() && ok; ++f) {
    th_ycbcr_buffer buf;
    ok = dec.Decode(f, buf);
    if (!ok) break;
    se[0] += benchframes::SquaredError(buf[0].data, buf[0].stride, src.y[f].data(), g.pw, g.w, g.h);
    // libtheora orders its planes Y, Cb, Cr, so buffer 2 goes with cr and buffer 1 with cb.
    se[1] += benchframes::SquaredError(buf[2].data, buf[2].stride, src.cr[f].data(), g.cw, cw, ch);
    se[2] += benchframes::SquaredError(buf[1].data, buf[1].stride, src.cb[f].data(), g.cw, cw, ch);
  }
  *out = Quality(double(s.frame_bytes) / frames, se[0], se[1], se[2], g, frames);
  return ok;
}

// Least-squares cubic through (x, y): coefficients c0 + c1 x + c2 x^2 + c3 x^3.
bool FitCubic(const double* x, const double* y, int n, double c[4]) {
  // Normal equations with the right-hand side in column 4: entry (r, k) is the sum of x^(r+k),
  // which needs powers up to 3 + 3 = 6.
  double a[4][5] = {};
  for (int i = 0; i < n; ++i) {
    double pw[7] = {1};
    for (int k = 1; k < 7; ++k) pw[k] = pw[k - 1] * x[i];
    for (int r = 0; r < 4; ++r) {
      for (int k = 0; k < 4; ++k) a[r][k] += pw[r + k];
      a[r][4] += pw[r] * y[i];
    }
  }
  for (int col = 0; col < 4; ++col) {  // Gauss-Jordan with partial pivoting
    int piv = col;
    for (int r = col + 1; r < 4; ++r)
      if (std::fabs(a[r][col]) > std::fabs(a[piv][col])) piv = r;
    // A pivot this small means the points do not settle a cubic, as when fewer than four x values
    // differ.
    if (std::fabs(a[piv][col]) < 1e-12) return false;
    for (int k = 0; k < 5; ++k) std::swap(a[col][k], a[piv][k]);
    for (int r = 0; r < 4; ++r) {
      if (r == col) continue;
      const double f = a[r][col] / a[col][col];
      for (int k = col; k < 5; ++k) a[r][k] -= f * a[col][k];
    }
  }
  // Only the diagonal is left, so one division gives each coefficient.
  for (int r = 0; r < 4; ++r) c[r] = a[r][4] / a[r][r];
  return true;
}

double IntegrateCubic(const double c[4], double lo, double hi) {
  auto prim = [&](double x) {
    return c[0] * x + c[1] * x * x / 2 + c[2] * x * x * x / 3 + c[3] * x * x * x * x / 4;
  };
  return prim(hi) - prim(lo);
}

// Percent more bytes b needs than a at equal quality, averaged over the PSNR range both cover
// (log rate fitted as a cubic in PSNR, the PSNRs centred for a well-conditioned fit).
bool BdRate(const RdPoint* a, const RdPoint* b, bool yuv, double* percent) {
  double xa[kRdPoints], ya[kRdPoints], xb[kRdPoints], yb[kRdPoints];
  double lo_a = 1e9, hi_a = -1e9, lo_b = 1e9, hi_b = -1e9;
  for (int i = 0; i < kRdPoints; ++i) {
    xa[i] = yuv ? a[i].psnr_yuv : a[i].psnr_y;
    xb[i] = yuv ? b[i].psnr_yuv : b[i].psnr_y;
    if (a[i].bpf <= 0 || b[i].bpf <= 0) return false;
    ya[i] = std::log(a[i].bpf);
    yb[i] = std::log(b[i].bpf);
    lo_a = std::min(lo_a, xa[i]);
    hi_a = std::max(hi_a, xa[i]);
    lo_b = std::min(lo_b, xb[i]);
    hi_b = std::max(hi_b, xb[i]);
  }
  // Outside the range both curves cover, one of the cubics would be extrapolated. With 34 to 42 dB
  // and 36 to 44 dB the range is 36 to 42.
  const double lo = std::max(lo_a, lo_b), hi = std::min(hi_a, hi_b);
  if (hi - lo < 0.05) return false;  // the curves hardly overlap
  const double mid = (lo + hi) / 2;
  // Centring keeps the sums of powers small: at 42 dB around a middle of 38 the sixth power is 4^6
  // = 4096, where 42^6 would be about 5.5e9.
  for (int i = 0; i < kRdPoints; ++i) {
    xa[i] -= mid;
    xb[i] -= mid;
  }
  double ca[4], cb[4];
  if (!FitCubic(xa, ya, kRdPoints, ca) || !FitCubic(xb, yb, kRdPoints, cb)) return false;
  // The area between the curves over the width is the mean difference of log rates, b minus a. A
  // mean of 0.0953 gives exp(0.0953) - 1, so b needs about 10% more bytes.
  const double diff =
      (IntegrateCubic(cb, lo - mid, hi - mid) - IntegrateCubic(ca, lo - mid, hi - mid)) / (hi - lo);
  *percent = (std::exp(diff) - 1) * 100;
  return true;
}

// Taking the fastest run leaves out time lost to other work on the machine. One failed decode
// gives 0, shown as a dash.
double BestDecodeFps(int runs, size_t frames, const std::function<bool()>& decode) {
  double best = 1e30;
  for (int i = 0; i < runs; ++i) {
    const auto t0 = Clock::now();
    if (!decode()) return 0;
    best = std::min(best, Seconds(t0, Clock::now()));
  }
  return frames / best;
}

std::vector<RdRow> RateDistortion() {
  std::vector<RdRow> out;
  const int32_t before = VornMakeSetMaxCPUs(kRdThreads);
  for (const Row& row : Rows()) {
    if (!row.prepared) continue;  // only the clips the benchmarks ran on
    const ClipSpec& c = row.spec;
    RdRow r;
    r.clip = c.name;
    r.size = std::to_string(c.width) + "x" + std::to_string(c.height);
    const Geometry g(c.width, c.height);
    // Built again, because Current holds only the clip prepared last.
    const auto frames = MakeFrames(c);
    const SourcePlanes src = MakeSourcePlanes(frames, g);
    // Vorn's stream is kept only for the middle point, index 2; theora's are all kept, since the
    // one nearest in quality is known only after the loop.
    VornStream vorn_mid;
    TheoraStream theora[kRdPoints];
    bool ok = true;
    for (int i = 0; i < kRdPoints && ok; ++i) {
      const uint32_t target = uint32_t(c.width * c.height / (c.bytes_divisor * kRdScale[i]));
      VornStream v;
      ok = VornEncode(frames, g, target, &v) && VornQuality(v, g, src, &r.vorn[i], frames.size());
      if (!ok) break;
      // theora at the bytes Vorn spent on this point: one run of its rate control.
      ok = TheoraEncode(frames, g, int(r.vorn[i].bpf * 8 * kRate), &theora[i]) &&
           TheoraQuality(theora[i], g, src, &r.theora[i], frames.size());
      if (i == kRdPoints / 2) vorn_mid = std::move(v);
    }
    if (ok) {
      double y = 0, yuv = 0;
      // Theora is a and Vorn is b, so a positive result means Vorn needs more bytes. If the Y fit
      // fails the YUV fit is not tried and both values stay 0.
      r.bd_ok = BdRate(r.theora, r.vorn, false, &y) && BdRate(r.theora, r.vorn, true, &yuv);
      r.bd_y = y;
      r.bd_yuv = yuv;
      // Decode speed at equal quality: Vorn's middle point against theora's nearest in Y PSNR.
      int near = 0;
      const double want = r.vorn[kRdPoints / 2].psnr_y;
      // The comparison is strict, so of two equally near points the one at the lower index is
      // taken.
      for (int i = 1; i < kRdPoints; ++i)
        if (std::fabs(r.theora[i].psnr_y - want) < std::fabs(r.theora[near].psnr_y - want))
          near = i;
      r.vorn_dec_psnr = want;
      r.theora_dec_psnr = r.theora[near].psnr_y;
      r.vorn_decode_fps = BestDecodeFps(3, frames.size(), [&] {
        return VornDecode(vorn_mid, g, nullptr, nullptr);
      });
      r.theora_decode_fps = BestDecodeFps(3, frames.size(), [&] {
        return TheoraDecode(theora[near], g, nullptr, nullptr);
      });
    }
    // Added even if coding failed; its speeds are then 0 and its bd_ok false, so the table shows
    // dashes.
    out.push_back(r);
  }
  VornMakeSetMaxCPUs(before);
  return out;
}

void PrintRateDistortion(const std::vector<RdRow>& rows) {
  if (rows.empty()) return;
  std::printf(
      "\nBytes at equal quality: %d points each (Vorn's target at %.2f..%.2fx the row's, theora "
      "at Vorn's bytes), BD-rate of Vorn against theora (positive: Vorn needs more bytes for "
      "the same PSNR), in Y and in YUV PSNR weighted 6:1:1; decode speed of Vorn's middle "
      "point against theora's point nearest in Y PSNR.\n",
      kRdPoints, 1 / kRdScale[0], 1 / kRdScale[kRdPoints - 1]);
  std::printf("%-14s %-9s | %-38s | %-38s | %9s %9s | %7s %7s %6s\n", "clip", "size",
              "vorn B/f : Y dB (low to high rate)", "theora B/f : Y dB", "BD Y", "BD YUV",
              "dec vrn", "dec thr", "ratio");
  for (const RdRow& r : rows) {
    std::string v, t;
    // Indices 0, 2 and 4, the lowest, middle and highest target, keep the column narrow.
    for (int i = 0; i < kRdPoints; i += 2) {
      char text[48];
      std::snprintf(text, sizeof text, "%.0f:%.1f ", r.vorn[i].bpf, r.vorn[i].psnr_y);
      v += text;
      std::snprintf(text, sizeof text, "%.0f:%.1f ", r.theora[i].bpf, r.theora[i].psnr_y);
      t += text;
    }
    char bd_y[16] = "-", bd_yuv[16] = "-";
    if (r.bd_ok) {
      std::snprintf(bd_y, sizeof bd_y, "%+.1f%%", r.bd_y);
      std::snprintf(bd_yuv, sizeof bd_yuv, "%+.1f%%", r.bd_yuv);
    }
    std::printf("%-14s %-9s | %-38s | %-38s | %9s %9s | %s %s %s  (at %.2f / %.2f dB)\n",
                r.clip.c_str(), r.size.c_str(), v.c_str(), t.c_str(), bd_y, bd_yuv,
                Cell(r.vorn_decode_fps, 7, 1).c_str(), Cell(r.theora_decode_fps, 7, 1).c_str(),
                Cell(Ratio(r.vorn_decode_fps, r.theora_decode_fps), 6, 2).c_str(), r.vorn_dec_psnr,
                r.theora_dec_psnr);
  }
  std::printf("(B/f : dB shown for points 1, 3 and 5 of %d.)\n", kRdPoints);
}

bool RegisterClips() {
  bool photos = true;
  // Both files must load, or neither is used; if the first fails, the second is not tried.
  for (const char* f : {"Kleiber_by_Lukas_Baubkus.jpg", "Infinite-Sea_by_Aury88.jpg"})
    photos = photos && PhotoAvailable(f);
  if (!photos)
    std::printf("Photographs not found in %s (package %s): using generated clips only.\n",
                kPhotoFolder, kPhotoPackage);
  // Vorn's single-threaded encode runs at a few frames per second, so the large size takes
  // fewer frames and only the first two clips.
  struct Size {
    uint32_t w, h, frames, clips;
  };
  const Size sizes[] = {{640, 480, 30, 4}, {1280, 720, 12, 2}};
  for (const Size& s : sizes) {
    std::vector<ClipSpec> clips;
    if (photos) {
      // Along the bark towards the bird, closing in a little.
      clips.push_back({"nuthatch-pan",
                       Source::kPhoto,
                       "Kleiber_by_Lukas_Baubkus.jpg",
                       {0.22, 0.50, 1.35, 0.42, 0.45, 1.15},
                       s.w,
                       s.h,
                       s.frames,
                       32});
      // Zooming into the galaxy over the sea.
      clips.push_back({"sea-zoom",
                       Source::kPhoto,
                       "Infinite-Sea_by_Aury88.jpg",
                       {0.55, 0.50, 1.60, 0.55, 0.45, 1.10},
                       s.w,
                       s.h,
                       s.frames,
                       32});
    }
    // The generated clips are easier: a lower rate keeps their quality in the same range.
    clips.push_back({"texture-pan",
                     Source::kTexture,
                     "",
                     {0.30, 0.35, 1.20, 0.60, 0.60, 1.00},
                     s.w,
                     s.h,
                     s.frames,
                     128});
    clips.push_back({"shapes", Source::kShapes, "", {}, s.w, s.h, s.frames, 128});
    // With photographs the smaller size keeps all four clips and the larger one the two
    // photographs; without them both sizes keep the two generated clips.
    clips.resize(std::min<size_t>(clips.size(), s.clips));
    for (const ClipSpec& c : clips) {
      Row row;
      row.spec = c;
      Rows().push_back(row);
    }
  }
  static const std::pair<const char*, Job> jobs[] = {
      {"encode/vorn", Job::kVornEncode},     {"encode/vorn-mt", Job::kVornEncodeThreads},
      {"encode/theora", Job::kTheoraEncode}, {"decode/vorn", Job::kVornDecode},
      {"decode/theora", Job::kTheoraDecode},
  };
  // Rows is the outer loop so that a clip's five jobs stay together. With the loops swapped,
  // Prepare would replace its clip at every job and repeat the bitrate search.
  for (size_t i = 0; i < Rows().size(); ++i)
    for (const auto& [label, job] : jobs) {
      const ClipSpec& c = Rows()[i].spec;
      const std::string name = std::string(label) + "/" + c.name + "/" + std::to_string(c.width) +
                               "x" + std::to_string(c.height);
      benchmark::RegisterBenchmark(name.c_str(),
                                   [i, j = job](benchmark::State& st) { Run(st, i, j); })
          ->UseManualTime()
          ->Unit(benchmark::kMillisecond);
    }
  return photos;
}

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  // Initialize removes the flags it knows, so anything left over ends the program before clips are
  // loaded.
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  const bool photos = RegisterClips();
  // The tables depend on this call: it fills the rates in Rows and marks as prepared the clips
  // that RateDistortion goes on to code, so clips filtered out on the command line cost no time
  // there.
  benchmark::RunSpecifiedBenchmarks();
  PrintSummary(photos);
  PrintRateDistortion(RateDistortion());
  benchmark::Shutdown();
  return 0;
}
