// SFile: WAVE (sox-made layouts and hand-built chunks), raw PCM, Flimber and Vorn tracks (also
// appended to a player), AVI by GStreamer's avimux, lists and patterns, start and end,
// rewinding, and the conversion rules against a reference model.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <filesystem>

#include "jex_sound.h"
#include "media/sound/sfile_internal.h"
#include "media/vorn_input.h"
#include "platform/avi/avi.h"
#include "tests/support/flimber_builder.h"
#include "tests/support/media_files.h"
#include "tests/support/run_program.h"
#include "vorn/playback/frame_loop.h"
#include "vorn/playback/movie.h"

namespace {

using media_test::Messages;
using media_test::TempDir;

// A tool counts as present if the shell can run it with --version and it exits with 0. A tool that
// starts but rejects that option is therefore treated as missing, and the tests that need it are
// skipped.
bool Have(const char* tool) { return std::system((std::string(tool) + " --version >/dev/null 2>&1").c_str()) == 0; }

// The program's name stays in argv as its first element and is also passed on its own, so argv
// must not be empty. An exit code other than 0 counts as failure, which lets callers wrap the call
// in ASSERT_TRUE.
bool Tool(const TempDir& dir, std::vector<std::string> argv) {
  const std::string program = argv[0];
  return jex::test::RunProgram(program, argv, {}, dir.path(), 120).code == 0;
}

// Collects what SFileGet delivers until the source ends. The chunk must hold at least one output
// frame, because a smaller request returns 0 bytes and would end the loop with nothing read. The
// guard stops a source that never reaches its end from hanging the test.
std::vector<uint8_t> ReadAll(SFile* s, uint32_t chunk = 4096) {
  std::vector<uint8_t> out, buf(chunk);
  for (int guard = 0; guard < 1000000; ++guard) {
    const uint32_t n = SFileGet(s, buf.data(), chunk);
    out.insert(out.end(), buf.begin(), buf.begin() + n);
    if (s->atEnd && n == 0) break;
    // For a single source a read of 0 bytes ends the loop. A list may return 0 while it still has
    // entries to play, so there the loop goes on until atEnd is set as well.
    if (n == 0 && s->sourceType != SFILE_TYPE_LIST) break;
  }
  return out;
}

void Le16(std::vector<uint8_t>& v, uint32_t x) {
  v.push_back(uint8_t(x));
  v.push_back(uint8_t(x >> 8));
}
// The low half goes first and Le16 writes its low byte first, so the result is little-endian on
// any host: 8000 (0x1F40) becomes 40 1F 00 00.
void Le32(std::vector<uint8_t>& v, uint32_t x) {
  Le16(v, x & 0xFFFF);
  Le16(v, x >> 16);
}
// Copies exactly four characters and no terminator, so t must point to at least four. This is why
// the format chunk's tag is passed as "fmt " with its trailing space.
void Tag(std::vector<uint8_t>& v, const char* t) { v.insert(v.end(), t, t + 4); }

// The tests fill this by position, as in {1, 2, 16, 8000, 16, true}, so the order of the fields
// matters: tag, channels, bits, rate, fmt_size, fact, odd_chunk, data_size. Fields left out keep
// the defaults for 16-bit mono PCM at 8000 Hz.
struct WaveParts {
  uint16_t tag = 1, channels = 1, bits = 16;
  uint32_t rate = 8000;
  // Must be 16 or more: Wave writes the 16 bytes of standard fields whatever this says, and a
  // smaller size would make the next chunk appear to start inside them.
  uint32_t fmt_size = 16;
  bool fact = false, odd_chunk = false;
  std::optional<uint32_t> data_size;  // stated size (default: the real one)
};

std::vector<uint8_t> Wave(const WaveParts& w, const std::vector<uint8_t>& pcm) {
  std::vector<uint8_t> v;
  Tag(v, "RIFF");
  // The RIFF size stays 0 and is not filled in later, so each test that opens one of these files
  // also relies on the reader finding the chunks without it.
  Le32(v, 0);
  Tag(v, "WAVE");
  if (w.odd_chunk) {
    Tag(v, "junk");
    // The chunk states 3 bytes but 4 follow: RIFF pads a chunk of odd length to an even one
    // without counting the pad byte. A reader that skips just 3 bytes would look for "fmt " one
    // byte too early.
    Le32(v, 3);
    v.insert(v.end(), {1, 2, 3, 0});
  }
  Tag(v, "fmt ");
  Le32(v, w.fmt_size);
  Le16(v, w.tag);
  Le16(v, w.channels);
  Le32(v, w.rate);
  Le32(v, w.rate * w.channels * w.bits / 8);
  Le16(v, w.channels * w.bits / 8);
  Le16(v, w.bits);
  // Pads the format chunk to its stated size. With fmt_size 18 this writes two zero bytes, which a
  // WAVE reader takes as an extension length of 0.
  for (uint32_t i = 16; i < w.fmt_size; ++i) v.push_back(0);
  if (w.fact) {
    Tag(v, "fact");
    Le32(v, 4);
    Le32(v, uint32_t(pcm.size()));
  }
  Tag(v, "data");
  // The stated size may differ from the bytes appended below, which is how the tests make streamed
  // files (0xFFFFFFFF) and files that claim more data than they hold.
  Le32(v, w.data_size.value_or(uint32_t(pcm.size())));
  v.insert(v.end(), pcm.begin(), pcm.end());
  return v;
}

// Frame i of channel c holds i * 37 - 9000 + c * 1111, so the first stereo frame is -9000, -7889
// and the next starts at -8963. The fixed gap between channels exposes swapped ones. Values wrap
// to 16 bits from frame 1129 on, where 32773 is stored as -32763.
std::vector<uint8_t> Ramp16(uint32_t frames, uint32_t channels) {
  std::vector<uint8_t> pcm;
  for (uint32_t i = 0; i < frames; ++i)
    for (uint32_t c = 0; c < channels; ++c) Le16(pcm, uint16_t(int16_t(i * 37 - 9000 + c * 1111)));
  return pcm;
}

// Zero for rate, bits or channels keeps the source's own value, and zero for start and end plays
// the whole sound. The callback is passed on each call, so a test that counts messages declares
// its Messages object before it calls Open.
SFile* Open(const std::string& name, uint32_t rate = 0, uint32_t bits = 0, uint32_t channels = 0, int32_t start = 0,
            int32_t end = 0, uint32_t track = 0, uint32_t raw = 0, uint32_t offset = 0) {
  return SFileOpen(name.c_str(), rate, bits, channels, start, end, track, raw, offset, 0, Messages::Callback);
}

// ---- WAVE ---------------------------------------------------------------------------------

TEST(SFileWave, SoxLayoutsReadExactly) {
  if (!Have("sox")) GTEST_SKIP() << "sox missing";
  TempDir dir;
  struct Case {
    const char* encoding;
    int bits, channels, rate;
  } cases[] = {{"unsigned-integer", 8, 1, 8000},  {"unsigned-integer", 8, 2, 11025}, {"signed-integer", 16, 1, 22050},
               {"signed-integer", 16, 2, 44100}, {"signed-integer", 16, 2, 48000}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.bits) + " bits " + std::to_string(c.channels) + " ch " + std::to_string(c.rate));
    const std::string wav = dir / "in.wav", raw = dir / "in.raw";
    ASSERT_TRUE(Tool(dir, {"sox", "-n", "-e", c.encoding, "-b", std::to_string(c.bits), "-c",
                          std::to_string(c.channels), "-r", std::to_string(c.rate), wav, "synth", "0.3", "sine",
                          "300-2000", "sine", "440"}));
    // sox writes the same samples without a header, so this file is the exact byte sequence the
    // WAVE reader has to deliver when no conversion is asked for.
    ASSERT_TRUE(Tool(dir, {"sox", wav, "-t", "raw", raw}));
    SFile* s = Open(wav);
    ASSERT_NE(s, nullptr);
    EXPECT_STREQ(s->typeName, "Wave");
    EXPECT_EQ(s->sourceRate, uint32_t(c.rate));
    EXPECT_EQ(s->sourceBits, uint32_t(c.bits));
    EXPECT_EQ(s->sourceChannels, uint32_t(c.channels));
    // 1000 bytes is a whole number of frames for each case, whose frames are 1, 2 or 4 bytes long.
    EXPECT_EQ(ReadAll(s, 1000), media_test::ReadFile(raw));
    SFileClose(s);
  }
}

