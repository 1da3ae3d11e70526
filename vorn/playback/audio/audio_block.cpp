/*
 * Holds the constant tables of the audio block format and converts floats to and from its packed
 * 29-bit form, where unpacking restores the value up to mantissa rounding.
 */
#include "vorn/playback/audio/audio_block.h"

#include <cmath>

const uint32_t kAudioBandEdges[kAudioBandEdgeCount] = {
    0,    100,  200,  300,  400,  510,  630,  770,  920,  1080, 1270, 1480,  1720,
    2000, 2320, 2700, 3150, 3700, 4400, 5300, 6400, 7700, 9500, 12000, 15500};

const uint32_t kAudioRunLengths[kAudioRunLengthCount] = {2, 3, 4, 5, 6, 8, 9, 10, 11, 12, 13, 14, 15, 16, 32, 64};

const float* AudioQuantiserTable() {
  // Built on the first call; the language makes this initialisation thread-safe.
  static const struct Table {
    float q[256];
    Table() {
      for (int i = 0; i < 256; ++i) q[i] = static_cast<float>(std::pow(10.0, 0.0664 * i));
    }
  } table;
  return table.q;
}

static uint32_t significant_bits(uint64_t v) {
  uint32_t b = 0;
  while (v) {
    ++b;
    v >>= 1;
  }
  return b;
}

uint32_t AudioPackFloat(float x) {
  const uint32_t sign = std::signbit(x) && x != 0.0f ? 1u : 0u;
  double a = std::fabs(static_cast<double>(x));
  if (!(a < 8388607.0)) a = 8388607.0;  // out of the codable range (or NaN): largest value
  // Counting the bits of the rounded value keeps a below 2^e, so the mantissa fits 23 bits: 3.5
  // rounds to 4, giving e = 3 and m = 3.5 x 2^20 = 3670016.
  uint32_t e = significant_bits(static_cast<uint64_t>(std::llround(a)));
  if (e > 23) e = 23;
  double scaled = std::round(std::ldexp(a, 23 - static_cast<int>(e)));
  uint64_t m = static_cast<uint64_t>(scaled);
  if (m > 0x7FFFFF) m = 0x7FFFFF;  // only for |x| at the edge of the range
  return e | static_cast<uint32_t>(m) << 5 | sign << 28;
}

bool AudioUnpackFloat(uint32_t bits, float* x) {
  const uint32_t e = bits & 31;
  if (e > 23) return false;
  const float v = std::ldexp(static_cast<float>((bits >> 5) & 0x7FFFFF), static_cast<int>(e) - 23);
  *x = (bits >> 28) & 1 ? -v : v;
  return true;
}
