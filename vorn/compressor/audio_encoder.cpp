/*
 * Turns blocks of 16-bit samples into a transform-coded bitstream whose quantiser steps come from
 * a masking model. Opening an encoder builds the band and hearing-threshold tables and gets its
 * buffers from one grouped allocation. An encode call analyses a windowed copy of the samples for
 * allowed noise, transforms them again without the window, then quantises and packs that second
 * spectrum. Two things carry over between calls: the tail of the input, which begins the next
 * block, and two blocks of magnitude and phase history per channel. Blocks must therefore be
 * encoded in stream order.
 */
#include "vorn/compressor/audio_encoder.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>

#include "core/alloc.h"
#include "vorn/playback/audio/audio_block.h"
#include "vorn/playback/audio/audio_decoder.h"
#include "vorn/playback/audio/transforms.h"

namespace {

// Spreading of masking from band b to band i, by distance i - b from -3 to 7.
float spread(int k) {
  // Index 3 is distance 0 with weight 1. Masking reaches further upwards than downwards: three
  // bands up still gets 0.0052, three bands down only 3.8e-6.
  static const float table[11] = {3.8e-6f,   0.0010497f, 0.1347701f, 1.0f,   0.07875f, 0.0146941f,
                                  0.0052495f, 0.0005273f, 5.07e-5f,  4.8e-6f, 4e-7f};
  return (k >= -3 && k <= 7) ? table[k + 3] : 0.0f;
}

// Hearing threshold in dB at value k of the spectrum. With k = 100, n = 2048, band_limit = 22050
// and factor 1, the integer division gives 1076, so j is 1.076 (kHz). At j = 1 the result is about
// 3.4 dB.
float absolute_threshold(uint32_t k, uint32_t band_limit, uint32_t n, float freq_factor) {
  const float j = static_cast<float>(uint64_t{k} * band_limit / n) * 0.001f * freq_factor;
  // The power term has no finite value at 0. Infinity makes the zeroing test in AudioEncodeFrame
  // drop such a coefficient whatever its size.
  if (j <= 0.0f) return std::numeric_limits<float>::infinity();
  const float d = j - 3.3f;
  return 3.64f * std::pow(j, -0.8f) - 6.5f * std::exp(-0.6f * d * d) + 0.001f * j * j * j * j;
}

// Number of bits needed to hold v: 5 gives 3. Zero is handled apart because __builtin_clz(0) is
// undefined.
uint32_t significant_bits(uint32_t v) { return v ? 32 - static_cast<uint32_t>(__builtin_clz(v)) : 0; }

// 1 / Q(q) as the packer computes it.
float step_reciprocal(uint32_t q) {
  return 1.0f / std::pow(10.0f, static_cast<float>(q) * 0.664f * 0.1f);
}

// Round half away from zero, clamped to +-32767 before the conversion.
int32_t quantise(float v) {
  v = std::round(v);
  // Written as a negated comparison so that NaN also lands here and never reaches the integer
  // conversion, which would be undefined for it.
  if (!(v > -32767.0f)) return -32767;
  if (v > 32767.0f) return 32767;
  return static_cast<int32_t>(v);
}

// Least-significant-bit-first writer into little-endian 32-bit words, bounded by capacity.
class BlockWriter {
 public:
  // Capacity is rounded down to whole words, since flush_word writes four bytes at a time.
  BlockWriter(uint8_t* out, uint32_t capacity) : out_(out), capacity_(capacity / 4 * 4) {}
  void put(uint32_t v, uint32_t k) {  // k <= 32
    // Fewer than 32 bits are pending between calls, so adding up to 32 more still fits the 64-bit
    // accumulator.
    acc_ |= (k == 32 ? uint64_t{v} : (uint64_t{v} & ((uint64_t{1} << k) - 1))) << have_;
    have_ += k;
    if (have_ >= 32) {
      flush_word();
      acc_ >>= 32;
      have_ -= 32;
    }
  }
  // Pads with zero bits to the word boundary and returns the bytes written.
  uint32_t finish() {
    if (have_ > 0) {
      flush_word();
      acc_ = 0;
      have_ = 0;
    }
    return written_;
  }
  bool overflow() const { return overflow_; }

