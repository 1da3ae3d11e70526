/*
 * Turns coded audio blocks into interleaved 16-bit PCM. A layout derived from rate, channels and
 * variant sizes the decoder's buffers when it is opened. Each decode call then reads the
 * coefficients of a block into a stack buffer, runs the inverse transform, scales and clamps to
 * PCM, and cross-fades the start with the tail kept from the previous block. Because of that tail,
 * blocks must be decoded in stream order, and one decoder cannot serve two calls at once.
 */
#include "vorn/playback/audio/audio_decoder.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>

#include "core/alloc.h"
#include "vorn/playback/audio/audio_block.h"
#include "vorn/playback/audio/transforms.h"

uint32_t AudioFrameLength(uint32_t sample_rate) {
  if (sample_rate < 22050) return 512;
  if (sample_rate < 44100) return 1024;
  return 2048;
}

bool AudioBandPositions(uint32_t n, uint32_t band_limit, uint32_t* band_count, uint32_t* positions) {
  uint32_t count = 0;
  while (count < kAudioBandEdgeCount && kAudioBandEdges[count] < band_limit) ++count;
  if (count == 0) return false;  // band limit 0
  const uint64_t half = n / 2;
  for (uint32_t b = 0; b < count; ++b) {
    // Scales an edge from Hz to coefficient pairs: with n = 2048 and a limit of 22050, 100 Hz
    // lands at 100 x 1024 / 22050 = 4 and 15500 Hz at 719.
    uint64_t p = kAudioBandEdges[b] * half / band_limit;
    // Pair 0 is coded apart as two packed floats, so the first band starts at pair 1.
    positions[b] = p == 0 ? 1 : static_cast<uint32_t>(p);
  }
  positions[count] = static_cast<uint32_t>(half);
  for (uint32_t b = 0; b < count; ++b)
    if (positions[b] >= positions[b + 1]) return false;
  *band_count = count;
  return true;
}

bool AudioBlockLayoutFor(uint32_t sample_rate, uint32_t channels, bool dct, AudioBlockLayout* layout) {
  if (sample_rate == 0 || channels < 1 || channels > 2) return false;
  AudioBlockLayout& l = *layout;
  l.frame_length = AudioFrameLength(sample_rate);
  l.transform_size = dct ? l.frame_length : channels * l.frame_length;
  l.coded_channels = dct ? channels : 1;
  l.block_bytes = channels * l.frame_length * 2;
  // A DFT over interleaved samples sees a rate of sample_rate x channels, so its limit is half of
  // that, rounded up. The 64-bit arithmetic keeps the product from wrapping.
  l.band_limit = static_cast<uint32_t>(dct ? (uint64_t{sample_rate} + 1) / 2 : (uint64_t{sample_rate} * channels + 1) / 2);
  return AudioBandPositions(l.transform_size, l.band_limit, &l.band_count, l.positions);
}

AudioDecoder* AudioDecoderOpen(uint32_t sample_rate, uint32_t channels, uint32_t flags) {
  const bool dct = flags & AUDIO_DECODER_DCT;
  AudioBlockLayout layout;
  if (!AudioBlockLayoutFor(sample_rate, channels, dct, &layout)) return nullptr;
  const uint32_t n = layout.transform_size;
  const uint32_t coded = layout.coded_channels;
  const uint32_t block_bytes = layout.block_bytes;
  const uint32_t band_count = layout.band_count;
  const uint32_t* positions = layout.positions;

  GroupAlloc group;
  uint32_t* pos = nullptr;
  int32_t* ip = nullptr;
  float* w = nullptr;
  int16_t* saved = nullptr;
  int16_t* output = nullptr;
  group.Add(&pos, uint64_t{band_count + 1} * sizeof(uint32_t));
  group.Add(&ip, uint64_t{TransformIpCount(n)} * sizeof(int32_t));
  group.Add(&w, uint64_t{dct ? DctTableCount(n) : DftTableCount(n)} * sizeof(float));
  group.Add(&saved, block_bytes / 2);
  group.Add(&output, block_bytes);
  auto* dec = static_cast<AudioDecoder*>(group.Commit(sizeof(AudioDecoder)));
  if (!dec) return nullptr;
  std::memset(dec, 0, sizeof(*dec));
  dec->transform_size = n;
  dec->output_scale = 2.0f / std::sqrt(static_cast<float>(n));
  dec->block_bytes = block_bytes;
  dec->overlap_bytes = block_bytes / 16;
  dec->coded_channels = coded;
  dec->output = output;
  dec->first_block = 1;
  dec->band_count = band_count;
  dec->band_positions = pos;
  std::memcpy(pos, positions, (band_count + 1) * sizeof(uint32_t));
  dec->ip = ip;
  // Marks the cosine table as not built, so the first transform fills w; later blocks reuse it.
  ip[0] = 0;
  dec->w = w;
  dec->saved_tail = saved;
  std::memset(saved, 0, block_bytes / 2);
  std::memset(output, 0, block_bytes);
  dec->flags = dct ? AUDIO_DECODER_DCT : 0;
  return dec;
}

