// Encoder against decoder: every frame the playback core decodes equals the encoder's own
// reconstruction; quality follows the target size; sound decodes to the exact PCM totals.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "core/alloc.h"
#include "tests/compressor/random_jobs.h"
#include "tests/compressor/test_frames.h"
#include "tests/compressor/vorn_parse.h"
#include "vorn/compressor/convert.h"
#include "vorn/playback/audio/audio_decoder.h"
#include "vorn/playback/video/bundles.h"
#include "vorn/playback/container.h"
#include "vorn/playback/frame_loop.h"
#include "vorn/playback/movie.h"
#include "vorn/playback/video/plane_decode.h"
#include "vornmake.h"

using namespace vorntest;

namespace {

struct Planes {
  std::vector<uint8_t> p[4];  // Y, Cr, Cb, alpha at the padded sizes, rows packed
};

// Luma and alpha round up to whole 8 x 8 blocks; chroma is halved, rounding up, and then padded on
// its own, so it isn't simply half the padded luma. 100 x 50 gives pw 104 and ph 56, but cw 56 (50
// padded, not 104 / 2 = 52) and ch 32 (25 padded).
struct Geometry {
  uint32_t w, h, pw, ph, cw, ch;
  Geometry(uint32_t width, uint32_t height)
      : w(width),
        h(height),
        pw((width + 7) & ~7u),
        ph((height + 7) & ~7u),
        cw(((width + 1) / 2 + 7) & ~7u),
        ch(((height + 1) / 2 + 7) & ~7u) {}
  uint32_t W(int p) const { return p == 1 || p == 2 ? cw : pw; }
  uint32_t H(int p) const { return p == 1 || p == 2 ? ch : ph; }
};

// What the encoder reconstructed, caught from the job between frames.
struct Capture {
  Geometry g{1, 1};
  std::vector<Planes> recon;
  VornMakeJob* job = nullptr;
  // Copies the buffer the selector points at now, so it must run before the encoder moves on to
  // another frame. `job` and `g` must be set first; rows are read as packed at the padded width.
  void Take() {
    Planes out;
    for (int p = 0; p < 4; ++p) {
      const uint8_t* src = job->reconstruction[p][job->reconstruction_selector];
      out.p[p].assign(src, src + size_t(g.W(p)) * g.H(p));
    }
    recon.push_back(out);
  }
};
// Lets the status callback find the running Encode's capture, as the callback is handed the job
// alone. While it is null, as in the sound test, Status records nothing.
Capture* g_cap = nullptr;

// Progress n is read as "n frames are finished", so the reconstruction held at that moment is
// frame n - 1's. The loop fills `recon` up to n entries, which makes a repeated report of the same
// frame harmless: the size already matches.
int32_t Status(int32_t type, void* job, const char* text) {
  auto* j = static_cast<VornMakeJob*>(job);
  if (type == 1 && g_cap && strcmp(text, "Compressing") == 0 && j->progress_frame > 0) {
    // Set here as well because Encode stores the handle only after VornMake has returned, and Take
    // reads through it.
    g_cap->job = j;
    while (g_cap->recon.size() < uint32_t(j->progress_frame)) g_cap->Take();
  }
  return 0;
}

// Decodes every frame of a file with the playback decoder into padded planes.
std::vector<Planes> DecodeAll(const VornFile& v, const Geometry& g) {
  MovieGeometry mg = ComputeMovieGeometry(v.width, v.height);
  const uint32_t P = mg.plane_pitch, R = mg.plane_rows;
  // Two sets take turns: one is the reference while the other is written. Both start as zeros.
  std::vector<uint8_t> sets[2], alpha[2];
  for (int k = 0; k < 2; ++k) {
    // One allocation holds the full-size luma followed by two chroma planes of a quarter of its
    // size, hence 3 / 2.
    sets[k].assign(size_t(P) * R * 3 / 2, 0);
    alpha[k].assign(size_t(P) * R, 0);
  }
  std::vector<uint8_t> map(size_t(P / 16) * (R / 16) + 16);
  VideoBundleStorage bundles(P);
  std::vector<Planes> out;
  int cur = 0;
  for (uint32_t f = 0; f < v.frames; ++f) {
    VideoFrameParams p{};
    // Writes to the set that isn't current, so the previous frame stays whole as the reference.
    p.dest = sets[cur ^ 1].data();
    p.ref = sets[cur].data();
    p.dest_alpha = alpha[cur ^ 1].data();
    p.ref_alpha = alpha[cur].data();
    p.pitch = P;
    p.rows = R;
    p.width = v.width;
    p.height = v.height;
    p.change_map = map.data();
    std::memset(map.data(), 0, map.size());
    p.data = v.frame[f].video.data();
    p.size = v.frame[f].video.size();
    p.buffers = &bundles.buffers;
    // Alpha decoding is requested for every file; callers skip the plane when the job had none.
    // The luma-only bit is passed on from the file's own flags.
    p.movie_flags = (v.flags & VORNMAKE_HEADER_LUMA_ONLY) | kVideoDecodeAlpha;
    p.header_flags = v.flags;
    p.key_frame = v.frame[f].key;
    auto r = VideoFrameDecode(p);
    // EXPECT rather than ASSERT: gtest's ASSERT macros need a function returning void. After a
    // failure the loop goes on, so the result still has one entry per frame.
    EXPECT_TRUE(r.ok()) << "frame " << f << ": " << r.status().message();
    // From here `cur` names the frame just decoded, which is also the next frame's reference.
    cur ^= 1;
    Planes pl;
    const uint8_t* base = sets[cur].data();
    const uint8_t* chroma[2] = {base + size_t(P) * R,
                                base + size_t(P) * R + size_t(P / 2) * (R / 2)};
    for (int q = 0; q < 4; ++q) {
      const uint8_t* src = q == 0 ? base : q == 3 ? alpha[cur].data() : chroma[q - 1];
      const uint32_t pitch = q == 1 || q == 2 ? P / 2 : P;
      // Drops the decoder's pitch and any rows beyond the padded size, leaving packed planes that
      // compare directly with the encoder's.
      for (uint32_t y = 0; y < g.H(q); ++y)
        pl.p[q].insert(pl.p[q].end(), src + size_t(y) * pitch, src + size_t(y) * pitch + g.W(q));
    }
    out.push_back(pl);
  }
  return out;
}

Planes SourcePlanes(const std::vector<uint32_t>& px, const Geometry& g) {
  Planes s;
  for (int p = 0; p < 4; ++p) s.p[p].assign(size_t(g.W(p)) * g.H(p), 0);
  // A 0xAARRGGBB word lies in memory as B, G, R, A on a little-endian machine, which is the byte
  // order this conversion takes. Source rows are packed, so the stride is 4 x w.
  ConvertBgraToPlanes(s.p[0].data(), s.p[1].data(), s.p[2].data(), s.p[3].data(),
                      reinterpret_cast<const uint8_t*>(px.data()), ptrdiff_t(g.w) * 4, g.w, g.h);
  return s;
}

// Walks the length of `a`, so `b` must be at least as long; the callers pass planes of the same
// geometry.
uint64_t Sad(const std::vector<uint8_t>& a, const std::vector<uint8_t>& b) {
  uint64_t s = 0;
  for (size_t i = 0; i < a.size(); ++i) s += uint64_t(std::abs(int(a[i]) - int(b[i])));
  return s;
}

// `recon`, `sources` and `frame_error` are indexed by frame. All members stay empty when the job
// can't be created, which the callers' size checks then catch.
struct Encoded {
  std::vector<uint8_t> bytes;
  std::vector<Planes> recon;
  std::vector<uint32_t> frame_error;
  std::vector<Planes> sources;
};

using PixelSource = std::function<std::vector<uint32_t>(uint32_t frame)>;

// Encodes `frames` frames of `pixels` (DrawFrame when none) with the given target and maximum
// (3 x target when 0) and key requests, catching the encoder's reconstruction of each frame.
Encoded Encode(const std::string& name, uint32_t w, uint32_t h, uint32_t frames, uint32_t key,
               uint32_t options, uint32_t target, PixelSource pixels = nullptr,
               uint32_t maximum = 0, uint32_t key_requests = 0) {
  Capture cap;
  cap.g = Geometry(w, h);
  g_cap = &cap;
  Encoded e;
  VornMakeJob* job = VornMake(name.c_str(), int32_t(w * 4), w, h, frames, key, options, 25, 1, 0,
                              nullptr, 3, Status);
  EXPECT_NE(job, nullptr);
  if (!job) return e;
  cap.job = job;
  for (uint32_t n = 0; n < frames; ++n) {
    auto px = pixels ? pixels(n) : DrawFrame(w, h, n);
    e.sources.push_back(SourcePlanes(px, cap.g));
    // Bit n of the requests asks for a key frame at frame n: 5 (binary 101) asks at frames 0 and
    // 2.
    VornMakePutVideo(job, target, maximum ? maximum : target * 3, (key_requests >> n) & 1,
                     px.data());
  }
  EXPECT_EQ(job->frames_written, frames);
  // Status records a frame when a later progress report arrives, and none follows the last one. It
  // is taken here, while the job is still open.
  cap.Take();  // the last frame
  e.frame_error.assign(job->frame_error, job->frame_error + frames);
  EXPECT_GT(VornMakeClose(job, 0), 0u);
  // The capture is a local of this call, so the pointer must not outlive it.
  g_cap = nullptr;
  e.recon = cap.recon;
  e.bytes = ReadAll(name);
  return e;
}

TEST(RoundTrip, DecodedFramesEqualTheEncodersReconstruction) {
  struct Case {
    uint32_t w, h, options, key;
  };
  // The sizes include ones that leave partial blocks, such as 17 x 9, and 8 x 8, which needs no
  // luma padding.
  const Case cases[] = {
      {100, 50, 0, 0},   {100, 50, 0, 3},   {17, 9, 0, 1}, {33, 31, 0, 2},  {64, 48, 100, 0},
      {40, 24, 1000, 4}, {24, 40, 1100, 0}, {8, 8, 0, 0},  {130, 66, 0, 5},
  };
  TempDir dir;
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message()
                 << c.w << "x" << c.h << " options " << c.options << " key " << c.key);
    const uint32_t frames = 6;
    Encoded e = Encode(dir / "rt.vrn", c.w, c.h, frames, c.key, c.options, 1200);
    VornFile v = Parse(e.bytes);
    ASSERT_TRUE(v.ok);
    ASSERT_EQ(v.frames, frames);
    ASSERT_EQ(e.recon.size(), frames);
    EXPECT_TRUE(v.frame[0].key);
    Geometry g(c.w, c.h);
    std::vector<Planes> dec = DecodeAll(v, g);
    ASSERT_EQ(dec.size(), frames);
    // Options are decimal digits, not bits: 1100 has alpha (at least 1000) and is luma only (1100
    // % 1000 = 100).
    const bool luma_only = c.options % 1000 >= 100;
    const bool alpha = c.options >= 1000;
    for (uint32_t f = 0; f < frames; ++f) {
      uint64_t err = 0;
      for (int p = 0; p < 4; ++p) {
        if ((p == 1 || p == 2) && luma_only) continue;
        if (p == 3 && !alpha) continue;
        // Equality must be exact: later frames predict from this one, so a small mismatch could
        // carry on until the next key frame.
        EXPECT_EQ(dec[f].p[p], e.recon[f].p[p]) << "frame " << f << " plane " << p;
        err += Sad(dec[f].p[p], e.sources[f].p[p]);
      }
      // The encoder's own error figure must be the sum of absolute differences over the coded
      // planes, padding included, against the converted source.
      EXPECT_EQ(e.frame_error[f], err) << "frame " << f;
    }
  }
}

