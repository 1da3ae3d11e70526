#include "vorn/playback/audio/audio_decoder.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <memory>
#include <vector>

#include "core/alloc.h"
#include "vorn/playback/audio/audio_block.h"

namespace {

struct DecoderFree {
  void operator()(AudioDecoder* d) const { AlignedFree(d); }
};
using DecoderPtr = std::unique_ptr<AudioDecoder, DecoderFree>;

DecoderPtr open(uint32_t rate, uint32_t channels, uint32_t flags) {
  return DecoderPtr(AudioDecoderOpen(rate, channels, flags));
}

// Least-significant-bit-first writer into little-endian 32-bit words.
class BitWriter {
 public:
  void put(uint32_t v, int k) {
    for (int i = 0; i < k; ++i, ++bits_) {
      if (bits_ % 32 == 0) words_.push_back(0);
      if ((v >> i) & 1) words_.back() |= 1u << (bits_ % 32);
    }
  }
  // Packed float from its parts, written by hand rather than through the codec's packer.
  void packed(uint32_t exponent, uint32_t mantissa, bool negative) {
    put(exponent | mantissa << 5 | (negative ? 1u : 0u) << 28, 29);
  }
  void zero_float() { put(0, 29); }
  // A run of `k`-th run length with width 0 (cut at the transform's end).
  void zero_run(uint32_t k) {
    put(1, 1);
    put(k, 4);
    put(0, 4);
  }
  std::vector<uint8_t> bytes() const {
    std::vector<uint8_t> b(words_.size() * 4);
    for (size_t i = 0; i < words_.size(); ++i)
      for (int j = 0; j < 4; ++j) b[i * 4 + j] = static_cast<uint8_t>(words_[i] >> (8 * j));
    return b;
  }
  uint64_t bits() const { return bits_; }

 private:
  std::vector<uint32_t> words_;
  uint64_t bits_ = 0;
};

// One coded channel whose only content is coefficient 0 and 1 (raw packed-float bits) and
// silence elsewhere: quantisers all 0, one run of 64 chunks covers coefficients 2..n-1 for n <= 514.
void constant_channel(BitWriter& w, uint32_t bands, uint32_t f0_bits, uint32_t f1_bits, int runs = 1) {
  w.put(f0_bits, 29);
  w.put(f1_bits, 29);
  for (uint32_t b = 0; b < bands; ++b) w.put(0, 8);
  for (int i = 0; i < runs; ++i) w.zero_run(15);
}

uint32_t packed_bits(uint32_t e, uint32_t m, bool neg) { return e | m << 5 | (neg ? 1u << 28 : 0u); }

struct Decoded {
  bool ok;
  const int16_t* samples = nullptr;
  uint32_t bytes = 0;
  const uint8_t* next = nullptr;
};

Decoded decode(AudioDecoder* d, const std::vector<uint8_t>& block) {
  Decoded r;
  r.ok = AudioDecoderDecode(d, &r.samples, &r.bytes, block.data(), block.data() + block.size(), &r.next);
  return r;
}

TEST(AudioPackedFloat, ExponentIsTheBitsOfTheRoundedMagnitude) {
  struct Case {
    float x;
    uint32_t exponent, mantissa;
    bool negative;
  };
  const Case cases[] = {
      {0.0f, 0, 0, false},
      {0.4f, 0, 3355443, false},        // round(0.4 x 2^23)
      {0.5f, 1, 1u << 21, false},       // round(0.5) = 1 (half away from zero): one bit
      {-1.4f, 1, 5872026, true},        // round(1.4 x 2^22)
      {2.5f, 2, 5242880, false},        // round(2.5) = 3: two bits; 2.5 x 2^21
      {4096.0f, 13, 1u << 22, false},
      {8388607.0f, 23, 8388607, false}, // the largest value
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.x);
    const uint32_t bits = AudioPackFloat(c.x);
    EXPECT_EQ(bits & 31, c.exponent);
    EXPECT_EQ((bits >> 5) & 0x7FFFFF, c.mantissa);
    EXPECT_EQ(bits >> 28, c.negative ? 1u : 0u);
    float back = 0;
    ASSERT_TRUE(AudioUnpackFloat(bits, &back));
    EXPECT_NEAR(back, c.x, std::fabs(c.x) * 1.2e-7 + 1e-7);
  }
  float x = 0;
  EXPECT_FALSE(AudioUnpackFloat(24, &x));
  EXPECT_FALSE(AudioUnpackFloat(31 | 1u << 28, &x));
}

