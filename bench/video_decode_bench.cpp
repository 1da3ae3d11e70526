// Frames per second of the video decoder: at 640x480 and 1280x720, plain and SIMD kernels, on
// frames that mix every block type (built with the test bit writer); and at 1280x720 and
// 1920x1080 on photographs panned and zoomed, encoded with libvornmake at rates giving about
// 44, 40 and 35 dB, against libtheora's decoder on the same frames encoded at the same Y PSNR,
// with the ratio of the two beside the target and a hash of every plane Vorn decoded (so that
// faster decoding code can be shown to give the same bytes). --save_vorn=DIR keeps the Vorn
// streams; --vorn_file=PATH [--rounds=N] times one saved stream alone, for profiling.
#include <benchmark/benchmark.h>
#include <theora/theoradec.h>
#include <theora/theoraenc.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fstream>
#include <iterator>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "bench/bench_frames.h"
#include "bench/theora_peer.h"
#include "tests/support/vorn_bitwriter.h"
#include "vorn/compressor/convert.h"
#include "vorn/playback/frame_loop.h"
#include "vorn/playback/movie.h"
#include "vorn/playback/video/plane_decode.h"
#include "vornmake.h"

namespace {

struct SyntheticFrame {
  unsigned width, height, pitch, rows;
  std::vector<uint8_t> a, b, map, data;
  std::unique_ptr<VideoBundleStorage> bundles;

  // dense: every block coded at random; typical: most blocks skipped, moved or filled, as in
  // ordinary footage, the rest drawn at random.
  SyntheticFrame(unsigned w, unsigned h, bool typical) : width(w), height(h) {
    const unsigned cp = (((w + 1) / 2) + 7) & ~7u, cr = (((h + 1) / 2) + 7) & ~7u;
    pitch = 2 * cp;
    rows = 2 * cr;
    const size_t set = size_t(pitch) * rows + 2 * size_t(cp) * cr;
    a.assign(set, 0);
    b.assign(set, 0);
    std::mt19937 rng(42);
    for (auto& v : b) v = uint8_t(rng());
    map.assign(size_t(rows / 16) * (pitch / 16), 0);
    bundles = std::make_unique<VideoBundleStorage>(pitch);
    vorntest::FrameDesc f;
    f.width = w;
    f.height = h;
    f.y = vorntest::RandomBlocks(rng, vorntest::LumaPlaneWidth(w), vorntest::LumaPlaneWidth(h));
    f.c1 = vorntest::RandomBlocks(rng, cp, cr);
    f.c2 = vorntest::RandomBlocks(rng, cp, cr);
    if (typical) {
      for (auto* plane : {&f.y, &f.c1, &f.c2})
        for (auto& b : *plane) {
          if (b.type == 1) continue;  // keep 16x16 blocks paired across their band
          const unsigned r = rng() % 10;
          if (r < 5) b = vorntest::Skip();
          else if (r < 7) b = vorntest::Motion(0, 0);
          else if (r < 8) b = vorntest::Fill(uint8_t(rng()));
        }
    }
    data = vorntest::EncodeFrame(f);
  }

  bool Decode(uint32_t flags) {
    VideoFrameParams p{};
    p.dest = a.data();
    p.ref = b.data();
    p.pitch = pitch;
    p.rows = rows;
    p.width = width;
    p.height = height;
    p.change_map = map.data();
    p.data = data.data();
    p.size = data.size();
    p.buffers = &bundles->buffers;
    p.movie_flags = flags;
    return VideoFrameDecode(p).ok();
  }
};

void BM_VideoFrameDecode(benchmark::State& state) {
  SyntheticFrame m(unsigned(state.range(0)), unsigned(state.range(1)), state.range(3) != 0);
  const uint32_t flags = state.range(2) ? 0 : kVideoDisableSimd;
  if (!m.Decode(flags)) {
    state.SkipWithError("frame rejected");
    return;
  }
  for (auto _ : state) benchmark::DoNotOptimize(m.Decode(flags));
  state.SetItemsProcessed(state.iterations());  // frames
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(m.data.size()));
  state.SetLabel(std::string(state.range(2) ? "simd" : "plain") + (state.range(3) ? " typical" : " dense"));
}

