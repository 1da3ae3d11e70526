// The bit count of a quantised block's AC coefficients, shared by the plain build and the one
// made with AVX2 and the bit-count instructions; both give the same counts.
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

// The coded indices fall into sixteen groups of four, 4j to 4j + 3: group 0 holds the DC and
// the three AC values the list starts with as single entries; groups 1 + 5t to 5 + 5t form the
// scope of the list's t-th run of twenty (t = 0, 1, 2): a group and a run of sixteen.
//
// Every entry of the list is asked once a pass from the pass it is made in (or, for the first
// entries, from the top pass) until the pass of its largest value, at which it fires, or to
// pass 0 when it never does. A value coded at pass b costs b bits and its sign; a group that
// fires costs four flags. With F the pass at which a value (or the largest of a set) fires,
// one less than its bit length capped at the start level c (-1 when it is 0), and nz the count
// of non-zero values, this adds up, per kind of entry made at pass p, to:
//   single (a value deferred from a group at p, or a first entry at c): p + [F >= 0]
//   group that fires at g: 4 + 4g + nz
//   group entry (made at p and asked at once): p + 1, or p + 5 + 3F + nz when it fires
//   run of sixteen (the same): p + 1, or p + 5 + 3F plus its four groups' (4 + 3F + nz) for
//     each that fires
//   run of twenty (first entry): c, or c + 5 + 4F + nz(its group) plus, when its sixteen fire,
//     4 + 3F(sixteen) + the same sum over their groups
// and the start level's 4 bits.
//
// largest[j] and nonzero[j] are the largest magnitude and the count of non-zero values of
// group j, the DC left out.
[[gnu::always_inline]] inline uint32_t BitsOfGroups(const uint32_t largest[16], const uint32_t nonzero[16]) {
  uint32_t all = 0;
  for (int j = 0; j < 16; ++j) all |= largest[j];
  const int c = std::min(BitLength(all), 15);
  if (c == 0) return 4;
  auto fires = [](uint32_t m) { return std::min(BitLength(m), 15) - 1; };
  int bits = 4 + 3 * c + static_cast<int>(nonzero[0]);
  for (int j0 = 1; j0 < 16; j0 += 5) {
    int f1 = -1, sixteen = 0;
    for (int j = j0 + 1; j < j0 + 5; ++j) {
      const int f = fires(largest[j]);
      f1 = std::max(f1, f);
      if (f >= 0) sixteen += 4 + 3 * f + static_cast<int>(nonzero[j]);
    }
    const int f0 = std::max(f1, fires(largest[j0]));
    bits += c;
    if (f0 >= 0) bits += 5 + 4 * f0 + static_cast<int>(nonzero[j0]);
    if (f1 >= 0) bits += 4 + 3 * f1 + sixteen;
  }
  return static_cast<uint32_t>(bits);
}

}  // namespace coeffbits
