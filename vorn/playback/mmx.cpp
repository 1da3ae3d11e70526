#include "vorn/playback/mmx.h"

#include <atomic>

#include "platform/cpu.h"

namespace {
std::atomic<bool> g_use_mmx{false};
}  // namespace

void DetectMMX(uint32_t flags) {
  // The processor test is cached by cpu_features(); SSE2 stands for the "MMX" paths.
  const bool present = (jex::cpu_features() & jex::kCpuSse2) != 0;
  g_use_mmx.store(present && !(flags & MOVIE_OPEN_DISABLE_MMX), std::memory_order_relaxed);
}

bool UseMMX() { return g_use_mmx.load(std::memory_order_relaxed); }