// Random sizes, budgets from starved to lavish, maxima below the target, key requests and
// contents from flat to noise: whatever the encoder chooses, the decoder must agree with it.
TEST(RoundTrip, RandomJobsDecodeToTheEncodersReconstruction) {
  // The output-pin test draws its jobs with this same seed. Changing the seed, or the order of
  // draws in DrawRandomJob, makes the two tests cover different jobs.
  std::mt19937 rng(2026);
  TempDir dir;
  for (int job = 0; job < 24; ++job) {
    const RandomJob r = DrawRandomJob(rng);
    const uint32_t w = r.w, h = r.h, frames = r.frames, options = r.options;
    SCOPED_TRACE(::testing::Message() << "job " << job << ": " << w << "x" << h << " options "
                                      << options << " target " << r.target << " max "
                                      << r.maximum << " key " << r.key << " requests "
                                      << r.requests << " content " << r.content);
    PixelSource pixels = [&](uint32_t n) { return r.Pixels(n); };
    // A drawn maximum of 0 becomes 3 x target in Encode; otherwise it is target / 2 + 1, such as
    // 151 for a target of 300. Requests stay below 32, so a sixth frame is never asked to be a key
    // frame.
    Encoded e = Encode(dir / "random.vrn", w, h, frames, r.key, options, r.target, pixels,
                       r.maximum, r.requests);
    VornFile v = Parse(e.bytes);
    ASSERT_TRUE(v.ok);
    ASSERT_EQ(v.frames, frames);
    ASSERT_EQ(e.recon.size(), frames);
    std::vector<Planes> dec = DecodeAll(v, Geometry(w, h));
    ASSERT_EQ(dec.size(), frames);
    for (uint32_t f = 0; f < frames; ++f)
      for (int p = 0; p < 4; ++p) {
        if ((p == 1 || p == 2) && options % 1000 >= 100) continue;
        if (p == 3 && options < 1000) continue;
        EXPECT_EQ(dec[f].p[p], e.recon[f].p[p]) << "frame " << f << " plane " << p;
      }
  }
}

