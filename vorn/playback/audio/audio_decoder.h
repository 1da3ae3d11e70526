// AudioBlock decoder: coded blocks to 16-bit PCM with a cross-fade over 1/16 of each block.
#pragma once

#include <cstdint>

#include "vorn/playback/audio/audio_block.h"

// AudioDecoderOpen flag: each channel coded separately with a DCT (else the interleaved
// samples of all channels with a real DFT).
inline constexpr uint32_t AUDIO_DECODER_DCT = 1;

// One grouped allocation holding the record and its buffers; released with AlignedFree.
struct AudioDecoder {
  uint32_t transform_size;   // n
  float output_scale;        // 2 / sqrt(n)
  uint32_t block_bytes;      // ch x d x 2
  uint32_t overlap_bytes;    // block bytes / 16
  uint32_t coded_channels;   // C
  int16_t* output;           // block bytes of PCM, interleaved by channel
  uint32_t first_block;      // 1 until the first block has been decoded
  uint32_t band_count;       // B
  uint32_t* band_positions;  // B + 1 entries, in coefficient pairs
  int32_t* ip;               // transform work area
  float* w;                  // transform tables
  int16_t* saved_tail;       // last overlap bytes of the previous block
  uint32_t flags;            // bit 0: DCT variant
};

// Frame length (samples per channel per block) for a sample rate: 512, 1024 or 2048.
uint32_t AudioFrameLength(uint32_t sample_rate);

// Band count and positions for transform size n and band limit f. positions has room for 26.
// Returns false when the positions would not increase strictly (absurd rates).
bool AudioBandPositions(uint32_t n, uint32_t band_limit, uint32_t* band_count, uint32_t* positions);

// What the coder and the decoder of a track both derive from its rate, channels and variant.
struct AudioBlockLayout {
  uint32_t frame_length;    // samples per channel per block
  uint32_t transform_size;  // n
  uint32_t coded_channels;  // transforms per block: the channels (DCT) or 1 (real DFT)
  uint32_t block_bytes;     // 16-bit PCM bytes of one block, all channels
  uint32_t band_limit;      // f
  uint32_t band_count;      // B
  uint32_t positions[kAudioBandEdgeCount + 1];
};

// False for sample rate 0, channels other than 1 or 2, or a rate whose bands collapse.
bool AudioBlockLayoutFor(uint32_t sample_rate, uint32_t channels, bool dct, AudioBlockLayout* layout);

// A decoder, or null for sample rate 0, channels other than 1 or 2, a rate whose bands
// collapse, or no memory.
AudioDecoder* AudioDecoderOpen(uint32_t sample_rate, uint32_t channels, uint32_t flags);

// Decodes the AudioBlock at `block`, which must end at or before `end`. On success samples
// receives the output buffer (valid until the next call), byte_count the new PCM bytes in it
// (block bytes - overlap bytes) and next the position after the block; each may be null.
// A malformed block (past `end`, exponent above 23) returns false and changes nothing.
bool AudioDecoderDecode(AudioDecoder* decoder, const int16_t** samples, uint32_t* byte_count,
                        const uint8_t* block, const uint8_t* end, const uint8_t** next);
