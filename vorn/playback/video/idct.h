// Internal: the inverse transform kernels (plain and per instruction set).
#pragma once

#include <cstddef>
#include <cstdint>

#include "vorn/playback/video/block_ops.h"

// Plain kernels.
void VideoIdctPutPlain(const int16_t coeffs[64], const int32_t table[64], uint8_t* dst, ptrdiff_t pitch);
void VideoIdctPutDoublePlain(const int16_t coeffs[64], const int32_t table[64], uint8_t* dst, ptrdiff_t pitch);
void VideoIdctAddPlain(const int16_t coeffs[64], const int32_t table[64], uint8_t* dst, ptrdiff_t pitch,
                       const uint8_t pred[64]);
// SSE4.1 kernels (idct_sse41.cpp).
void VideoIdctPutSse41(const int16_t coeffs[64], const int32_t table[64], uint8_t* dst, ptrdiff_t pitch);
void VideoIdctPutDoubleSse41(const int16_t coeffs[64], const int32_t table[64], uint8_t* dst, ptrdiff_t pitch);
void VideoIdctAddSse41(const int16_t coeffs[64], const int32_t table[64], uint8_t* dst, ptrdiff_t pitch,
                       const uint8_t pred[64]);
// AVX2 kernels (idct_avx2.cpp).
void VideoIdctPutAvx2(const int16_t coeffs[64], const int32_t table[64], uint8_t* dst, ptrdiff_t pitch);
void VideoIdctPutDoubleAvx2(const int16_t coeffs[64], const int32_t table[64], uint8_t* dst, ptrdiff_t pitch);
void VideoIdctAddAvx2(const int16_t coeffs[64], const int32_t table[64], uint8_t* dst, ptrdiff_t pitch,
                      const uint8_t pred[64]);

// Every kernel set this processor can run, plain first, for tests comparing them.
struct VideoKernelSet {
  const char* name;
  VideoBlockKernels kernels;
};
int VideoBlockKernelSets(VideoKernelSet out[4]);

// The transform before the final store: 64 values ((x + 127) >> 8, not yet cut to 8 bits).
void VideoIdctPlain(const int16_t coeffs[64], const int32_t table[64], int32_t out[64]);
