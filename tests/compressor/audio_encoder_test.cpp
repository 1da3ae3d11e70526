#include "vorn/compressor/audio_encoder.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <memory>
#include <random>
#include <vector>

#include "core/alloc.h"
#include "vorn/playback/audio/audio_decoder.h"

namespace {

struct Free {
  void operator()(void* p) const { AlignedFree(p); }
};
using EncoderPtr = std::unique_ptr<AudioEncoder, Free>;
using DecoderPtr = std::unique_ptr<AudioDecoder, Free>;

// Gain of frame i of a signal that fades in and out over 20 ms: a sudden cut to silence in
// the last, partial block would cost far more than the rest of the signal and hide it.
double fade(uint32_t i, uint32_t frames, uint32_t rate) {
  const double ramp = rate / 50.0;
  const double edge = std::min({1.0, i / ramp, (frames - 1 - i) / ramp});
  return 0.5 - 0.5 * std::cos(M_PI * edge);
}

// Tones and a little noise, all below 4 kHz so every rate carries them; each channel has its
// own tones.
std::vector<int16_t> test_signal(uint32_t rate, uint32_t channels, uint32_t frames) {
  std::mt19937 rng(1);
  std::normal_distribution<double> noise(0.0, 150.0);
  std::vector<int16_t> pcm(size_t{frames} * channels);
  for (uint32_t i = 0; i < frames; ++i) {
    const double t = double(i) / rate;
    for (uint32_t c = 0; c < channels; ++c) {
      double v = c == 0 ? 6000 * std::sin(2 * M_PI * 440 * t) + 2500 * std::sin(2 * M_PI * 1234 * t) +
                              1200 * std::sin(2 * M_PI * 3100 * t)
                        : 5000 * std::sin(2 * M_PI * 660 * t + 1) + 2000 * std::sin(2 * M_PI * 2000 * t);
      v = v * fade(i, frames, rate) + noise(rng);
      pcm[size_t{i} * channels + c] = static_cast<int16_t>(std::lround(std::clamp(v, -32768.0, 32767.0)));
    }
  }
  return pcm;
}

struct Trip {
  std::vector<int16_t> decoded;  // cut to the source's length
  uint64_t consumed = 0;
  uint64_t decoded_bytes = 0;    // everything the blocks produced
  size_t blocks = 0;
  uint64_t coded_bytes = 0;
};

// Drives the encoder as its callers do: the whole buffer first, then the part after the kept
// overlap, silence behind a short input; then decodes every block.
Trip round_trip(uint32_t rate, uint32_t channels, uint32_t flags, uint32_t quality, const std::vector<int16_t>& src) {
  Trip trip;
  EncoderPtr enc(AudioEncoderOpen(rate, channels, flags));
  DecoderPtr dec(AudioDecoderOpen(rate, channels, flags));
  EXPECT_TRUE(enc && dec);
  if (!enc || !dec) return trip;
  const uint64_t total = src.size() * 2;
  const auto* src_bytes = reinterpret_cast<const uint8_t*>(src.data());
  std::vector<uint8_t> stream;
  uint64_t read = 0;
  while (trip.consumed < total) {
    auto* buf = reinterpret_cast<uint8_t*>(enc->input);
    const uint32_t start = enc->first_block ? 0 : enc->overlap_bytes;
    const uint32_t space = enc->input_bytes - start;
    std::memset(buf + start, 0, space);
    const uint32_t add = static_cast<uint32_t>(std::min<uint64_t>(space, total - read));
    std::memcpy(buf + start, src_bytes + read, add);
    read += add;
    const uint8_t* block = nullptr;
    uint32_t length = 0, consumed = 0;
    AudioEncoderEncode(add, enc.get(), quality, &block, &length, &consumed);
    EXPECT_EQ(length % 4, 0u);
    EXPECT_GT(length, 0u);
    EXPECT_LE(length, enc->input_bytes * 3 / 2);
    stream.insert(stream.end(), block, block + length);
    trip.consumed += consumed;
    trip.coded_bytes += length;
    ++trip.blocks;
    if (trip.blocks > total / 16 + 4) {
      ADD_FAILURE() << "encoder does not make progress";
      return trip;
    }
  }
  const uint8_t* p = stream.data();
  const uint8_t* end = p + stream.size();
  std::vector<int16_t> out;
  while (p < end) {
    const int16_t* s = nullptr;
    uint32_t bytes = 0;
    if (!AudioDecoderDecode(dec.get(), &s, &bytes, p, end, &p)) {
      ADD_FAILURE() << "decoder refused block " << out.size() * 2 / dec->block_bytes;
      return trip;
    }
    out.insert(out.end(), s, s + bytes / 2);
  }
  trip.decoded_bytes = out.size() * 2;
  out.resize(std::min(out.size(), src.size()));
  trip.decoded = std::move(out);
  return trip;
}

double snr_db(const std::vector<int16_t>& a, const std::vector<int16_t>& b) {
  double sig = 0, err = 0;
  for (size_t i = 0; i < a.size(); ++i) {
    sig += double(a[i]) * a[i];
    const double d = double(a[i]) - b[i];
    err += d * d;
  }
  return err == 0 ? 200.0 : 10 * std::log10(sig / err);
}

struct RoundTripCase {
  uint32_t rate, channels, flags;
};

class AudioRoundTrip : public ::testing::TestWithParam<RoundTripCase> {};

TEST_P(AudioRoundTrip, TotalsExactAndQualityRaisesSnr) {
  const RoundTripCase c = GetParam();
  // An odd length so the last block is partial.
  const std::vector<int16_t> src = test_signal(c.rate, c.channels, c.rate * 2 / 5 + 77);
  const uint32_t d = AudioFrameLength(c.rate);
  const uint64_t per_block = uint64_t{c.channels} * d * 2 * 15 / 16;
  // Floors that rise with quality. Above about quality 4 the hearing-threshold floor of the
  // quantisers dominates, so quality 99 gains little over 4.
  struct Step {
    uint32_t quality;
    double floor_db;
  };
  const Step steps[] = {{0, 0.5}, {2, 14.0}, {4, 25.0}, {99, 25.0}};
  double previous = -1e9, lowest = 0;
  for (const Step& step : steps) {
    const uint32_t quality = step.quality;
    SCOPED_TRACE(testing::Message() << "quality " << quality);
    Trip t = round_trip(c.rate, c.channels, c.flags, quality, src);
    ASSERT_EQ(t.decoded.size(), src.size());
    EXPECT_EQ(t.consumed, src.size() * 2);
    const uint64_t total = src.size() * 2;
    EXPECT_EQ(t.blocks, (total + per_block - 1) / per_block);
    EXPECT_EQ(t.decoded_bytes, t.blocks * per_block);
    const double snr = snr_db(src, t.decoded);
    EXPECT_GE(snr, step.floor_db);
    EXPECT_GE(snr, previous - 0.05);
    if (quality == 0) lowest = snr;
    previous = snr;
  }
  EXPECT_GE(previous - lowest, 10.0);
}

std::vector<RoundTripCase> round_trip_cases() {
  std::vector<RoundTripCase> v;
  for (uint32_t rate : {8000u, 11025u, 16000u, 22050u, 32000u, 44100u, 48000u})
    for (uint32_t ch : {1u, 2u})
      for (uint32_t flags : {AUDIO_ENCODER_DCT, 0u}) v.push_back({rate, ch, flags});
  return v;
}

INSTANTIATE_TEST_SUITE_P(RatesChannelsVariants, AudioRoundTrip, ::testing::ValuesIn(round_trip_cases()));

// An independent reading of a block: the bit layout parsed here, the transforms evaluated from
// their definitions in double precision.
class ReferenceBlock {
 public:
  ReferenceBlock(const uint8_t* p, size_t size) : p_(p), size_(size) {}

