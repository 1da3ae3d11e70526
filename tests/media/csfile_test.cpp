// CSFile: chunks written per frame, put into a Flimber file with the test builder and read
// back through the Flimber reader (by SFile): raw and DPCM exact, AudioBlocks by SNR; lead
// silence, fixed pass length, looping and repetition; the DPCM level table.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>

#include "jex_sound.h"
#include "tests/support/flimber_builder.h"
#include "tests/support/media_files.h"

namespace {

using media_test::TempDir;

void Le16(std::vector<uint8_t>& v, uint32_t x) {
  v.push_back(uint8_t(x));
  v.push_back(uint8_t(x >> 8));
}
void Le32(std::vector<uint8_t>& v, uint32_t x) {
  Le16(v, x & 0xFFFF);
  Le16(v, x >> 16);
}

// Puts a 44-byte PCM header in front of the samples. The rate fields follow from the layout: 22050
// Hz, 16 bits, stereo gives 22050 * 2 * 16 / 8 = 88200 bytes a second and 4 bytes per frame.
std::vector<uint8_t> Wave(uint32_t rate, uint32_t bits, uint32_t channels, const std::vector<uint8_t>& pcm) {
  std::vector<uint8_t> v = {'R', 'I', 'F', 'F', 0, 0, 0, 0, 'W', 'A', 'V', 'E', 'f', 'm', 't', ' '};
  Le32(v, 16);
  Le16(v, 1);
  Le16(v, channels);
  Le32(v, rate);
  Le32(v, rate * channels * bits / 8);
  Le16(v, channels * bits / 8);
  Le16(v, bits);
  v.insert(v.end(), {'d', 'a', 't', 'a'});
  Le32(v, uint32_t(pcm.size()));
  v.insert(v.end(), pcm.begin(), pcm.end());
  return v;
}

// A tone with some noise, as PCM of the given layout.
std::vector<uint8_t> Tone(uint32_t rate, uint32_t bits, uint32_t channels, double seconds) {
  std::vector<uint8_t> pcm;
  // The fixed seed makes the noise the same on each run, so a failure can be repeated; the
  // multiplication below wraps in 32 bits, which is defined for unsigned values.
  uint32_t seed = 7;
  const uint32_t frames = uint32_t(rate * seconds);
  for (uint32_t i = 0; i < frames; ++i) {
    for (uint32_t c = 0; c < channels; ++c) {
      seed = seed * 1103515245 + 12345;
      // The channels differ in pitch, so swapped channels would not compare equal. The sum stays
      // within about 0.52 either way, which the scaling below turns into at most 15600 for 16 bits
      // and 128 plus or minus 62 for 8, so neither clips.
      const double v = 0.5 * std::sin(i * (0.05 + 0.02 * c)) + 0.02 * (int(seed >> 16 & 0xFF) - 128) / 128.0;
      if (bits == 16) Le16(pcm, uint16_t(int16_t(v * 30000)));
      else pcm.push_back(uint8_t(128 + int(v * 120)));
    }
  }
  return pcm;
}

struct Written {
  std::vector<std::vector<uint8_t>> chunks;
  std::vector<uint32_t> pcm;  // chunkPCM per call
};

// Runs the writer for a number of frames and cuts its output file into chunks afterwards, by the
// chunkSize noted after each call. The CSFile stays the caller's to close, but its output is
// closed here, so no more can be put without setting a new one.
Written WriteChunks(CSFile* c, const std::string& path, uint32_t per_frame, int calls) {
  JexFile* out = JexFileCreate(65536, path.c_str());
  EXPECT_NE(out, nullptr);
  CSFileSetOutput(c, out);
  std::vector<uint32_t> sizes;
  Written w;
  for (int i = 0; i < calls; ++i) {
    CSFilePut(c, per_frame);
    EXPECT_EQ(c->chunkSize % 4, 0u);
    sizes.push_back(c->chunkSize);
    w.pcm.push_back(c->chunkPCM);
  }
  EXPECT_EQ(JexFileClose(out), 0);
  const auto bytes = media_test::ReadFile(path);
  size_t at = 0;
  for (uint32_t n : sizes) {
    w.chunks.emplace_back(bytes.begin() + at, bytes.begin() + at + n);
    at += n;
  }
  EXPECT_EQ(at, bytes.size());
  return w;
}

// The chunks as one Flimber track (one chunk per frame), read back through SFile.
std::vector<uint8_t> ReadBack(const TempDir& dir, const Written& w, uint32_t word) {
  flimber_builder::File f;
  f.frame_time = 100;
  f.track_words[0] = word;
  for (const auto& chunk : w.chunks) {
    flimber_builder::Frame fr;
    if (!chunk.empty()) fr.audio[0] = chunk;
    f.frames.push_back(fr);
  }
  EXPECT_TRUE(media_test::WriteFile(dir / "back.flm", flimber_builder::Build(f)));
  SFile* s = SFileOpen((dir / "back.flm").c_str(), 0, 0, 0, 0, 0, 0, 0, 0, 0, nullptr);
  EXPECT_NE(s, nullptr);
  // ASSERT_NE can't be used in a function that returns a value, so the null case is recorded above
  // and left here; the empty result then fails the callers' comparisons.
  if (!s) return {};
  std::vector<uint8_t> out, buf(8192);
  for (int guard = 0; guard < 100000; ++guard) {
    const uint32_t n = SFileGet(s, buf.data(), 8192);
    if (!n) break;
    out.insert(out.end(), buf.begin(), buf.begin() + n);
  }
  SFileClose(s);
  return out;
}

// The track word holds the rate in its low bits, bit 29 for 16-bit samples and bit 28 for stereo:
// 44100 Hz, 16 bits, stereo is 0x3000AC44 before extra adds the compression bits.
uint32_t Word(uint32_t rate, uint32_t bits, uint32_t channels, uint32_t extra) {
  return rate | (bits == 16 ? 1u << 29 : 0) | (channels == 2 ? 1u << 28 : 0) | extra;
}

TEST(CSFileChunks, RawAndLosslessDpcmRoundTrip) {
  TempDir dir;
  struct Case {
    uint32_t rate, bits, channels, quality;
    bool raw;
  } cases[] = {{22050, 16, 1, 0, false}, {11025, 8, 1, 0, false}, {8000, 8, 2, 0, false},
               {44100, 16, 2, 0, false}, {22050, 16, 2, 104, true}, {11025, 8, 1, 250, true}};
  for (const Case& k : cases) {
    SCOPED_TRACE(std::to_string(k.rate) + "/" + std::to_string(k.bits) + "/" + std::to_string(k.channels) +
                 (k.raw ? " raw" : " dpcm"));
    const auto pcm = Tone(k.rate, k.bits, k.channels, 0.75);
    CSFile* c;
    if (k.raw) {
      ASSERT_TRUE(media_test::WriteFile(dir / "in.pcm", pcm));
      // A headerless file has its layout given by the caller: bit 0 for stereo, bit 1 for 16 bits,
      // the rate from bit 3 up. 22050 Hz in 16-bit stereo is 3 + 8 * 22050 = 176403.
      const uint32_t y = (k.channels == 2 ? 1 : 0) | (k.bits == 16 ? 2 : 0);
      c = CSFileOpen((dir / "in.pcm").c_str(), k.quality, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, y + 8 * k.rate, 0, nullptr);
    } else {
      ASSERT_TRUE(media_test::WriteFile(dir / "in.wav", Wave(k.rate, k.bits, k.channels, pcm)));
      c = CSFileOpen((dir / "in.wav").c_str(), k.quality, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, nullptr);
    }
    ASSERT_NE(c, nullptr);
    EXPECT_EQ(c->encoder, nullptr);
    EXPECT_EQ(c->storeRaw, k.raw ? 1 : 0);
    // A tenth of a second per call, so nine calls cover about 0.9 s and run past the 0.75 s
    // source. The division comes first: 11025 / 10 gives 1102, which keeps the size a whole number
    // of samples.
    const uint32_t per_frame = k.rate / 10 * k.bits * k.channels / 8;
    const Written w = WriteChunks(c, dir / "chunks", per_frame, 9);
    CSFileClose(c);
    const auto back = ReadBack(dir, w, Word(k.rate, k.bits, k.channels, k.raw ? 0 : 0x80000000u));
    ASSERT_GE(back.size(), pcm.size());
    EXPECT_TRUE(std::equal(pcm.begin(), pcm.end(), back.begin()));
    // Raw chunks carry no padding that would play as sound.
    EXPECT_EQ(back.size(), pcm.size());
  }
}

TEST(CSFileChunks, CoarseDpcmStaysNearTheSource) {
  TempDir dir;
  const auto pcm = Tone(22050, 16, 1, 0.5);
  ASSERT_TRUE(media_test::WriteFile(dir / "in.wav", Wave(22050, 16, 1, pcm)));
  CSFile* c = CSFileOpen((dir / "in.wav").c_str(), 55, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, nullptr);
  ASSERT_NE(c, nullptr);
  EXPECT_EQ(c->deltaMask, 0xFF80u);
  EXPECT_EQ(c->deltaThreshold, 192);
  const Written w = WriteChunks(c, dir / "chunks", 4410, 6);
  CSFileClose(c);
  const auto back = ReadBack(dir, w, Word(22050, 16, 1, 0x80000000u));
  ASSERT_GE(back.size(), pcm.size());
  for (size_t i = 0; i < pcm.size(); i += 2) {
    const int a = int16_t(pcm[i] | pcm[i + 1] << 8), b = int16_t(back[i] | back[i + 1] << 8);
    ASSERT_LE(std::abs(a - b), 192) << i / 2;
  }
}

TEST(CSFileChunks, AudioBlocksDecodeWithinTheEncodersSnr) {
  TempDir dir;
  const std::pair<uint32_t, uint32_t> kinds[] = {{190, 1}, {190, 2}, {290, 1}, {290, 2}};
  for (const auto& [quality, channels] : kinds) {
    SCOPED_TRACE(quality);
    SCOPED_TRACE(channels);
    const auto pcm = Tone(44100, 16, channels, 1.0);
    ASSERT_TRUE(media_test::WriteFile(dir / "in.wav", Wave(44100, 16, channels, pcm)));
    CSFile* c = CSFileOpen((dir / "in.wav").c_str(), quality, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, nullptr);
    ASSERT_NE(c, nullptr);
    ASSERT_NE(c->encoder, nullptr);
    const Written w = WriteChunks(c, dir / "chunks", 17640, 11);
    CSFileClose(c);
    const uint32_t variant = quality < 200 ? 0x04000000u : 0x08000000u;
    const auto back = ReadBack(dir, w, Word(44100, 16, channels, 0x80000000u | variant));
    // The search below needs this: the largest lag takes 8192 bytes off back.size(), and half of
    // the mono source is 44100, so the unsigned subtraction can't wrap.
    ASSERT_GE(back.size(), pcm.size() / 2);
    double best = -100;
    size_t best_lag = 0;
    // Lags count samples and go in twos, so that in stereo left is still compared with left.
    for (size_t lag = 0; lag <= 4096; lag += 2) {
      double signal = 0, noise = 0;
      const size_t n = (std::min(back.size() - lag * 2, pcm.size()) / 2) & ~size_t{1};
      for (size_t i = 0; i < n; ++i) {
        const double a = int16_t(pcm[2 * i] | pcm[2 * i + 1] << 8);
        const double b = int16_t(back[2 * (i + lag)] | back[2 * (i + lag) + 1] << 8);
        signal += a * a;
        noise += (a - b) * (a - b);
      }
      // The floor of 1 keeps an exact match from dividing by zero.
      const double snr = 10 * std::log10(signal / std::max(noise, 1.0));
      if (snr > best) {
        best = snr;
        best_lag = lag;
      }
      // An aligned, good result ends the search at once. The other lags are tried only when lag 0
      // falls short, and then the two checks can't both pass, but best_lag shows whether the sound
      // came out shifted.
      if (lag == 0 && snr > 15) break;
    }
    EXPECT_EQ(best_lag, 0u);
    EXPECT_GT(best, 15.0);
  }
}

TEST(CSFileShape, LeadLoopSilenceAndRepeat) {
  TempDir dir;
  std::vector<uint8_t> pcm(11025, 0);
  // The ramp repeats every 200 bytes, and 11025 isn't a multiple of 200, so a loop seam is a jump
  // from 44 to 20 and a lost or doubled byte there shows.
  for (size_t i = 0; i < pcm.size(); ++i) pcm[i] = uint8_t(20 + i % 200);  // 1 s at 11025 Hz
  ASSERT_TRUE(media_test::WriteFile(dir / "in.wav", Wave(11025, 8, 1, pcm)));
  struct Case {
    const char* what;
    int32_t loop, repeat;
    uint32_t lead_ms, total_ms;
    std::vector<uint8_t> expect;
  };
  auto concat = [](std::initializer_list<std::vector<uint8_t>> parts) {
    std::vector<uint8_t> v;
    for (const auto& p : parts) v.insert(v.end(), p.begin(), p.end());
    return v;
  };
  // 0x80 is the zero level of unsigned 8-bit sound. 500 ms at 11025 Hz is 5512.5 samples, cut to
  // 5512.
  const std::vector<uint8_t> silence2(22050, 0x80), lead(5512, 0x80);
  const Case cases[] = {
      {"loop to 3 s", 1, 0, 0, 3000, concat({pcm, pcm, pcm})},
      {"silence to 3 s", 0, 0, 0, 3000, concat({pcm, silence2})},
      {"lead of 500 ms", 0, 0, 500, 0, concat({lead, pcm})},
      {"repeat with lead", 0, 1, 500, 0, concat({lead, pcm, lead, pcm})},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.what);
    CSFile* c = CSFileOpen((dir / "in.wav").c_str(), 0, k.loop, k.repeat, k.lead_ms, k.total_ms, 0, 0, 0, 0, 0, 0, 0,
                           0, nullptr);
    ASSERT_NE(c, nullptr);
    // Three calls beyond the whole thousands: 33075 bytes get 36 calls, of which 34 are enough for
    // the sound, so the last one falls past the end.
    const uint32_t calls = uint32_t(k.expect.size() / 1000 + 3);
    const Written w = WriteChunks(c, dir / "chunks", 1000, int(calls));
    CSFileClose(c);
    auto back = ReadBack(dir, w, Word(11025, 8, 1, 0x80000000u));
    uint64_t pcm_total = 0;
    for (uint32_t p : w.pcm) pcm_total += p;
    // With repeat the sound doesn't end after a pass, so the output may run on beyond the two
    // passes expected and is cut to their length.
    if (k.repeat) {
      ASSERT_GE(back.size(), k.expect.size());
      back.resize(k.expect.size());
    } else {
      EXPECT_EQ(pcm_total, k.expect.size());
      EXPECT_EQ(w.pcm.back(), 0u);  // past the end of the pass: no chunk
      EXPECT_TRUE(w.chunks.back().empty());
    }
    EXPECT_EQ(back, k.expect);
  }
}