TEST(SFileWave, SystemSoundsOpen) {
  int seen = 0;
  for (const char* folder : {"/usr/share/sounds/alsa", "/usr/share/sounds/freedesktop/stereo"}) {
    if (!std::filesystem::exists(folder)) continue;
    for (const auto& e : std::filesystem::directory_iterator(folder)) {
      if (e.path().extension() != ".wav") continue;
      // Asks for one fixed output format whatever the installed file holds. A 16-bit mono frame is
      // 2 bytes, hence the check below that the length is even.
      SFile* s = Open(e.path().string(), 22050, 16, 1);
      ASSERT_NE(s, nullptr) << e.path();
      const auto pcm = ReadAll(s, 8192);
      EXPECT_GT(pcm.size(), 0u);
      EXPECT_EQ(pcm.size() % 2, 0u);
      SFileClose(s);
      ++seen;
    }
  }
  if (!seen) GTEST_SKIP() << "no system sounds installed";
}

TEST(SFileWave, ChunkLayouts) {
  TempDir dir;
  const auto pcm = Ramp16(500, 2);
  struct Case {
    const char* what;
    WaveParts w;
    size_t expect;  // bytes delivered
  } cases[] = {
      {"plain", {1, 2, 16, 8000, 16}, pcm.size()},
      {"18-byte fmt", {1, 2, 16, 8000, 18}, pcm.size()},
      {"fact chunk", {1, 2, 16, 8000, 16, true}, pcm.size()},
      {"odd chunk before fmt", {1, 2, 16, 8000, 16, false, true}, pcm.size()},
      {"streamed size", {1, 2, 16, 8000, 16, false, false, 0xFFFFFFFFu}, pcm.size()},
      {"size beyond the file", {1, 2, 16, 8000, 16, false, false, uint32_t(pcm.size() + 999)}, pcm.size()},
  };
  // Each layout carries the same 500 stereo frames, 2000 bytes, and must deliver just those. In
  // the last two cases the stated data size is larger than the file, so the bytes present set the
  // length.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string name = dir / "w.wav";
    ASSERT_TRUE(media_test::WriteFile(name, Wave(c.w, pcm)));
    SFile* s = Open(name);
    ASSERT_NE(s, nullptr);
    // 333 frames of 4 bytes: the 500 frames arrive as a full read of 333 and a short one of 167.
    const auto out = ReadAll(s, 333 * 4);
    EXPECT_EQ(out.size(), c.expect);
    EXPECT_TRUE(std::equal(out.begin(), out.end(), pcm.begin()));
    SFileClose(s);
  }
}

TEST(SFileWave, RefusedFormats) {
  TempDir dir;
  const auto pcm = Ramp16(100, 1);
  struct Case {
    const char* what;
    WaveParts w;
  } cases[] = {{"MS ADPCM", {2, 1, 4, 8000}}, {"no channels", {1, 0, 16, 8000}}, {"three channels", {1, 3, 16, 8000}},
               {"rate 0", {1, 1, 16, 0}}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Messages m;
    const std::string name = dir / "bad.wav";
    ASSERT_TRUE(media_test::WriteFile(name, Wave(c.w, pcm)));
    // A null result means that the readers tried after the WAVE reader declined the file too. They
    // must not each report it: the count below allows a single general error for the whole open.
    EXPECT_EQ(Open(name), nullptr);
    EXPECT_EQ(m.Count(MEDIA_MSG_ERROR, "Error opening the audio input file."), 1u);
  }
}

// The WAVE reader refuses 24-bit PCM; the DirectShow reader, tried next, delivers it as 16-bit.
TEST(SFileWave, TwentyFourBitGoesToDirectShow) {
  TempDir dir;
  std::vector<uint8_t> pcm;
  for (int i = 0; i < 4000; ++i) {
    // Runs from -8000000 up to 65983 in steps of 2017, which stays inside the signed 24-bit range.
    // The product never reaches 16000000 for 4000 samples, so the remainder changes nothing here.
    const int32_t v = int32_t(i * 2017 % 16000000) - 8000000;
    pcm.push_back(uint8_t(v));
    pcm.push_back(uint8_t(v >> 8));
    pcm.push_back(uint8_t(v >> 16));
  }
  ASSERT_TRUE(media_test::WriteFile(dir / "w24.wav", Wave({1, 1, 24, 8000}, pcm)));
  SFile* s = Open(dir / "w24.wav");
  ASSERT_NE(s, nullptr);
  EXPECT_STREQ(s->typeName, "DirectShow");
  EXPECT_EQ(s->sourceBits, 16u);
  EXPECT_EQ(s->sourceRate, 8000u);
  const auto out = ReadAll(s, 1000);
  ASSERT_EQ(out.size(), 4000u * 2);
  // Each sample is the 24-bit one's upper 16 bits (within one step of rounding).
  for (size_t i = 0; i < 4000; ++i) {
    // Drops the lowest byte and sign-extends the other two by shifting them to the top and back.
    // The first sample, -8000000, is stored as 00 EE 85; its upper bytes 0x85EE give -31250, which
    // is -8000000 / 256.
    const int32_t want = int32_t(uint32_t(pcm[3 * i + 1] | pcm[3 * i + 2] << 8) << 16) >> 16;
    const int32_t got = int16_t(out[2 * i] | out[2 * i + 1] << 8);
    ASSERT_LE(std::abs(got - want), 1) << "sample " << i;
  }
  SFileClose(s);
}