  // PCM of one block before any cross-fade; empty when the block does not parse.
  std::vector<int> decode(uint32_t rate, uint32_t channels, bool dct) {
    static const uint32_t edges[25] = {0,    100,  200,  300,  400,  510,  630,  770,  920,
                                       1080, 1270, 1480, 1720, 2000, 2320, 2700, 3150, 3700,
                                       4400, 5300, 6400, 7700, 9500, 12000, 15500};
    static const uint32_t runs[16] = {2, 3, 4, 5, 6, 8, 9, 10, 11, 12, 13, 14, 15, 16, 32, 64};
    const uint32_t d = rate < 22050 ? 512 : rate < 44100 ? 1024 : 2048;
    const uint32_t n = dct ? d : channels * d, coded = dct ? channels : 1;
    const uint32_t f = dct ? (rate + 1) / 2 : (rate * channels + 1) / 2;
    std::vector<uint32_t> pos;
    for (uint32_t e : edges)
      if (e < f) pos.push_back(std::max<uint32_t>(1, e * (n / 2) / f));
    const size_t bands = pos.size();
    pos.push_back(n / 2);
    if (dct) get(2);
    std::vector<std::vector<double>> chans;
    for (uint32_t c = 0; c < coded; ++c) {
      std::vector<double> x(n, 0.0);
      for (int i = 0; i < 2; ++i) {
        const uint32_t v = get(29);
        if ((v & 31) > 23) return {};
        x[i] = std::ldexp(double((v >> 5) & 0x7FFFFF), int(v & 31) - 23) * ((v >> 28) & 1 ? -1 : 1);
      }
      std::vector<double> q(bands);
      for (double& v : q) v = std::pow(10.0, 0.0664 * get(8));
      for (uint32_t j = 2; j < n;) {
        uint32_t len = 8;
        if (get(1)) len = 8 * runs[get(4)];
        const uint32_t stop = std::min(n, j + len), w = get(4);
        for (; j < stop; ++j) {
          if (w == 0) continue;
          size_t b = 0;
          while (b + 1 < bands && j >= 2 * pos[b + 1]) ++b;
          const uint32_t m = get(w);
          x[j] = m * q[b] * (m && get(1) ? -1 : 1);
        }
      }
      chans.push_back(std::move(x));
    }
    if (overrun_) return {};
    std::vector<int> out(size_t{coded} * n);
    for (uint32_t c = 0; c < coded; ++c) {
      const std::vector<double>& a = chans[c];
      for (uint32_t k = 0; k < n; ++k) {
        double v = 0;
        if (dct) {
          for (uint32_t j = 0; j < n; ++j) v += a[j] * std::cos(M_PI * j * (k + 0.5) / n);
        } else {
          v = (a[0] + a[1] * ((k & 1) ? -1 : 1)) / 2;
          for (uint32_t j = 1; j < n / 2; ++j) {
            const double t = 2 * M_PI * double((uint64_t{j} * k) % n) / n;
            v += a[2 * j] * std::cos(t) + a[2 * j + 1] * std::sin(t);
          }
        }
        v = std::clamp(std::nearbyint(v * 2 / std::sqrt(double(n))), -32768.0, 32767.0);
        out[size_t{k} * coded + c] = int(v);
      }
    }
    bytes_ = (bit_ + 31) / 32 * 4;
    return out;
  }
  size_t bytes() const { return bytes_; }

