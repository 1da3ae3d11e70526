/*
 * Turns the sound chunk of one track in the reader's current frame into PCM, by plain copy, by
 * delta decoding or through a block decoder, as the track word says. FlimbReadTrackAudio chooses
 * the path, and FlimbTrackAudioRoom applies the same chunk checks to tell how much room it needs.
 * Delta bodies stand alone, but block tracks keep a decoder and left-over output in the reader
 * from call to call. Each read of such a track moves its stream on, so its chunks must be read
 * once and in order. FlimbResetTrackAudio drops that state.
 */
#include "flimber/flimber_audio.h"

#include <cstring>

#include "core/alloc.h"
#include "flimber/flimber_trees.h"
#include "vorn/playback/audio/audio_decoder.h"

// AudioBlock output beyond a chunk's decoded size, delivered first by the next read.
struct FlimbTrackCarry {
  // Offset in data of the first byte not yet delivered; bytes counts what remains from there.
  uint32_t start;
  uint32_t bytes;
  uint32_t capacity;
  uint8_t data[1];
};

namespace {

// The lowest set track bit wins: 0x6000 selects track 0, not track 1.
int TrackOf(uint32_t track_bit) {
  for (uint32_t k = 0; k < kFlimbTrackCount; ++k)
    if (track_bit & FlimbTrackBit(k)) return int(k);
  return -1;
}

// The chunk of the selected track and its track word, or -1.
int ChunkOf(const FlimbReader* r, uint32_t track_bit) {
  if (!r || r->readError) return -1;
  const int k = TrackOf(track_bit);
  if (k < 0 || !r->trackChunks[k] || r->trackChunkSizes[k] < 4) return -1;
  return k;
}

// Needs 8 bytes, the length word and the size word. A size over the limit becomes 0, which callers
// treat as nothing to decode.
uint32_t DecodedSize(const FlimbReader* r, int k) {
  if (r->trackChunkSizes[k] < 8) return 0;
  const uint32_t size = FlimbLoad32(r->trackChunks[k] + 4);
  return size <= kFlimbMaxChunkAudio ? size : 0;
}

void Silence(uint8_t* dest, uint64_t bytes, bool sixteen) { std::memset(dest, sixteen ? 0 : 0x80, bytes); }

// Adds one decoded delta per channel to the running sample and stores the sum. The trees come in
// the order left low, left high, right low, right high, or left, right for 8-bit sound. The span
// from at to end must be whole sample frames, as each pass writes a full one. The result is the
// position up to which the output is valid.
template <bool kStereo, bool kSixteen>
uint64_t DecodeDeltas(FlimbBitReader& br, const FlimbByteTree* const* trees, uint8_t* dest, uint64_t at,
                      uint64_t end, uint32_t left, uint32_t right) {
  constexpr uint32_t fb = (kStereo ? 2 : 1) * (kSixteen ? 2 : 1);
  for (; at < end; at += fb) {
    if constexpr (kSixteen) {
      const uint32_t lo = FlimbDecodeByte(*trees[0], br);
      const uint32_t hi = FlimbDecodeByte(*trees[1], br);
      // Masking lets a delta act as negative: 0xFFFF lowers the sample by one, and 0xFFF0 plus
      // 0x20 wraps to 0x0010.
      left = (left + (hi << 8) + lo) & 0xFFFF;
      dest[at] = uint8_t(left);
      dest[at + 1] = uint8_t(left >> 8);
      if constexpr (kStereo) {
        const uint32_t rlo = FlimbDecodeByte(*trees[2], br);
        const uint32_t rhi = FlimbDecodeByte(*trees[3], br);
        right = (right + (rhi << 8) + rlo) & 0xFFFF;
        dest[at + 2] = uint8_t(right);
        dest[at + 3] = uint8_t(right >> 8);
      }
    } else {
      left = (left + FlimbDecodeByte(*trees[0], br)) & 0xFF;
      dest[at] = uint8_t(left);
      if constexpr (kStereo) {
        right = (right + FlimbDecodeByte(*trees[1], br)) & 0xFF;
        dest[at + 1] = uint8_t(right);
      }
    }
    // Returning the start of this frame lets the caller overwrite it with silence.
    if (br.overrun()) return at;  // this frame came from past the data
  }
  return end;
}

}  // namespace

