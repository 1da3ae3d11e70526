// Colour conversion tables of the blitters, built by YUV_init.
#pragma once

#include <cstdint>

namespace vorn::blit {

// Copy and surface flag bits the blitters read.
inline constexpr uint32_t kPixelTypeMask = 0x0000000F;
inline constexpr uint32_t COPY_USE_ALPHA = 0x00000800;
inline constexpr uint32_t MOVIE_SWAPPED_CHROMA = 0x00010000;
inline constexpr uint32_t MOVIE_OPEN_LUMA_ONLY = 0x00020000;
inline constexpr uint32_t MOVIE_OPEN_SHOW_ALL_FRAMES = 0x00080000;
inline constexpr uint32_t COPY_NO_READ_STEP = 0x00200000;
inline constexpr uint32_t MOVIE_SCALE_MASK = 0x70000000;
inline constexpr uint32_t COPY_FULL_FRAME = 0x80000000;

inline uint32_t ScaleMode(uint32_t flags) { return (flags & MOVIE_SCALE_MASK) >> 28; }

// Field placement of one 16-bit layout.
struct Layout16 {
  uint8_t width[3];     // blue, green, red
  uint8_t position[3];  // bit of the lowest field bit
  uint16_t grey_multiplier;  // MMX luma only: pixel = g * multiplier
  uint16_t luma_multiplier;  // MMX luma only: g = (max(y - 16, 0) * multiplier) >> 16
  uint16_t luma_clamp;       // largest g (31 or 15)
};

// The layout of a 16-bit pixel type (7-12); null for every other type.
const Layout16* LayoutOf16(uint32_t pixel_type);

// The chroma coefficients in 15-bit fixed point, B from U, G from U, G from V, R from V: the
// tables hold (u - 128) * B / 32768, (128 - u) * GU / 32768, (128 - v) * GV / 32768 and
// (v - 128) * R / 32768, truncated toward zero. Row 1: the same while the tables are exchanged.
inline constexpr int32_t kChromaCoefficients[2][4] = {{66120, 12827, 26656, 52291}, {52291, 26656, 12827, 66120}};

// Chroma terms in 15-bit fixed point; entries stay within -258..256.
struct ChromaTables {
  int32_t b_from_u[256];
  int32_t g_from_v[256];
  int32_t g_from_u[256];
  int32_t r_from_v[256];
  // Two-lane copies for the SIMD converters: the low 16 bits of each entry in both halves.
  uint32_t b_from_u2[256];
  uint32_t g_from_v2[256];
  uint32_t g_from_u2[256];
  uint32_t r_from_v2[256];
};

struct Tables {
  ChromaTables chroma;
  bool chroma_exchanged = false;
  int32_t luma[256];       // L(y) for the plain 24/32-bit converters
  uint32_t grey[256];      // 24/32-bit luma only: c | c << 8 | c << 16
  int32_t luma16[256];     // plain 16-bit luma term
  int32_t luma16x4[256];   // the same times 4
  uint32_t layout16[3][260 + 512];  // per field, indexed by sum + 260
  uint32_t layout16x2[3][260 + 512];  // both 16-bit halves
  uint32_t alpha4444[256];
  uint32_t grey16[256];
  uint32_t grey16x2[256];
  // Layout of the 16-bit tables above and the shifts the SIMD converters use.
  int last16 = -1;
  Layout16 layout{};
  uint8_t right_shift[3] = {0, 0, 0};
  uint8_t left_shift[3] = {0, 0, 0};
  bool built_rgb = false;
  bool built_chroma = false;
  bool built_luma16 = false;
};

extern Tables g_blit_tables;
inline Tables& tables() { return g_blit_tables; }

inline uint32_t Layout16Field(const Tables& t, int field, int32_t sum) {
  return t.layout16[field][sum + 260];
}

// Clamps a plain sum to 0..255.
inline uint32_t Clamp255(int32_t v) { return v < 0 ? 0u : v > 255 ? 255u : static_cast<uint32_t>(v); }

// The MMX luma value: ((max(y - 16, 0) * 4) * 19077) >> 16.
inline int32_t MmxLuma(uint32_t y) {
  int32_t d = static_cast<int32_t>(y) - 16;
  if (d < 0) d = 0;
  return (d * 4 * 19077) >> 16;
}

// Exchanges the blue/red and the two green chroma tables (swapped chroma movies).
void ExchangeChromaTables();

// Time-stamp counter: state 0 not probed, 1 works, -1 not available.
int TimeStampState();
uint64_t ReadTimeStamp();

// Tests: replace the time-stamp source (null restores __rdtsc) and force its state.
void SetTimeStampSourceForTesting(uint64_t (*source)());
void SetTimeStampStateForTesting(int state);

}  // namespace vorn::blit
