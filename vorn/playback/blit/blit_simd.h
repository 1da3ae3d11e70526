// SSE2 converters of the SIMD ("MMX") set, with the exact arithmetic of the scalar MMX twins.
#pragma once

#include "vorn/playback/blit/blit_core.h"

namespace vorn::blit {

// Replaces the SIMD set's pair converters with vector code where the processor has it.
void InstallSimdConverters(BlitFamily* families);

}  // namespace vorn::blit
