// Palette reduction: the 18-bit colour histogram, box splitting, the matching of new colours
// to the slots of the old palette, and the two mappings onto a palette (remap table for
// palettized sources, nearest colour through a cache for the others).
#pragma once

#include <cstdint>
#include <functional>

#include "media/filter/pixel.h"

namespace jexmedia {

inline constexpr uint32_t kHistogramBins = 1u << 18;

// 0x00RRGGBB to the 18-bit colour R6<<12 | G6<<6 | B6.
inline uint32_t Color18(uint32_t rgb) {
  return (rgb >> 18 & 63) << 12 | (rgb >> 10 & 63) << 6 | (rgb >> 2 & 63);
}
// Palette entry (RGB triple) to its 18-bit colour.
inline uint32_t PaletteColor18(const uint8_t* palette, uint32_t index) {
  return Color18(PaletteRgb(palette, index));
}

// The 4096-entry table (a - b)^2 of 6-bit values a, b at a * 64 + b; built on first use.
const uint16_t* ColorDistanceTable();
void InitColorDistance();

// Adds every pixel of the frame to the histogram (counters saturate). False for a depth
// the fetchers do not read.
bool HistogramAddFrame(uint32_t* histogram, const FrameRef& frame);

// The 20 Windows static colours into entries 0-9 and 246-255.
void WriteWindowsColors(uint8_t palette[768]);
// Entries a reduction of first .. first + count - 1 leaves to the Windows colours at its
// low and high end (none with system colours 2).
void PaletteReserve(uint32_t first, uint32_t count, uint32_t system_colors, uint32_t* low,
                    uint32_t* high);

// Progress and cancel: (text, level) -> true to cancel. May be empty.
using PaletteProgressFn = std::function<bool(const char* text, int32_t level)>;

// The best split of a box: mean colours (0x00RRGGBB) and errors of both halves and the size
// of the first.
struct BoxSplit {
  uint32_t mean[2] = {0, 0};
  uint64_t error[2] = {0, 0};
  uint32_t first_count = 0;
  bool valid = false;
};

// Mean colour of a run of 18-bit colours: per channel 4 x sum(v6 x n) / sum(n).
uint32_t BoxMeanColor(const uint32_t* colors, uint32_t count, const uint32_t* histogram);
// Weighted error of a run against its mean: sum of n x (30 dR^2 + 58 dG^2 + 12 dB^2).
uint64_t BoxError(const uint32_t* colors, uint32_t count, const uint32_t* histogram);
// Tries the 512 threshold splits of a box, keeps the one of least total error (the earlier on
// ties) and reorders the run in place, first half first. Boxes of one or two colours split
// after their first colour with exact means.
void SplitColorBox(uint32_t* colors, uint32_t count, const uint32_t* histogram, BoxSplit* out);

// Reduces the histogram into palette entries first + low .. first + count - high - 1 and
// returns the number of colours made. The bins of the reserved entries' colours are
// cleared first. `usage` (256 counters, may be null) weighs the slots of the old palette.
uint32_t ReducePalette(uint8_t palette[768], uint32_t* histogram, uint32_t first,
                       uint32_t count, uint32_t low, uint32_t high, const uint32_t* usage,
                       const PaletteProgressFn& progress);

// Places `color_count` new colours (0x00RRGGBB) into `slots` slots of the palette from `first`
// so that the old colours in use change least; slots left over keep their colours.
void MinimizePaletteChanges(uint8_t palette[768], uint32_t first, const uint32_t* colors,
                            uint32_t slots, uint32_t color_count, const uint32_t* usage);
// Sum over slots first .. end - 1 of usage x 100 x the distance of old and candidate colours.
uint64_t MatchCost(uint32_t first, const uint8_t* old_palette, const uint8_t* candidate,
                   uint32_t end, const uint32_t* usage);

// remap[j] = the output entry in first .. first + count - 1 nearest to source colour j,
// |j - e| breaking near ties.
void BuildRemapTable(uint8_t remap[256], const uint8_t* output_palette,
                     const uint8_t* source_palette, uint32_t first, uint32_t count);

// Nearest-colour search over a palette range with its 2^18-entry cache (0 = unknown,
// else 256 + index). Clear the cache whenever the palette changes.
struct NearestColor {
  const uint8_t* palette = nullptr;
  uint32_t first = 0, count = 256;
  uint16_t* cache = nullptr;
};
uint32_t NearestPaletteIndex(const NearestColor& nc, uint32_t color18);

}  // namespace jexmedia