TEST(SFileWave, NameWithoutExtensionTriesWav) {
  TempDir dir;
  ASSERT_TRUE(media_test::WriteFile(dir / "clip.wav", Wave({}, Ramp16(10, 1))));
  SFile* s = Open(dir / "clip");
  ASSERT_NE(s, nullptr);
  // The SFile's name is that of the file found, with the extension added, not the name the caller
  // passed.
  EXPECT_EQ(std::string(s->name), dir / "clip.wav");
  SFileClose(s);
}

TEST(SFileWave, StartEndAndRewind) {
  TempDir dir;
  const auto pcm = Ramp16(8000, 1);  // one second at 8000 Hz
  ASSERT_TRUE(media_test::WriteFile(dir / "w.wav", Wave({}, pcm)));
  // At 8000 Hz a millisecond is 8 frames: 100..250 starts at frame 800 and gives 1200. An end
  // equal to the start gives nothing. An end of 0, or one before the start, plays on to the end of
  // the sound, so 300..200 gives 8000 - 2400 = 5600 frames. A start at 1000 ms, where the sound
  // ends, plays the whole sound.
  struct Case {
    int32_t start, end;
    size_t first_frame, frames;
  } cases[] = {
      {0, 0, 0, 8000},        {100, 0, 800, 7200},     {100, 250, 800, 1200}, {0, 500, 0, 4000},
      {-1, 0, 8, 7992},       {1000, 1500, 0, 8000},   {300, 300, 2400, 0},   {300, 200, 2400, 5600},
      {-100, -250, 800, 1200},  // without video, negative values are milliseconds
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.start) + ".." + std::to_string(c.end));
    SFile* s = Open(dir / "w.wav", 0, 0, 0, c.start, c.end);
    ASSERT_NE(s, nullptr);
    // The second pass runs after SFileReset, which must return to the chosen start rather than to
    // the beginning of the file, and must clear the end state left by the first pass.
    for (int pass = 0; pass < 2; ++pass) {
      const auto out = ReadAll(s, 1002);
      ASSERT_EQ(out.size(), c.frames * 2);
      EXPECT_TRUE(std::equal(out.begin(), out.end(), pcm.begin() + c.first_frame * 2));
      uint8_t b[4];
      EXPECT_EQ(SFileGet(s, b, 4), 0u);
      SFileReset(s);
    }
    SFileClose(s);
  }
}

// ---- conversion ----------------------------------------------------------------------------

std::vector<int16_t> Samples(const std::vector<uint8_t>& b) {
  // Copies the bytes in host order, so it matches the little-endian output on a little-endian
  // host. An odd last byte is left out, as the vector holds whole samples.
  std::vector<int16_t> v(b.size() / 2);
  std::memcpy(v.data(), b.data(), v.size() * 2);
  return v;
}

TEST(SFileConvert, DoublingInterpolatesHalves) {
  TempDir dir;
  std::vector<uint8_t> pcm;
  const int16_t src[] = {100, 1001, -3001, 7, 32767, -32768};
  for (int16_t v : src) Le16(pcm, uint16_t(v));
  ASSERT_TRUE(media_test::WriteFile(dir / "w.wav", Wave({1, 1, 16, 22050}, pcm)));
  SFile* s = Open(dir / "w.wav", 44100);
  ASSERT_NE(s, nullptr);
  const auto out = Samples(ReadAll(s));
  std::vector<int16_t> want = {src[0]};
  for (int i = 1; i < 6; ++i) {
    want.push_back(src[i]);
    if (i + 1 < 6) want.push_back(int16_t((src[i] * 1024 + (src[i + 1] - src[i]) * 1024 / 2) / 1024));
  }
  want.erase(want.begin() + 1);  // the first value is followed by the second source value
  want.insert(want.begin() + 1, src[1]);
  ASSERT_GE(out.size(), 6u);
  // a, b, b + (c - b) / 2, c, c + (d - c) / 2, d ...
  EXPECT_EQ(out[0], src[0]);
  EXPECT_EQ(out[1], src[1]);
  // The midpoint is worked out in 1/1024 steps with integer division. Between 1001 and -3001 it is
  // (1025024 - 2049024) / 1024 = -1000. The output therefore begins 100, 1001, -1000, -3001,
  // -1497, 7, with no midpoint between the first two source values.
  EXPECT_EQ(out[2], int16_t((src[1] * 1024 + (src[2] - src[1]) * 1024 / 2) / 1024));
  EXPECT_EQ(out[3], src[2]);
  EXPECT_EQ(out[4], int16_t((src[2] * 1024 + (src[3] - src[2]) * 1024 / 2) / 1024));
  EXPECT_EQ(out[5], src[3]);
  SFileClose(s);
}

TEST(SFileConvert, HalvingAveragesPairsAndFormatsMap) {
  TempDir dir;
  std::vector<uint8_t> pcm;
  const int16_t l[] = {-32768, 0, 32767, 5, -7, 1000, 3, 3};
  const int16_t r[] = {-32768, 100, 32767, -5, 7, 999, 3, -3};
  for (int i = 0; i < 8; ++i) {
    Le16(pcm, uint16_t(l[i]));
    Le16(pcm, uint16_t(r[i]));
  }
  ASSERT_TRUE(media_test::WriteFile(dir / "w.wav", Wave({1, 2, 16, 44100}, pcm)));
  // Same rate, 8-bit mono: the channels average only when they differ; -32768 -> 0, 32767 -> 255.
  SFile* s = Open(dir / "w.wav", 0, 8, 1);
  ASSERT_NE(s, nullptr);
  const auto eight = ReadAll(s);
  ASSERT_EQ(eight.size(), 8u);
  for (int i = 0; i < 8; ++i) {
    // Integer division truncates toward zero both times. Channels 1000 and 999 average to 999,
    // then 999 / 256 is 3 and the byte is 131. The extremes fit exactly: -32768 / 256 + 128 is 0,
    // and 32767 / 256 + 128 is 255.
    const int32_t m = l[i] == r[i] ? l[i] : (l[i] + r[i]) / 2;
    EXPECT_EQ(eight[i], uint8_t(m / 256 + 128)) << i;
  }
  EXPECT_EQ(eight[0], 0);
  EXPECT_EQ(eight[2], 255);
  SFileClose(s);
  // Half the rate, stereo 16-bit: pairs averaged toward zero.
  s = Open(dir / "w.wav", 22050, 16, 2);
  ASSERT_NE(s, nullptr);
  const auto half = Samples(ReadAll(s));
  ASSERT_EQ(half.size(), 8u);
  for (int j = 0; j < 4; ++j) {
    // Each channel is averaged with itself across two neighbouring frames, never with the other
    // channel. Left values -7 and 1000 give 993 / 2 = 496, and right values 7 and 999 give 503.
    EXPECT_EQ(half[2 * j], (l[2 * j] + l[2 * j + 1]) / 2);
    EXPECT_EQ(half[2 * j + 1], (r[2 * j] + r[2 * j + 1]) / 2);
  }
  SFileClose(s);
  // Mono source to stereo duplicates.
  std::vector<uint8_t> mono = {0, 255, 128};
  ASSERT_TRUE(media_test::WriteFile(dir / "m.wav", Wave({1, 1, 8, 8000}, mono)));
  s = Open(dir / "m.wav", 0, 16, 2);
  const auto st = Samples(ReadAll(s));
  // 8-bit WAVE samples are unsigned around 128, so a byte b becomes (b - 128) * 256. The top value
  // 255 maps to 32512 rather than 32767, because the low byte stays 0.
  EXPECT_EQ(st, (std::vector<int16_t>{-32768, -32768, 127 * 256, 127 * 256, 0, 0}));
  SFileClose(s);
}