BENCHMARK(BM_VideoFrameDecode)
    ->ArgNames({"w", "h", "simd", "typical"})
    ->ArgsProduct({{640}, {480}, {0, 1}, {0, 1}})
    ->ArgsProduct({{1280}, {720}, {0, 1}, {0, 1}})
    ->Unit(benchmark::kMillisecond);

// ---------------------------------------------------------------------------------------------
// Photographs at 720p and 1080p against libtheora

constexpr uint32_t kFrames = 10, kRate = 25;
// The picture size being measured (the photograph rows run once per size).
uint32_t kW = 1920, kH = 1080;
// Vorn's bytes per frame: width x height / divisor, chosen per size for about 44, 40 and 35 dB.
struct Size {
  uint32_t w, h;
  uint32_t divisors[3];
};
const Size kSizes[] = {{1280, 720, {8, 16, 32}}, {1920, 1080, {16, 32, 64}}};
const uint32_t* g_divisors = kSizes[0].divisors;
constexpr double kPsnrTolerance = 0.25;  // dB between the two decoders' Y PSNR
constexpr double kTarget = 3.0;          // Vorn's decode rate over theora's
constexpr int kRounds = 15;              // alternating timed runs of each decoder; medians
const char* const kPhotoFolder = "/usr/share/backgrounds/";

using Frames = std::vector<std::vector<uint32_t>>;
using Planes = std::vector<std::vector<uint8_t>>;

struct Clip {
  const char* name;
  const char* file;
  benchframes::CameraMove move;
};
// Along the bark towards the bird, closing in a little; zooming into the galaxy over the sea.
const Clip kClips[] = {{"nuthatch-pan", "Kleiber_by_Lukas_Baubkus.jpg", {0.22, 0.50, 1.35, 0.42, 0.45, 1.15}},
                       {"sea-zoom", "Infinite-Sea_by_Aury88.jpg", {0.55, 0.50, 1.60, 0.55, 0.45, 1.10}}};

// Y planes of the source (kW wide, rows packed) for PSNR.
Planes SourceY(const Frames& frames) {
  Planes out;
  for (const auto& f : frames) {
    std::vector<uint8_t> y(size_t(kW) * kH);
    ConvertBgraToPlanes(y.data(), nullptr, nullptr, nullptr, reinterpret_cast<const uint8_t*>(f.data()),
                        ptrdiff_t(kW) * 4, kW, kH);
    out.push_back(std::move(y));
  }
  return out;
}

double Psnr(double se) { return benchframes::Psnr(se, double(kW) * kH * kFrames); }

bool VornEncode(const Frames& frames, uint32_t target, std::vector<uint8_t>* file) {
  const std::string name = "/tmp/video_decode_bench_" + std::to_string(getpid()) + ".vrn";
  VornMakeJob* job =
      VornMake(name.c_str(), int32_t(kW * 4), kW, kH, uint32_t(frames.size()), 0, 0, kRate, 1, 0, nullptr, 8, nullptr);
  if (!job) return false;
  for (size_t n = 0; n < frames.size(); ++n) VornMakePutVideo(job, target, target * 4, n == 0, frames[n].data());
  const bool complete = job->frames_written == frames.size() && !job->write_error;
  const uint64_t size = VornMakeClose(job, complete ? 0 : 1);
  std::ifstream in(name, std::ios::binary);
  file->assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  std::remove(name.c_str());
  return complete && size > 0 && file->size() == size;
}

uint64_t Fnv1a(const uint8_t* p, uint64_t n, uint64_t h = 0xcbf29ce484222325ull) {
  for (uint64_t i = 0; i < n; ++i) h = (h ^ p[i]) * 0x100000001b3ull;
  return h;
}

// An open movie whose frames are decoded from the first, again and again; the opening (plane
// allocation) is left out of the timing, as theora's decoder set-up is.
class VornDecoder {
 public:
  explicit VornDecoder(const std::vector<uint8_t>& file)
      : m_(MovieOpen(file.data(), MOVIE_OPEN_MEMORY_IMAGE | MOVIE_OPEN_NO_BACKGROUND_READ, file.size())) {}
  ~VornDecoder() {
    if (m_) MovieClose(m_);
  }
  VornDecoder(const VornDecoder&) = delete;
  VornDecoder& operator=(const VornDecoder&) = delete;

