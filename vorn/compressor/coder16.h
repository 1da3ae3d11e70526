// Code tree choice for a bundle of 4-bit symbols.
#pragma once

#include <cstdint>

#include "vorn/compressor/coeffs.h"

// Bits of each slot's code in reading order (first bit read in bit 0), per shape.
extern const uint8_t (&VideoShapeCodes)[16][16];

// Chooses the shape and permutation costing the fewest bits for these symbol counts, writes
// the tree description and returns per symbol value its code (first bit in bit 0) and length.
// Returns the estimated bits of the description plus the coded symbols.
uint64_t CodeSymbols16(VideoBitWriter* w, const uint32_t counts[16], uint32_t codes[16],
                       uint8_t lengths[16]);