// The rule in double precision: lowering averages the frames whose clock falls in each
// output period, raising interpolates between source frames.
std::vector<double> Reference(const std::vector<int16_t>& in, uint32_t from, uint32_t to) {
  std::vector<double> out;
  // Source frame c belongs to output j while to * c / from, rounded down, is below j. For 44100 to
  // 22050 each output takes two frames. For 48000 to 44100 the first output averages frames 0 and
  // 1, and the second takes frame 2 alone.
  if (to < from) {
    size_t c = 0;
    for (uint64_t j = 1; c < in.size(); ++j) {
      double sum = 0;
      int n = 0;
      // The body runs before the test, so an output takes at least one frame and n is never 0 in
      // the division below.
      do {
        sum += in[c++];
        ++n;
      } while (c < in.size() && uint64_t(to) * c / from < j);
      out.push_back(sum / n);
    }
  } else {
    // Output j lies at source position j * from / to. For 22050 to 44100 the step is 0.5, so
    // output 3 is at 1.5, halfway between source frames 1 and 2. The loop stops at the last source
    // frame, which has no successor to interpolate towards.
    const double step = double(from) / to;
    for (uint64_t j = 0;; ++j) {
      const double t = j * step;
      const size_t i = size_t(t);
      if (i + 1 >= in.size()) break;
      out.push_back(in[i] + (in[i + 1] - in[i]) * (t - double(i)));
    }
  }
  return out;
}

TEST(SFileConvert, RatesFollowTheReference) {
  TempDir dir;
  std::vector<int16_t> in(20000);
  // A tone of rising pitch plus a steady one. The amplitudes add up to at most 15000, so no sample
  // overflows 16 bits, and the changing pitch makes a drift in the clock visible as a wrong value.
  for (size_t i = 0; i < in.size(); ++i) in[i] = int16_t(12000 * std::sin(i * i * 2e-6) + 3000 * std::sin(i * 0.3));
  std::vector<uint8_t> pcm;
  for (int16_t v : in) Le16(pcm, uint16_t(v));
  struct Case {
    uint32_t from, to;
    // The largest error allowed per sample. When lowering the rate it is the distance from the
    // reference. When raising it, the error worked out below already allows one unit outside the
    // neighbouring samples, so the tolerance on top of that is 0.
    double tolerance;
  } cases[] = {{44100, 22050, 1.0}, {48000, 44100, 1.0}, {44100, 8000, 1.0}, {22050, 44100, 0}, {22050, 48000, 0},
               {8000, 11025, 0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.from) + " to " + std::to_string(c.to));
    ASSERT_TRUE(media_test::WriteFile(dir / "w.wav", Wave({1, 1, 16, c.from}, pcm)));
    SFile* s = Open(dir / "w.wav", c.to);
    ASSERT_NE(s, nullptr);
    const auto out = Samples(ReadAll(s, 4000));
    const auto ref = Reference(in, c.from, c.to);
    const double expect_len = double(in.size()) * c.to / c.from;
    // Allows a few frames lost or gained at the ends: 20000 frames from 22050 to 44100 Hz must
    // give 40000 within 5.
    EXPECT_NEAR(double(out.size()), expect_len, 3.0 + double(c.to) / c.from);
    size_t bad = 0;
    double worst = 0;
    // Leaves out the last outputs, where the two ends may differ. Stopping short of the
    // reference's length also keeps k below inside the source samples.
    for (size_t j = 0; j + 2 < std::min(out.size(), ref.size()); ++j) {
      double e = std::fabs(out[j] - ref[j]);
      if (c.to > c.from) {
        // Raising interpolates between neighbouring source frames, one frame behind the
        // ideal clock: the value lies between them.
        const size_t k = size_t(double(j) * c.from / c.to);
        double lo = in[k], hi = in[k];
        // Takes the range of the source frames from k - 2 to k + 2, clamped to the samples there
        // are. The test for k >= 2 is needed because k is unsigned and k - 2 would wrap to a huge
        // index.
        for (size_t i = k >= 2 ? k - 2 : 0; i <= std::min(k + 2, in.size() - 1); ++i) {
          lo = std::min<double>(lo, in[i]);
          hi = std::max<double>(hi, in[i]);
        }
        // An output within one unit of that range counts as exact. Beyond it, the error is the
        // full distance to the nearer limit.
        e = out[j] < lo - 1 ? lo - out[j] : out[j] > hi + 1 ? out[j] - hi : 0;
      }
      worst = std::max(worst, e);
      if (e > c.tolerance) ++bad;
    }
    // Raising holds each step until the next source frame: within a step of the truth.
    EXPECT_EQ(bad, 0u) << "worst " << worst;
    SFileClose(s);
  }
}

// ---- raw -----------------------------------------------------------------------------------

TEST(SFileRaw, FormatWordAndOffset) {
  TempDir dir;
  std::vector<uint8_t> bytes(1000);
  for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = uint8_t(i * 7);
  ASSERT_TRUE(media_test::WriteFile(dir / "a.pcm", bytes));
  char cmd[] = "x /Y4 /D22050 /K100";
  uint32_t raw = 0, offset = 0;
  SFileCommandLine(cmd, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, &raw, &offset);
  // The word keeps the sample layout in its low three bits and the rate above them: 3 + 8 * 22050
  // = 176403. Layout 3 opens below as 16-bit stereo. The switches without an output pointer are
  // simply not stored.
  EXPECT_EQ(raw, 3u + 8 * 22050);
  EXPECT_EQ(offset, 100u);
  SFile* s = Open(dir / "a.pcm", 0, 0, 0, 0, 0, 0, raw, offset);
  ASSERT_NE(s, nullptr);
  EXPECT_EQ(s->sourceRate, 22050u);
  EXPECT_EQ(s->sourceChannels, 2u);
  EXPECT_EQ(s->sourceBits, 16u);
  const auto out = ReadAll(s);
  EXPECT_EQ(out, std::vector<uint8_t>(bytes.begin() + 100, bytes.end()));
  SFileClose(s);
  // An offset past the end starts at the last byte.
  s = Open(dir / "a.pcm", 0, 0, 0, 0, 0, 0, 8 * 8000, 5000);
  ASSERT_NE(s, nullptr);
  // Offset 5000 in a file of 1000 bytes is pulled back to 999. Layout 0 has frames of one byte, so
  // the single byte left is still a whole frame.
  EXPECT_EQ(s->total, 1u);
  EXPECT_EQ(ReadAll(s), std::vector<uint8_t>{bytes.back()});
  SFileClose(s);
  // An empty file gives no sound.
  ASSERT_TRUE(media_test::WriteFile(dir / "e.pcm", {}));
  s = Open(dir / "e.pcm", 0, 0, 0, 0, 0, 0, 8 * 8000, 0);
  ASSERT_NE(s, nullptr);
  // An empty file still opens, but it is at its end before the first read.
  EXPECT_EQ(s->atEnd, 1);
  SFileClose(s);
}