namespace {

// Least-significant-bit-first reader over little-endian 32-bit words that lie wholly inside
// the given bytes. Past the end it returns zeros and sets the overrun flag.
class BlockReader {
 public:
  // The division rounds down: one to three trailing bytes that make no full word count as past the
  // end.
  BlockReader(const uint8_t* p, uint64_t size) : p_(p), words_(size / 4) {}

  uint32_t get(int k) {  // k <= 32
    if (have_ < k) {
      if (next_word_ >= words_) {
        overrun_ = true;
        return 0;
      }
      uint32_t word;
      std::memcpy(&word, p_ + next_word_ * 4, 4);
      word = le32(word);
      // One word is enough for k up to 32. Fewer than 32 bits are left at this point, so old and
      // new bits together fit the 64-bit accumulator.
      acc_ |= uint64_t{word} << have_;
      have_ += 32;
      ++next_word_;
    }
    uint32_t v = static_cast<uint32_t>(acc_ & ((uint64_t{1} << k) - 1));
    acc_ >>= k;
    have_ -= k;
    used_ += static_cast<uint64_t>(k);
    return v;
  }
  bool overrun() const { return overrun_; }
  // Bytes of the words the block touched, the partly used last one included.
  uint64_t bytes_used() const { return (used_ + 31) / 32 * 4; }

 private:
  static uint32_t le32(uint32_t v) {
#if __BYTE_ORDER__ == __ORDER_BIG_ENDIAN__
    return __builtin_bswap32(v);
#else
    return v;
#endif
  }
  const uint8_t* p_;
  uint64_t words_;
  uint64_t next_word_ = 0;
  uint64_t acc_ = 0;
  int have_ = 0;
  uint64_t used_ = 0;
  bool overrun_ = false;
};

// Fills x[0..n) from two packed floats, one 8-bit quantiser index per band, and then runs of
// coefficients that share a bit width. Runs and bands have unrelated boundaries, so the current
// band is followed by coefficient index, with band b starting at 2 * pos[b].
bool read_channel(BlockReader& br, const AudioDecoder* dec, float* x) {
  const uint32_t n = dec->transform_size;
  const uint32_t bands = dec->band_count;
  const uint32_t* pos = dec->band_positions;
  const float* qtab = AudioQuantiserTable();
  for (int i = 0; i < 2; ++i)
    if (!AudioUnpackFloat(br.get(29), &x[i])) return false;
  float quant[kAudioBandEdgeCount];
  for (uint32_t b = 0; b < bands; ++b) quant[b] = qtab[br.get(8)];
  if (br.overrun()) return false;

  int64_t band = -1;  // none yet: quantiser value 0
  float qv = 0.0f;
  uint32_t j = 2;
  while (j < n) {
    uint32_t len = 8;
    // Table index 5 means 8 chunks, or 64 coefficients: a run from j = 2 then stops at 66, or at n
    // if that is smaller.
    if (br.get(1)) len = 8 * kAudioRunLengths[br.get(4)];
    const uint32_t stop = std::min(n, j + len);
    const int width = static_cast<int>(br.get(4));
    // Checked before width is used: past the end the reader delivers zeros, which would pass for a
    // valid run of zeros.
    if (br.overrun()) return false;
    if (width == 0) {
      // A zero run carries no values but still steps over the bands that begin inside it, so the
      // next run starts with the right quantiser.
      std::fill(x + j, x + stop, 0.0f);
      while (band + 1 < bands && 2 * pos[band + 1] < stop) qv = quant[++band];
      j = stop;
      continue;
    }
    for (; j < stop; ++j) {
      while (band + 1 < bands && j >= 2 * pos[band + 1]) qv = quant[++band];
      const uint32_t m = br.get(width);
      float v = static_cast<float>(m) * qv;
      // A sign bit follows only a nonzero magnitude; reading one after a zero would shift the rest
      // of the block.
      if (m && br.get(1)) v = -v;
      x[j] = v;
    }
    if (br.overrun()) return false;
  }
  return true;
}

inline int16_t to_pcm(float v) {
  // Clamp in float first: converting an out-of-range float is undefined. NaN goes low.
  if (!(v > -32768.0f)) return -32768;
  if (v > 32767.0f) return 32767;
  return static_cast<int16_t>(std::lrint(v));
}

}  // namespace

