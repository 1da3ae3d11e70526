// label: playback
// Byte 0 picks the stream: bits 0-2 the rate, bit 3 stereo, bit 4 the DCT variant, bit 7 the
// mode. Decode mode: the rest is a run of AudioBlocks, decoded until one is refused. Encode
// mode: the rest is 16-bit PCM, encoded at the quality in byte 1; every block must decode.
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "core/alloc.h"
#include "vorn/compressor/audio_encoder.h"
#include "vorn/playback/audio/audio_decoder.h"

namespace {

const uint32_t kRates[8] = {8000, 11025, 16000, 22049, 22050, 32000, 44100, 48000};

void decode_all(AudioDecoder* dec, const uint8_t* p, const uint8_t* end) {
  for (int blocks = 0; p < end && blocks < 64; ++blocks) {
    const int16_t* samples = nullptr;
    uint32_t bytes = 0;
    const uint8_t* next = nullptr;
    if (!AudioDecoderDecode(dec, &samples, &bytes, p, end, &next)) return;
    if (next <= p || next > end || bytes != dec->block_bytes - dec->overlap_bytes) std::abort();
    p = next;
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 2) return 0;
  const uint32_t rate = kRates[data[0] & 7];
  const uint32_t channels = data[0] & 8 ? 2 : 1;
  const uint32_t flags = data[0] & 16 ? AUDIO_DECODER_DCT : 0;
  AudioDecoder* dec = AudioDecoderOpen(rate, channels, flags);
  if (!dec) std::abort();
  if (!(data[0] & 0x80)) {
    decode_all(dec, data + 1, data + size);
  } else {
    AudioEncoder* enc = AudioEncoderOpen(rate, channels, flags);
    if (!enc) std::abort();
    const uint32_t quality = data[1] % 100;
    const uint8_t* pcm = data + 2;
    size_t left = size - 2;
    for (int blocks = 0; blocks < 4; ++blocks) {
      const uint32_t start = enc->first_block ? 0 : enc->overlap_bytes;
      const uint32_t space = enc->input_bytes - start;
      auto* buf = reinterpret_cast<uint8_t*>(enc->input);
      std::memset(buf + start, 0, space);
      const uint32_t add = static_cast<uint32_t>(left < space ? left : space);
      std::memcpy(buf + start, pcm, add);
      pcm += add;
      left -= add;
      const uint8_t* block = nullptr;
      uint32_t length = 0;
      AudioEncoderEncode(add, enc, quality, &block, &length, nullptr);
      const uint8_t* next = nullptr;
      if (!AudioDecoderDecode(dec, nullptr, nullptr, block, block + length, &next) || next != block + length)
        std::abort();
      if (left == 0) break;
    }
    AlignedFree(enc);
  }
  AlignedFree(dec);
  return 0;
}
