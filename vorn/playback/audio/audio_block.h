// Pieces of the AudioBlock format shared by the decoder and the encoder.
#pragma once

#include <cstdint>

inline constexpr uint32_t kAudioBandEdgeCount = 25;
inline constexpr uint32_t kAudioRunLengthCount = 16;
// Longest transform times coded channels: the decoder's work area.
inline constexpr uint32_t kAudioMaxValues = 4096;

// Band edges in Hz.
extern const uint32_t kAudioBandEdges[kAudioBandEdgeCount];
// Run lengths in chunks of 8 coefficients.
extern const uint32_t kAudioRunLengths[kAudioRunLengthCount];

// Q(i) = 10^(0.0664 i), computed in double and stored as float, i = 0..255.
const float* AudioQuantiserTable();

// Packed float (29 bits): bits 0-4 exponent e (0..23), bits 5-27 mantissa, bit 28 sign.
// Value = m x 2^(e - 23). Pack needs |x| < 2^23.
uint32_t AudioPackFloat(float x);
// False for an exponent above 23.
bool AudioUnpackFloat(uint32_t bits, float* x);
