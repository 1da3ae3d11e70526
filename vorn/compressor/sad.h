// Sums of absolute differences, the encoder's distortion measure.
#pragma once

#include <cstddef>
#include <cstdint>

struct SadKernels {
  // Two 8 x 8 blocks, each with its own pitch.
  uint32_t (*sad8)(const uint8_t* a, ptrdiff_t a_pitch, const uint8_t* b, ptrdiff_t b_pitch);
  // An 8 x 8 block against a constant.
  uint32_t (*sad8_const)(const uint8_t* a, ptrdiff_t a_pitch, uint8_t v);
  // A 16 x 16 area against an 8 x 8 block (pitch 8) with every pixel doubled both ways.
  uint32_t (*sad16_doubled)(const uint8_t* area, ptrdiff_t pitch, const uint8_t* half);
  // n bytes of two rows.
  uint64_t (*sad_bytes)(const uint8_t* a, const uint8_t* b, size_t n);
};

// The table for this processor (filled once: plain, then each level it supports).
const SadKernels& Sad();
// The plain versions.
const SadKernels& SadPlain();
// The SSE2 versions (always available on x86-64).
const SadKernels& SadSse2();