TEST(AudioDecoderOpen, GeometryFollowsRateChannelsAndVariant) {
  struct Case {
    uint32_t rate, channels, flags;
    uint32_t n, coded, block_bytes, bands;
  };
  const Case cases[] = {
      {8000, 1, AUDIO_DECODER_DCT, 512, 1, 1024, 18},   // f = 4000: edges 0..3700
      {22049, 1, AUDIO_DECODER_DCT, 512, 1, 1024, 23},  // f = 11025: edges 0..9500
      {22050, 1, AUDIO_DECODER_DCT, 1024, 1, 2048, 23},
      {44100, 2, 0, 4096, 1, 8192, 25},                 // f = 44100: all 25 bands
      {44100, 2, AUDIO_DECODER_DCT, 2048, 2, 8192, 25}, // f = 22050
      {11025, 2, 0, 1024, 1, 2048, 23},                 // f = 11025
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.rate << " Hz x" << c.channels << " flags " << c.flags);
    DecoderPtr d = open(c.rate, c.channels, c.flags);
    ASSERT_TRUE(d);
    EXPECT_EQ(d->transform_size, c.n);
    EXPECT_EQ(d->coded_channels, c.coded);
    EXPECT_EQ(d->block_bytes, c.block_bytes);
    EXPECT_EQ(d->overlap_bytes, c.block_bytes / 16);
    EXPECT_EQ(d->band_count, c.bands);
    EXPECT_FLOAT_EQ(d->output_scale, 2.0f / std::sqrt(float(c.n)));
    EXPECT_EQ(d->first_block, 1u);
    EXPECT_EQ(d->band_positions[0], 1u);  // edge 0 gives 0, replaced by 1
    EXPECT_EQ(d->band_positions[c.bands], c.n / 2);
    for (uint32_t b = 0; b < c.bands; ++b) EXPECT_LT(d->band_positions[b], d->band_positions[b + 1]);
  }
  // Hand values for 8000 Hz mono DCT: pos[b] = edge x 256 / 4000.
  DecoderPtr d = open(8000, 1, AUDIO_DECODER_DCT);
  EXPECT_EQ(d->band_positions[1], 6u);    // 100 -> 6.4
  EXPECT_EQ(d->band_positions[3], 19u);   // 300 -> 19.2
  EXPECT_EQ(d->band_positions[17], 236u); // 3700 -> 236.8
}

TEST(AudioDecoderOpen, RefusesWhatItCannotDecode) {
  EXPECT_FALSE(open(0, 1, 0));                   // divides by zero otherwise
  EXPECT_FALSE(open(8000, 0, 0));
  EXPECT_FALSE(open(8000, 3, AUDIO_DECODER_DCT));
  EXPECT_FALSE(open(16000000, 1, 0));            // bands collapse: positions stop increasing
  EXPECT_TRUE(open(1, 1, AUDIO_DECODER_DCT));    // one band, still consistent
  EXPECT_TRUE(open(96000, 2, 0));
}

TEST(AudioDecoderDecode, SilenceAndBlockLength) {
  DecoderPtr d = open(8000, 1, AUDIO_DECODER_DCT);
  BitWriter w;
  w.put(0, 2);
  constant_channel(w, 18, 0, 0);
  // 2 + 58 + 18 x 8 + 9 bits = 213: seven words.
  ASSERT_EQ(w.bits(), 213u);
  std::vector<uint8_t> block = w.bytes();
  ASSERT_EQ(block.size(), 28u);
  Decoded r = decode(d.get(), block);
  ASSERT_TRUE(r.ok);
  EXPECT_EQ(r.bytes, 1024u - 64u);
  EXPECT_EQ(r.next, block.data() + 28);
  EXPECT_EQ(r.samples, d->output);
  for (int i = 0; i < 512; ++i) ASSERT_EQ(r.samples[i], 0) << i;
}

