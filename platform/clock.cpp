/*
 * Serves monotonic time from an installed source function or, when none is set, from the system
 * clock; milliseconds are derived from the nanosecond reading, so they follow a replaced source
 * too.
 */
#include "platform/clock.h"

#include <time.h>

#include <atomic>

namespace jex {
namespace {

std::atomic<uint64_t (*)()> g_source{nullptr};

uint64_t SystemNs() {
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<uint64_t>(ts.tv_sec) * 1000000000u + static_cast<uint64_t>(ts.tv_nsec);
}

}  // namespace

uint64_t MonotonicNs() {
  uint64_t (*source)() = g_source.load(std::memory_order_acquire);
  return source ? source() : SystemNs();
}

// The division truncates: 1999999 ns reads as 1 ms.
uint64_t MonotonicMs() { return MonotonicNs() / 1000000u; }

void SetClockForTesting(uint64_t (*ns_source)()) { g_source.store(ns_source, std::memory_order_release); }

}  // namespace jex
