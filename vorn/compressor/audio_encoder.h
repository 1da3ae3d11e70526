// AudioBlock encoder: 16-bit PCM to coded blocks, with a masking model choosing the quantisers.
#pragma once

#include <cstdint>

// AudioEncoderOpen flag: each channel coded separately with a DCT (else the interleaved
// samples of all channels with a real DFT). Same value as the decoder's.
inline constexpr uint32_t AUDIO_ENCODER_DCT = 1;

// One grouped allocation holding the record and its buffers; released with AlignedFree.
// Callers read input_bytes, overlap_bytes, input and first_block to fill the input.
struct AudioEncoder {
  uint32_t transform_size;      // n
  uint32_t input_bytes;         // ch x d x 2
  uint32_t overlap_bytes;       // input bytes / 16
  uint32_t coded_channels;      // C
  uint32_t flags;               // bit 0: DCT variant
  float scale;                  // 1 / sqrt(n)
  float level_offset;           // A
  int16_t* input;               // input bytes of interleaved PCM, filled by the caller
  uint8_t* output;              // 1.5 x input bytes: the coded block
  uint32_t first_block;         // 1 until the first block is encoded
  uint32_t band_count;          // B
  uint64_t bytes_reported;      // input bytes reported as consumed
  uint64_t bytes_added;         // input bytes the caller has added
  uint32_t* band_positions;     // B + 1
  float* band_norms;            // B
  int32_t* ip_coding;
  int32_t* ip_analysis;
  float* w_dct;                 // 5n/4
  float* w_dft;                 // n/2
  float* history;               // per coded channel 2n: magnitudes and phases of two frames
  float* threshold;             // n: zeroing threshold in dB: ATH(k), for interleaved stereo
                                //    the lower of ATH(k) and ATH(n - k) in the upper half
  float* band_threshold;        // B: smallest ATH of the band's coefficients (at most 1000)
};

// An encoder, or null for sample rate 0, channels other than 1 or 2, a rate whose bands
// collapse, or no memory.
AudioEncoder* AudioEncoderOpen(uint32_t sample_rate, uint32_t channels, uint32_t flags);

// Encodes the input buffer as one AudioBlock. The caller has filled the whole buffer before
// the first block, and afterwards the part after the kept overlap; bytes_added counts what it
// added. block / block_bytes receive the coded block (valid until the next call), consumed the
// input bytes to count as used. Each output may be null. quality: 0 to 99 (higher is better).
void AudioEncoderEncode(uint32_t bytes_added, AudioEncoder* encoder, uint32_t quality,
                        const uint8_t** block, uint32_t* block_bytes, uint32_t* consumed);