// The player's own path: open, read and decode every frame of a movie with sound and alpha.
TEST(RoundTrip, ThePlaybackLibraryOpensAndDecodesTheFile) {
  TempDir dir;
  const std::string name = dir / "play.vrn";
  Encoded e = Encode(name, 100, 50, 5, 2, 1000, 1500);
  ASSERT_EQ(e.recon.size(), 5u);
  Movie* m = MovieOpen(name.c_str(), MOVIE_OPEN_DECODE_ALPHA | MOVIE_OPEN_NO_BACKGROUND_READ);
  ASSERT_NE(m, nullptr) << MovieLastError();
  EXPECT_EQ(m->frames, 5u);
  EXPECT_EQ(m->width, 100u);
  Geometry g(100, 50);
  for (uint32_t f = 0; f < 5; ++f) {
    // The player counts frames from 1, the captured reconstructions from 0.
    ASSERT_TRUE(MovieReadFrame(f + 1, m));
    ASSERT_EQ(MovieDecodeFrame(m), 0);
    const uint8_t* y = m->plane_sets[m->plane_set_index];
    const uint8_t* a = m->alpha_planes[m->plane_set_index];
    // Compared row by row because the player's pitch may be wider than the padded width. Luma and
    // alpha are checked here, chroma is not.
    for (uint32_t row = 0; row < g.ph; ++row) {
      ASSERT_EQ(
          0, memcmp(y + size_t(row) * m->plane_pitch, &e.recon[f].p[0][size_t(row) * g.pw], g.pw))
          << "frame " << f << " row " << row;
      ASSERT_EQ(
          0, memcmp(a + size_t(row) * m->plane_pitch, &e.recon[f].p[3][size_t(row) * g.pw], g.pw))
          << "frame " << f << " alpha row " << row;
    }
  }
  MovieClose(m);
}