TEST(AudioDecoderDecode, ConstantsFromCoefficientsZeroAndOne) {
  // 4096 = 2^12 packs as exponent 13, mantissa 2^22.
  const uint32_t c4096 = packed_bits(13, 1u << 22, false);
  struct Case {
    const char* name;
    uint32_t rate, channels, flags, bands;
    uint32_t f0, f1;
    int16_t even, odd;  // expected output at even and odd positions
  };
  const Case cases[] = {
      // DCT, n = 512: inverse DCT of (c, 0, ...) is c everywhere; x 2/sqrt(512) = 362.04.
      {"dct dc", 8000, 1, AUDIO_DECODER_DCT, 18, c4096, 0, 362, 362},
      {"dct dc negative", 8000, 1, AUDIO_DECODER_DCT, 18, packed_bits(13, 1u << 22, true), 0, -362, -362},
      // Real DFT, n = 512: R[0] gives R[0]/2 everywhere; x 2/sqrt(512) = 181.02.
      {"dft R0", 8000, 1, 0, 18, c4096, 0, 181, 181},
      // Real DFT stereo, n = 1024: R[n/2] gives R/2 cos(pi k): +-2048 x 1/16, left +, right -.
      {"dft stereo R[n/2]", 8000, 2, 0, 22, 0, c4096, 128, -128},
      // Exponent 0, mantissa 2^22 is 0.5: 0.5 / 2 x 1/16 rounds to 0.
      {"dft tiny", 8000, 2, 0, 22, packed_bits(0, 1u << 22, false), 0, 0, 0},
      // Saturation: 2^22 x 2/sqrt(512) is far above the 16-bit range.
      {"dct saturates high", 8000, 1, AUDIO_DECODER_DCT, 18, packed_bits(23, 1u << 22, false), 0, 32767, 32767},
      {"dct saturates low", 8000, 1, AUDIO_DECODER_DCT, 18, packed_bits(23, 1u << 22, true), 0, -32768, -32768},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    DecoderPtr d = open(c.rate, c.channels, c.flags);
    ASSERT_TRUE(d);
    ASSERT_EQ(d->band_count, c.bands);
    BitWriter w;
    if (c.flags & AUDIO_DECODER_DCT) w.put(0, 2);
    const int runs = int(d->transform_size / 512);  // each run covers up to 512 coefficients
    for (uint32_t ch = 0; ch < d->coded_channels; ++ch) constant_channel(w, c.bands, c.f0, c.f1, runs);
    Decoded r = decode(d.get(), w.bytes());
    ASSERT_TRUE(r.ok);
    const uint32_t values = d->block_bytes / 2;
    for (uint32_t i = 0; i < values; ++i) ASSERT_EQ(r.samples[i], i % 2 ? c.odd : c.even) << i;
  }
}

TEST(AudioDecoderDecode, QuantisersApplyPerBandAtTheBoundary) {
  // Mono 8000 Hz DCT: band 3 starts at coefficient 2 x pos[3] = 38. Coefficient 37 (band 2,
  // quantiser 0: Q = 1) holds 100, coefficient 38 (band 3, quantiser 20) holds -100.
  DecoderPtr d = open(8000, 1, AUDIO_DECODER_DCT);
  BitWriter w;
  w.put(0, 2);
  w.zero_float();
  w.zero_float();
  for (uint32_t b = 0; b < 18; ++b) w.put(b == 3 ? 20 : 0, 8);
  w.zero_run(0);  // 2 chunks: coefficients 2..17 (crosses bands 0 to 1)
  w.zero_run(0);  // 18..33
  w.put(0, 1);    // one chunk: 34..41
  w.put(7, 4);
  for (int j = 34; j <= 41; ++j) {
    const uint32_t m = (j == 37 || j == 38) ? 100 : 0;
    w.put(m, 7);
    if (m) w.put(j == 38 ? 1 : 0, 1);
  }
  w.zero_run(15);  // 42..511
  Decoded r = decode(d.get(), w.bytes());
  ASSERT_TRUE(r.ok);
  const double q20 = std::pow(10.0, 0.0664 * 20);
  const double scale = 2.0 / std::sqrt(512.0);
  for (int k = 0; k < 512; ++k) {
    double v = 100.0 * std::cos(M_PI * 37 * (k + 0.5) / 512) - 100.0 * q20 * std::cos(M_PI * 38 * (k + 0.5) / 512);
    ASSERT_NEAR(r.samples[k], v * scale, 1.0) << k;
  }
}

