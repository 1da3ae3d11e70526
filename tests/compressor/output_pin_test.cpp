// Pins the encoder's output bytes: the round-trip job tables and textured pans at several thread
// counts must keep writing exactly the files recorded here. A changed hash means a changed
// bitstream, which speed work must never cause.
#include <gtest/gtest.h>

#include <cinttypes>
#include <cmath>
#include <cstdio>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "tests/compressor/random_jobs.h"
#include "tests/compressor/test_frames.h"
#include "tests/compressor/vorn_parse.h"
#include "vornmake.h"

using namespace vorntest;

namespace {

// Encodes generated pictures and compares a 64-bit hash of each finished file with a recorded one.
// EncodeHash runs a whole job, from thread count to closing, and hashes the file it reads back;
// the tests differ in where pictures and settings come from. The recorded values depend on the
// hash constants, the picture formulas and the random seed as much as on the encoder, so a change
// to any of these makes them useless for comparison.
uint64_t Fnv1a(const std::vector<uint8_t>& bytes) {
  uint64_t h = 1469598103934665603ull;
  for (uint8_t b : bytes) h = (h ^ b) * 1099511628211ull;
  return h;
}

using PixelSource = std::function<std::vector<uint32_t>(uint32_t frame)>;

// Settings for one encode. `maximum` of 0 stands for three times the target, so 1200 allows 3600.
// Bit n of `requests` is passed along with frame n, which limits a job to 32 frames, as a 32-bit
// value can't be shifted further.
struct Job {
  uint32_t w, h, frames, key, options, target, maximum, requests;
  int32_t threads;
};

uint64_t EncodeHash(const std::string& name, const Job& j, const PixelSource& pixels) {
  // The thread count is a setting of the library, not of the job, so it is set before the job is
  // opened. The call returns the old value, which is put back once the file is closed.
  const int32_t before = VornMakeSetMaxCPUs(j.threads);
  VornMakeJob* job = VornMake(name.c_str(), int32_t(j.w * 4), j.w, j.h, j.frames, j.key,
                              j.options, 25, 1, 0, nullptr, 3, nullptr);
  EXPECT_NE(job, nullptr);
  // A fatal gtest assertion can't be used in a function that returns a value. Returning 0 makes
  // the caller's hash comparison fail as well.
  if (!job) return 0;
  for (uint32_t n = 0; n < j.frames; ++n) {
    auto px = pixels(n);
    VornMakePutVideo(job, j.target, j.maximum ? j.maximum : j.target * 3, (j.requests >> n) & 1,
                     px.data());
  }
  EXPECT_EQ(job->frames_written, j.frames);
  EXPECT_GT(VornMakeClose(job, 0), 0u);
  VornMakeSetMaxCPUs(before);
  // Hashed only after VornMakeClose, when the file is complete.
  return Fnv1a(ReadAll(name));
}

// Padded to 16 digits, so a hash with leading zeros, such as the 04eb... one below, still equals
// its recorded text.
std::string Hex(uint64_t h) {
  char text[20];
  std::snprintf(text, sizeof text, "%016" PRIx64, h);
  return text;
}

// Smooth multi-octave value noise with hard-edged tiles, panned and zoomed a little per frame:
// photograph-like detail with real motion.
std::vector<uint32_t> Pan(uint32_t w, uint32_t h, uint32_t n) {
  // Gives each grid point and octave a fixed value from 0 to 1, with no state, so a point keeps
  // its value from frame to frame and the picture really moves instead of flickering.
  auto hash = [](int32_t x, int32_t y, uint32_t o) {
    uint32_t v = uint32_t(x) * 374761393u + uint32_t(y) * 668265263u + o * 2246822519u;
    v = (v ^ (v >> 13)) * 1274126177u;
    return double((v ^ (v >> 16)) & 0xFFFF) / 65535.0;
  };
  // Blends the values at the four surrounding grid points. The curve 3f^2 - 2f^3 is flat at both
  // ends, so no creases show along the grid lines.
  auto noise = [&](double x, double y, uint32_t o) {
    const int32_t ix = int32_t(std::floor(x)), iy = int32_t(std::floor(y));
    double fx = x - ix, fy = y - iy;
    fx = fx * fx * (3 - 2 * fx);
    fy = fy * fy * (3 - 2 * fy);
    const double top = hash(ix, iy, o) + (hash(ix + 1, iy, o) - hash(ix, iy, o)) * fx;
    const double bottom =
        hash(ix, iy + 1, o) + (hash(ix + 1, iy + 1, o) - hash(ix, iy + 1, o)) * fx;
    return top + (bottom - top) * fy;
  };
  std::vector<uint32_t> px(size_t(w) * h);
  // Each frame moves 3.5 pixels across and 1.25 down and zooms by one hundredth, so the motion is
  // seldom a whole number of pixels. These are double calculations: even reordering them can round
  // a pixel differently and change the hash.
  const double zoom = 1.0 - 0.01 * n, ox = 3.5 * n, oy = 1.25 * n;
  for (uint32_t y = 0; y < h; ++y)
    for (uint32_t x = 0; x < w; ++x) {
      const double sx = ox + x * zoom, sy = oy + y * zoom;
      double v = 0, amp = 0.5, freq = 1.0 / 48;
      // Five octaves, each twice as fine and 0.55 times as strong. The strengths add up to about
      // 1.055, so red peaks near 40 + 180 * 1.055 = 230 before clamping.
      for (uint32_t o = 0; o < 5; ++o, amp *= 0.55, freq *= 2) v += amp * noise(sx * freq, sy * freq, o);
      double r = 40 + 180 * v, g = 60 + 150 * (1 - v) * (0.6 + 0.4 * noise(sx / 150, sy / 150, 9));
      double b = 90 + 120 * noise(sx / 75, sy / 75, 7);
      // Tiles are cut in the moving coordinates, so their hard edges travel with the picture.
      if ((int(sx / 80) + int(sy / 60)) % 3 == 0) r *= 0.5, g *= 0.5;
      // Alpha is a ramp in screen coordinates that wraps at 256. It doesn't follow the pan, so it
      // changes in its own way.
      const uint32_t a = uint32_t(x * 3 + y + n) & 255;
      px[size_t(y) * w + x] = a << 24 | uint32_t(std::clamp(r, 0.0, 255.0)) << 16 |
                              uint32_t(std::clamp(g, 0.0, 255.0)) << 8 |
                              uint32_t(std::clamp(b, 0.0, 255.0));
    }
  return px;
}

// The cases of the round-trip test's first table, 6 frames at a target of 1200.
TEST(OutputPin, DrawnJobsKeepTheirBytes) {
  struct Case {
    uint32_t w, h, options, key;
    const char* hash;
  };
  const Case cases[] = {
      {100, 50, 0, 0, "1f38811edc722887"},   {100, 50, 0, 3, "e1c4341d5666c3e6"},   {17, 9, 0, 1, "25fd17a924f9ca62"},
      {33, 31, 0, 2, "04eb31e9fb7d7fb9"},    {64, 48, 100, 0, "9ae659499d81bb8e"},  {40, 24, 1000, 4, "59f4e065104d5755"},
      {24, 40, 1100, 0, "403ee7c2d6ac8280"}, {8, 8, 0, 0, "9e39cddf0af971ba"},      {130, 66, 0, 5, "6d58f92db3dc6242"},
  };
  TempDir dir;
  for (const Case& c : cases) {
    // The table gives options before key, while Job takes key before options. Both are uint32_t,
    // so a swap would compile.
    const Job j{c.w, c.h, 6, c.key, c.options, 1200, 0, 0, 3};
    const std::string got = Hex(EncodeHash(dir / "pin.vrn", j, [&](uint32_t n) {
      return DrawFrame(c.w, c.h, n);
    }));
    EXPECT_EQ(got, c.hash) << c.w << "x" << c.h << " options " << c.options << " key " << c.key;
  }
}

// The round-trip test's random jobs, drawn with the same generator and seed.
TEST(OutputPin, RandomJobsKeepTheirBytes) {
  const char* const hashes[24] = {
      "48f527fa1788d206",       "391ca2a74a883bc8",       "2e40e0265195bb82",       "ce87d13dcd012e13",
      "45267dc47a1d73c0",       "d1072aa4ed82d9b6",       "33e24f6e2d718c2f",       "1b0aac572bc86e87",
      "6c31e14a3c357a2d",       "94c1e9f3c1e7b5a2",       "9d2dcfec972ee173",       "f9dd3579ac0e6c3d",
      "ba2ee12c7905c850",       "195301984a7f8641",       "f71b7ee80bf9fbc5",       "40eeb0e31fc6c729",
      "1ffd577f6b231d78",       "73c8544d36e0048a",       "f4c16150dab417ad",       "132748309f309139",
      "e72cca44ac23d332",       "cbde1994b03eba1b",       "5d6381d10ab0fd4c",       "34cc64a9882696e3",
  };
  // One generator runs through the 24 jobs, so each job depends on the draws before it. One more
  // or one fewer draw in DrawRandomJob shifts the jobs that follow.
  std::mt19937 rng(2026);
  TempDir dir;
  for (int n = 0; n < 24; ++n) {
    const RandomJob r = DrawRandomJob(rng);
    PixelSource pixels = [&](uint32_t f) { return r.Pixels(f); };
    const Job j{r.w, r.h, r.frames, r.key, r.options, r.target, r.maximum, r.requests, 3};
    const std::string got = Hex(EncodeHash(dir / "pin.vrn", j, pixels));
    EXPECT_EQ(got, hashes[n]) << "job " << n;
  }
}

// Textured pans at frame sizes with partial blocks, budgets from tight to lavish, colour, grey
// and alpha, at 1, 4 and 15 threads: the bytes never depend on the thread count.
TEST(OutputPin, TexturedPansKeepTheirBytesAtEveryThreadCount) {
  struct Case {
    uint32_t w, h, frames, key, options, target;
    const char* hash;
  };
  const Case cases[] = {
      {320, 240, 8, 0, 0, 3000, "d59308ad4bbf1152"},   {320, 240, 8, 4, 0, 20000, "253afb1e2e5b9975"},
      {200, 120, 7, 0, 1000, 1500, "6d596bac50abd048"}, {176, 144, 6, 3, 100, 6000, "6b0f433512d2c2b0"},
      {321, 183, 6, 0, 2, 9000, "13bb7201f66e10ce"},
  };
  TempDir dir;
  for (const Case& c : cases)
    for (int32_t threads : {1, 4, 15}) {
      const Job j{c.w, c.h, c.frames, c.key, c.options, c.target, 0, 0, threads};
      const std::string got = Hex(EncodeHash(dir / "pin.vrn", j, [&](uint32_t n) {
        return Pan(c.w, c.h, n);
      }));
      EXPECT_EQ(got, c.hash) << c.w << "x" << c.h << " options " << c.options << " threads "
                             << threads;
    }
}

}  // namespace
