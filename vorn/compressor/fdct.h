// Forward 8 x 8 integer DCT (scaled Arai-Agui-Nakajima, 11-bit fixed point).
#pragma once

#include <cstdint>

// Intra transform of 64 bytes in raster order; the output is scaled by the AAN factors.
void ForwardDct8(const uint8_t block[64], int32_t out[64]);
// The same on a difference block of signed bytes.
void ForwardDctResidue8(const int8_t block[64], int32_t out[64]);

struct FdctKernels {
  void (*dct)(const uint8_t block[64], int32_t out[64]);
  void (*dct_residue)(const int8_t block[64], int32_t out[64]);
};
// The table for this processor (plain, then AVX2 where available), filled once.
const FdctKernels& Fdct();
const FdctKernels& FdctPlain();
// Null when this processor (or the feature mask) lacks AVX2.
const FdctKernels* FdctAvx2();

namespace fdct_detail {
extern const FdctKernels kAvx2;
}