 private:
  void flush_word() {
    // After an overflow further words are dropped and written_ stays put, so nothing lands past
    // the buffer. The caller must check overflow() before using the bytes.
    if (written_ + 4 > capacity_) {
      overflow_ = true;
      return;
    }
    const uint32_t w = static_cast<uint32_t>(acc_);
    for (int i = 0; i < 4; ++i) out_[written_ + i] = static_cast<uint8_t>(w >> (8 * i));
    written_ += 4;
  }
  uint8_t* out_;
  uint32_t capacity_;
  uint32_t written_ = 0;
  uint64_t acc_ = 0;
  uint32_t have_ = 0;
  bool overflow_ = false;
};

// Channel c's m samples (every C-th value from value c), padded to n with the last sample.
void load_samples(const AudioEncoder* enc, uint32_t c, uint32_t m, float* x) {
  const uint32_t n = enc->transform_size;
  const uint32_t stride = enc->coded_channels;
  m = std::min(m, n);
  for (uint32_t i = 0; i < m; ++i) x[i] = static_cast<float>(enc->input[i * stride + c]);
  // Holding the last sample avoids a step down to zero, which would spread energy over the
  // spectrum. With no samples at all the block is silent.
  const float last = m ? x[m - 1] : 0.0f;
  for (uint32_t i = m; i < n; ++i) x[i] = last;
}

// Maps quality to the dB by which noise must stay below the masking level: 0 gives 0, 4 gives 36,
// 99 gives 96. The slope is 9 per step up to 4 and about 0.63 after that.
float quality_offset(uint32_t quality) {
  if (quality > 99) quality = 99;
  if (quality <= 4) return static_cast<float>(quality * 9);
  return 36.0f + static_cast<float>(quality - 4) * 60.0f / 95.0f;
}

// Masking analysis of one channel: fills allowed noise per band.
void analyse(AudioEncoder* enc, uint32_t c, uint32_t m, float mq, float* spectrum, float* allowed) {
  const uint32_t n = enc->transform_size;
  const uint32_t bins = n / 2;
  const uint32_t bands = enc->band_count;
  const uint32_t* pos = enc->band_positions;

  load_samples(enc, c, m, spectrum);
  const uint32_t edge = n / 32;
  if (edge > 0) {
    // Smooth ramp from 0 to 1 that is flat at both ends. With n = 2048 it fades 64 samples at each
    // end, which limits leakage from the block's edges into the masking estimate.
    auto s = [](float t) { return 3.0f * t * t - 2.0f * t * t * t; };
    for (uint32_t i = 0; i < edge; ++i) {
      const float t = static_cast<float>(i) / static_cast<float>(edge);
      float& a = spectrum[i];
      a *= s(t);
      if (a >= -0.001f && a <= 0.001f) a = 0.0f;
      float& b = spectrum[n - edge + i];
      b *= s(1.0f - t);
      if (b >= -0.001f && b <= 0.001f) b = 0.0f;
    }
  }
  RealDft(static_cast<int>(n), 1, spectrum, enc->ip_analysis, enc->w_dft);
  for (uint32_t i = 0; i < n; ++i) spectrum[i] *= enc->scale;
  // Pair 0 gets fixed values, so what the signal holds there does not affect masking.
  spectrum[0] = 1.0f;
  spectrum[1] = 0.0f;

  float energy[kAudioMaxValues / 2];
  float phase[kAudioMaxValues / 2];
  for (uint32_t j = 0; j < bins; ++j) {
    const float re = spectrum[2 * j], im = spectrum[2 * j + 1];
    float e = re * re + im * im;
    float p = std::atan2(-im, re);
    // Near-silent bins get a floor energy and phase 0, so rounding noise does not enter the phase
    // history.
    if (e <= 0.0005f) {
      e = 0.0005f;
      p = 0.0f;
    }
    energy[j] = e;
    phase[j] = p;
  }
  energy[0] = 1.0f;
  phase[0] = 0.0f;

  // The channel's 2 * n floats split into four runs of n / 2: magnitudes of the last block and the
  // one before it, then phases in the same order.
  float* m1 = enc->history + c * 2 * n;
  float* m2 = m1 + bins;
  float* f1 = m2 + bins;
  float* f2 = f1 + bins;
  float band_energy[kAudioBandEdgeCount];
  float tonality[kAudioBandEdgeCount];
  for (uint32_t i = 0; i < bands; ++i) {
    float e_sum = 0.0f, t_sum = 0.0f, r_sum = 0.0f;
    for (uint32_t j = pos[i]; j < pos[i + 1]; ++j) {
      e_sum += energy[j];
      const float r = std::sqrt(energy[j]);
      // Predicts magnitude and phase by extending the line through the last two blocks. A steady
      // tone follows the prediction, noise does not.
      const float rp = 2.0f * m1[j] - m2[j];
      const float fp = 2.0f * f1[j] - f2[j];
      float u = 0.5f;
      if (r + std::fabs(rp) >= 2.5f) {
        const float dp = fp - phase[j], dr = rp - r;
        u = std::sqrt(dp * dp + dr * dr) / (r + std::fabs(rp));
        if (u > 0.5f || u < 0.05f) u = 0.5f;
      }
      // Turns unpredictability into a tonality score weighted by magnitude: u = 0.05 scores about
      // 1, u = 0.5 about 0.01.
      t_sum += r * (-0.43f * std::log(u) - 0.29f);
      r_sum += r;
      // The older slot must take the previous value before m1 and f1 are overwritten below.
      m2[j] = m1[j];
      f2[j] = f1[j];
      m1[j] = r;
      f1[j] = phase[j];
    }
    band_energy[i] = e_sum;
    const float count = static_cast<float>(pos[i + 1] - pos[i]);
    // Bands whose mean magnitude is under 2.5 count as noise.
    tonality[i] = r_sum < 2.5f * count ? 0.0f : t_sum / r_sum;
  }

  for (uint32_t i = 0; i < bands; ++i) {
    float s = 0.0f, t = 0.0f;
    for (uint32_t b = 0; b < bands; ++b) {
      const float sp = spread(static_cast<int>(i) - static_cast<int>(b));
      // Each band's energy leaks into its neighbours. The tonality is spread with the same energy
      // weights, so t / s below is a weighted mean.
      s += band_energy[b] * sp;
      t += band_energy[b] * tonality[b] * sp;
    }
    float w = 0.0f;
    if (s > 0.0005f) w = std::clamp(t / s, 0.0f, 1.0f);
    // Tones mask noise less well than noise does, so tonal bands demand a larger gap, growing with
    // the band index. For w = 0, mq = 36 and level_offset = 12 the gap is 38.5 dB; a 60 dB band
    // then allows 10^2.15, about 141, before the norm.
    const float offset = mq + w * (static_cast<float>(i) + 14.5f) + (1.0f - w) * 5.5f - enc->level_offset / 4.0f;
    const float level = 10.0f * std::log10(s);
    float a = level < offset ? 0.0f : std::pow(10.0f, (level - offset) / 10.0f);
    allowed[i] = a * enc->band_norms[i];
  }
}

// Largest quantiser (by bisection) whose error over the band's spectrum stays within `allowed`.
uint32_t choose_quantiser(const float* x, uint32_t count, float allowed) {
  // Tests 128 first, then halves the interval. A silent band has no error at any step and climbs
  // to 255; a loud band with nothing allowed fails throughout and returns 0.
  uint32_t low = 0, high = 256, q = 128, choice = 0;
  float best = 0.0f;
  for (;;) {
    const float qv = static_cast<float>(std::pow(10.0, 0.0664 * q));
    const float r = 1.0f / qv;
    float error = 0.0f;
    for (uint32_t i = 0; i < count; ++i) {
      const float d = static_cast<float>(quantise(x[i] * r)) * qv - x[i];
      error += d * d;
    }
    if (error <= allowed) {
      low = q;
      // Using >= lets a coarser step with equal error replace a finer one, which matters when the
      // error is 0.
      if (error >= best) {
        best = error;
        choice = q;
      }
    } else {
      high = q;
    }
    const uint32_t next = (low + high) / 2;
    if (next == q) break;
    q = next;
  }
  return choice;
}

// Writes one channel: two packed floats, a byte per band for the quantiser, then the coefficients
// from index 2 in groups of eight that share a bit width.
void pack_channel(BlockWriter& bw, const AudioEncoder* enc, const float* x, const uint32_t* choice,
                  const int32_t* coef) {
  const uint32_t n = enc->transform_size;
  const uint32_t bands = enc->band_count;
  bw.put(AudioPackFloat(x[0]), 29);
  bw.put(AudioPackFloat(x[1]), 29);
  for (uint32_t b = 0; b < bands; ++b) bw.put(choice[b], 8);

  // Rounds up, so the last group may be short: n = 2048 gives 256 groups, the last with 6 values.
  const uint32_t chunks = (n - 2 + 7) / 8;
  uint8_t width[kAudioMaxValues / 8];
  for (uint32_t ch = 0; ch < chunks; ++ch) {
    uint32_t top = 0;
    for (uint32_t k = 2 + ch * 8; k < std::min(n, 2 + ch * 8 + 8); ++k)
      top = std::max(top, static_cast<uint32_t>(std::abs(coef[k])));
    // quantise limits magnitudes to 32767, so a width is at most 15 and fits the 4-bit field.
    width[ch] = static_cast<uint8_t>(significant_bits(top));
  }
  uint32_t s = 0;
  while (s < chunks) {
    const uint32_t w = width[s];
    int entry = -1;
    for (int e = 0; e < static_cast<int>(kAudioRunLengthCount); ++e) {
      // Runs are cut at the block's end, so a table length reaching past the last group still
      // matches.
      const uint32_t stop = std::min(chunks, s + kAudioRunLengths[e]);
      bool same = true;
      for (uint32_t t = s; t < stop && same; ++t) same = width[t] == w;
      if (!same) break;
      entry = e;
    }
    uint32_t run = 1;
    if (entry < 0) {
      // Flag 0 means a single group with its own width; flag 1 is followed by a run-table index.
      bw.put(0, 1);
    } else {
      bw.put(1, 1);
      bw.put(static_cast<uint32_t>(entry), 4);
      run = std::min(chunks - s, kAudioRunLengths[entry]);
    }
    bw.put(w, 4);
    if (w > 0) {
      const uint32_t end = std::min(n, 2 + (s + run) * 8);
      for (uint32_t k = 2 + s * 8; k < end; ++k) {
        const uint32_t mag = static_cast<uint32_t>(std::abs(coef[k]));
        bw.put(mag, w);
        // The sign follows only non-zero magnitudes: -5 at width 3 is written as 5 in three bits,
        // then a 1.
        if (mag) bw.put(coef[k] < 0 ? 1 : 0, 1);
      }
    }
    s += run;
  }
}

// Analysis, quantiser choice and packing of one block; returns its length in bytes.
uint32_t AudioEncodeFrame(AudioEncoder* enc, uint32_t quality, uint32_t buffer_bytes) {
  const uint32_t n = enc->transform_size;
  const uint32_t coded = enc->coded_channels;
  const uint32_t bands = enc->band_count;
  const uint32_t* pos = enc->band_positions;
  const bool dct = enc->flags & AUDIO_ENCODER_DCT;
  // Samples per coded channel: 4096 bytes with two coded channels give 1024.
  const uint32_t m = buffer_bytes / 2 / coded;
  const float mq = quality_offset(quality);
  const float level = enc->level_offset;

  float x[kAudioMaxValues];
  // These arrays have room for two channels, so coded_channels must not exceed 2.
  int32_t coef[2][kAudioMaxValues];
  uint32_t choice[2][kAudioBandEdgeCount];
  float coding[2][kAudioMaxValues];
  for (uint32_t c = 0; c < coded; ++c) {
    float allowed[kAudioBandEdgeCount];
    analyse(enc, c, m, mq, x, allowed);

    float* y = coding[c];
    // Reloads the samples because analyse windowed its copy and transformed it in place.
    load_samples(enc, c, m, y);
    if (dct) {
      RealDct(static_cast<int>(n), -1, y, enc->ip_coding, enc->w_dct);
      y[0] *= 0.5f;
    } else {
      RealDft(static_cast<int>(n), 1, y, enc->ip_coding, enc->w_dft);
    }
    for (uint32_t k = 0; k < n; ++k) y[k] *= enc->scale;

    for (uint32_t b = 0; b < bands; ++b) {
      // Band positions count pairs of values, hence the factor 2. The error is measured on the
      // analysis spectrum x, while the values coded come from y.
      uint32_t q = choose_quantiser(x + 2 * pos[b], 2 * (pos[b + 1] - pos[b]), allowed[b]);
      if (q < 255) {
        const float z = level / 2.0f + enc->band_threshold[b];
        // Raises steps that are finer than the hearing floor needs. With z = 10, any q up to 15
        // (15 * 0.664 = 9.96) becomes round(15.56) = 16.
        if (z > 0.664f * static_cast<float>(q))
          q = static_cast<uint32_t>(std::min(255.0f, std::round((z + 0.3319f) * 1.5060241f)));
      }
      // Where no quantiser met the allowed noise (none allowed), the finest one would clip
      // loud coefficients at +-32767 steps: take the finest that keeps the band unclipped.
      float peak = 0.0f;
      // Starts at 2 because the first two values are sent as floats and cannot clip.
      for (uint32_t k = std::max(2u, 2 * pos[b]); k < 2 * pos[b + 1]; ++k) peak = std::max(peak, std::fabs(y[k]));
      while (q < 255 && std::round(peak * step_reciprocal(q)) > 32767.0f) ++q;
      choice[c][b] = q;
    }

    uint32_t b = 0;
    float recip = 0.0f;
    for (uint32_t k = 2; k < n; ++k) {
      while (b < bands && k >= 2 * pos[b]) recip = step_reciprocal(choice[c][b++]);
      const float v = y[k];
      // Compares power with the threshold converted from dB, so inaudible coefficients become 0
      // and cost few bits.
      const float floor = std::pow(10.0f, (level + enc->threshold[k]) / 10.0f);
      coef[c][k] = v * v < floor ? 0 : quantise(v * recip);
    }
  }

  // This limit must match the size AudioEncoderOpen reserves for output.
  BlockWriter bw(enc->output, enc->input_bytes + enc->input_bytes / 2);
  if (dct) bw.put(0, 2);
  for (uint32_t c = 0; c < coded; ++c) pack_channel(bw, enc, coding[c], choice[c], coef[c]);
  uint32_t bytes = bw.finish();
  if (bw.overflow()) {
    // Cannot happen within 1.5 x the input; keep the stream decodable all the same.
    BlockWriter quiet(enc->output, enc->input_bytes + enc->input_bytes / 2);
    if (dct) quiet.put(0, 2);
    for (uint32_t c = 0; c < coded; ++c) {
      // Zero coefficients give every group width 0, leaving just the floats, quantisers and run
      // headers.
      std::fill(coef[c], coef[c] + n, 0);
      pack_channel(quiet, enc, coding[c], choice[c], coef[c]);
    }
    bytes = quiet.finish();
  }
  return bytes;
}

}  // namespace