TEST(AudioDecoderDecode, StereoDctInterleavesChannels) {
  // Channel 0 holds a single bin (coefficient 3, quantiser 0, magnitude 1000), channel 1 silence.
  DecoderPtr d = open(8000, 2, AUDIO_DECODER_DCT);
  ASSERT_EQ(d->coded_channels, 2u);
  BitWriter w;
  w.put(0, 2);
  w.zero_float();
  w.zero_float();
  for (int b = 0; b < 18; ++b) w.put(0, 8);
  w.put(0, 1);
  w.put(10, 4);
  for (int j = 2; j <= 9; ++j) {
    w.put(j == 3 ? 1000 : 0, 10);
    if (j == 3) w.put(0, 1);
  }
  w.zero_run(15);  // 10..511
  constant_channel(w, 18, 0, 0);
  Decoded r = decode(d.get(), w.bytes());
  ASSERT_TRUE(r.ok);
  const double scale = 2.0 / std::sqrt(512.0);
  for (int k = 0; k < 512; ++k) {
    ASSERT_NEAR(r.samples[2 * k], 1000.0 * std::cos(M_PI * 3 * (k + 0.5) / 512) * scale, 1.0) << k;
    ASSERT_EQ(r.samples[2 * k + 1], 0) << k;
  }
}

std::vector<uint8_t> dct_constant_block(uint32_t f0_bits) {
  BitWriter w;
  w.put(0, 2);
  constant_channel(w, 18, f0_bits, 0);
  return w.bytes();
}

TEST(AudioDecoderDecode, CrossFadeRoundsDown) {
  // Mono 8000 Hz DCT: K = 512 / 16 = 32. First block constant v, second silence:
  // the second block's value i is floor(v x (32 - i) / 32) for i < 32, then 0.
  for (bool negative : {false, true}) {
    SCOPED_TRACE(negative ? "negative" : "positive");
    DecoderPtr d = open(8000, 1, AUDIO_DECODER_DCT);
    const int v = negative ? -362 : 362;
    Decoded first = decode(d.get(), dct_constant_block(packed_bits(13, 1u << 22, negative)));
    ASSERT_TRUE(first.ok);
    for (int i = 0; i < 512; ++i) ASSERT_EQ(first.samples[i], v) << "first block is not blended";
    EXPECT_EQ(d->first_block, 0u);
    for (int i = 0; i < 32; ++i) EXPECT_EQ(d->saved_tail[i], v);

    Decoded second = decode(d.get(), dct_constant_block(0));
    ASSERT_TRUE(second.ok);
    EXPECT_EQ(second.samples[0], v);  // the previous tail's value alone
    for (int i = 0; i < 32; ++i) {
      const int want = static_cast<int>(std::floor(v * (32.0 - i) / 32.0));
      ASSERT_EQ(second.samples[i], want) << i;
    }
    if (negative) {
      EXPECT_EQ(second.samples[31], -12);  // -362 / 32 = -11.3 rounds down
    }
    for (int i = 32; i < 512; ++i) ASSERT_EQ(second.samples[i], 0) << i;
    for (int i = 0; i < 32; ++i) EXPECT_EQ(d->saved_tail[i], 0);
  }
}

TEST(AudioDecoderDecode, ConsecutiveBlocksChainThroughNext) {
  DecoderPtr d = open(8000, 1, AUDIO_DECODER_DCT);
  std::vector<uint8_t> a = dct_constant_block(packed_bits(13, 1u << 22, false));
  std::vector<uint8_t> b = dct_constant_block(0);
  std::vector<uint8_t> packet = a;
  packet.insert(packet.end(), b.begin(), b.end());
  const uint8_t* p = packet.data();
  const uint8_t* end = packet.data() + packet.size();
  const int16_t* s = nullptr;
  ASSERT_TRUE(AudioDecoderDecode(d.get(), nullptr, nullptr, p, end, &p));
  EXPECT_EQ(p, packet.data() + a.size());
  ASSERT_TRUE(AudioDecoderDecode(d.get(), &s, nullptr, p, end, &p));
  EXPECT_EQ(p, end);
  EXPECT_EQ(s[40], 0);
  EXPECT_EQ(s[0], 362);
}

