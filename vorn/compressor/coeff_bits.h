// The bit count of a quantised block's AC coefficients, shared by the plain build and the one
// made with the bit-count instructions; both give the same counts.
#pragma once

#include <algorithm>
#include <bit>
#include <cstdint>

#include "vorn/playback/video/video_tables.h"

namespace coeffbits {

[[gnu::always_inline]] inline int BitLength(uint32_t m) {
  return static_cast<int>(std::bit_width(m));
}

// at_least[b]: coded indices whose magnitude reaches 2^b (bit length above b).
[[gnu::always_inline]] inline void BitPlaneMasks(const uint32_t mag[64], int first,
                                                 uint64_t at_least[17]) {
  uint64_t by_length[17] = {};
  for (int k = first; k < 64; ++k) by_length[BitLength(mag[k])] |= uint64_t{1} << k;
  at_least[16] = 0;
  for (int b = 15; b >= 0; --b) at_least[b] = at_least[b + 1] | by_length[b + 1];
}

[[gnu::always_inline]] inline int AcPlanesPlain(const int16_t q[64], uint64_t at_least[17]) {
  uint32_t mag[64];
  int c = 0;
  for (int k = 1; k < 64; ++k) {
    const int v = q[VideoCoeffScan[k]];
    mag[k] = static_cast<uint32_t>(v < 0 ? -v : v);
    c = std::max(c, BitLength(mag[k]));
  }
  if (c > 15) c = 15;
  if (c) BitPlaneMasks(mag, 1, at_least);
  return c;
}

// The entries' scopes never overlap, and an entry only ever changes what lies in its own
// scope, so the bits of a pass do not depend on the order of the list: each entry is
// costed on its own, with sets of entries kept as masks of their first coded index.
// `planes` fills at_least[b] for b below the largest AC bit length (capped at 15), which it
// returns: the AC indices in scan order whose magnitude reaches 2^b.
template <class Planes>
[[gnu::always_inline]] inline uint32_t CoefficientBits(const int16_t q[64], Planes planes) {
  uint64_t at_least[17];
  const int c = planes(q, at_least);
  uint32_t bits = 4;
  if (c == 0) return bits;
  constexpr uint64_t one = 1;
  uint64_t m0 = one << 4 | one << 24 | one << 44, m1 = 0, m2 = 0;
  uint64_t m3 = one << 1 | one << 2 | one << 3;
  for (int b = c - 1; b >= 0; --b) {
    const uint64_t big = at_least[b];
    const uint32_t value_bits = static_cast<uint32_t>(b) + 1;  // b bits and the sign
    uint64_t new_m3 = 0;
    bits += static_cast<uint32_t>(std::popcount(m3));
    const uint64_t fired3 = m3 & big;
    bits += value_bits * static_cast<uint32_t>(std::popcount(fired3));
    m3 &= ~fired3;
    auto group = [&](int i) {
      const uint64_t g = uint64_t{0xF} << i, s = big & g;
      bits += 4 + value_bits * static_cast<uint32_t>(std::popcount(s));
      new_m3 |= g & ~s;
    };
    auto mode2 = [&](int i) {  // true when it fired (and is gone)
      ++bits;
      if (!(big & (uint64_t{0xF} << i))) return false;
      group(i);
      return true;
    };
    auto mode1 = [&](int i) {
      ++bits;
      if (!(big & (uint64_t{0xFFFF} << i))) return false;
      for (int k = i; k < i + 16; k += 4)
        if (!mode2(k)) m2 |= one << k;
      return true;
    };
    const uint64_t old1 = m1, old2 = m2;
    for (uint64_t set = m0; set; set &= set - 1) {
      const int i = std::countr_zero(set);
      ++bits;
      if (!(big & (uint64_t{0xFFFFF} << i))) continue;
      m0 &= ~(one << i);
      group(i);
      if (!mode1(i + 4)) m1 |= one << (i + 4);
    }
    for (uint64_t set = old1; set; set &= set - 1) {
      const int i = std::countr_zero(set);
      if (mode1(i)) m1 &= ~(one << i);
    }
    for (uint64_t set = old2; set; set &= set - 1) {
      const int i = std::countr_zero(set);
      if (mode2(i)) m2 &= ~(one << i);
    }
    m3 |= new_m3;
  }
  return bits;
}

}  // namespace coeffbits
