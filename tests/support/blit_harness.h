// Guard-padded destinations for blit tests.
#pragma once

#include <cstdint>
#include <vector>

namespace blitref {

// A destination of rows x pitch bytes inside guard bands; every byte starts as a fill
// pattern so that stray writes and missing writes both show.
struct GuardedImage {
  static constexpr int kGuard = 64;
  GuardedImage(int32_t pitch_bytes, int32_t rows, uint8_t seed = 0xA5)
      : pitch(pitch_bytes), rows(rows), bytes(static_cast<size_t>(pitch_bytes) * rows + 2 * kGuard) {
    for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<uint8_t>(seed + i * 7);
  }
  uint8_t* data() { return bytes.data() + kGuard; }
  int32_t pitch, rows;
  std::vector<uint8_t> bytes;
};

}  // namespace blitref