uint32_t FlimbDecodeAudio(const uint8_t* body, uint64_t size, uint32_t decoded_size, uint32_t track_word,
                          uint8_t* dest, uint64_t capacity) {
  if (!body || !dest || decoded_size > kFlimbMaxChunkAudio) return 0;
  FlimbBitReader br(body, size);
  // The body's own stereo and 16-bit bits set the format; the track word is used only when the
  // body is marked empty.
  const bool present = br.bit();
  bool stereo = br.bit();
  bool sixteen = br.bit();
  if (!present) {
    stereo = track_word & FLIMB_TRACK_STEREO;
    sixteen = track_word & FLIMB_TRACK_16BIT;
  }
  const uint32_t fb = (stereo ? 2 : 1) * (sixteen ? 2 : 1);
  // Rounded down to whole sample frames, so 10 bytes of 16-bit stereo become 8 and the decoding
  // loop ends exactly at the limit.
  uint64_t out = decoded_size / fb * fb;
  if (out > capacity) out = capacity / fb * fb;
  if (out == 0) return 0;
  if (!present || br.overrun()) {
    Silence(dest, out, sixteen);
    return uint32_t(out);
  }
  // The delta trees, each after a bit that says whether it is there.
  const uint32_t tree_count = (stereo ? 2 : 1) * (sixteen ? 2 : 1);
  auto* storage = static_cast<FlimbByteTree*>(AlignedAlloc(sizeof(FlimbByteTree) * tree_count));
  if (!storage) return 0;
  const FlimbByteTree* trees[4] = {};
  bool ok = true;
  for (uint32_t i = 0; i < tree_count && ok; ++i) {
    // A tree that is absent leaves a null pointer. The first sample frame is still decoded then,
    // but everything after it becomes silence.
    if (!br.bit()) continue;
    // A tree that cannot be read skips all decoding, so at stays 0 and the whole output is
    // silence.
    ok = FlimbReadByteTree(br, &storage[i]).ok();
    trees[i] = &storage[i];
  }
  uint64_t at = 0;
  if (ok) {
    // The first sample frame in raw bytes: right before left, high byte before low byte.
    uint32_t left = 0, right = 0;
    if (sixteen) {
      if (stereo) {
        right = br.get(8) << 8;
        right |= br.get(8);
      }
      left = br.get(8) << 8;
      left |= br.get(8);
      dest[0] = uint8_t(left);
      dest[1] = uint8_t(left >> 8);
      if (stereo) {
        dest[2] = uint8_t(right);
        dest[3] = uint8_t(right >> 8);
      }
    } else {
      if (stereo) right = br.get(8);
      left = br.get(8);
      dest[0] = uint8_t(left);
      if (stereo) dest[1] = uint8_t(right);
    }
    // If even the first frame ran past the data, at goes back to 0 so that the silence below
    // covers it too.
    at = br.overrun() ? 0 : fb;
    bool have_trees = true;
    for (uint32_t i = 0; i < tree_count; ++i) have_trees = have_trees && trees[i];
    if (at == fb && out > fb && have_trees) {
      if (sixteen) {
        at = stereo ? DecodeDeltas<true, true>(br, trees, dest, at, out, left, right)
                    : DecodeDeltas<false, true>(br, trees, dest, at, out, left, right);
      } else {
        at = stereo ? DecodeDeltas<true, false>(br, trees, dest, at, out, left, right)
                    : DecodeDeltas<false, false>(br, trees, dest, at, out, left, right);
      }
    }
  }
  AlignedFree(storage);
  if (at < out) Silence(dest + at, out - at, sixteen);
  return uint32_t(out);
}

uint64_t FlimbTrackAudioRoom(const FlimbReader* r, uint32_t track_bit) {
  const int k = ChunkOf(r, track_bit);
  if (k < 0) return 0;
  // ChunkOf has made sure of at least 4 bytes, so this subtraction cannot wrap.
  if (!(r->header.trackWords[k] & FLIMB_TRACK_COMPRESSED)) return r->trackChunkSizes[k] - 4;
  return DecodedSize(r, k);
}

