// SFile over the DirectShow and QuickTime readers: files made here with gst-launch-1.0, read
// through SFile, against a plain GStreamer pipeline's decode of the same file.
#include <algorithm>
#include <chrono>
#include <string>

#include "jex_sound.h"
#include "tests/media/gst_test_util.h"

namespace {

using media_test::Messages;
using media_test::TempDir;

struct Source {
  const char* file;
  const char* pipeline;
  const char* type;
  uint32_t rate, channels;
  uint64_t period;  // video frame period in 10-microsecond units, worked out by hand
};

const Source kSources[] = {
    // Vorbis in Ogg with Theora video at 12 fps: 100000 / 12.
    {"vorbis.ogg",
     "videotestsrc num-buffers=24 ! video/x-raw,width=64,height=48,framerate=12/1 ! theoraenc ! queue ! oggmux "
     "name=m ! filesink location=OUT audiotestsrc num-buffers=20 samplesperbuffer=2205 wave=sine ! "
     "audio/x-raw,rate=22050,channels=2 ! audioconvert ! vorbisenc ! queue ! m.",
     "DirectShow", 22050, 2, 8333},
    // Opus in WebM, sound only: frame numbers count at 15 fps.
    {"opus.webm",
     "audiotestsrc num-buffers=50 samplesperbuffer=960 wave=saw ! audio/x-raw,rate=48000,channels=1 ! audioconvert ! "
     "opusenc ! webmmux ! filesink location=OUT",
     "DirectShow", 48000, 1, 6666},
    // Big-endian "twos" PCM in a QuickTime movie with 12 frames of video over 2 s: 100000 x
    // 2000 ms / (12 frames x 1000).
    {"twos.mov",
     "videotestsrc num-buffers=12 ! video/x-raw,format=RGB,width=40,height=30,framerate=6/1 ! queue ! qtmux name=m "
     "! filesink location=OUT audiotestsrc num-buffers=20 samplesperbuffer=800 wave=saw ! "
     "audio/x-raw,format=S16BE,rate=8000,channels=2 ! queue ! m.",
     "QuickTime", 8000, 2, 16666},
};

std::vector<uint8_t> ReadAll(SFile* s, uint32_t chunk = 3001) {
  std::vector<uint8_t> out, buf(chunk);
  for (int guard = 0; guard < 100000; ++guard) {
    const uint32_t n = SFileGet(s, buf.data(), chunk);
    if (n == 0) break;
    out.insert(out.end(), buf.begin(), buf.begin() + n);
  }
  return out;
}

// Bytes from..from+length of the plain decode, padded with silence past its end (the readers
// announce the longest stream's length and fill with silence).
std::vector<uint8_t> Slice(const std::vector<uint8_t>& plain, size_t from, size_t length) {
  std::vector<uint8_t> v(length, 0);
  for (size_t i = 0; i < length && from + i < plain.size(); ++i) v[i] = plain[from + i];
  return v;
}

class SFileGst : public ::testing::TestWithParam<Source> {
 protected:
  static TempDir* dir() {
    static TempDir* d = new TempDir();  // kept for the whole run
    return d;
  }
  std::string Make() {
    const Source& c = GetParam();
    const std::string path = *dir() / c.file;
    if (!std::filesystem::exists(path) && !gst_test::MakeMedia(dir()->path(), path, c.pipeline)) return "";
    return path;
  }
};

TEST_P(SFileGst, SoundMatchesAPlainDecode) {
  const Source& c = GetParam();
  const std::string path = Make();
  ASSERT_FALSE(path.empty()) << "gst-launch-1.0 could not make " << c.file;
  const uint32_t block = c.channels * 2;
  const auto plain = gst_test::PlainSound(path, "S16LE", c.channels);
  ASSERT_GT(plain.size(), size_t{c.rate} * block / 2);

  Messages m;
  SFile* s = SFileOpen(path.c_str(), 0, 0, 0, 0, 0, 0, 0, 0, 0, Messages::Callback);
  ASSERT_NE(s, nullptr);
  EXPECT_STREQ(s->typeName, c.type);
  EXPECT_STREQ(s->name, path.c_str());
  EXPECT_EQ(s->sourceRate, c.rate);
  EXPECT_EQ(s->sourceChannels, c.channels);
  EXPECT_EQ(s->sourceBits, 16u);
  EXPECT_EQ(s->outputBlock, block);
  const auto all = ReadAll(s);
  // Opus and Vorbis pad or trim their last packet: a tenth of a second either way.
  const size_t slack = size_t{c.rate} * block / 10;
  ASSERT_LE(std::max(all.size(), plain.size()) - std::min(all.size(), plain.size()), slack);
  EXPECT_EQ(all, Slice(plain, 0, all.size()));
  EXPECT_TRUE(s->atEnd);
  SFileReset(s);
  EXPECT_FALSE(s->atEnd);
  EXPECT_EQ(ReadAll(s, 1000), all);
  SFileClose(s);
  EXPECT_EQ(m.Count(MEDIA_MSG_ERROR, ""), 0u);
}

TEST_P(SFileGst, StartAndEndInMillisecondsAndFrames) {
  const Source& c = GetParam();
  const std::string path = Make();
  ASSERT_FALSE(path.empty());
  const uint64_t block = c.channels * 2, rate = c.rate;
  const auto plain = gst_test::PlainSound(path, "S16LE", c.channels);
  const bool qt = std::string(c.type) == "QuickTime";
  struct Case {
    int32_t start, end;
  } cases[] = {{200, 500}, {300, 0}, {-4, -6}, {-2, 0}};
  for (const Case& k : cases) {
    SCOPED_TRACE(std::to_string(k.start) + ".." + std::to_string(k.end));
    // Frame f starts at (f - 1) periods, frame e ends at e periods (10 us units to ms).
    const uint64_t start = k.start < 0 ? uint64_t(-k.start - 1) * c.period / 100 : uint64_t(k.start);
    const uint64_t end = k.end < 0 ? uint64_t(-k.end) * c.period / 100 : uint64_t(k.end);
    // QuickTime counts whole samples (rounded to a multiple of the block as a number).
    const uint64_t skip = qt ? rate * start / 1000 / block * block * block : block * rate * start / 1000 / block * block;
    SFile* s = SFileOpen(path.c_str(), 0, 0, 0, k.start, k.end, 0, 0, 0, 0, nullptr);
    ASSERT_NE(s, nullptr);
    const auto got = ReadAll(s);
    if (end >= start) {
      EXPECT_EQ(got.size(), block * rate * (end - start) / 1000 / block * block);
    }
    ASSERT_LE(skip + got.size(), plain.size() + size_t(rate * block / 10));
    EXPECT_EQ(got, Slice(plain, skip, got.size()));
    SFileReset(s);
    EXPECT_EQ(ReadAll(s, 777), got);
    SFileClose(s);
  }
}

TEST_P(SFileGst, ConvertsToTheAskedFormat) {
  const Source& c = GetParam();
  const std::string path = Make();
  ASSERT_FALSE(path.empty());
  SFile* s = SFileOpen(path.c_str(), 0, 8, 1, 0, 0, 0, 0, 0, 0, nullptr);
  ASSERT_NE(s, nullptr);
  const auto full = ReadAll(s);
  SFileClose(s);
  // 16-bit to 8-bit mono: the high byte of the first channel's sample (left then right are
  // averaged for stereo), offset by 128.
  const auto plain = gst_test::PlainSound(path, "S16LE", c.channels);
  const size_t n = std::min(full.size(), plain.size() / (c.channels * 2));
  ASSERT_GT(n, 1000u);
  size_t off = 0;
  for (size_t i = 0; i < n; ++i) {
    const uint8_t* f = plain.data() + i * c.channels * 2;
    int32_t v = int16_t(f[0] | f[1] << 8);
    if (c.channels == 2) v = (v + int16_t(f[2] | f[3] << 8)) / 2;
    if (std::abs(int(full[i]) - (v / 256 + 128)) > 1) ++off;
  }
  EXPECT_EQ(off, 0u);
}

// A damaged file fails one SFileOpen within a few seconds, after the DirectShow and
// QuickTime readers have both tried it.
TEST(SFileGstDamaged, FailsWithinSeconds) {
  TempDir dir;
  for (int round = 0; round < 2; ++round) {
    for (const std::string& path : gst_test::DamagedInputs(dir.path())) {
      SCOPED_TRACE(path);
      Messages m;
      const auto t0 = std::chrono::steady_clock::now();
      SFile* s = SFileOpen(path.c_str(), 0, 0, 0, 0, 0, 0, 0, 0, 0, Messages::Callback);
      EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(5));
      EXPECT_EQ(s, nullptr);
      SFileClose(s);
      EXPECT_EQ(m.Count(MEDIA_MSG_ERROR, "Error opening the audio input file."), 1u);
    }
  }
}

