// A bit-by-bit reader for the decoder's model tests: bits of a byte buffer, least significant
// first, zeros past the end.
#pragma once

#include <cstdint>
#include <vector>

namespace vorntest {

struct ModelBits {
  const std::vector<uint8_t>& bytes;
  uint64_t pos = 0;
  uint32_t Bit() {
    const uint64_t p = pos++;
    return p / 8 < bytes.size() ? (bytes[p / 8] >> (p % 8)) & 1 : 0;
  }
  uint32_t Bits(unsigned n) {
    uint32_t v = 0;
    for (unsigned i = 0; i < n; ++i) v |= Bit() << i;
    return v;
  }
};

}  // namespace vorntest
