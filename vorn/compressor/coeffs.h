// Bit writer of the video encoder and the coders of DCT coefficients and residue blocks.
#pragma once

#include <cstddef>
#include <cstdint>

#include "vorn/playback/video/bitreader.h"

// Writes a bitstream least-significant bit first into consecutive little-endian 32-bit words.
// The first three fields mirror the decoder's bit reader; the writer also knows the end of its
// buffer: a word that would pass it is dropped and `overflow` is set, so a full buffer fails
// the plane instead of overrunning it.
struct VideoBitWriter {
  uint32_t pending;  // bits not yet stored, the oldest in bit 0
  uint8_t* word;     // where the next full word is stored
  uint32_t count;    // bits in pending, 0..31
  uint8_t* start;
  uint8_t* end;
  uint32_t overflow;
};

void BitWriterInit(VideoBitWriter* w, uint8_t* buffer, size_t capacity);
// Appends the low n bits of v (n from 0 to 32).
void PutBits(VideoBitWriter* w, uint32_t v, int n);
// Bits written so far.
uint64_t BitWriterBits(const VideoBitWriter* w);
// Stores the pending word when it holds bits; returns the bytes used (a multiple of 4).
size_t BitWriterFinish(VideoBitWriter* w);

// A reading position in a bit buffer written by a VideoBitWriter (words little-endian).
struct VideoBitSource {
  const uint8_t* data;
  uint64_t position;  // in bits
  uint64_t limit;     // bits available
};
// Reads n bits (0..32); bits past the limit read as 0.
uint32_t SourceBits(VideoBitSource* s, int n);
// Moves n bits from the source to the writer.
void AppendBits(VideoBitWriter* dst, VideoBitSource* src, uint64_t n);

// Quantised block: 64 signed 16-bit values in raster order (8 x row + column).
// Exact number of bits EncodeDctCoefficients writes for the 63 AC values.
uint32_t EstimateCoefficientBits(const int16_t q[64]);
// Its plain build and the AVX2 processors' one (bit-count instructions), for the tests.
uint32_t EstimateCoefficientBitsPlain(const int16_t q[64]);
uint32_t EstimateCoefficientBitsAvx2(const int16_t q[64]);
// Writes the start level and the AC coefficients in the form the decoder reads them.
void EncodeDctCoefficients(const int16_t q[64], VideoBitWriter* w);

// Residue blocks: 64 signed values in raster order.
// Writes the residue (3-bit start level and bit planes); returns 0, writing nothing, when all
// values are 0, else 1. When `update_ends` is given it receives, for each update the decoder
// makes (a value becoming significant, or a refinement bit of 1), the bit count written so far
// right after it, counted from the writer's position at entry; `updates` receives their number.
// Up to 1024 updates can occur (64 values x 8 bit planes).
int EncodeResidue(const int8_t residue[64], VideoBitWriter* w, uint32_t* update_ends = nullptr,
                  uint32_t* updates = nullptr);

// One update of a residue block as the decoder makes it: the raster position it changes, the
// value after it and the bits read up to it (start level included).
struct ResidueStep {
  uint8_t position;
  int8_t value;
  uint16_t bits;
};
// Replays the bitstream of a residue block as the decoder reads it and lists its updates in
// order; returns their number (at most max_steps).
int ResidueSteps(const int8_t residue[64], ResidueStep* steps, int max_steps);

// Reads a residue block back with the decoder's reader, stopping after max_count + 1 updates,
// and stores it in raster order.
void ReadResidueBlock(int8_t out[64], VideoBitReader& reader, uint32_t max_count);