TEST(SFileCommand, SwitchesAreRead) {
  // An array rather than a string literal, because the parser cuts the switches out of the text it
  // is given; the last check in this test finds no slash left in it.
  char cmd[] = "in.wav /R44100 /C2 /B16 /S-3 /E900 /T2 /Y99";
  // Left unset on purpose of the checks below: the parser has to write each output, even one
  // without a switch in the text, such as the offset, which must come back as 0.
  uint32_t rate, bits, ch, track, raw, off;
  int32_t st, en;
  SFileCommandLine(cmd, &rate, &bits, &ch, &st, &en, &track, &raw, &off);
  EXPECT_EQ(rate, 44100u);
  EXPECT_EQ(ch, 2u);
  EXPECT_EQ(bits, 16u);
  EXPECT_EQ(st, -3);
  EXPECT_EQ(en, 900);
  EXPECT_EQ(track, 2u);
  EXPECT_EQ(raw, 99u);
  EXPECT_EQ(off, 0u);
  EXPECT_EQ(std::string(cmd).find('/'), std::string::npos);
}

// ---- Flimber --------------------------------------------------------------------------------

std::vector<uint8_t> FramePcm(uint32_t frame, uint32_t bytes) {
  // Bytes rise by 3 within a frame, and each frame starts 31 above the one before, modulo 256. A
  // frame that is skipped, repeated or out of order therefore shows up in a comparison.
  std::vector<uint8_t> v(bytes);
  for (uint32_t i = 0; i < bytes; ++i) v[i] = uint8_t(frame * 31 + i * 3);
  return v;
}

// Puts one raw chunk in the given slot of each frame. Slots count from 0, while the track number
// given to SFileOpen counts from 1. For sound in step with the picture, per_frame should be 8 *
// frame_time bytes: 800 for a frame of 100 ms.
flimber_builder::File FlimberWithSound(uint32_t frames, uint32_t per_frame, uint32_t track_slot, int32_t frame_time) {
  flimber_builder::File f;
  f.frame_time = frame_time;
  f.track_words[track_slot] = 8000;  // 8-bit mono raw
  for (uint32_t k = 0; k < frames; ++k) {
    flimber_builder::Frame fr;
    fr.audio[track_slot] = flimber_builder::RawChunk(FramePcm(k, per_frame));
    f.frames.push_back(fr);
  }
  return f;
}

TEST(SFileFlimber, TrackReadExactlyWithFrameStarts) {
  TempDir dir;
  // 10 frames of 100 ms at 8000 Hz: 800 bytes each.
  const auto file = flimber_builder::Build(FlimberWithSound(10, 800, 6, 100));
  ASSERT_TRUE(media_test::WriteFile(dir / "m.flm", file));
  std::vector<uint8_t> all;
  for (uint32_t k = 0; k < 10; ++k) {
    const auto f = FramePcm(k, 800);
    all.insert(all.end(), f.begin(), f.end());
  }
  // The sound is in slot 6, which is track 7. Track 0 names no slot and finds it as well, and so
  // does 9. Track 2, tried at the end of this test, is refused because slot 1 holds no sound.
  for (uint32_t track : {0u, 7u, 9u}) {
    SCOPED_TRACE(track);
    SFile* s = Open(dir / "m", 0, 0, 0, 0, 0, track);
    ASSERT_NE(s, nullptr);
    EXPECT_STREQ(s->typeName, "Flimber");
    EXPECT_EQ(ReadAll(s, 300), all);
    SFileReset(s);
    // 5000 bytes span several frames of 800, while the 300 used before the rewind split them. The
    // sound must not depend on how the reads fall on the frames.
    EXPECT_EQ(ReadAll(s, 5000), all);
    SFileClose(s);
  }
  // Frames 3 to 5 (1-based) are bytes 1600 to 4000.
  SFile* s = Open(dir / "m.flm", 0, 0, 0, -3, -5);
  ASSERT_NE(s, nullptr);
  EXPECT_EQ(ReadAll(s, 700), std::vector<uint8_t>(all.begin() + 1600, all.begin() + 4000));
  SFileReset(s);
  EXPECT_EQ(ReadAll(s, 64), std::vector<uint8_t>(all.begin() + 1600, all.begin() + 4000));
  SFileClose(s);
  Messages m;
  EXPECT_EQ(Open(dir / "m.flm", 0, 0, 0, 0, 0, 2), nullptr);
  EXPECT_EQ(m.Count(MEDIA_MSG_ERROR, "No sound found in the specified Flimber track."), 1u);
}

TEST(SFileFlimber, NoSoundIsReported) {
  TempDir dir;
  auto f = FlimberWithSound(3, 8, 0, 100);
  // Clears the track words and then the chunks of each frame, so neither the header nor the frames
  // offer any sound. With no track named, the message speaks of the whole file rather than of one
  // track.
  f.track_words = {};
  for (auto& fr : f.frames) fr.audio = {};
  ASSERT_TRUE(media_test::WriteFile(dir / "m.flm", flimber_builder::Build(f)));
  Messages m;
  EXPECT_EQ(Open(dir / "m.flm"), nullptr);
  EXPECT_EQ(m.Count(MEDIA_MSG_ERROR, "No sound found in the Flimber file."), 1u);
}

// ---- Vorn and players ---------------------------------------------------------------------------

// The track's PCM frame by frame through the Vorn input calls.
std::vector<uint8_t> VornTrackPcm(const std::string& name, uint32_t track) {
  // This count lives outside the function, so it is set to 0 before the open instead of being
  // taken as earlier code left it.
  PendingTrackIds.count = 0;
  Movie* m = MovieOpen(name.c_str(), MOVIE_OPEN_NO_BACKGROUND_READ | MOVIE_OPEN_TRACK_LIST);
  if (!m) return {};
  MovieTrack* t = MovieTrackOpen(m, track);
  // If the track cannot be opened, t is null: the buffer is empty, the loop below does not run and
  // the result is empty, as it is when the movie itself does not open.
  std::vector<uint8_t> out, buf(t ? t->buffer_size : 0);
  for (uint32_t k = 0; t && k < m->frames; ++k) {
    const uint32_t n = MovieTrackRead(t, buf.data());
    out.insert(out.end(), buf.begin(), buf.begin() + n);
    // Sound is read for the current frame first and the movie advanced afterwards; the other order
    // would lose the first frame's sound.
    if (uint32_t(m->current_frame) < m->frames) MovieAdvance(m);
  }
  MovieTrackClose(t);
  MovieClose(m);
  return out;
}

