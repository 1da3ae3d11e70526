// CSFile: Flimber sound chunks (raw PCM, DPCM with byte Huffman coders, or AudioBlocks) from
// any SFile source, with leading silence, a fixed pass length, looping and repetition.
#include <algorithm>
#include <cstring>
#include <vector>

#include "jex_flimber.h"
#include "jex_sound.h"
#include "core/alloc.h"
#include "vorn/compressor/audio_encoder.h"

// Turns sound from an SFile source into chunks in a JexFile, each opening with its own size.
// CSFileOpen picks one of three ways to store it: plain bytes, an AudioEncoder, or masked
// differences with Huffman coding. CSFilePut then draws on ReadSound, which lays lead silence,
// source, loops and repeats end to end. leadLeft and bytesLeft keep the place in the pass between
// calls, so chunks follow on from each other. CSFileSetOutput must come before the first
// CSFilePut, which otherwise does nothing.
struct CSFilePrivate {
  // In 16-bit sound, channel ch uses entry 2 x ch for low bytes and the one after it for high
  // bytes; in 8-bit sound, entry ch.
  HuffEncoder* huff[4] = {};
  std::vector<uint8_t> pcm;
};

namespace {

// Masks and thresholds are picked by level / 10. The thresholds have an eleventh entry because
// CSFileOpen interpolates towards the next one.
constexpr uint32_t kMask8[10] = {0xFF, 0xFE, 0xFE, 0xFC, 0xFC, 0xF8, 0xF8, 0xF0, 0xF0, 0xE0};
constexpr int32_t kThreshold8[11] = {0, 1, 2, 2, 3, 6, 8, 12, 16, 24, 32};
constexpr uint32_t kMask16[10] = {0xFFFF, 0xFFFC, 0xFFF8, 0xFFF0, 0xFFC0, 0xFF80, 0xFF00, 0xFE00, 0xFC00, 0xF800};
constexpr int32_t kThreshold16[11] = {0, 4, 8, 16, 64, 128, 256, 512, 1024, 2048, 3072};

uint32_t RoundUp(uint64_t v, uint32_t block) { return uint32_t(std::min<uint64_t>((v + block - 1) / block * block, 0xFFFFFFFFu / block * block)); }

// Fills up to n bytes at dst from the pass (lead, sound, loop, silence, repeat). Returns
// the bytes given; dst holds the fill pattern beforehand.
uint32_t ReadSound(CSFile* c, uint8_t* dst, uint32_t n) {
  SFile* s = c->sound;
  const uint32_t block = s->outputBlock;
  uint32_t given = 0, r = n;
  for (;;) {
    // Silence is only counted, since dst already holds it. With 100 lead bytes, 1000 left in the
    // pass, 400 wanted and an unlooped source that ends after 200, the call gives 100 lead, 200
    // sound and 100 silence, and leaves 600.
    const uint32_t take = std::min(c->leadLeft, r);
    c->leadLeft -= take;
    c->bytesLeft -= std::min(take, c->bytesLeft);
    r -= take;
    given += take;
    if (r) {
      r = std::min(r, c->bytesLeft);
      uint32_t got = 0;
      bool restarted = false;
      for (;;) {
        while (got < r && !s->atEnd) {
          const uint32_t n_got = SFileGet(s, dst + given + got, r - got);
          if (!n_got) break;
          got += n_got;
        }
        if (c->loopSource && got < r && c->bytesLeft > got) {
          const uint32_t before = got;
          SFileReset(s);
          if (restarted && before == 0) break;
          // A source that gives nothing right after a reset is not restarted again.
          const uint32_t probe = SFileGet(s, dst + given + got, r - got);
          got += probe;
          if (!probe) break;
          restarted = true;
          continue;
        }
        break;
      }
      c->bytesLeft -= got;
      given += got;
      if (got < r && c->bytesLeft) {
        const uint32_t silence = std::min(r - got, c->bytesLeft);
        c->bytesLeft -= silence;
        given += silence;
      }
    }
    if (c->bytesLeft == 0 && given < n && c->repeat) {
      const uint32_t before = given;
      SFileReset(s);
      c->leadLeft = c->leadTotal;
      c->bytesLeft = c->bytesPerPass;
      r = std::min((n - given) / block * block, c->bytesLeft);
      // A pass of length 0 has to leave here, as it would give nothing and come round again
      // without end.
      if (!r || c->bytesPerPass == 0) break;
      (void)before;
      continue;
    }
    break;
  }
  return given;
}

// The DPCM deltas of one channel value (8 or 16 bits wide).
struct Dpcm {
  uint32_t mask, width_mask;
  int32_t threshold;
  bool sixteen;
  // Level 40 in 8 bits has mask FC and threshold 3: from prev 100 to x 107 the difference 7
  // becomes 4, giving 104, which is off by 3 and accepted. At level 30 the threshold is 2, so the
  // exact 7 is used.
  uint32_t Delta(uint32_t x, uint32_t prev) const {
    const uint32_t diff = (x - prev) & width_mask;
    uint32_t d = diff & mask;
    const uint32_t r = (prev + d) & width_mask;
    // Compared as sample values, not modulo the width: from 250 to 0 the masked step 4 stops at
    // 254, so the error is 254 and the exact difference 6 is used.
    int32_t err = sixteen ? int32_t(int16_t(r)) - int32_t(int16_t(x)) : int32_t(r) - int32_t(x);
    if (err < 0) err = -err;
    if (err > threshold) d = diff;
    return d;
  }
};

// Runs twice over the same sound, first to count and then to encode. Both runs must form the same
// deltas, so each starts from the first frame, which has to exist.
void DpcmPass(CSFile* c, const uint8_t* pcm, uint32_t frames, bool encode) {
  SFile* s = c->sound;
  const bool sixteen = s->outputBits == 16, stereo = s->outputChannels == 2;
  const Dpcm dp{c->deltaMask & (sixteen ? 0xFFFFu : 0xFFu), sixteen ? 0xFFFFu : 0xFFu, c->deltaThreshold, sixteen};
  HuffEncoder** h = c->priv->huff;
  const uint32_t channels = stereo ? 2 : 1, block = s->outputBlock;
  uint32_t prev[2] = {};
  auto value = [&](uint32_t f, uint32_t ch) -> uint32_t {
    const uint8_t* p = pcm + uint64_t(f) * block + ch * (sixteen ? 2 : 1);
    return sixteen ? uint32_t(p[0] | p[1] << 8) : p[0];
  };
  for (uint32_t ch = 0; ch < channels; ++ch) prev[ch] = value(0, ch);
  for (uint32_t f = 1; f < frames; ++f) {
    for (uint32_t ch = 0; ch < channels; ++ch) {
      const uint32_t d = dp.Delta(value(f, ch), prev[ch]);
      HuffEncoder* lo = h[sixteen ? ch * 2 : ch];
      if (encode) {
        HuffEncode(lo, d & 0xFF);
        if (sixteen) HuffEncode(h[ch * 2 + 1], d >> 8);
      } else {
        HuffAddStat(lo, d & 0xFF);
        if (sixteen) HuffAddStat(h[ch * 2 + 1], d >> 8);
      }
      // Follows the rebuilt value, not the true sample, so the losses of masking do not add up
      // from frame to frame.
      prev[ch] = (prev[ch] + d) & dp.width_mask;
    }
  }
}

void WriteDpcm(CSFile* c, const uint8_t* pcm, uint32_t bytes) {
  SFile* s = c->sound;
  JexFile* out = c->output;
  const bool sixteen = s->outputBits == 16, stereo = s->outputChannels == 2;
  const uint32_t used = (stereo ? 2 : 1) * (sixteen ? 2 : 1);
  const uint32_t frames = bytes / s->outputBlock;
  for (uint32_t i = 0; i < used; ++i) HuffInitStats(c->priv->huff[i]);
  DpcmPass(c, pcm, frames, false);
  // 16-bit stereo writes 7, 8-bit mono 1.
  JexFilePutBits(out, 1 | (stereo ? 2 : 0) | (sixteen ? 4 : 0), 3);
  for (uint32_t i = 0; i < used; ++i) (void)HuffStartEncode(c->priv->huff[i]);
  // The first frame as it is: right before left, high byte before low.
  auto put = [&](uint32_t v) { JexFilePutBits(out, v & 0xFF, 8); };
  if (sixteen) {
    if (stereo) {
      put(pcm[3]);
      put(pcm[2]);
    }
    put(pcm[1]);
    put(pcm[0]);
  } else {
    if (stereo) put(pcm[1]);
    put(pcm[0]);
  }
  DpcmPass(c, pcm, frames, true);
  JexFileByteAlign(out);
}

// Pads the chunk to a multiple of 4, then goes back to fill the size word reserved at start. The
// size includes that word: a chunk from 100 to 117 is padded to 120 and stored as 20. The position
// returns to the end for the next chunk.
void PadAndSize(CSFile* c, uint64_t start, bool with_pcm_count) {
  JexFile* out = c->output;
  JexFileByteAlign(out);
  while ((JexFileGetPos(out) - start) % 4) (void)JexFilePut8(out, 0);
  const uint64_t end = JexFileGetPos(out);
  c->chunkSize = uint32_t(end - start);
  c->totalSize += c->chunkSize;
  (void)JexFileSetPos(out, start);
  (void)JexFilePut32(out, c->chunkSize);
  if (with_pcm_count) (void)JexFilePut32(out, c->chunkPCM);
  (void)JexFileSetPos(out, end);
}

}  // namespace

