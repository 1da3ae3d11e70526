/*
 * Fills the lookup tables that turn YUV samples into RGB or packed 16-bit pixels, all held in the
 * shared g_blit_tables. YUV_init prepares them for one pixel type. A 16-bit type records its
 * layout and shifts, and its field tables are rebuilt only when the type differs from the last
 * 16-bit one; any other type zeroes the shifts and builds the 24/32-bit luma and grey tables once.
 * The chroma tables serve both groups and are built once, so an exchange of them outlasts later
 * YUV_init calls.
 */
#include "vorn/playback/blit/blit_tables.h"

#include <x86intrin.h>

#include <utility>

#include "vorn/playback/blit/blit_entries.h"

namespace vorn::blit {
namespace {

// Types 11 and 12 follow the display masks they are reported for (wide red field on top).
constexpr Layout16 kLayouts[6] = {
    {{4, 4, 4}, {0, 4, 8}, 0x0111, 4769, 15},    // 7: 4444
    {{5, 5, 5}, {0, 5, 10}, 0x0421, 9538, 31},   // 8: 5551
    {{5, 5, 5}, {0, 5, 10}, 0x0421, 9538, 31},   // 9: 555
    {{5, 6, 5}, {0, 5, 11}, 0x0841, 9538, 31},   // 10: 565
    {{5, 5, 6}, {0, 5, 10}, 0x0821, 9538, 31},   // 11: red 10-15, green 5-9, blue 0-4
    {{4, 6, 6}, {0, 4, 10}, 0x1041, 4769, 15},   // 12: red 10-15, green 4-9, blue 0-3
};

int g_tsc_state = 0;
uint64_t (*g_tsc_source)() = nullptr;

uint32_t Low16Twice(int32_t v) {
  // The 16-bit cast keeps the sign bits of a negative entry out of the upper lane before the copy
  // is made: -258 becomes 0xFEFE, then 0xFEFEFEFE.
  uint32_t lo = static_cast<uint16_t>(static_cast<int16_t>(v));
  return lo | lo << 16;
}

void BuildChroma(Tables& t) {
  ChromaTables& c = t.chroma;
  const int32_t(&k)[4] = kChromaCoefficients[0];
  for (int i = 0; i < 256; ++i) {
    c.b_from_u[i] = (i - 128) * k[0] / 32768;
    c.g_from_u[i] = (128 - i) * k[1] / 32768;
    c.g_from_v[i] = (128 - i) * k[2] / 32768;
    c.r_from_v[i] = (i - 128) * k[3] / 32768;
    c.b_from_u2[i] = Low16Twice(c.b_from_u[i]);
    c.g_from_v2[i] = Low16Twice(c.g_from_v[i]);
    c.g_from_u2[i] = Low16Twice(c.g_from_u[i]);
    c.r_from_v2[i] = Low16Twice(c.r_from_v[i]);
  }
  t.chroma_exchanged = false;
  t.built_chroma = true;
}

uint32_t GreyC(int y) {
  if (y <= 16) return 0;
  // Needed as a clamp: the formula gives 254 at 234 but 219 * 38329 / 32768 = 256 at 235, which no
  // longer fits a byte.
  if (y >= 235) return 255;
  return static_cast<uint32_t>((y - 16) * 38329 / 32768);
}

void BuildRgb(Tables& t) {
  for (int y = 0; y < 256; ++y) {
    // Not clamped here: the entries run from -18 at y = 0 to 278 at y = 255, so a sum with chroma
    // still needs clamping.
    t.luma[y] = ((y - 16) * 38146 + 16383) / 32768;
    uint32_t c = GreyC(y);
    t.grey[y] = c | c << 8 | c << 16;
  }
  t.built_rgb = true;
}

void Build16(Tables& t, const Layout16& l) {
  if (!t.built_luma16) {
    for (int y = 0; y < 256; ++y) {
      t.luma16[y] = static_cast<int32_t>(GreyC(y));
      t.luma16x4[y] = t.luma16[y] * 4;
    }
    t.built_luma16 = true;
  }
  for (int f = 0; f < 3; ++f) {
    uint32_t w = l.width[f], pos = l.position[f];
    for (int i = 0; i < 260 + 512; ++i) {
      // The bias of 260 lets a negative sum index the table. A luma16 entry (0 to 255) plus a blue
      // term (-258 to 256) lands between 2 and 771, the last index.
      int v = i - 260;
      uint32_t field;
      if (v < 0) field = 0;
      else if (v > 255) field = ((1u << w) - 1) << pos;
      else field = (static_cast<uint32_t>(v) >> (8 - w)) << pos;
      t.layout16[f][i] = field;
      t.layout16x2[f][i] = field | field << 16;
    }
  }
  for (int y = 0; y < 256; ++y) {
    uint32_t c = GreyC(y), g = 0;
    for (int f = 0; f < 3; ++f) g |= (c >> (8 - l.width[f])) << l.position[f];
    t.grey16[y] = g;
    t.grey16x2[y] = g | g << 16;
    t.alpha4444[y] = static_cast<uint32_t>(y >> 4) << 12;
  }
}

void ProbeTimeStampCounter() {
  // __rdtsc cannot fault in user space here; a test source stands in when set.
  g_tsc_state = -1;
  (void)ReadTimeStamp();
  // Reached only once the read has returned; until then the state is -1.
  g_tsc_state = 1;
}

}  // namespace

const Layout16* LayoutOf16(uint32_t pixel_type) {
  if (pixel_type < 7 || pixel_type > 12) return nullptr;
  return &kLayouts[pixel_type - 7];
}

Tables g_blit_tables;

void ExchangeChromaTables() {
  ChromaTables& c = g_blit_tables.chroma;
  std::swap(c.b_from_u, c.r_from_v);
  std::swap(c.g_from_v, c.g_from_u);
  std::swap(c.b_from_u2, c.r_from_v2);
  std::swap(c.g_from_v2, c.g_from_u2);
  g_blit_tables.chroma_exchanged = !g_blit_tables.chroma_exchanged;
}

int TimeStampState() { return g_tsc_state; }

uint64_t ReadTimeStamp() { return g_tsc_source ? g_tsc_source() : __rdtsc(); }

void SetTimeStampSourceForTesting(uint64_t (*source)()) { g_tsc_source = source; }
void SetTimeStampStateForTesting(int state) { g_tsc_state = state; }

}  // namespace vorn::blit

using namespace vorn::blit;

extern "C" JEX_API void YUV_init(uint32_t pixel_type) {
  Tables& t = g_blit_tables;
  if (g_tsc_state == 0) ProbeTimeStampCounter();
  pixel_type &= kPixelTypeMask;
  if (const Layout16* l = LayoutOf16(pixel_type)) {
    t.layout = *l;
    for (int f = 0; f < 3; ++f) {
      t.right_shift[f] = static_cast<uint8_t>(8 - l->width[f]);
      t.left_shift[f] = l->position[f];
    }
    if (t.last16 != static_cast<int>(pixel_type)) {
      Build16(t, *l);
      t.last16 = static_cast<int>(pixel_type);
    }
  } else {
    for (int f = 0; f < 3; ++f) t.right_shift[f] = t.left_shift[f] = 0;
    if (!t.built_rgb) BuildRgb(t);
  }
  if (!t.built_chroma) BuildChroma(t);
}