TEST(SFileVorn, TracksAndPlayer) {
  TempDir dir;
  media_test::VornSpec spec;
  spec.frames = 12;
  spec.tracks = {{1, 22050, 16, 1, 60, 440.0}, {2, 11025, 16, 2, 60, 1000.0}};
  const std::string movie = dir / "v.vrn";
  ASSERT_TRUE(media_test::MakeVorn(movie, spec));
  for (uint32_t track : {0u, 1u}) {
    SCOPED_TRACE(track);
    const auto want = VornTrackPcm(movie, track);
    ASSERT_FALSE(want.empty());
    SFile* s = Open(dir / "v", 0, 0, 0, 0, 0, track);
    ASSERT_NE(s, nullptr);
    EXPECT_STREQ(s->typeName, "Vorn");
    // Rounds the chunk down to whole source blocks: 1234 bytes for 2-byte mono frames, 1232 for
    // 4-byte stereo ones.
    const auto got = ReadAll(s, 1234 / s->sourceBlock * s->sourceBlock);
    // The clock's length (whole frames) bounds what is delivered.
    const size_t n = std::min(got.size(), want.size());
    // SFile may deliver a little less than the track holds, so at least nine tenths must arrive,
    // and the part both have in common must match byte for byte.
    EXPECT_GE(n, want.size() * 9 / 10);
    EXPECT_TRUE(std::equal(got.begin(), got.begin() + n, want.begin()));
    SFileReset(s);
    const auto again = ReadAll(s, 4096);
    EXPECT_EQ(again, got);
    SFileClose(s);
  }
  Messages m;
  EXPECT_EQ(Open(movie, 0, 0, 0, 0, 0, 5), nullptr);
  EXPECT_EQ(m.Count(MEDIA_MSG_ERROR, "No sound found in the Vorn file."), 1u);

  // The same movie appended to a player.
  const std::string player = dir / "player";
  ASSERT_TRUE(media_test::WriteFile(player, media_test::PlayerWithMovie(":%u", media_test::ReadFile(movie))));
  SFile* s = Open(player);
  ASSERT_NE(s, nullptr);
  EXPECT_STREQ(s->typeName, "Vorn");
  const auto want = VornTrackPcm(movie, 0);
  const auto got = ReadAll(s);
  EXPECT_TRUE(std::equal(got.begin(), got.end(), want.begin()));
  SFileClose(s);
}

TEST(SFileFlimber, AppendedToPlayer) {
  TempDir dir;
  // Frames of 50 ms at 8000 Hz and one byte per sample: 400 bytes each, 1600 in all.
  const auto file = flimber_builder::Build(FlimberWithSound(4, 400, 0, 50));
  ASSERT_TRUE(media_test::WriteFile(dir / "p", media_test::PlayerWithMovie(":%u", file)));
  SFile* s = Open(dir / "p");
  ASSERT_NE(s, nullptr);
  EXPECT_STREQ(s->typeName, "Flimber");
  std::vector<uint8_t> all;
  for (uint32_t k = 0; k < 4; ++k) {
    const auto f = FramePcm(k, 400);
    all.insert(all.end(), f.begin(), f.end());
  }
  EXPECT_EQ(ReadAll(s), all);
  SFileClose(s);
}

// ---- AVI ------------------------------------------------------------------------------------

TEST(SFileAvi, AvimuxSoundMatchesSox) {
  if (!Have("sox") || !Have("gst-launch-1.0")) GTEST_SKIP() << "sox or gst-launch-1.0 missing";
  TempDir dir;
  ASSERT_TRUE(Tool(dir, {"sox", "-n", "-b", "16", "-c", "2", "-r", "22050", dir / "in.wav", "synth", "1", "sine",
                        "200-3000", "sine", "500"}));
  ASSERT_TRUE(Tool(dir, {"sox", dir / "in.wav", "-t", "raw", dir / "in.raw"}));
  // Muxes the sox sound with 15 frames of video at 15 fps, so that both streams last one second
  // and no silence is needed to make up a difference.
  ASSERT_TRUE(Tool(dir, {"gst-launch-1.0", "-q", "filesrc", "location=" + dir / "in.wav", "!", "wavparse", "!",
                        "avimux", "name=mux", "!", "filesink", "location=" + dir / "out.avi", "videotestsrc",
                        "num-buffers=15", "!", "video/x-raw,format=BGR,width=32,height=24,framerate=15/1", "!",
                        "mux."}));
  SFile* s = Open(dir / "out.avi");
  ASSERT_NE(s, nullptr);
  // The DirectShow reader comes before the AVI reader and takes the file.
  EXPECT_STREQ(s->typeName, "DirectShow");
  const auto want = media_test::ReadFile(dir / "in.raw");
  EXPECT_EQ(ReadAll(s, 3000), want);
  SFileReset(s);
  EXPECT_EQ(ReadAll(s, 1000), want);
  SFileClose(s);
  // Frames 4 to 6 of the 15 fps video: a period of 6666 x 10 us puts them at 199 to 399 ms;
  // the start counts bytes rounded down to whole sample frames.
  s = Open(dir / "out.avi", 0, 0, 0, -4, -6);
  ASSERT_NE(s, nullptr);
  // Frame 4 starts at 3 * 6666 / 100 = 199 ms and frame 6 ends at 6 * 6666 / 100 = 399 ms. 88200
  // bytes a second * 199 / 1000 is 17551, rounded down to 17548, a multiple of the 4-byte frame.
  // The 200 ms in between are 17640 bytes.
  const size_t from = 4 * 22050 * 199 / 1000 / 4 * 4, length = 4 * 22050 * 200 / 1000;
  EXPECT_EQ(ReadAll(s), std::vector<uint8_t>(want.begin() + from, want.begin() + from + length));
  SFileClose(s);
}

// ---- sample rates ----------------------------------------------------------------------------

// A Vorn file's track table: the largest decoded bytes and the format word of track t.
uint32_t& TableWord(std::vector<uint8_t>& file, uint32_t array, uint32_t t) {
  // The track count is at byte 40, and arrays with one 4-byte word per track follow from byte 44.
  // With two tracks, array 0 holds its words at 44 and 48, and array 1 at 52 and 56.
  uint32_t tracks;
  std::memcpy(&tracks, &file[40], 4);
  // The reference points into the vector itself, so writing to it changes the file's bytes. It is
  // valid until the vector is resized or destroyed.
  return *reinterpret_cast<uint32_t*>(&file[44 + 4 * (array * tracks + t)]);
}

// An AVI holding one 16-bit stereo sound stream at `rate`.
bool SoundAvi(const std::string& name, uint32_t rate) {
  auto w = jex::avi::Writer::Create(name);
  if (!w.ok()) return false;
  jex::avi::StreamInfo info;
  info.type = jex::avi::kAudio;
  // In an AVI stream header, rate / scale is the number of samples per second. Scale 4 with 4 *
  // rate gives `rate` frames a second, each of sample_size 4 bytes: two channels of 16 bits.
  info.scale = 4;
  info.rate = 4 * rate;
  info.sample_size = 4;
  auto stream = (*w)->CreateStream(info);
  if (!stream.ok()) return false;
  jex::avi::SoundFormat f;
  f.channels = 2;
  f.samples_per_sec = rate;
  f.avg_bytes_per_sec = 4 * rate;
  f.block_align = 4;
  f.bits_per_sample = 16;
  uint8_t fmt[16];
  jex::avi::StoreSoundFormat(f, fmt);
  if (!(*w)->SetFormat(*stream, 0, fmt, 16).ok()) return false;
  const auto pcm = Ramp16(1000, 2);
  int64_t written = 0;
  if (!(*w)->Write(*stream, 0, 1000, pcm.data(), pcm.size(), 0, &written).ok()) return false;
  return (*w)->Close().ok();
}