  // Decodes every frame; with source planes given, adds the squared Y error to *se; with hash
  // given, folds every decoded plane buffer (padding included) into it.
  bool Decode(const Planes* source, double* se, uint64_t* hash = nullptr) {
    if (!m_) return false;
    bool ok = true;
    const uint64_t set_bytes =
        uint64_t(m_->plane_pitch) * m_->plane_rows + 2 * uint64_t(m_->chroma_pitch) * m_->chroma_rows;
    for (uint32_t f = 0; f < m_->frames && ok; ++f) {
      const uint32_t before = m_->plane_set_index;
      ok = MovieReadFrame(f + 1, m_) && MovieDecodeFrame(m_) == 0 && m_->plane_set_index != before;
      if (ok && source)
        *se += benchframes::SquaredError(m_->plane_sets[m_->plane_set_index], m_->plane_pitch, (*source)[f].data(),
                                         kW, kW, kH);
      if (ok && hash) *hash = Fnv1a(m_->plane_sets[m_->plane_set_index], set_bytes, *hash);
    }
    return ok;
  }
  bool ok() const { return m_ != nullptr; }
  uint32_t frames() const { return m_ ? m_->frames : 0; }

 private:
  Movie* m_;
};

using TheoraStream = benchpeer::TheoraPackets;

// One key frame at the start, as Vorn is run; planes converted by the routine Vorn uses.
bool TheoraEncode(const Frames& frames, int bitrate, TheoraStream* out) {
  const benchpeer::Geometry g(kW, kH);
  return benchpeer::TheoraEncodeFrames(benchpeer::OpenTheoraEncoder(kW, g.fh, kW, kH, kRate, bitrate, true), frames, g,
                                       out);
}

// A theora decoder set up from a stream's headers; every round decodes the stream from its key
// frame.
class TheoraDecoder {
 public:
  explicit TheoraDecoder(TheoraStream& s) : frames_(s.frames.size()), dec_(s) {}

  bool Decode(const Planes* source, double* se) {
    for (size_t f = 0; f < frames_; ++f) {
      th_ycbcr_buffer buf;
      if (!dec_.Decode(f, buf)) return false;
      if (source) *se += benchframes::SquaredError(buf[0].data, buf[0].stride, (*source)[f].data(), kW, kW, kH);
    }
    return true;
  }

 private:
  size_t frames_;
  benchpeer::TheoraPacketDecoder dec_;
};

// Frames per second of fn over the clip, by the CPU time of this thread (both decoders run on
// it alone): on a shared machine, time spent waiting for the processor is not counted.
double ThreadSeconds() {
  timespec t;
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
  return double(t.tv_sec) + t.tv_nsec * 1e-9;
}

template <typename Fn>
double Fps(Fn fn) {
  const double t0 = ThreadSeconds();
  if (!fn()) return 0;
  return kFrames / (ThreadSeconds() - t0);
}

double Median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v.empty() ? 0 : v[v.size() / 2];
}

struct TheoraTry {
  int bitrate = 0;
  double psnr = 0;
  TheoraStream stream;
};

struct PhotoRow {
  std::string clip;
  uint32_t w = 0, h = 0;
  uint64_t planes_hash = 0;  // every decoded plane of Vorn's stream, to pin faster decoding code
  double vorn_bpf = 0, vorn_psnr = 0, vorn_fps = 0;
  double theora_bpf = 0, theora_psnr = 0, theora_fps = 0;
  bool interpolated = false;  // theora's rate read between two bitrates that bracket the PSNR
};