extern "C" {

JEX_API CSFile* CSFileOpen(const char* name, uint32_t quality, int32_t loop_source, int32_t repeat, uint32_t lead_ms,
                           uint32_t total_ms, uint32_t rate, uint32_t bits, uint32_t channels, int32_t start,
                           int32_t end, uint32_t track, uint32_t raw_format, uint32_t raw_offset,
                           MediaMessageFn message) {
  auto* c = static_cast<CSFile*>(AlignedAlloc(sizeof(CSFile)));
  if (!c) return nullptr;
  std::memset(c, 0, sizeof *c);
  c->priv = new (std::nothrow) CSFilePrivate;
  if (!c->priv) {
    AlignedFree(c);
    return nullptr;
  }
  if (raw_format) {
    c->sound = SFileOpen(name, raw_format / 8, 0, 0, start, end, track, raw_format, raw_offset, 0, message);
    c->storeRaw = raw_format >= 4;
  } else {
    c->sound = SFileOpen(name, rate, bits, channels, start, end, track, 0, 0, 0, message);
  }
  if (!c->sound) {
    CSFileClose(c);
    return nullptr;
  }
  SFile* s = c->sound;
  // The hundreds of quality pick the coder and the rest is the level: 104 asks for the
  // AudioEncoder in DCT mode at level 4. Sound below 16000 Hz or not in 16 bits, or an encoder
  // that does not open, falls back to the differences.
  if (!c->storeRaw && quality / 100 && s->outputBits == 16 && s->outputRate >= 16000)
    c->encoder = AudioEncoderOpen(s->outputRate, s->outputChannels, quality < 200 ? AUDIO_ENCODER_DCT : 0);
  if (!c->encoder && !c->storeRaw) {
    for (HuffEncoder*& h : c->priv->huff) {
      h = HuffOpen(1);
      if (!h) {
        CSFileClose(c);
        return nullptr;
      }
    }
  }
  c->level = quality % 100;
  c->fill = s->outputBits == 8 ? 0x80808080u : 0;
  c->loopSource = loop_source;
  c->repeat = repeat;
  const uint32_t block = s->outputBlock;
  c->leadTotal = c->leadLeft = RoundUp(uint64_t(block) * s->outputRate * lead_ms / 1000, block);
  uint64_t pass;
  // A given total includes the lead, as ReadSound takes lead bytes off bytesLeft too.
  if (total_ms && !c->storeRaw) {
    pass = RoundUp(uint64_t(block) * s->outputRate * total_ms / 1000, block);
  } else {
    // Scales the source length to the output format: 11025 bytes of 8-bit mono at 11025 Hz become
    // 88200 bytes of 16-bit stereo at 22050 Hz.
    pass = s->sourceBlock && s->sourceRate
               ? s->total * s->outputRate * block / (uint64_t(s->sourceBlock) * s->sourceRate)
               : 0;
    pass -= pass % block;
    // The lead comes before the whole source: counted inside, it would cut the source's end.
    pass = std::min<uint64_t>(pass + c->leadTotal, 0xFFFFFFFFu / block * block);
  }
  c->bytesPerPass = c->bytesLeft = uint32_t(pass);
  const uint32_t i = c->level / 10;
  const bool sixteen = s->outputBits == 16;
  const int32_t* t = sixteen ? kThreshold16 : kThreshold8;
  c->deltaMask = sixteen ? kMask16[i] : kMask8[i];
  // Level 45 in 16 bits lies halfway between 64 and 128, so the threshold is 96.
  c->deltaThreshold = t[i] + (t[i + 1] - t[i]) * int32_t(c->level % 10) / 10;
  return c;
}

JEX_API void CSFileSetOutput(CSFile* c, JexFile* output) {
  if (!c) return;
  c->output = output;
  // The coders write into the same bit stream as JexFilePutBits in WriteDpcm, so both need the
  // same output.
  for (HuffEncoder* h : c->priv->huff)
    if (h) HuffSetOutput(h, output);
}

JEX_API void CSFilePut(CSFile* c, uint32_t bytes) {
  if (!c || !c->output) return;
  SFile* s = c->sound;
  const uint32_t block = s->outputBlock;
  uint32_t request = bytes / block * block;
  // Raw chunks are read back with their padding: keep them whole words.
  if (c->storeRaw) request &= ~3u;
  c->chunkPCM = c->chunkSize = 0;
  if (c->bytesLeft < request && !c->repeat) request = c->bytesLeft;
  JexFile* out = c->output;
  if (!c->encoder) {
    std::vector<uint8_t>& pcm = c->priv->pcm;
    pcm.assign(request, uint8_t(c->fill));
    const uint32_t given = request ? ReadSound(c, pcm.data(), request) : 0;
    // A finished pass writes no chunk and leaves both chunk counts at 0.
    if (!given) return;
    c->chunkPCM = given;
    c->totalPCM += given;
    const uint64_t start = JexFileGetPos(out);
    (void)JexFilePut32(out, 0);
    if (c->storeRaw) {
      (void)JexFilePut(out, pcm.data(), given);
    } else {
      (void)JexFilePut32(out, given);
      WriteDpcm(c, pcm.data(), given);
    }
    PadAndSize(c, start, false);
    return;
  }
  if (!request) return;
  auto* enc = static_cast<AudioEncoder*>(c->encoder);
  const uint64_t start = JexFileGetPos(out);
  (void)JexFilePut32(out, 0);
  (void)JexFilePut32(out, 0);
  while (c->chunkPCM < request) {
    uint8_t* room = reinterpret_cast<uint8_t*>(enc->input);
    uint32_t room_size = enc->input_bytes;
    // After the first block, the head of the input is kept for the overlap; new sound goes behind
    // it, and the clearing must not touch it.
    if (!enc->first_block) {
      room += enc->overlap_bytes;
      room_size -= enc->overlap_bytes;
    }
    std::memset(room, 0, room_size);
    const uint32_t got = ReadSound(c, room, room_size);
    const uint8_t* block_data = nullptr;
    uint32_t block_bytes = 0, consumed = 0;
    AudioEncoderEncode(got, enc, c->level, &block_data, &block_bytes, &consumed);
    if (block_bytes) (void)JexFilePut(out, block_data, block_bytes);
    c->chunkPCM += consumed;
    c->totalPCM += consumed;
    if (!consumed) break;  // the source and the encoder's store are both empty
  }
  PadAndSize(c, start, true);
}

JEX_API void CSFileClose(CSFile* c) {
  if (!c) return;
  SFileClose(c->sound);
  AlignedFree(c->encoder);
  if (c->priv) {
    for (HuffEncoder* h : c->priv->huff) HuffClose(h);
    delete c->priv;
  }
  std::memset(c, 0, sizeof *c);
  AlignedFree(c);
}

JEX_API void CSFileCommandline(char* command, uint32_t* quality, int32_t* repeat, uint32_t* rate, uint32_t* bits,
                               uint32_t* channels, int32_t* start, int32_t* end, uint32_t* track,
                               uint32_t* raw_format, uint32_t* raw_offset) {
  if (!command) return;
  // quality and repeat may be null; both switches are read before SFileCommandLine gets the same
  // text.
  const uint32_t q = uint32_t(GetSwitchNum(command, 'L', 104));
  const int32_t p = GetSwitch(command, 'P') ? 1 : 0;
  if (quality) *quality = q;
  if (repeat) *repeat = p;
  SFileCommandLine(command, rate, bits, channels, start, end, track, raw_format, raw_offset);
}

}  // extern "C"
