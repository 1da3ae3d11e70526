/*
 * Detects the processor's SIMD features once, narrows them by the environment mask, and applies
 * the test mask to that cached result at each call.
 */
#include "platform/cpu.h"

#include <atomic>
#include <cstdlib>

namespace jex {
namespace {

uint32_t detect() {
  uint32_t f = 0;
#if defined(__x86_64__) || defined(__i386__)
  __builtin_cpu_init();
  if (__builtin_cpu_supports("sse2")) f |= kCpuSse2;
  if (__builtin_cpu_supports("ssse3")) f |= kCpuSsse3;
  if (__builtin_cpu_supports("sse4.1")) f |= kCpuSse41;
  // One bit stands for all three extensions, so code chosen by it may also use FMA and BMI2.
  if (__builtin_cpu_supports("avx2") && __builtin_cpu_supports("fma") && __builtin_cpu_supports("bmi2"))
    f |= kCpuAvx2;
#endif
  if (const char* m = std::getenv("JEX_CPU_MASK")) {
    char* end = nullptr;
    unsigned long v = std::strtoul(m, &end, 0);
    // Text that does not start with a number leaves the features unmasked; 0x3 keeps only SSE2 and
    // SSSE3.
    if (end != m) f &= static_cast<uint32_t>(v);
  }
  return f;
}

std::atomic<uint32_t> g_override{~0u};

}  // namespace

uint32_t cpu_features() {
  static const uint32_t features = detect();
  return features & g_override.load(std::memory_order_relaxed);
}

void cpu_set_mask_for_testing(uint32_t mask) { g_override.store(mask, std::memory_order_relaxed); }

}  // namespace jex