TEST(AudioDecoderDecode, MalformedBlocksStopCleanly) {
  const std::vector<uint8_t> good = dct_constant_block(packed_bits(13, 1u << 22, false));
  struct Case {
    const char* name;
    std::vector<uint8_t> bytes;
  };
  std::vector<Case> cases;
  for (size_t cut : {size_t{0}, size_t{3}, size_t{4}, good.size() - 4, good.size() - 1})
    cases.push_back({"truncated", std::vector<uint8_t>(good.begin(), good.begin() + cut)});
  {
    BitWriter w;  // exponent 24 cannot be decoded
    w.put(0, 2);
    constant_channel(w, 18, packed_bits(24, 0, false), 0);
    cases.push_back({"exponent 24", w.bytes()});
  }
  {
    BitWriter w;  // chunks of width 15 all the way: claims about 8 KB of coefficients
    w.put(0, 2);
    w.zero_float();
    w.zero_float();
    for (int b = 0; b < 18; ++b) w.put(255, 8);
    w.put(1, 1);
    w.put(15, 4);
    w.put(15, 4);
    for (int i = 0; i < 40; ++i) w.put(0x7FFF, 15), w.put(1, 1);
    cases.push_back({"absurd run without its data", w.bytes()});
  }
  {
    BitWriter w;  // every chunk header says "run of 64" and nothing else: ends early
    w.put(0, 2);
    w.zero_float();
    w.zero_float();
    cases.push_back({"no quantisers", w.bytes()});
  }
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.name << " (" << c.bytes.size() << " bytes)");
    DecoderPtr d = open(8000, 1, AUDIO_DECODER_DCT);
    std::vector<uint8_t> buf = c.bytes;  // exactly its size, so reads past the end are caught
    const uint8_t* start = buf.empty() ? good.data() : buf.data();
    const uint8_t* next = nullptr;
    const int16_t* s = nullptr;
    EXPECT_FALSE(AudioDecoderDecode(d.get(), &s, nullptr, start, start + buf.size(), &next));
    EXPECT_EQ(next, nullptr);
    EXPECT_EQ(d->first_block, 1u) << "a rejected block changes nothing";
    // The decoder is still usable and the good block still counts as the first.
    Decoded r = decode(d.get(), good);
    ASSERT_TRUE(r.ok);
    EXPECT_EQ(r.samples[0], 362);
  }
  DecoderPtr d = open(8000, 1, AUDIO_DECODER_DCT);
  EXPECT_FALSE(AudioDecoderDecode(d.get(), nullptr, nullptr, good.data() + 4, good.data(), nullptr));
  EXPECT_FALSE(AudioDecoderDecode(nullptr, nullptr, nullptr, good.data(), good.data() + good.size(), nullptr));
}

TEST(AudioDecoderDecode, RunCutAtTheTransformEnd) {
  // 2 + 8 chunks x 64 = well past 512: the run is cut at coefficient 511 and the block ends there.
  DecoderPtr d = open(8000, 1, AUDIO_DECODER_DCT);
  BitWriter w;
  w.put(0, 2);
  w.zero_float();
  w.zero_float();
  for (int b = 0; b < 18; ++b) w.put(0, 8);
  w.put(1, 1);
  w.put(15, 4);
  w.put(1, 4);  // width 1: 510 coefficients of one bit, all 0 here (no sign bits)
  for (int j = 2; j < 512; ++j) w.put(0, 1);
  std::vector<uint8_t> block = w.bytes();
  block.resize(block.size() + 8, 0xFF);  // whatever follows is not read
  Decoded r = decode(d.get(), block);
  ASSERT_TRUE(r.ok);
  EXPECT_EQ(r.next, block.data() + (w.bits() + 31) / 32 * 4);
  for (int i = 0; i < 512; ++i) ASSERT_EQ(r.samples[i], 0);
}

}  // namespace
