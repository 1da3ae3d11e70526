// A full-colour 1920x1080 frame (32-bit 0x00RRGGBB) cut from the middle of a photograph of
// lomiri-wallpapers-20.04, for the filter, resampler and palette benchmarks, and the best-of
// timing they print their comparisons with.
#pragma once

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

#include "bench/bench_frames.h"

namespace benchframes {

inline constexpr uint32_t kPhotoWidth = 1920, kPhotoHeight = 1080;

// Empty when the photograph cannot be read.
inline const std::vector<uint32_t>& Photo1080p() {
  static const std::vector<uint32_t> frame = [] {
    std::vector<uint32_t> out;
    const Picture pic = LoadJpeg("/usr/share/backgrounds/Kleiber_by_Lukas_Baubkus.jpg", kPhotoWidth, kPhotoHeight);
    if (pic.width < kPhotoWidth || pic.height < kPhotoHeight) return out;
    out.resize(size_t{kPhotoWidth} * kPhotoHeight);
    const uint32_t x0 = (pic.width - kPhotoWidth) / 2, y0 = (pic.height - kPhotoHeight) / 2;
    for (uint32_t y = 0; y < kPhotoHeight; ++y)
      for (uint32_t x = 0; x < kPhotoWidth; ++x) {
        const uint8_t* p = &pic.rgb[(size_t{y0 + y} * pic.width + x0 + x) * 3];
        out[size_t{y} * kPhotoWidth + x] = uint32_t{p[0]} << 16 | uint32_t{p[1]} << 8 | p[2];
      }
    return out;
  }();
  return frame;
}

// Best of `runs` calls of fn, in seconds.
template <typename Fn>
double BestSeconds(int runs, Fn fn) {
  double best = 1e30;
  for (int i = 0; i < runs; ++i) {
    const auto t0 = std::chrono::steady_clock::now();
    fn();
    best = std::min(best, std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count());
  }
  return best;
}

}  // namespace benchframes
