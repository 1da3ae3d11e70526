// Quantisation of forward DCT output with the encoder's reciprocal tables.
#pragma once

#include <cstdint>

// Reciprocals R[level][8 v + u] of the unrounded dequantisation factors (scaled by 2^35).
extern const uint32_t (&VideoIntraRecip)[16][64];
extern const uint32_t (&VideoInterRecip)[16][64];

// q[i] = low 16 bits of ((c[i] x R[level][i] + 0x1FFFFFFF) >> 30).
void QuantizeBlock(int level, int16_t out[64], const int32_t coeffs[64]);
void QuantizeBlockInter(int level, int16_t out[64], const int32_t coeffs[64]);
using QuantizeFn = void (*)(int16_t out[64], const int32_t coeffs[64], const uint32_t recip[64]);
void QuantizeBlockPlain(int16_t out[64], const int32_t coeffs[64], const uint32_t recip[64]);
void QuantizeBlockAvx2(int16_t out[64], const int32_t coeffs[64], const uint32_t recip[64]);
// The kernel for this processor (plain, or AVX2 where available), chosen once.
QuantizeFn QuantizeKernel();

// The first inter DC of a batch is coded as 10 bits and a sign: the encoder keeps every
// inter DC within +-1023.
inline int16_t ClampInterDc(int16_t dc) { return dc > 1023 ? 1023 : dc < -1023 ? -1023 : dc; }

// True when the 63 AC values of a quantised block are all 0.
bool AcAllZero(const int16_t q[64]);
