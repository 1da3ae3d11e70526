// The Flimber file layout: header, frame tables, chunks and the format's small tables.
#pragma once

#include <cstdint>
#include <cstring>

// Header flags.
inline constexpr uint32_t FLIMB_FLAG_RING = 0x1;       // a ring frame follows the last frame
inline constexpr uint32_t FLIMB_FLAG_INTERLACED = 0x2;  // row mode: exactly this bit
inline constexpr uint32_t FLIMB_FLAG_DOUBLED = 0x4;     // row mode: exactly this bit

// Reader open flags (FlimbReader::openFlags).
inline constexpr uint32_t FLIMB_OPEN_HANDLE = 0x1000;
inline constexpr uint32_t FLIMB_PRELOADED = 0x200;
inline constexpr uint32_t FLIMB_INTERLACED = 0x100000;
inline constexpr uint32_t FLIMB_DOUBLED = 0x200000;

// Track word bits; bits 0-23 are the sample rate.
inline constexpr uint32_t FLIMB_TRACK_RATE_MASK = 0xFFFFFF;
inline constexpr uint32_t FLIMB_TRACK_AUDIOBLOCKS = 0x0C000000;  // either bit
inline constexpr uint32_t FLIMB_TRACK_DCT_VARIANT = 0x04000000;  // bit 26
inline constexpr uint32_t FLIMB_TRACK_STEREO = 0x10000000;
inline constexpr uint32_t FLIMB_TRACK_16BIT = 0x20000000;
inline constexpr uint32_t FLIMB_TRACK_COMPRESSED = 0x80000000;

inline constexpr uint32_t kFlimbTrackCount = 7;
inline constexpr uint32_t kFlimbHeaderSize = 104;
// Frame type bits: bit 0 palette chunk, bit k (1..7) audio chunk of track k - 1.
inline constexpr uint32_t kFlimbTypePalette = 0x1;

struct FlimbHeader {
  char magic[4];  // "FLM2" or "FLM4"
  uint32_t width;
  uint32_t height;  // stored rows; the reader doubles it for interlaced and row-doubled files
  uint32_t frameCount;
  int32_t frameTime;  // > 0 ms per frame; < 0 the negated period in 10 us units; 0 no timing
  uint32_t flags;
  uint32_t unused[7];
  uint32_t treeDataSize;
  uint32_t maskTreeSize;
  uint32_t colourTreeSize;
  uint32_t fullTreeSize;
  uint32_t typeTreeSize;
  uint32_t trackWords[kFlimbTrackCount];
  uint32_t reserved;
};
static_assert(sizeof(FlimbHeader) == kFlimbHeaderSize);

inline uint32_t FlimbLoad32(const uint8_t* p) {
  return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

// Fills a header from its 104 stored bytes (little-endian).
inline void FlimbHeaderFromBytes(const uint8_t* bytes, FlimbHeader* h) {
  std::memcpy(h->magic, bytes, 4);
  uint32_t words[26];
  for (int i = 0; i < 25; ++i) words[i] = FlimbLoad32(bytes + 4 + 4 * i);
  std::memcpy(reinterpret_cast<uint8_t*>(h) + 4, words, 100);
}

// FlimbPaletteMap: 6-bit component to 8 bits, (i * 4) | (i / 16).
extern const uint8_t FlimbPaletteMap[64];
// FlimbRunLengths: blocks per run index.
extern const uint32_t FlimbRunLengths[64];