// Pools the squared error of all frames before taking the logarithm, rather than averaging
// per-frame values. A mean squared error of 1 gives about 48.1 dB; identical planes would divide
// by zero and are reported as 99.
double PsnrY(const std::vector<Planes>& dec, const std::vector<Planes>& src) {
  double se = 0, n = 0;
  for (size_t f = 0; f < dec.size(); ++f)
    for (size_t i = 0; i < dec[f].p[0].size(); ++i) {
      double d = double(dec[f].p[0][i]) - src[f].p[0][i];
      se += d * d;
      n += 1;
    }
  return se == 0 ? 99.0 : 10 * std::log10(255.0 * 255.0 * n / se);
}

TEST(RoundTrip, BytesRiseAndQualityHoldsAsTheTargetRises) {
  TempDir dir;
  size_t last_bytes = 0;
  double last_psnr = 0;
  for (uint32_t target : {250u, 1000u, 4000u, 16000u}) {
    SCOPED_TRACE(target);
    Encoded e = Encode(dir / "q.vrn", 160, 120, 4, 0, 0, target);
    VornFile v = Parse(e.bytes);
    ASSERT_TRUE(v.ok);
    double psnr = PsnrY(DecodeAll(v, Geometry(160, 120)), e.sources);
    // Size must grow strictly, while quality may stay level, for instance once two targets both
    // reach the 99 dB cap.
    EXPECT_GT(e.bytes.size(), last_bytes);
    EXPECT_GE(psnr, last_psnr);
    last_bytes = e.bytes.size();
    last_psnr = psnr;
  }
}