// Creates an encoder, or returns null when the layout is refused or memory runs out.
AudioEncoder* AudioEncoderOpen(uint32_t sample_rate, uint32_t channels, uint32_t flags) {
  const bool dct = flags & AUDIO_ENCODER_DCT;
  AudioBlockLayout layout;
  if (!AudioBlockLayoutFor(sample_rate, channels, dct, &layout)) return nullptr;
  const uint32_t n = layout.transform_size;
  const uint32_t coded = layout.coded_channels;
  const uint32_t input_bytes = layout.block_bytes;
  const uint32_t band_limit = layout.band_limit;
  const uint32_t bands = layout.band_count;
  const uint32_t* positions = layout.positions;

  GroupAlloc group;
  int16_t* input = nullptr;
  uint8_t* output = nullptr;
  uint32_t* pos = nullptr;
  float* norms = nullptr;
  int32_t* ip_coding = nullptr;
  int32_t* ip_analysis = nullptr;
  float* w_dct = nullptr;
  float* w_dft = nullptr;
  float* history = nullptr;
  float* threshold = nullptr;
  float* band_threshold = nullptr;
  group.Add(&input, input_bytes);
  group.Add(&output, uint64_t{input_bytes} + input_bytes / 2);
  group.Add(&pos, uint64_t{bands + 1} * sizeof(uint32_t));
  group.Add(&norms, uint64_t{bands} * sizeof(float));
  group.Add(&ip_coding, uint64_t{TransformIpCount(n)} * sizeof(int32_t));
  group.Add(&ip_analysis, uint64_t{TransformIpCount(n)} * sizeof(int32_t));
  group.Add(&w_dct, uint64_t{DctTableCount(n)} * sizeof(float));
  group.Add(&w_dft, uint64_t{DftTableCount(n)} * sizeof(float));
  group.Add(&history, uint64_t{coded} * 2 * n * sizeof(float));
  group.Add(&threshold, uint64_t{n} * sizeof(float));
  group.Add(&band_threshold, uint64_t{bands} * sizeof(float));
  auto* enc = static_cast<AudioEncoder*>(group.Commit(sizeof(AudioEncoder)));
  if (!enc) return nullptr;
  // Clears only the struct, and must come before the assignments below, which it would otherwise
  // erase.
  std::memset(enc, 0, sizeof(*enc));
  enc->transform_size = n;
  enc->input_bytes = input_bytes;
  enc->overlap_bytes = input_bytes / 16;
  enc->coded_channels = coded;
  enc->flags = dct ? AUDIO_ENCODER_DCT : 0;
  enc->scale = 1.0f / std::sqrt(static_cast<float>(n));
  // Shifts both the masking gap and the hearing floor. Interleaved stereo gets 24, which narrows
  // the gap by 6 dB.
  enc->level_offset = dct ? 12.0f : 12.0f * static_cast<float>(channels);
  enc->input = input;
  enc->output = output;
  enc->first_block = 1;
  enc->band_count = bands;
  enc->band_positions = pos;
  enc->band_norms = norms;
  enc->ip_coding = ip_coding;
  enc->ip_analysis = ip_analysis;
  enc->w_dct = w_dct;
  enc->w_dft = w_dft;
  enc->history = history;
  enc->threshold = threshold;
  enc->band_threshold = band_threshold;

  std::memset(input, 0, input_bytes);
  std::memcpy(pos, positions, (bands + 1) * sizeof(uint32_t));
  for (uint32_t i = 0; i < bands; ++i) {
    float sum = 0.0f;
    for (uint32_t b = 0; b < bands; ++b) sum += spread(static_cast<int>(i) - static_cast<int>(b));
    // Undoes the gain of the spreading sum. A band far from both ends sums to about 1.235, so its
    // norm is about 0.81; bands near the ends have fewer neighbours and a larger norm.
    norms[i] = 1.0f / sum;
  }
  // Interleaving makes the sequence longer by the channel count, so an index stands for a
  // proportionally lower frequency.
  const float freq_factor = dct ? 1.0f : 1.0f / static_cast<float>(channels);
  for (uint32_t k = 0; k < n; ++k) threshold[k] = absolute_threshold(k, band_limit, n, freq_factor);
  for (uint32_t b = 0; b < bands; ++b) {
    // Each band takes its most sensitive coefficient's threshold. The start value of 1000 keeps
    // the result finite where all thresholds are infinite, and leads to quantiser 255.
    float low = 1000.0f;
    for (uint32_t k = 2 * pos[b]; k < 2 * pos[b + 1]; ++k) low = std::min(low, threshold[k]);
    band_threshold[b] = low;
  }
  // Interleaved stereo: the upper half of the spectrum holds the channel difference, mirrored,
  // and the frequency factor puts it at 11-22 kHz of one channel (at 44.1 kHz), where nothing
  // is heard, so the zeroing would drop every difference between the channels. Each of those
  // coefficients may also pass at the threshold of its mirror, the frequency it stands for.
  // The band floors stay as they are.
  if (!dct && channels == 2) {
    for (uint32_t k = n / 2; k < n; ++k)
      threshold[k] = std::min(threshold[k], absolute_threshold(n - k, band_limit, n, freq_factor));
  }
  ip_coding[0] = 0;
  ip_analysis[0] = 0;
  // With an empty history the first block's predictions all miss, so it is treated as noise.
  std::memset(history, 0, uint64_t{coded} * 2 * n * sizeof(float));
  return enc;
}