std::vector<uint8_t> WaveBytes(uint16_t channels, uint32_t rate, uint32_t byte_rate, uint16_t bits,
                               const std::vector<uint8_t>& data) {
  std::vector<uint8_t> v = {'R', 'I', 'F', 'F', 0, 0, 0, 0, 'W', 'A', 'V', 'E', 'f', 'm', 't', ' ', 16, 0, 0, 0};
  const auto le = [&v](uint32_t x, int bytes) {
    for (int i = 0; i < bytes; ++i) v.push_back(uint8_t(x >> (8 * i)));
  };
  le(1, 2);
  le(channels, 2);
  le(rate, 4);
  le(byte_rate, 4);
  le(channels * bits / 8, 2);
  le(bits, 2);
  v.insert(v.end(), {'d', 'a', 't', 'a'});
  le(uint32_t(data.size()), 4);
  v.insert(v.end(), data.begin(), data.end());
  const uint32_t riff = uint32_t(v.size() - 8);
  for (int i = 0; i < 4; ++i) v[4 + i] = uint8_t(riff >> (8 * i));
  return v;
}

// The AVI made with gst-launch-1.0, its sound format's channels and sample rate set.
std::vector<uint8_t> AviWithSound(uint16_t channels, uint32_t rate) {
  std::vector<uint8_t> v = media_test::ReadFile(gst_test::MediaPath("mjpeg.avi"));
  const auto find = [&v](const char* id, size_t from) {
    return size_t(std::search(v.begin() + ptrdiff_t(from), v.end(), id, id + 4) - v.begin());
  };
  const size_t strf = find("strf", find("auds", 0)) + 8;
  EXPECT_LT(strf + 8, v.size());
  if (strf + 8 >= v.size()) return v;
  for (int i = 0; i < 2; ++i) v[strf + 2 + i] = uint8_t(channels >> (8 * i));
  for (int i = 0; i < 4; ++i) v[strf + 4 + i] = uint8_t(rate >> (8 * i));
  return v;
}