// Every reader refuses a source rate outside 1000..768000 Hz, and the open says why.
TEST(SFileRates, OutsideTheRangeAreRefusedWithTheReason) {
  TempDir dir;
  const auto pcm = Ramp16(2000, 1);
  media_test::VornSpec spec;
  spec.frames = 6;
  // The track is made at 1000 Hz, the lowest rate accepted, so the unchanged file serves as the
  // passing case and copies with a patched rate as the failing ones.
  spec.tracks = {{1, 1000, 16, 1, 60, 100.0}};
  ASSERT_TRUE(media_test::MakeVorn(dir / "v.vrn", spec));
  const auto vorn = media_test::ReadFile(dir / "v.vrn");
  const std::string low = "The sound's sample rate of 1 Hz is below 1000 Hz: no recording is that slow.";
  struct Case {
    const char* what;
    std::string file;
    std::vector<uint8_t> bytes;
    uint32_t raw;   // raw format word
    std::string message;  // empty: the file opens at its rate
  };
  auto with_rate = [&](uint32_t rate) {
    auto v = vorn;
    uint32_t& format = TableWord(v, 1, 0);
    // The rate fills the low 16 bits of the format word and the bits above them are kept. A rate
    // over 65535 would spill into those bits.
    format = (format & ~0xFFFFu) | rate;
    return v;
  };
  auto flimber = [&](uint32_t rate) {
    auto f = FlimberWithSound(4, 100, 0, 100);
    // Here the whole word is the rate with nothing set above it, which keeps the track raw 8-bit
    // mono.
    f.track_words[0] = rate;
    return flimber_builder::Build(f);
  };
  const std::vector<Case> cases = {
      {"WAVE at 1 Hz", "a.wav", Wave({1, 1, 16, 1}, pcm), 0, low},
      {"WAVE at 999 Hz", "a.wav", Wave({1, 1, 16, 999}, pcm), 0,
       "The sound's sample rate of 999 Hz is below 1000 Hz: no recording is that slow."},
      {"WAVE at 1000 Hz", "a.wav", Wave({1, 1, 16, 1000}, pcm), 0, ""},
      {"WAVE at 768000 Hz", "a.wav", Wave({1, 1, 16, 768000}, pcm), 0, ""},
      {"WAVE at 768001 Hz", "a.wav", Wave({1, 1, 16, 768001}, pcm), 0,
       "The sound's sample rate of 768001 Hz is above 768000 Hz: no recording is that fast."},
      {"raw at 1 Hz", "a.pcm", pcm, 2 + 8 * 1, low},
      {"AVI at 1 Hz", "a.avi", {}, 0, low},
      {"Flimber at 1 Hz", "a.flm", flimber(1), 0, low},
      {"Flimber at 1000 Hz", "a.flm", flimber(1000), 0, ""},
      {"Vorn at 1 Hz", "a.vrn", with_rate(1), 0, low},
      {"Vorn at 999 Hz", "a.vrn", with_rate(999), 0,
       "The sound's sample rate of 999 Hz is below 1000 Hz: no recording is that slow."},
      {"Vorn at 1000 Hz", "a.vrn", vorn, 0, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string name = dir / c.file;
    // A case without bytes stands for the AVI, which SoundAvi writes straight to disk at 1 Hz.
    if (c.bytes.empty()) ASSERT_TRUE(SoundAvi(name, 1));
    else ASSERT_TRUE(media_test::WriteFile(name, c.bytes));
    Messages m;
    // Asks for 44100 Hz output in each case. The limits apply to the source's own rate, so a valid
    // output rate does not rescue a file at 1 Hz.
    SFile* s = Open(name, 44100, 16, 2, 0, 0, 0, c.raw);
    if (c.message.empty()) {
      ASSERT_NE(s, nullptr);
      EXPECT_GE(s->sourceRate, 1000u);
      EXPECT_GT(ReadAll(s, 4096).size(), 0u);
      SFileClose(s);
      continue;
    }
    EXPECT_EQ(s, nullptr);
    SFileClose(s);
    EXPECT_EQ(m.Count(MEDIA_MSG_ERROR, c.message), 1u);
    // The general "Error opening the audio input file." must not follow the specific reason, and
    // no second reader may repeat it.
    EXPECT_EQ(m.all.size(), 1u) << "one message, the reason";
  }
}

// ---- staging buffers ---------------------------------------------------------------------------

class SFileStaging : public ::testing::Test {
 protected:
  // Runs before each test of this fixture and drops the largest size recorded so far, so that a
  // test's own check does not see an allocation made by an earlier one.
  void SetUp() override { (void)jex::media::TakeLargestSoundAllocForTest(); }
  // The cap is shared by the whole process. It goes back to 0 even when an assertion ends a test
  // early; otherwise it would limit the sounds opened by later tests.
  void TearDown() override { jex::media::SetSoundAllocCapForTest(0); }
};

// A track table claiming nearly 4 GB of sound per frame: the buffer is sized by what a packet
// may carry (64 MB), so a machine that cannot give 4 GB still gets the sound.
TEST_F(SFileStaging, VornClaimedFrameSizeIsBounded) {
  TempDir dir;
  media_test::VornSpec spec;
  spec.frames = 8;
  spec.tracks = {{1, 22050, 16, 1, 60, 440.0}, {2, 11025, 8, 2, 60, 900.0}};
  ASSERT_TRUE(media_test::MakeVorn(dir / "good.vrn", spec));
  auto bad = media_test::ReadFile(dir / "good.vrn");
  // Array 0 holds the largest decoded size per track. 0xFFFFF980 is 4294965632, just under 4 GB,
  // while the sound data itself stays as it was.
  for (uint32_t t = 0; t < 2; ++t) TableWord(bad, 0, t) = 0xFFFFF980u;
  ASSERT_TRUE(media_test::WriteFile(dir / "bad.vrn", bad));
  // A cap of 256 MB lies between the two sizes: a request for the claimed 4 GB fails under it,
  // while one for 64 MB goes through.
  jex::media::SetSoundAllocCapForTest(uint64_t{256} << 20);
  for (uint32_t track : {0u, 1u}) {
    SCOPED_TRACE(track);
    SFile* good = Open(dir / "good.vrn", 0, 0, 0, 0, 0, track);
    ASSERT_NE(good, nullptr);
    // The undamaged file gives the reference. The patched one must deliver the same bytes, also
    // after a rewind and in smaller reads.
    const auto want = ReadAll(good);
    SFileClose(good);
    ASSERT_GT(want.size(), 0u);
    Messages m;
    SFile* s = Open(dir / "bad.vrn", 0, 0, 0, 0, 0, track);
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(ReadAll(s), want);
    SFileReset(s);
    EXPECT_EQ(ReadAll(s, 1000), want);
    SFileClose(s);
    EXPECT_FALSE(m.Has(MEDIA_MSG_ERROR, ""));
    EXPECT_LE(jex::media::TakeLargestSoundAllocForTest(), (uint64_t{64} << 20) + 4);
  }
}

// A staging buffer that cannot be had ends the sound with "Out of memory", for the first
// buffer and for a frame's growth alike.
TEST_F(SFileStaging, FailedAllocationIsAnError) {
  TempDir dir;
  ASSERT_TRUE(media_test::WriteFile(dir / "w.wav", Wave({}, Ramp16(20000, 1))));
  media_test::VornSpec spec;
  spec.frames = 4;
  spec.tracks = {{1, 22050, 16, 1, 60, 440.0}};
  ASSERT_TRUE(media_test::MakeVorn(dir / "v.vrn", spec));
  // The staging holds two seconds (16000 bytes); the third frame's 20000 bytes do not fit.
  auto f = FlimberWithSound(4, 800, 0, 100);
  // Frame index 2 is the third frame, so two ordinary frames of 800 bytes come out before the
  // large one is reached.
  f.frames[2].audio[0] = flimber_builder::RawChunk(FramePcm(2, 20000));
  ASSERT_TRUE(media_test::WriteFile(dir / "f.flm", flimber_builder::Build(f)));
  struct Case {
    const char* file;
    uint64_t cap;
    size_t before;  // bytes delivered before the failure
  } cases[] = {{"w.wav", 1000, 0}, {"v.vrn", 1000, 0}, {"f.flm", 17000, 1600}};
  // A cap of 1000 bytes already refuses the first buffer, so nothing is delivered. Under 17000 the
  // Flimber staging of 16000 bytes fits and two frames give 1600 bytes; then the growth to 20000
  // is refused.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    jex::media::SetSoundAllocCapForTest(c.cap);
    Messages m;
    SFile* s = Open(dir / c.file);
    // The open succeeds even so: a failed allocation shows as an early end with one message, not
    // as a null SFile.
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(ReadAll(s, 400).size(), c.before);
    EXPECT_EQ(s->atEnd, 1);
    EXPECT_EQ(m.Count(MEDIA_MSG_ERROR, "Out of memory"), 1u);
    uint8_t b[4];
    EXPECT_EQ(SFileGet(s, b, 4), 0u);
    SFileClose(s);
  }
}