 private:
  uint32_t get(uint32_t k) {
    uint32_t v = 0;
    for (uint32_t i = 0; i < k; ++i, ++bit_) {
      if (bit_ / 8 >= size_) {
        overrun_ = true;
        return 0;
      }
      v |= ((p_[bit_ / 8] >> (bit_ % 8)) & 1u) << i;
    }
    return v;
  }
  const uint8_t* p_;
  size_t size_;
  uint64_t bit_ = 0;
  size_t bytes_ = 0;
  bool overrun_ = false;
};

// One channel of interleaved stereo PCM.
std::vector<int16_t> channel_of(const std::vector<int16_t>& pcm, uint32_t c) {
  std::vector<int16_t> v;
  for (size_t i = c; i < pcm.size(); i += 2) v.push_back(pcm[i]);
  return v;
}

TEST(AudioEncoder, RealDftKeepsStereoChannelsApart) {
  // The real-DFT variant codes the interleaved samples as one signal: the channel sum lies in
  // the lower half of its spectrum, the difference mirrored in the upper half. Each channel
  // must come back on its own at the default level (4), whatever the rate.
  struct Signal {
    const char* what;
    double left_hz, right_hz, right_sign;
  };
  const Signal signals[] = {
      {"440 Hz left, 660 Hz right", 440, 660, 1},
      {"anti-phase 1 kHz", 1000, 1000, -1},
      {"2.5 kHz left, 300 Hz right", 2500, 300, 1},
  };
  for (uint32_t rate : {22050u, 32000u, 44100u, 48000u}) {
    for (const Signal& sig : signals) {
      SCOPED_TRACE(testing::Message() << rate << " Hz, " << sig.what);
      const uint32_t frames = rate / 2 + 123;
      std::vector<int16_t> src(size_t{frames} * 2);
      for (uint32_t i = 0; i < frames; ++i) {
        const double t = double(i) / rate;
        const double a = 8000 * fade(i, frames, rate);
        src[2 * i] = static_cast<int16_t>(std::lround(a * std::sin(2 * M_PI * sig.left_hz * t)));
        src[2 * i + 1] = static_cast<int16_t>(std::lround(sig.right_sign * a * std::sin(2 * M_PI * sig.right_hz * t)));
      }
      const Trip t = round_trip(rate, 2, 0, 4, src);
      ASSERT_EQ(t.decoded.size(), src.size());
      for (uint32_t c = 0; c < 2; ++c) {
        EXPECT_GE(snr_db(channel_of(src, c), channel_of(t.decoded, c)), 20.0) << "channel " << c;
      }
    }
  }
}

TEST(AudioEncoder, BlocksMatchAnIndependentReading) {
  struct Case {
    uint32_t rate, channels, flags;
  };
  const Case cases[] = {{22050, 1, AUDIO_ENCODER_DCT}, {44100, 2, AUDIO_ENCODER_DCT}, {44100, 2, 0}, {11025, 1, 0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.rate << " Hz x" << c.channels << (c.flags ? " dct" : " dft"));
    EncoderPtr enc(AudioEncoderOpen(c.rate, c.channels, c.flags));
    DecoderPtr dec(AudioDecoderOpen(c.rate, c.channels, c.flags));
    const std::vector<int16_t> src = test_signal(c.rate, c.channels, enc->input_bytes / 2 / c.channels);
    std::memcpy(enc->input, src.data(), enc->input_bytes);
    const uint8_t* block = nullptr;
    uint32_t length = 0;
    AudioEncoderEncode(enc->input_bytes, enc.get(), 60, &block, &length, nullptr);
    const std::vector<uint8_t> copy(block, block + length);
    ReferenceBlock ref(copy.data(), copy.size());
    const std::vector<int> want = ref.decode(c.rate, c.channels, c.flags & AUDIO_ENCODER_DCT);
    ASSERT_EQ(want.size(), dec->block_bytes / 2);
    EXPECT_EQ(ref.bytes(), copy.size()) << "the block ends at its last word";
    const int16_t* got = nullptr;
    const uint8_t* next = nullptr;
    ASSERT_TRUE(AudioDecoderDecode(dec.get(), &got, nullptr, copy.data(), copy.data() + copy.size(), &next));
    EXPECT_EQ(next, copy.data() + copy.size());
    int worst = 0;
    for (size_t i = 0; i < want.size(); ++i) worst = std::max(worst, std::abs(want[i] - got[i]));
    EXPECT_LE(worst, 1);
  }
}

TEST(AudioEncoder, SilenceGivesEmptyChunksAndCoarsestQuantisers) {
  // Zero input: every trial quantisation has error 0, so the bisection climbs to 255 in every
  // band; every chunk has width 0 and runs of 64 chunks cover the block.
  struct Case {
    uint32_t rate, channels, flags, bands, bytes;
  };
  const Case cases[] = {
      // 2 + 58 + 18 x 8 + 9 (one run of 64 chunks covers 510 coefficients) = 213 bits.
      {8000, 1, AUDIO_ENCODER_DCT, 18, 28},
      // 58 + 25 x 8 + 8 runs x 9 (512 chunks) = 330 bits.
      {44100, 2, 0, 25, 44},
      // 2 + 2 x (58 + 25 x 8 + 4 runs x 9) = 590 bits.
      {48000, 2, AUDIO_ENCODER_DCT, 25, 76},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.rate << " Hz x" << c.channels);
    EncoderPtr enc(AudioEncoderOpen(c.rate, c.channels, c.flags));
    ASSERT_TRUE(enc);
    ASSERT_EQ(enc->band_count, c.bands);
    std::memset(enc->input, 0, enc->input_bytes);
    const uint8_t* block = nullptr;
    uint32_t length = 0;
    AudioEncoderEncode(enc->input_bytes, enc.get(), 99, &block, &length, nullptr);
    ASSERT_EQ(length, c.bytes);
    // Quantiser fields of channel 0 start after the reserved bits and the two floats.
    const uint32_t first = (c.flags & AUDIO_ENCODER_DCT ? 2 : 0) + 58;
    for (uint32_t b = 0; b < c.bands; ++b) {
      uint32_t v = 0;
      for (uint32_t i = 0; i < 8; ++i) {
        const uint32_t bit = first + b * 8 + i;
        v |= ((block[bit / 8] >> (bit % 8)) & 1u) << i;
      }
      EXPECT_EQ(v, 255u) << "band " << b;
    }
    DecoderPtr dec(AudioDecoderOpen(c.rate, c.channels, c.flags));
    const int16_t* s = nullptr;
    ASSERT_TRUE(AudioDecoderDecode(dec.get(), &s, nullptr, block, block + length, nullptr));
    for (uint32_t i = 0; i < dec->block_bytes / 2; ++i) ASSERT_EQ(s[i], 0) << i;
  }
}

