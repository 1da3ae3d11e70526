// The closing clip: a one-frame movie of 224 x 252 pixels at 10 frames per second, kept in
// the program's data and played for 2250 ms after the last movie.
#pragma once

#include <cstddef>
#include <cstdint>

namespace vornplay {

inline constexpr uint32_t kClosingClipWidth = 224;
inline constexpr uint32_t kClosingClipHeight = 252;
inline constexpr size_t kClosingClipSize = 14848;
inline constexpr uint32_t kClosingClipMs = 2250;

extern const uint8_t ClosingLogoClip[kClosingClipSize];

}  // namespace vornplay