// Sound headers that state what no sound has are refused at once by every reader, ours and
// GStreamer's: GStreamer took a 24-bit WAVE at 520,101,696 Hz (and the length its byte rate
// gave it, 118 GB) and waited out its time-out on an AVI sound stream at 0 Hz.
TEST(SFileGstDamaged, ImpossibleSoundHeadersAreRefused) {
  TempDir dir;
  const std::vector<uint8_t> data(114, 0x55);
  struct Case {
    const char* what;
    const char* file;
    std::vector<uint8_t> bytes;
    uint32_t raw_format;
    const char* message;
  };
  const char* const kNothing = "Error opening the audio input file.";
  const char* const kFast = "The sound's sample rate of 800000 Hz is above 768000 Hz: no recording is that fast.";
  const Case cases[] = {
      {"24-bit WAVE at 520101696 Hz", "huge24.wav", WaveBytes(1, 520101696, 1, 24, data), 0, kNothing},
      {"16-bit WAVE at 520101696 Hz", "huge16.wav", WaveBytes(1, 520101696, 1, 16, data), 0,
       "The sound's sample rate of 520101696 Hz is above 768000 Hz: no recording is that fast."},
      {"AVI sound at 0 Hz", "rate0.avi", AviWithSound(1, 0), 0, kNothing},
      {"AVI sound at 800000 Hz", "fast.avi", AviWithSound(1, 800000), 0, kFast},
      {"AVI sound without channels", "mute.avi", AviWithSound(0, 11025), 0, kNothing},
      {"raw PCM at 800000 Hz", "raw.pcm", data, 800000u << 3 | 2, kFast},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string path = dir / c.file;
    ASSERT_TRUE(media_test::WriteFile(path, c.bytes));
    Messages m;
    const auto t0 = std::chrono::steady_clock::now();
    SFile* s = SFileOpen(path.c_str(), 0, 0, 0, 0, 0, 0, c.raw_format, 0, 0, Messages::Callback);
    EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(5));
    if (s) {
      ADD_FAILURE() << "opened as " << s->typeName << " at " << s->sourceRate << " Hz";
    }
    SFileClose(s);
    EXPECT_EQ(m.Count(MEDIA_MSG_ERROR, c.message), 1u);
    EXPECT_EQ(m.all.size(), 1u);
  }
}

// A WAVE whose byte rate of 1 makes its 38 samples last 114 seconds: SFile (through GStreamer,
// as our reader does not take 24-bit sound) gives the samples and no silence after them, as
// the file holds no other stream that would last longer.
TEST(SFileGstDamaged, AnInflatedDurationBringsNoSilence) {
  TempDir dir;
  std::vector<uint8_t> data(114);
  for (size_t i = 0; i < data.size(); ++i) data[i] = uint8_t(i * 37);
  const std::string path = dir / "slow.wav";
  ASSERT_TRUE(media_test::WriteFile(path, WaveBytes(1, 8000, 1, 24, data)));
  const auto plain = gst_test::PlainSound(path, "S16LE", 1);
  ASSERT_EQ(plain.size(), 76u);
  SFile* s = SFileOpen(path.c_str(), 0, 0, 0, 0, 0, 0, 0, 0, 0, nullptr);
  ASSERT_NE(s, nullptr);
  EXPECT_STREQ(s->typeName, "DirectShow");
  EXPECT_EQ(ReadAll(s), plain);
  SFileClose(s);
}

INSTANTIATE_TEST_SUITE_P(Sources, SFileGst, ::testing::ValuesIn(kSources),
                         [](const ::testing::TestParamInfo<Source>& i) {
                           std::string n = i.param.file;
                           std::replace(n.begin(), n.end(), '.', '_');
                           return n;
                         });

}  // namespace
