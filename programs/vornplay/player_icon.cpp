/*
 * Turns a text drawing into a 32 x 32 array of 0xAARRGGBB pixels while the program is compiled, so
 * nothing is drawn or allocated at run time. Each character passes through one colour table, and
 * callers receive a pointer to the finished constant array.
 */
#include "programs/vornplay/player_icon.h"

#include <array>
#include <cstddef>

namespace vornplay {
namespace {

// A film frame with its perforations and a play sign: one character a pixel.
constexpr const char* kRows[kPlayerIconSize] = {
    "................................",
    "...kkkkkkkkkkkkkkkkkkkkkkkkkk...",
    "..kbbbbbbbbbbbbbbbbbbbbbbbbbbk..",
    ".kbbbggbbggbbggbbggbbggbbggbbbk.",
    ".kbbbggbbggbbggbbggbbggbbggbbbk.",
    ".kbbbggbbggbbggbbggbbggbbggbbbk.",
    ".kbbbbbbbbbbbbbbbbbbbbbbbbbbbbk.",
    ".kbbbbbbbbbbbbbbbbbbbbbbbbbbbbk.",
    ".kbbbbbbbbbwbbbbbbbbbbbbbbbbbbk.",
    ".kbbbbbbbbbwwwbbbbbbbbbbbbbbbbk.",
    ".kbbbbbbbbbwwwwbbbbbbbbbbbbbbbk.",
    ".kbbbbbbbbbwwwwwwbbbbbbbbbbbbbk.",
    ".kbbbbbbbbbwwwwwwwwbbbbbbbbbbbk.",
    ".kbbbbbbbbbwwwwwwwwwbbbbbbbbbbk.",
    ".kbbbbbbbbbwwwwwwwwwwwbbbbbbbbk.",
    ".kbbbbbbbbbwwwwwwwwwwwwwbbbbbbk.",
    ".kbbbbbbbbbwwwwwwwwwwwwwbbbbbbk.",
    ".kbbbbbbbbbwwwwwwwwwwwbbbbbbbbk.",
    ".kbbbbbbbbbwwwwwwwwwbbbbbbbbbbk.",
    ".kbbbbbbbbbwwwwwwwwbbbbbbbbbbbk.",
    ".kbbbbbbbbbwwwwwwbbbbbbbbbbbbbk.",
    ".kbbbbbbbbbwwwwbbbbbbbbbbbbbbbk.",
    ".kbbbbbbbbbwwwbbbbbbbbbbbbbbbbk.",
    ".kbbbbbbbbbwbbbbbbbbbbbbbbbbbbk.",
    ".kbbbbbbbbbbbbbbbbbbbbbbbbbbbbk.",
    ".kbbbbbbbbbbbbbbbbbbbbbbbbbbbbk.",
    ".kbbbggbbggbbggbbggbbggbbggbbbk.",
    ".kbbbggbbggbbggbbggbbggbbggbbbk.",
    ".kbbbggbbggbbggbbggbbggbbggbbbk.",
    "..kbbbbbbbbbbbbbbbbbbbbbbbbbbk..",
    "...kkkkkkkkkkkkkkkkkkkkkkkkkk...",
    "................................",
};

// Any letter without a case falls to 0, so a mistyped one becomes a transparent pixel and does not
// stop the build.
constexpr uint32_t Colour(char c) {
  switch (c) {
    case 'k': return 0xFF101830u;  // outline
    case 'b': return 0xFF1E3A78u;  // frame
    case 'g': return 0xFF060A14u;  // perforation
    case 'w': return 0xFFF4F4F4u;  // play sign
    default: return 0;             // outside: transparent
  }
}

// Fills the array row by row: x = 3, y = 1 is a 'k' and lands at index 1 * 32 + 3 = 35. A row one
// character short would read its terminating null and end in a transparent pixel; a still shorter
// one would not compile.
constexpr std::array<uint32_t, kPlayerIconSize * kPlayerIconSize> Pixels() {
  std::array<uint32_t, kPlayerIconSize * kPlayerIconSize> p{};
  for (int y = 0; y < kPlayerIconSize; ++y)
    for (int x = 0; x < kPlayerIconSize; ++x) p[std::size_t(y * kPlayerIconSize + x)] = Colour(kRows[y][x]);
  return p;
}

constexpr std::array<uint32_t, kPlayerIconSize * kPlayerIconSize> kPixels = Pixels();

}  // namespace

// The array has static storage: the pointer stays valid throughout the run and must not be freed.
const uint32_t* PlayerIconPixels() { return kPixels.data(); }

}  // namespace vornplay