TEST(AudioEncoder, ConsumedBytesAddUpToWhatWasAdded) {
  // 8000 Hz mono: input 1024 bytes, overlap 64, so a block counts at most 960 as consumed.
  struct Case {
    uint64_t total;
    std::vector<uint32_t> consumed;  // expected per call
  };
  const Case cases[] = {
      {100, {100}},                  // short input: no more than was added
      {960, {960}},
      {1024, {960, 64}},             // the kept overlap comes out with the next block
      {2000, {960, 960, 80}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "total " << c.total);
    EncoderPtr enc(AudioEncoderOpen(8000, 1, AUDIO_ENCODER_DCT));
    ASSERT_EQ(enc->input_bytes, 1024u);
    ASSERT_EQ(enc->overlap_bytes, 64u);
    uint64_t added = 0, reported = 0;
    std::vector<uint32_t> got;
    while (reported < c.total && got.size() < 10) {
      const uint32_t space = enc->first_block ? enc->input_bytes : enc->input_bytes - enc->overlap_bytes;
      const uint32_t add = static_cast<uint32_t>(std::min<uint64_t>(space, c.total - added));
      added += add;
      uint32_t consumed = 0;
      AudioEncoderEncode(add, enc.get(), 50, nullptr, nullptr, &consumed);
      got.push_back(consumed);
      reported += consumed;
    }
    EXPECT_EQ(got, c.consumed);
    uint32_t extra = 123;
    AudioEncoderEncode(0, enc.get(), 50, nullptr, nullptr, &extra);
    EXPECT_EQ(extra, 0u) << "nothing left to report";
  }
}

