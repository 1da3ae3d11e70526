// Flag values the player sets: the movie open flags come from the playback library; the copy
// and surface values are kept here under the library's names until their headers exist.
#pragma once

#include <cstdint>

#include "vorn/playback/movie.h"

namespace vornplay {

inline constexpr uint32_t COPY_USE_ALPHA = 0x00000800;

inline constexpr uint32_t SURFACE_STYLE_MASK = 0x0000001F;
inline constexpr uint32_t SURFACE_CHANGE_MODE = 0x00800000;
inline constexpr uint32_t SURFACE_STRETCH_MASK = 0xFF000000;
// Stretch bits of the width; the height's are these shifted right by 4.
inline constexpr uint32_t STRETCH_WIDTH_DOWN_ANY = 0x10000000;
inline constexpr uint32_t STRETCH_HEIGHT_DOWN_ANY = 0x01000000;

}  // namespace vornplay