// `at` counts samples over all channels and lives on between pulls, so the tone continues without
// a jump from one call to the next.
struct Sine {
  uint32_t channels;
  uint64_t at = 0;
};

uint32_t PullSine(void*, void* user, void* buffer, uint32_t wanted) {
  auto* s = static_cast<Sine*>(user);
  auto* pcm = static_cast<int16_t*>(buffer);
  // `wanted` is in bytes, two per sample. The integer division gives the channels of one moment
  // the same value: in stereo, samples 6 and 7 both use time 3.
  for (uint32_t i = 0; i < wanted / 2; ++i, ++s->at)
    pcm[i] = int16_t(8000 * std::sin(double(s->at / s->channels) * 0.05));
  return wanted;
}

TEST(RoundTrip, SoundDecodesToTheExactPcmTotals) {
  struct Case {
    uint32_t rate, channels, compression, frames;
  };
  const Case cases[] = {
      {44100, 2, 60, 20}, {22050, 1, 140, 13}, {8000, 2, 150, 9}, {11025, 1, 10, 30}};
  TempDir dir;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.rate);
    Sine sine{c.channels};
    VornMakeTrackDesc t = {4, c.rate, 16, c.channels, c.compression, &sine, PullSine};
    std::string name = dir / "snd.vrn";
    VornMakeJob* job = VornMake(name.c_str(), 64, 16, 8, c.frames, 0, 0, 25, 1, 1, &t, 2, Status);
    ASSERT_NE(job, nullptr);
    for (uint32_t n = 0; n < c.frames; ++n) {
      auto px = DrawFrame(16, 8, n);
      VornMakePutVideo(job, 400, 2000, 0, px.data());
    }
    ASSERT_GT(VornMakeClose(job, 0), 0u);
    VornFile v = Parse(ReadAll(name));
    ASSERT_TRUE(v.ok);
    ASSERT_EQ(v.tracks, 1u);
    const bool dct = (v.formats[0] & 0x80000000u) == 0;
    // One decoder runs through the whole track in file order. The top bit of the stored format
    // tells which of the two transforms it must be opened for.
    AudioDecoder* dec = AudioDecoderOpen(c.rate, c.channels, dct ? AUDIO_DECODER_DCT : 0);
    ASSERT_NE(dec, nullptr);
    uint64_t counted = 0, decoded = 0;
    uint32_t largest = 0;
    for (uint32_t f = 0; f < v.frames; ++f) {
      const Packet& pk = v.frame[f].packets[0];
      counted += pk.decoded;
      largest = std::max(largest, pk.decoded);
      // Packets this short hold no coded blocks, yet their decoded count has already been added
      // above.
      if (pk.bytes.size() <= 4) continue;
      const uint8_t* at = pk.bytes.data() + 8;
      const uint8_t* end = pk.bytes.data() + pk.bytes.size();
      // A packet may hold several blocks; each call reports where the next one starts, and the
      // last must end exactly at the packet's end.
      while (at < end) {
        uint32_t produced = 0;
        const uint8_t* next = nullptr;
        ASSERT_TRUE(AudioDecoderDecode(dec, nullptr, &produced, at, end, &next)) << "frame " << f;
        decoded += produced;
        at = next;
      }
      EXPECT_EQ(at, end);
    }
    AlignedFree(dec);
    // PCM bytes for the movie's length at 25 frames a second, rounded up to a multiple of 4. For
    // 22050 Hz mono and 13 frames: 22050 x 2 x 13 / 25 = 22932, already a multiple of 4.
    const uint64_t expected = (uint64_t(c.rate) * c.channels * 2 * c.frames / 25 + 3) & ~3ull;
    EXPECT_EQ(counted, expected);
    EXPECT_EQ(v.largest_decoded[0], largest);
    // Whole blocks are decoded; the last one may run past the counted total by under a block.
    EXPECT_GE(decoded, counted);
    EXPECT_LT(decoded, counted + AudioBlockBytes(c.rate, c.channels));
  }
}

}  // namespace
