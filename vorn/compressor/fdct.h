// Forward 8 x 8 integer DCT (scaled Arai-Agui-Nakajima, 11-bit fixed point).
#pragma once

#include <cstdint>

// Intra transform of 64 bytes in raster order; the output is scaled by the AAN factors.
void ForwardDct8(const uint8_t block[64], int32_t out[64]);
// The same on a difference block of signed bytes.
void ForwardDctResidue8(const int8_t block[64], int32_t out[64]);

// Plain versions, kept for the SIMD comparison.
void ForwardDct8Plain(const uint8_t block[64], int32_t out[64]);
void ForwardDctResidue8Plain(const int8_t block[64], int32_t out[64]);