TEST(AudioEncoder, LoudTonesAtTopQualityAreNotClipped) {
  // With no noise allowed the finest quantiser would clip a loud tone's coefficients at 32767
  // steps; the encoder keeps the band's quantiser coarse enough to hold them.
  for (uint32_t rate : {8000u, 44100u}) {
    for (double freq : {1000.0, 3100.0}) {
      SCOPED_TRACE(testing::Message() << rate << " Hz, tone " << freq);
      std::vector<int16_t> src(rate / 2);
      for (size_t i = 0; i < src.size(); ++i)
        src[i] = static_cast<int16_t>(std::lround(30000 * std::sin(2 * M_PI * freq * double(i) / rate)));
      Trip t = round_trip(rate, 1, AUDIO_ENCODER_DCT, 99, src);
      ASSERT_EQ(t.decoded.size(), src.size());
      EXPECT_GE(snr_db(src, t.decoded), 25.0);
    }
  }
}

TEST(AudioEncoderOpen, RefusesWhatItCannotEncode) {
  EXPECT_EQ(AudioEncoderOpen(0, 1, 0), nullptr);
  EXPECT_EQ(AudioEncoderOpen(8000, 0, 0), nullptr);
  EXPECT_EQ(AudioEncoderOpen(8000, 3, AUDIO_ENCODER_DCT), nullptr);
  EXPECT_EQ(AudioEncoderOpen(16000000, 1, 0), nullptr);
  EncoderPtr enc(AudioEncoderOpen(44100, 2, 0));
  ASSERT_TRUE(enc);
  EXPECT_EQ(enc->transform_size, 4096u);
  EXPECT_EQ(enc->input_bytes, 8192u);
  EXPECT_EQ(enc->overlap_bytes, 512u);
  EXPECT_EQ(enc->coded_channels, 1u);
  EXPECT_FLOAT_EQ(enc->level_offset, 24.0f);  // 12 x channels for the real-DFT variant
  EXPECT_EQ(enc->first_block, 1u);
}

}  // namespace
