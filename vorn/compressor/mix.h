// Audio re-mux: rewrites a Vorn file with some sound tracks replaced, removed or added.
#pragma once

#include <cstdint>

#include "vornmake.h"

// Pull callback installed on new tracks: delivers the pending silence, then the caller's sound.
uint32_t SilenceThenPull(void* job, void* state, void* buffer, uint32_t bytes_wanted);
// Bytes of silence for a delay: d > 0 frames (the first frame is not delayed), d < 0 milliseconds.
uint64_t DelaySilenceBytes(int32_t delay, uint32_t bytes_per_second, uint32_t rate_numerator,
                           uint32_t rate_denominator);
