// Block routines of the Vorn video decoder (8x8 blocks of 8-bit samples with a pitch):
// coefficient and residue reading, dequantisation with the inverse DCT, and the kernel
// table that chooses plain or SIMD code once.
#pragma once

#include <cstddef>
#include <cstdint>

#include "vorn/playback/video/bitreader.h"

// Reads coefficients 1 to 63 into block positions (VideoCoeffScan); coefficient 0 keeps
// the DC the caller put there. The caller zeroes the block first. Returns the top level read
// first: 0 when the block has no coefficient but the DC.
unsigned VideoDctCoeffsRead(int16_t coeffs[64], VideoBitReader& r);

// Reads a residue (64 signed bytes in coded order) with update limit N (0 to 127). The
// caller zeroes the residue first.
void VideoResidueRead(int8_t residue[64], VideoBitReader& r, uint32_t n);

// Reads a residue and stores prediction + residue (modulo 256) into dst.
void VideoResidueAdd(uint8_t* dst, const uint8_t pred[64], ptrdiff_t pitch, VideoBitReader& r, uint32_t n);

// Kernels with a plain and a SIMD version; the outputs are identical byte for byte. The
// inverse transform's arithmetic wraps modulo 2^32 on overflow (malformed data only).
struct VideoBlockKernels {
  // Dequantise with table, inverse transform, store the low 8 bits.
  void (*idct_put)(const int16_t coeffs[64], const int32_t table[64], uint8_t* dst, ptrdiff_t pitch);
  // The same, every pixel written as a 2x2 square (16x16 output).
  void (*idct_put_double)(const int16_t coeffs[64], const int32_t table[64], uint8_t* dst, ptrdiff_t pitch);
  // Dequantise, inverse transform, add modulo 256 to the 64-byte prediction.
  void (*idct_add)(const int16_t coeffs[64], const int32_t table[64], uint8_t* dst, ptrdiff_t pitch,
                   const uint8_t pred[64]);
};

// The plain kernels, and the best ones this processor allows (jex::cpu_features, so
// JEX_CPU_MASK lowers the choice). Both tables are filled once.
const VideoBlockKernels& VideoBlockKernelsPlain();
const VideoBlockKernels& VideoBlockKernelsBest();
// Best unless the flags hold MOVIE_OPEN_DISABLE_MMX.
const VideoBlockKernels& VideoBlockKernelsFor(uint32_t movie_flags);

// The pixel every position of a block gets from the inverse transform when the DC is its
// only coefficient (dc times the table's first entry through both passes, the same
// arithmetic as every kernel): such a block is a fill, or an add of one value.
uint8_t VideoIdctDcPixel(int16_t dc, const int32_t table[64]);

// The system's entry points; they use VideoBlockKernelsBest.
void VideoIdctPut(const int16_t coeffs[64], const int32_t table[64], uint8_t* dst, ptrdiff_t pitch);
void VideoIdctPutDouble(const int16_t coeffs[64], const int32_t table[64], uint8_t* dst, ptrdiff_t pitch);
void VideoIdctPutDoubleIntra(const int16_t coeffs[64], uint32_t q, uint8_t* dst, ptrdiff_t pitch);
void VideoIdctAdd(const int16_t coeffs[64], uint32_t q, uint8_t* dst, ptrdiff_t pitch, const uint8_t pred[64]);
