// Random encoding jobs shared by the round-trip and output-pin tests: both draw them with the
// same generator and seed, so the pinned hashes stand for the jobs the round trip checks.
#pragma once

#include <cstdint>
#include <functional>
#include <random>
#include <vector>

#include "tests/compressor/test_frames.h"

namespace vorntest {

struct RandomJob {
  uint32_t w, h, frames, options, target, maximum, key, requests;
  int content;  // drawn, noise, flat, sparse noise
  uint32_t seed;

  // The job's frame n as 0xAARRGGBB pixels.
  std::vector<uint32_t> Pixels(uint32_t n) const {
    if (content == 0) return DrawFrame(w, h, n);
    std::mt19937 r(seed + n);
    std::vector<uint32_t> px(size_t(w) * h, content == 2 ? 0x80406080u + n * 0x01010101u : 0);
    for (auto& p : px)
      if (content == 1 || (content == 3 && r() % 16 == 0)) p = r();
    return px;
  }
};

// Sizes with partial blocks, budgets from starved to lavish, maxima below the target, key
// requests and contents from flat to noise.
inline RandomJob DrawRandomJob(std::mt19937& rng) {
  RandomJob j;
  j.w = rng() % 72 + 1;
  j.h = rng() % 56 + 1;
  j.frames = rng() % 5 + 2;
  j.options = (rng() % 2 ? 1000 : 0) + (rng() % 4 == 0 ? 100 : 0) + rng() % 8;
  const uint32_t targets[] = {1, 40, 300, 2000, 100000};
  j.target = targets[rng() % 5];
  j.maximum = rng() % 3 == 0 ? j.target / 2 + 1 : 0;
  j.key = rng() % 4;
  j.requests = rng() % 32;
  j.content = static_cast<int>(rng() % 4);
  j.seed = rng();
  return j;
}

}  // namespace vorntest
