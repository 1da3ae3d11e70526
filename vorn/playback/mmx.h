// Whether the SIMD ("MMX") code paths may be used for the current decode or blit.
#pragma once

#include <cstdint>

// Movie and copy flag that forces the plain code paths.
inline constexpr uint32_t MOVIE_OPEN_DISABLE_MMX = 0x40000;

// Sets the process-wide use-MMX flag from the processor test (done once) and the flags.
void DetectMMX(uint32_t flags);
// The flag DetectMMX last set.
bool UseMMX();