// Encodes theora until its Y PSNR lies within the tolerance of `goal`, bisecting the bitrate
// in log space between tries that bracket it. Returns the tries that bracket the goal (the same
// one twice when one matches).
bool MatchTheora(const Frames& frames, const Planes& source, double goal, double start_bitrate, TheoraTry* lo,
                 TheoraTry* hi) {
  double below = 0, above = 0;  // bitrates known to give too low and too high a PSNR
  double bitrate = start_bitrate;
  bool have_lo = false, have_hi = false;
  for (int tries = 0; tries < 14; ++tries) {
    TheoraTry t;
    t.bitrate = int(bitrate);
    double se = 0;
    if (!TheoraEncode(frames, t.bitrate, &t.stream) || !TheoraDecoder(t.stream).Decode(&source, &se)) return false;
    t.psnr = Psnr(se);
    if (std::fabs(t.psnr - goal) <= kPsnrTolerance) {
      *lo = t;
      *hi = std::move(t);
      return true;
    }
    if (t.psnr < goal) {
      below = bitrate;
      if (!have_lo || t.psnr > lo->psnr) *lo = std::move(t);
      have_lo = true;
      bitrate = above > 0 ? std::sqrt(below * above) : bitrate * 1.6;
    } else {
      above = bitrate;
      if (!have_hi || t.psnr < hi->psnr) *hi = std::move(t);
      have_hi = true;
      bitrate = below > 0 ? std::sqrt(below * above) : bitrate / 1.6;
    }
  }
  return have_lo && have_hi;
}

// Where the Vorn streams are saved (--save_vorn=DIR), for profiling and pinning runs.
std::string g_save_dir;

void RunPhotosAt(std::vector<PhotoRow>& rows) {
  for (const Clip& c : kClips) {
    const benchframes::Picture pic = benchframes::LoadJpeg(std::string(kPhotoFolder) + c.file, kW * 3 / 2, kH * 3 / 2);
    if (pic.empty()) {
      std::printf("%s: photograph %s%s not found (package lomiri-wallpapers-20.04)\n", c.name, kPhotoFolder, c.file);
      continue;
    }
    Frames frames;
    for (uint32_t n = 0; n < kFrames; ++n) frames.push_back(benchframes::Shoot(pic, c.move, kW, kH, n, kFrames));
    const Planes source = SourceY(frames);
    for (int d = 0; d < 3; ++d) {
      const uint32_t div = g_divisors[d];
      PhotoRow row;
      row.clip = std::string(c.name) + "/bpp" + std::to_string(div);
      std::vector<uint8_t> vorn;
      double se = 0;
      if (!VornEncode(frames, kW * kH / div, &vorn) || !VornDecoder(vorn).Decode(&source, &se)) {
        std::printf("%s: Vorn failed\n", row.clip.c_str());
        continue;
      }
      row.w = kW;
      row.h = kH;
      row.vorn_psnr = Psnr(se);
      row.vorn_bpf = double(vorn.size()) / kFrames;
      if (!VornDecoder(vorn).Decode(nullptr, nullptr, &row.planes_hash)) continue;
      if (!g_save_dir.empty()) {
        const std::string path =
            g_save_dir + "/" + c.name + "-" + std::to_string(kH) + "p-bpp" + std::to_string(div) + ".vrn";
        std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(vorn.data()), std::streamsize(vorn.size()));
      }
      TheoraTry lo, hi;
      if (!MatchTheora(frames, source, row.vorn_psnr, row.vorn_bpf * 8 * kRate, &lo, &hi)) {
        std::printf("%s: no theora bitrate reaches %.2f dB\n", row.clip.c_str(), row.vorn_psnr);
        continue;
      }
      row.interpolated = lo.bitrate != hi.bitrate;
      // Alternate the decoders so that both see the same machine; medians of the rounds.
      std::vector<double> vf, lf, hf;
      VornDecoder vd(vorn);
      TheoraDecoder ld(lo.stream), hd(hi.stream);
      for (int k = 0; k < kRounds; ++k) {
        vf.push_back(Fps([&] { return vd.Decode(nullptr, nullptr); }));
        lf.push_back(Fps([&] { return ld.Decode(nullptr, nullptr); }));
        if (row.interpolated) hf.push_back(Fps([&] { return hd.Decode(nullptr, nullptr); }));
      }
      row.vorn_fps = Median(vf);
      row.theora_fps = Median(lf);
      row.theora_psnr = lo.psnr;
      row.theora_bpf = double(lo.stream.frame_bytes) / kFrames;
      if (row.interpolated) {
        // Linear in PSNR between the two bracketing bitrates.
        const double t = (row.vorn_psnr - lo.psnr) / (hi.psnr - lo.psnr);
        row.theora_fps += t * (Median(hf) - row.theora_fps);
        row.theora_bpf += t * (double(hi.stream.frame_bytes) / kFrames - row.theora_bpf);
        row.theora_psnr = row.vorn_psnr;
      }
      rows.push_back(row);
    }
  }
}