// ---- lists -----------------------------------------------------------------------------------

TEST(SFileList, ListsAndPatternsPlayInOrder) {
  TempDir dir;
  std::vector<std::vector<uint8_t>> parts;
  for (int i = 1; i <= 3; ++i) {
    std::vector<uint8_t> pcm(800 * i);
    // Part i holds values from i * 50 to i * 50 + 39. The ranges 50-89, 100-139 and 150-189 do not
    // overlap, so a single byte tells which file it came from.
    for (size_t k = 0; k < pcm.size(); ++k) pcm[k] = uint8_t(i * 50 + k % 40);
    parts.push_back(pcm);
    char name[32];
    std::snprintf(name, sizeof name, "s%02d.wav", i);
    ASSERT_TRUE(media_test::WriteFile(dir / name, Wave({1, 1, 8, 8000}, pcm)));
  }
  // The comment, the empty line and the missing file are passed over without failing the list, and
  // /L2 plays its entry twice. The total is 800 + 2400 + 2400 = 5600 bytes.
  ASSERT_TRUE(media_test::WriteText(dir / "a.lst", "# sounds\n" + dir / "s01.wav\n\n" + dir / "missing.wav\n" +
                                                       dir / "s03.wav /L2\n"));
  std::vector<uint8_t> want = parts[0];
  want.insert(want.end(), parts[2].begin(), parts[2].end());
  want.insert(want.end(), parts[2].begin(), parts[2].end());
  SFile* s = Open(dir / "a.lst");
  ASSERT_NE(s, nullptr);
  EXPECT_STREQ(s->typeName, "List");
  EXPECT_EQ(s->total, want.size());
  EXPECT_EQ(ReadAll(s, 500), want);
  SFileReset(s);
  EXPECT_EQ(ReadAll(s, 10000), want);
  SFileClose(s);
  // A start inside the second entry (250 ms = 2000 bytes).
  s = Open(dir / "a.lst", 0, 0, 0, 250);
  ASSERT_NE(s, nullptr);
  EXPECT_EQ(ReadAll(s, 512), std::vector<uint8_t>(want.begin() + 2000, want.end()));
  SFileClose(s);
  // A pattern with its range, converted to 16 bits.
  s = Open(dir / "s??.wav*1-3", 0, 16);
  ASSERT_NE(s, nullptr);
  const auto sixteen = ReadAll(s, 1000);
  std::vector<uint8_t> all8;
  for (const auto& p : parts) all8.insert(all8.end(), p.begin(), p.end());
  ASSERT_EQ(sixteen.size(), all8.size() * 2);
  // The high byte of each 16-bit sample is the 8-bit value less 128: 50 becomes -78, stored as
  // 178.
  for (size_t i = 0; i < all8.size(); ++i) EXPECT_EQ(sixteen[2 * i + 1], uint8_t(all8[i] - 128)) << i;
  SFileClose(s);
  Messages m;
  // A single missing file is skipped in a.lst, but a list with no usable entry fails as a whole,
  // with a message of its own.
  ASSERT_TRUE(media_test::WriteText(dir / "none.lst", "# nothing\n" + dir / "missing.wav\n"));
  EXPECT_EQ(Open(dir / "none.lst"), nullptr);
  EXPECT_EQ(m.Count(MEDIA_MSG_ERROR, "No files in the list file."), 1u);
}

TEST(SFileErrors, NothingOpensAndProgress) {
  TempDir dir;
  ASSERT_TRUE(media_test::WriteText(dir / "x.txt", "not sound"));
  Messages m;
  EXPECT_EQ(Open(dir / "x.txt"), nullptr);
  EXPECT_EQ(Open(dir / "nothing"), nullptr);
  // A file that holds no sound and a name that matches no file end in the same general error, once
  // for each open.
  EXPECT_EQ(m.Count(MEDIA_MSG_ERROR, "Error opening the audio input file."), 2u);
  ASSERT_TRUE(media_test::WriteFile(dir / "w.wav", Wave({}, Ramp16(100, 1))));
  SFile* s = Open(dir / "w.wav");
  uint8_t b[100];
  // A 16-bit mono frame is 2 bytes, so a request for 1 byte gives 0 without ending the sound.
  EXPECT_EQ(SFileGet(s, b, 1), 0u);  // less than a frame
  EXPECT_TRUE(m.Has(MEDIA_MSG_PHASE, "Processing sound data (0%)..."));
  (void)ReadAll(s);
  EXPECT_EQ(SFileGet(s, b, 100), 0u);
  SFileClose(s);
}

}  // namespace