bool AudioDecoderDecode(AudioDecoder* dec, const int16_t** samples, uint32_t* byte_count,
                        const uint8_t* block, const uint8_t* end, const uint8_t** next) {
  if (!dec || !block || !end || end < block) return false;
  const uint32_t n = dec->transform_size;
  const uint32_t coded = dec->coded_channels;
  if (uint64_t{n} * coded > kAudioMaxValues) return false;
  BlockReader br(block, static_cast<uint64_t>(end - block));
  float work[kAudioMaxValues];
  const bool dct = dec->flags & AUDIO_DECODER_DCT;
  if (dct) br.get(2);
  // All coefficients are read before anything in dec changes, so a malformed block leaves the
  // saved tail and first_block as they were.
  for (uint32_t c = 0; c < coded; ++c)
    if (!read_channel(br, dec, work + c * n)) return false;
  if (br.overrun()) return false;

  // Both calls are inverse transforms; the two functions use opposite signs of direction for it.
  for (uint32_t c = 0; c < coded; ++c) {
    if (dct)
      RealDct(static_cast<int>(n), 1, work + c * n, dec->ip, dec->w);
    else
      RealDft(static_cast<int>(n), -1, work + c * n, dec->ip, dec->w);
  }
  int16_t* out = dec->output;
  const float scale = dec->output_scale;
  if (coded == 1) {
    // A single transform already yields PCM order: in the DFT variant its samples are those of all
    // channels interleaved.
    for (uint32_t k = 0; k < n; ++k) out[k] = to_pcm(work[k] * scale);
  } else {
    for (uint32_t k = 0; k < n; ++k)
      for (uint32_t c = 0; c < coded; ++c) out[k * coded + c] = to_pcm(work[c * n + k] * scale);
  }

  const uint32_t fade = dec->overlap_bytes / 2;  // a power of two
  const uint32_t total = dec->block_bytes / 2;
  if (dec->first_block) {
    dec->first_block = 0;
  } else {
    const int shift = std::countr_zero(fade);
    const int16_t* saved = dec->saved_tail;
    for (uint32_t i = 0; i < fade; ++i) {
      // The weights add up to fade, so the shift divides by their sum. With fade = 256 and i = 64,
      // saved 1000 and new 2000 give (1000 x 192 + 2000 x 64) >> 8 = 1250.
      const int32_t sum = int32_t{saved[i]} * static_cast<int32_t>(fade - i) + int32_t{out[i]} * static_cast<int32_t>(i);
      out[i] = static_cast<int16_t>(sum >> shift);  // arithmetic shift: rounds towards minus infinity
    }
  }
  // Keeps the tail for the next call's cross-fade, as the output buffer is overwritten then.
  std::memcpy(dec->saved_tail, out + (total - fade), fade * sizeof(int16_t));

  if (samples) *samples = out;
  // The tail is left out of the count because it is delivered blended into the next block: 8192
  // block bytes yield 7680.
  if (byte_count) *byte_count = dec->block_bytes - dec->overlap_bytes;
  if (next) *next = block + br.bytes_used();
  return true;
}
