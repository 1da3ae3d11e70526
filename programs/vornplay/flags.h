// Flag values the player sets: the movie open flags, the surface flags and the copy flags of
// the playback library, and the stretch bits the player computes for the width and height.
#pragma once

#include <cstdint>

#include "vorn/playback/blit/blit_tables.h"
#include "vorn/playback/movie.h"
#include "vorn/playback/output/surface.h"

namespace vornplay {

using vorn::blit::COPY_USE_ALPHA;

// Stretch bits of the width ("down by any amount"); the height's are these shifted right by 4.
inline constexpr uint32_t STRETCH_WIDTH_DOWN_ANY = STRETCH_DOWN_ANY;
inline constexpr uint32_t STRETCH_HEIGHT_DOWN_ANY = STRETCH_DOWN_ANY >> 4;

}  // namespace vornplay
