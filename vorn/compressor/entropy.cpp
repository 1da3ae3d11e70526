/*
 * Sums each byte value's count times its ideal code length, -log2(count / total), and converts the
 * bits to bytes; an empty histogram gives 0.
 */
#include "vorn/compressor/entropy.h"

#include <algorithm>
#include <cmath>

uint64_t EstimateEntropyBytes(const uint32_t histogram[257]) {
  const double total = histogram[256];
  if (total <= 0) return 0;
  double sum = 0;
  for (int i = 0; i < 256; ++i) {
    const uint32_t c = histogram[i];
    if (!c) continue;
    double bits = std::min(32.0, -std::log2(c / total));
    sum += bits * c;
  }
  return static_cast<uint64_t>(std::nearbyint(sum / 8));  // halves to even
}