// Encodes what the input buffer holds. After the first call, the caller's new bytes must follow
// the overlap kept at the buffer's start. A null encoder leaves the outputs untouched.
void AudioEncoderEncode(uint32_t bytes_added, AudioEncoder* enc, uint32_t quality, const uint8_t** block,
                        uint32_t* block_bytes, uint32_t* consumed) {
  if (!enc) return;
  const uint32_t keep = enc->overlap_bytes;
  const uint32_t room = enc->first_block ? enc->input_bytes : enc->input_bytes - keep;
  bytes_added = std::min(bytes_added, room);  // more than fits cannot have been added
  enc->bytes_added += bytes_added;
  uint32_t buffer_bytes = bytes_added;
  if (enc->first_block)
    enc->first_block = 0;
  else
    buffer_bytes = keep + bytes_added;

  const uint32_t length = AudioEncodeFrame(enc, quality, buffer_bytes);

  auto* bytes = reinterpret_cast<uint8_t*>(enc->input);
  // Must come after encoding, which still reads the start of the buffer.
  std::memmove(bytes, bytes + enc->input_bytes - keep, keep);

  const uint64_t pending = enc->bytes_added - enc->bytes_reported;
  // Reports at most one block less its overlap. If input_bytes is 4096 and keep is 256, a full
  // first call adds 4096 but reports 3840; the other 256 stay pending for later calls.
  const uint32_t used = static_cast<uint32_t>(std::min<uint64_t>(enc->input_bytes - keep, pending));
  enc->bytes_reported += used;
  // Points into the encoder's own buffer, which the next call overwrites.
  if (block) *block = enc->output;
  if (block_bytes) *block_bytes = length;
  if (consumed) *consumed = used;
}