uint32_t FlimbReadTrackAudio(uint32_t track_bit, FlimbReader* r, uint8_t* dest, uint64_t capacity) {
  const int k = ChunkOf(r, track_bit);
  if (k < 0 || !dest) return 0;
  const uint8_t* chunk = r->trackChunks[k];
  const uint32_t chunk_size = r->trackChunkSizes[k];
  const uint32_t word = r->header.trackWords[k];
  if (!(word & FLIMB_TRACK_COMPRESSED)) {
    uint64_t n = chunk_size - 4;
    if (n > capacity) n = capacity;
    std::memcpy(dest, chunk + 4, n);
    return uint32_t(n);
  }
  const uint32_t decoded = DecodedSize(r, k);
  if (decoded == 0) return 0;
  if (!(word & FLIMB_TRACK_AUDIOBLOCKS))
    return FlimbDecodeAudio(chunk + 8, chunk_size - 8, decoded, word, dest, capacity);

  // AudioBlocks.
  if (!r->trackDecoders[k]) {
    // The decoder is opened at the track's first block chunk and kept, because later chunks
    // continue the same stream.
    const uint32_t flags = (word & FLIMB_TRACK_DCT_VARIANT) ? AUDIO_DECODER_DCT : 0;
    AudioDecoder* dec = AudioDecoderOpen(word & FLIMB_TRACK_RATE_MASK, word & FLIMB_TRACK_STEREO ? 2 : 1, flags);
    if (!dec) return 0;
    auto* carry = static_cast<FlimbTrackCarry*>(AlignedAlloc(sizeof(FlimbTrackCarry) + dec->block_bytes));
    if (!carry) {
      // Decoder and carry are stored together or not at all; the code below relies on a carry
      // wherever there is a decoder.
      AlignedFree(dec);
      return 0;
    }
    carry->start = carry->bytes = 0;
    carry->capacity = dec->block_bytes;
    r->trackDecoders[k] = dec;
    r->trackCarry[k] = carry;
  }
  AudioDecoder* dec = r->trackDecoders[k];
  FlimbTrackCarry* carry = r->trackCarry[k];
  // Block output is 16-bit samples whatever the track's 16-bit flag says, hence 4 or 2 bytes a
  // frame.
  const uint32_t fb = word & FLIMB_TRACK_STEREO ? 4 : 2;
  uint64_t want = decoded;
  if (want > capacity) want = capacity / fb * fb;
  // Left-over output goes first. With 100 bytes kept, 1000 wanted and blocks of 768, the first
  // block brings the total to 868, the second gives 132, and 636 bytes wait for the next call.
  uint64_t out = carry->bytes < want ? carry->bytes : want;
  std::memcpy(dest, carry->data + carry->start, out);
  carry->start += uint32_t(out);
  carry->bytes -= uint32_t(out);
  const uint8_t* p = chunk + 8;
  const uint8_t* end = chunk + chunk_size;
  while (out < want && p < end) {
    const int16_t* samples = nullptr;
    uint32_t bytes = 0;
    const uint8_t* next = nullptr;
    if (!AudioDecoderDecode(dec, &samples, &bytes, p, end, &next)) break;
    const uint64_t use = bytes < want - out ? bytes : want - out;
    std::memcpy(dest + out, samples, use);
    out += use;
    // The loop is entered only when the old carry has been used up, so overwriting it loses
    // nothing.
    carry->start = 0;
    carry->bytes = uint32_t(bytes - use);
    std::memcpy(carry->data, reinterpret_cast<const uint8_t*>(samples) + use, carry->bytes);
    p = next;
  }
  if (out < want) Silence(dest + out, want - out, true);
  return uint32_t(want);
}

// Clearing both pointers makes the next read of a block track open a new decoder with an empty
// carry.
void FlimbResetTrackAudio(FlimbReader* r) {
  for (uint32_t k = 0; k < kFlimbTrackCount; ++k) {
    AlignedFree(r->trackDecoders[k]);
    AlignedFree(r->trackCarry[k]);
    r->trackDecoders[k] = nullptr;
    r->trackCarry[k] = nullptr;
  }
}

void FlimbFreeTrackAudio(FlimbReader* r) { FlimbResetTrackAudio(r); }
