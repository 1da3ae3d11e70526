// Damaged WAVE and AVI files: every truncation and a spread of corrupted bytes either fail to
// open with a message or deliver a bounded amount of sound and end; nothing crashes or loops.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>

#include "jex_sound.h"
#include "platform/avi/avi.h"
#include "tests/support/media_files.h"

namespace {

using media_test::Messages;
using media_test::TempDir;

// Appends x low byte first, the byte order of RIFF numbers, whatever the host's own order.
void Le32(std::vector<uint8_t>& v, uint32_t x) {
  for (int i = 0; i < 4; ++i) v.push_back(uint8_t(x >> (8 * i)));
}

// Builds a 44-byte header for 16-bit stereo PCM at 22050 Hz (0x5622), 88200 bytes a second and 4
// bytes a frame, followed by the samples.
std::vector<uint8_t> GoodWave() {
  std::vector<uint8_t> v = {'R', 'I', 'F', 'F', 0, 0, 0, 0, 'W', 'A', 'V', 'E', 'f', 'm', 't', ' ', 16, 0, 0, 0,
                            1,   0,   2,   0,   0x22, 0x56, 0, 0, 0x88, 0x58, 1, 0, 4, 0, 16, 0, 'd', 'a', 't', 'a'};
  // The data length must match the loop below: 1000 values of 2 bytes, which is 500 stereo frames.
  Le32(v, 2000);
  for (int i = 0; i < 1000; ++i) {
    const int16_t s = int16_t(9000 * std::sin(i * 0.1));
    v.push_back(uint8_t(s));
    v.push_back(uint8_t(s >> 8));
  }
  return v;
}

// Returns the finished file's bytes, read back only after Close. The stream counts in 4-byte
// stereo frames, and rate / scale = 88200 / 4 gives 22050 of them a second.
std::vector<uint8_t> GoodAvi(const TempDir& dir) {
  const std::string name = dir / "good.avi";
  auto w = jex::avi::Writer::Create(name);
  EXPECT_TRUE(w.ok());
  jex::avi::StreamInfo info;
  info.type = jex::avi::kAudio;
  info.scale = 4;
  info.rate = 4 * 22050;
  info.sample_size = 4;
  auto stream = (*w)->CreateStream(info);
  EXPECT_TRUE(stream.ok());
  jex::avi::SoundFormat f;
  f.channels = 2;
  f.samples_per_sec = 22050;
  f.avg_bytes_per_sec = 4 * 22050;
  f.block_align = 4;
  f.bits_per_sample = 16;
  uint8_t fmt[16];
  jex::avi::StoreSoundFormat(f, fmt);
  EXPECT_TRUE((*w)->SetFormat(*stream, 0, fmt, 16).ok());
  std::vector<uint8_t> pcm(4000);
  for (size_t i = 0; i < pcm.size(); ++i) pcm[i] = uint8_t(i * 13);
  int64_t written = 0;
  // Each write adds 1000 frames, 4000 bytes, starting where the last one ended.
  for (int k = 0; k < 4; ++k) EXPECT_TRUE((*w)->Write(*stream, k * 1000, 1000, pcm.data(), pcm.size(), 0, &written).ok());
  EXPECT_TRUE((*w)->Close().ok());
  return media_test::ReadFile(name);
}

// Opens and reads the file in two output formats; the sound delivered is bounded by what the
// file can hold.
void Exercise(const std::string& name, uint64_t file_size) {
  for (uint32_t rate : {0u, 44100u}) {
    Messages m;
    SFile* s = SFileOpen(name.c_str(), rate, 16, 2, 0, 0, 0, 0, 0, 0, Messages::Callback);
    if (!s) {
      EXPECT_TRUE(m.Has(MEDIA_MSG_ERROR, "")) << "refused without a message";
      continue;
    }
    std::vector<uint8_t> buf(4096);
    uint64_t total = 0;
    int calls = 0;
    // The cap turns a stream that never ends into a failed check instead of a hung test.
    for (; calls < 100000; ++calls) {
      const uint32_t n = SFileGet(s, buf.data(), uint32_t(buf.size()));
      if (!n) break;
      total += n;
    }
    EXPECT_LT(calls, 100000);
    // 8-bit mono at a low rate raised to 44.1 kHz 16-bit stereo is the largest growth.
    EXPECT_LE(total, file_size * 4 * 44100 / 1000 + 4096);
    SFileClose(s);
  }
}

TEST(WavHostile, TruncationsAndCorruptions) {
  TempDir dir;
  const std::vector<std::pair<const char*, std::vector<uint8_t>>> sources = {{"w.wav", GoodWave()},
                                                                             {"a.avi", GoodAvi(dir)}};
  for (const auto& [ext, good] : sources) {
    SCOPED_TRACE(ext);
    ASSERT_GT(good.size(), 100u);
    const std::string name = dir / (std::string("x.") + (std::strstr(ext, "avi") ? "avi" : "wav"));
    // Tries every length up to 300 bytes, where the headers lie, then steps by 97 to keep the run
    // short.
    for (size_t cut = 0; cut < good.size(); cut += (cut < 300 ? 1 : 97)) {
      ASSERT_TRUE(media_test::WriteFile(name, std::vector<uint8_t>(good.begin(), good.begin() + cut)));
      Exercise(name, cut);
    }
    // A fixed seed makes each run damage the same bytes, so a failure can be repeated.
    uint32_t seed = 12345;
    for (int round = 0; round < 300; ++round) {
      // Each round starts from the good bytes, so damage does not build up; one to four bytes are
      // then overwritten.
      std::vector<uint8_t> bad = good;
      for (int k = 0; k < 1 + round % 4; ++k) {
        seed = seed * 1103515245 + 12345;
        // Odd rounds aim at the first 300 bytes, even rounds at the whole file. The shift drops
        // the generator's low bits, which repeat after short periods.
        const size_t at = (seed >> 8) % std::min<size_t>(bad.size(), round % 2 ? 300 : bad.size());
        seed = seed * 1103515245 + 12345;
        // Every third round writes 0xFF, which makes length and count fields very large.
        bad[at] = (round % 3 == 0) ? 0xFF : uint8_t(seed >> 16);
      }
      ASSERT_TRUE(media_test::WriteFile(name, bad));
      Exercise(name, bad.size());
    }
  }
}

}  // namespace
