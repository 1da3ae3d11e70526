// Flimber video: the current frame's 4x4 blocks (two-colour, full, skip, solid, in runs given
// by the type tree) decoded into 8-bit palette indexes in the caller's buffer, plain,
// interlaced (even destination rows only) or row-doubled.
#pragma once

#include <cstdint>

#include "flimber/flimber_reader.h"
#include "flimber/flimber_trees.h"
#include "platform/status.h"

// Destination of the decoded pictures; owned by the reader (outputDesc).
struct FlimbOutputDesc {
  uint8_t* first;           // buffer + top * pitch + left
  uint64_t pitch;           // bytes per destination row
  uint64_t rowStep;         // bytes per stored row: pitch, or 2 * pitch when interlaced or doubled
  uint32_t blocksPerRow;
  uint32_t blockRows;
  bool doubled;             // each stored row written twice
  bool flm4;                // full blocks in the "FLM4" form
};

// Records the destination: pixel (x, y) of the decoded picture is
// buffer[(top + y) * pitch + left + x]. The picture, in the reader's row mode, must lie
// within buffer_size bytes and pitch must hold a whole row of blocks; otherwise the call is
// refused and the previous destination stays.
jex::Status FlimbSetOutputBuffer(FlimbReader* reader, uint32_t left, uint32_t top, uint32_t pitch,
                                 uint8_t* buffer, uint64_t buffer_size);

// Decodes the current frame into the destination (nothing without one, or with readError
// set). Video data that ends before the last block or uses an absent tree stops the frame
// with an error; nothing outside the picture is written and nothing past the frame is read.
jex::Status FlimbDecodeFrame(FlimbReader* reader);

// Decodes one frame's video data with the file's trees.
jex::Status FlimbDecodeVideo(const uint8_t* data, uint64_t size, FlimbTrees* trees, const FlimbOutputDesc& out);

// Whether the processor has the SIMD ("MMX") feature the original chose its decode form by.
// There is one decoder (a 64-bit bit accumulator): the answer changes nothing in the output.
bool FlimbDetectMMX();
