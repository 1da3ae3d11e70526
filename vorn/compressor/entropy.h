// Entropy estimate of a byte histogram.
#pragma once

#include <cstdint>

// histogram: 256 counts followed by their total. Returns the estimated bytes of coding the
// counted values with an ideal entropy coder (each value at most 32 bits).
uint64_t EstimateEntropyBytes(const uint32_t histogram[257]);
