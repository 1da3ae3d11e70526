#include "vorn/playback/blit/blit_simd.h"

#include "platform/cpu.h"

namespace vorn::blit {

void InstallSimdConverters(BlitFamily*) {}

}  // namespace vorn::blit
