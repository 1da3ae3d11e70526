// The player's window icon: 32 x 32 pixels drawn for it, kept in the program as data.
#pragma once

#include <cstdint>

namespace vornplay {

inline constexpr int kPlayerIconSize = 32;

// The icon's pixels, rows from the top, each 0xAARRGGBB (alpha 0 outside the rounded square).
const uint32_t* PlayerIconPixels();

}  // namespace vornplay