TEST(CSFileOpen, EncoderChoiceAndLevels) {
  TempDir dir;
  ASSERT_TRUE(media_test::WriteFile(dir / "in.wav", Wave(44100, 16, 1, Tone(44100, 16, 1, 0.1))));
  // Zero rate and bits keep the source's. Quality 104 gets an encoder for 44100 Hz at 16 bits, but
  // not once the sound is brought down to 8 bits or 11025 Hz; level is 4 in each case.
  struct Case {
    uint32_t rate, bits;
    bool encoder;
    uint32_t mask;
    int32_t threshold;
  } cases[] = {{0, 0, true, 0, 0}, {0, 8, false, 0xFF, 0}, {11025, 16, false, 0xFFFF, 1}};
  for (const Case& k : cases) {
    CSFile* c = CSFileOpen((dir / "in.wav").c_str(), 104, 0, 0, 0, 0, k.rate, k.bits, 0, 0, 0, 0, 0, 0, nullptr);
    ASSERT_NE(c, nullptr);
    EXPECT_EQ(c->encoder != nullptr, k.encoder);
    EXPECT_EQ(c->level, 4u);
    if (!k.encoder) {
      EXPECT_EQ(c->deltaMask, k.mask);
      EXPECT_EQ(c->deltaThreshold, k.threshold);
    }
    CSFileClose(c);
  }
  char cmd[] = "x.wav /L250 /P /R8000";
  uint32_t q = 0, rate = 0;
  int32_t rep = 0;
  CSFileCommandline(cmd, &q, &rep, &rate, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr);
  EXPECT_EQ(q, 250u);
  EXPECT_EQ(rep, 1);
  EXPECT_EQ(rate, 8000u);
  EXPECT_EQ(CSFileOpen((dir / "none.wav").c_str(), 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, nullptr), nullptr);
}

}  // namespace