std::vector<PhotoRow> RunPhotos() {
  std::vector<PhotoRow> rows;
  const int32_t cpus = VornMakeSetMaxCPUs(4);  // encoding is set-up here, not measured
  for (const Size& size : kSizes) {
    kW = size.w;
    kH = size.h;
    g_divisors = size.divisors;
    RunPhotosAt(rows);
  }
  VornMakeSetMaxCPUs(cpus);
  return rows;
}

void PrintPhotos(const std::vector<PhotoRow>& rows) {
  std::printf("\nDecode of %u frames of photographs panned and zoomed; theora at Vorn's Y PSNR "
              "(within %.2f dB, or interpolated: *); fps by thread CPU time, medians of %d alternating runs; "
              "hash: every plane Vorn decoded\n",
              kFrames, kPsnrTolerance, kRounds);
  std::printf("%-20s %5s %9s %8s %9s  %9s %8s %9s  %7s %6s          %s\n", "clip", "size", "vorn B/f", "vorn dB",
              "vorn fps", "theo B/f", "theo dB", "theo fps", "ratio", "target", "hash");
  double lowest = 1e9;
  for (const PhotoRow& r : rows) {
    const double ratio = r.theora_fps > 0 ? r.vorn_fps / r.theora_fps : 0;
    lowest = std::min(lowest, ratio);
    std::printf("%-20s %4up %9.0f %8.2f %9.1f  %9.0f %7.2f%s %9.1f  %6.2fx %5.1fx %-7s  %016llx\n", r.clip.c_str(),
                r.h, r.vorn_bpf, r.vorn_psnr, r.vorn_fps, r.theora_bpf, r.theora_psnr, r.interpolated ? "*" : " ",
                r.theora_fps, ratio, kTarget, ratio >= kTarget ? "met" : "not met",
                static_cast<unsigned long long>(r.planes_hash));
  }
  if (!rows.empty()) std::printf("lowest ratio %.2fx against the %.1fx target\n", lowest, kTarget);
}

}  // namespace

// The synthetic benchmarks first, then the photograph comparison (skipped when a filter is
// given that does not name "photo").
// --vorn_file=PATH decodes one saved stream instead: frames per second over --rounds=N runs
// (median and range) and the hash of its planes, for profiling and pinning.
int DecodeFile(const std::string& path, int rounds) {
  std::ifstream in(path, std::ios::binary);
  const std::vector<uint8_t> file((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  VornDecoder d(file);
  uint64_t hash = 0xcbf29ce484222325ull;
  if (!d.ok() || !d.Decode(nullptr, nullptr, &hash)) {
    std::printf("%s: cannot decode\n", path.c_str());
    return 1;
  }
  std::vector<double> fps;
  for (int k = 0; k < rounds; ++k) {
    const double t0 = ThreadSeconds();
    d.Decode(nullptr, nullptr);
    fps.push_back(d.frames() / (ThreadSeconds() - t0));
  }
  std::sort(fps.begin(), fps.end());
  std::printf("%s: %.1f fps (range %.1f-%.1f, %d runs)  hash %016llx\n", path.c_str(), Median(fps), fps.front(),
              fps.back(), rounds, static_cast<unsigned long long>(hash));
  return 0;
}

int main(int argc, char** argv) {
  std::string vorn_file;
  int rounds = 50;
  int kept = 1;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    if (a.rfind("--save_vorn=", 0) == 0) g_save_dir = a.substr(12);
    else if (a.rfind("--vorn_file=", 0) == 0) vorn_file = a.substr(12);
    else if (a.rfind("--rounds=", 0) == 0) rounds = std::max(1, std::atoi(a.c_str() + 9));
    else argv[kept++] = argv[i];
  }
  argc = kept;
  if (!vorn_file.empty()) return DecodeFile(vorn_file, rounds);
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  const std::string filter = benchmark::GetBenchmarkFilter();
  if (filter.empty() || filter == "all" || filter == "." || filter == ".*" || filter.find("BM_") != std::string::npos)
    benchmark::RunSpecifiedBenchmarks();
  if (filter.empty() || filter == "all" || filter == "." || filter == ".*" || filter.find("photo") != std::string::npos)
    PrintPhotos(RunPhotos());
  benchmark::Shutdown();
  return 0;
}
