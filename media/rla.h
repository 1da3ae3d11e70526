// RLA and RPF still images: 8-bit colour and matte, plus depth, texture-coordinate and
// normal channels shown as extra 32-bit planes to the right of the colour.
//
// As the frame source uses it:
//   RLAFile* rla = RLAFileOpen(name);     // null: not an RLA this reader takes
//   width in pixels of a delivered row: rla->rowWidth (width x planes), rows: rla->height
//   buffer of RLAFrameBytes(*rla, pitch) bytes, pitch >= 4 x rowWidth
//   RLAFileGet(rla, buffer, pitch, size)  // false: nothing or part decoded (damaged data)
//   RLAFileClose(rla);
// Pixels are 0x00RRGGBB words (blue in byte 0), the matte in byte 3. The output starts
// with the top scanline. Damaged scanlines are decoded as far as their data goes; no
// write ever leaves the buffer.
#pragma once

#include <cstdint>
#include <memory>

#include "jexutil.h"

extern "C" {

// The reader's record: the head of one grouped allocation that also holds the offsets.
struct RLAFile {
  uint32_t rowWidth;     // 32-bit pixels per delivered row: width x planes
  uint32_t height;
  uint32_t hasMatte;
  JexFile* file;
  uint64_t fileSize;
  uint64_t dataStart;    // 740 + 4 x height
  uint64_t dataBytes;    // fileSize - dataStart
  uint32_t width;
  uint32_t auxFlags;     // bit i: letter i of "ZEOUNRCBIGTVWM" present
  uint32_t* offsets;     // per output row, relative to dataStart
};

// The record, or null for a missing file or a header outside what the reader takes
// (not 3 colour channels, not 8 bits, width or height above 4096, revision not -2/-3).
RLAFile* RLAFileOpen(const char* name);
// Decodes the whole image into buffer (rows `pitch` bytes apart). False when there is
// no record, the buffer is too small, the data cannot be read or some scanline lies
// outside the data; what could be decoded is left in the buffer.
bool RLAFileGet(RLAFile* rla, uint8_t* buffer, uint32_t pitch, uint64_t buffer_size);
void RLAFileClose(RLAFile* rla);
// Auxiliary channel flags of a program-name text: the letters after the first "(".
uint32_t RLAChannelBits(const char* text);

}

namespace jex {

struct RLAFileDeleter {
  void operator()(RLAFile* r) const { RLAFileClose(r); }
};
using RLAFilePtr = std::unique_ptr<RLAFile, RLAFileDeleter>;

inline uint64_t RLAFrameBytes(const RLAFile& r, uint32_t pitch) { return uint64_t{pitch} * r.height; }

}  // namespace jex
