// Open, copy and surface flag values the player sets. The values are the playback library's;
// they are kept here under the library's names until its headers are in the tree.
#pragma once

#include <cstdint>

namespace vornplay {

inline constexpr uint32_t MOVIE_OPEN_RATE_OVERRIDE = 0x00001000;
inline constexpr uint32_t MOVIE_OPEN_LOAD_ALL = 0x00002000;
inline constexpr uint32_t MOVIE_OPEN_TRACK_LIST = 0x00004000;
inline constexpr uint32_t MOVIE_OPEN_LUMA_ONLY = 0x00020000;
inline constexpr uint32_t MOVIE_OPEN_SHOW_ALL_FRAMES = 0x00080000;
inline constexpr uint32_t MOVIE_OPEN_DECODE_ALPHA = 0x00100000;
inline constexpr uint32_t MOVIE_OPEN_SKIP_PREFILL = 0x00200000;
inline constexpr uint32_t MOVIE_OPEN_THROTTLE_READS = 0x00400000;
inline constexpr uint32_t MOVIE_OPEN_WIN32_HANDLE = 0x00800000;
inline constexpr uint32_t MOVIE_OPEN_READ_BUFFER_SIZE = 0x01000000;
inline constexpr uint32_t MOVIE_OPEN_NO_BACKGROUND_READ = 0x08000000;
inline constexpr uint32_t MOVIE_SCALE_MASK = 0x70000000;
inline constexpr int MOVIE_SCALE_SHIFT = 28;

inline constexpr uint32_t COPY_USE_ALPHA = 0x00000800;

inline constexpr uint32_t SURFACE_STYLE_MASK = 0x0000001F;
inline constexpr uint32_t SURFACE_CHANGE_MODE = 0x00800000;
inline constexpr uint32_t SURFACE_STRETCH_MASK = 0xFF000000;
// Stretch bits of the width; the height's are these shifted right by 4.
inline constexpr uint32_t STRETCH_WIDTH_DOWN_ANY = 0x10000000;
inline constexpr uint32_t STRETCH_HEIGHT_DOWN_ANY = 0x01000000;

}  // namespace vornplay
