// Processor features for the SIMD function tables. The mask can be lowered with the
// environment variable JEX_CPU_MASK (for example JEX_CPU_MASK=0 for plain code only).
#pragma once

#include <cstdint>

namespace jex {

enum CpuFeature : uint32_t {
  kCpuSse2 = 1u << 0,
  kCpuSsse3 = 1u << 1,
  kCpuSse41 = 1u << 2,
  kCpuAvx2 = 1u << 3,
};

// Features of this processor, and-ed with JEX_CPU_MASK when it is set. Computed once.
uint32_t cpu_features();

// Tests only: override the mask for the rest of the process (~0u restores the processor's).
void cpu_set_mask_for_testing(uint32_t mask);

}  // namespace jex
