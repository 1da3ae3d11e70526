// SSE2 converters of the SIMD ("MMX") set, with the exact arithmetic of their scalar twins.
#pragma once

#include <vector>

#include "vorn/playback/blit/blit_core.h"

namespace vorn::blit {

// Replaces the SIMD set's pair converters with vector code where the processor has it.
void InstallSimdConverters(BlitFamily* families);

// The AVX2 pair converters of the 32-bit families (32, 32R, 32A, 32RA), in the order of a
// converter set. Only for a processor with AVX2.
void Avx2Converters32(RowPairConverter (&out)[4][kPairCount]);
// The same for the 24-bit families (24, 24R).
void Avx2Converters24(RowPairConverter (&out)[2][kPairCount]);

// Each vector converter beside its scalar twin (tests).
struct SimdTwin {
  const char* name;
  RowPairConverter simd;
  RowPairConverter scalar;
  uint32_t pixel_type;  // for YUV_init
  uint32_t bytes_per_pixel;
  bool width_doubled;
  bool alpha;
};
std::vector<SimdTwin> SimdTwinsForTesting();

}  // namespace vorn::blit
