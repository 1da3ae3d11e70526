// The monotonic clock of the platform layer, with a seam for tests.
#pragma once

#include <cstdint>

namespace jex {

// Nanoseconds of CLOCK_MONOTONIC (or of the test source).
uint64_t MonotonicNs();
// Milliseconds of the same clock.
uint64_t MonotonicMs();

// Tests only: replaces the clock by a function returning nanoseconds (null restores it).
void SetClockForTesting(uint64_t (*ns_source)());

}  // namespace jex
