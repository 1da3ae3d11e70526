// The DirectShow and QuickTime readers' sound through their own entry points, against
// GstDiscoverer and a plain appsink pipeline's decode.
#include <algorithm>
#include <cstring>

#include "tests/media/gst_test_util.h"
#include "jex_qt.h"
#include "media/gst/ds_file.h"

namespace {

using gst_test::MediaPath;
using media_test::Messages;

uint64_t ExpectedTotal(const gst_test::Discovered& d, uint32_t block) {
  return uint64_t((long double)d.duration_ns * d.sample_rate / 1e9L + 0.5L) * block;
}

// Reads everything in odd-sized pieces until a read gives nothing (DirectShow) or the
// asked total is reached.
std::vector<uint8_t> ReadAll(DSSFile* f) {
  std::vector<uint8_t> out;
  std::vector<uint8_t> buf(1237);
  for (int guard = 0; guard < 1000000; ++guard) {
    const uint32_t n = DSSFileGet(f, buf.data(), uint32_t(buf.size()));
    if (n == 0) break;
    out.insert(out.end(), buf.begin(), buf.begin() + n);
  }
  return out;
}

// The reader's bytes equal the plain decode's over what both have; past the plain decode
// the reader gives silence (the announced total covers the longest stream); the plain
// decode is longer by at most `slack` bytes.
void ExpectSameSound(const std::vector<uint8_t>& got, const std::vector<uint8_t>& plain, uint8_t silence, size_t slack) {
  const size_t common = std::min(got.size(), plain.size());
  ASSERT_GT(common, 0u);
  const auto diff = std::mismatch(got.begin(), got.begin() + ptrdiff_t(common), plain.begin());
  EXPECT_EQ(diff.first, got.begin() + ptrdiff_t(common)) << "first difference at byte " << diff.first - got.begin();
  for (size_t i = common; i < got.size(); ++i) ASSERT_EQ(got[i], silence) << "byte " << i;
  EXPECT_LE(plain.size() - common, slack);
}

TEST(GstSound, DirectShowSoundMatchesDiscovererAndAPlainDecode) {
  for (const char* name : {"theora.ogg", "vp8.mkv", "vp8.webm", "mjpeg.avi", "sound_only.ogg", "u8.avi"}) {
    SCOPED_TRACE(name);
    const std::string path = MediaPath(name);
    const gst_test::Discovered d = gst_test::Discover(path);
    ASSERT_TRUE(d.ok && d.sound);
    DSSFile* f = DSSFileOpen(path.c_str(), 0);
    ASSERT_NE(f, nullptr);
    const bool u8 = std::string(name) == "u8.avi";
    EXPECT_EQ(f->rate, d.sample_rate);
    EXPECT_EQ(f->channels, std::min(d.channels, 2u));
    EXPECT_EQ(f->bits, u8 ? 8u : 16u);
    const uint32_t block = f->channels * f->bits / 8;
    EXPECT_EQ(f->totalBytes, ExpectedTotal(d, block));

    const auto plain = gst_test::PlainSound(path, u8 ? "U8" : "S16LE", f->channels);
    const auto got = ReadAll(f);
    EXPECT_EQ(got.size(), f->totalBytes);
    // Opus and Vorbis pad or trim their last packet: a tenth of a second of slack.
    ExpectSameSound(got, plain, u8 ? 0x80 : 0, size_t{f->rate} * block / 10);

    // After the total: nothing. After a reset: the same bytes again.
    uint8_t extra[64];
    EXPECT_EQ(DSSFileGet(f, extra, sizeof extra), 0u);
    DSSFileReset(f);
    std::vector<uint8_t> again(4001);
    ASSERT_EQ(DSSFileGet(f, again.data(), uint32_t(again.size())), again.size());
    EXPECT_TRUE(std::equal(again.begin(), again.end(), got.begin()));
    DSSFileClose(f);
  }
  // Nothing to read: no sound stream, or no file.
  EXPECT_EQ(DSSFileOpen(MediaPath("video_only.mkv").c_str(), 0), nullptr);
  EXPECT_EQ(DSSFileOpen(MediaPath("nothing.ogg").c_str(), 0), nullptr);
}

TEST(GstSound, QuickTimeSoundIsLittleEndianPcmAndEndsInSilence) {
  for (const char* name : {"raw.mov", "mjpeg.mov", "opus.mp4"}) {
    SCOPED_TRACE(name);
    const std::string path = MediaPath(name);
    const gst_test::Discovered d = gst_test::Discover(path);
    ASSERT_TRUE(d.ok && d.sound);
    Messages msgs;
    QTSFile* f = QTSFileOpen(path.c_str(), 0, Messages::Callback);
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(f->sampleRate, d.sample_rate);
    EXPECT_EQ(f->channels, d.channels);
    EXPECT_EQ(f->bitsPerSample, 16u);
    EXPECT_EQ(f->block, f->channels * 2);
    EXPECT_EQ(f->totalBytes, ExpectedTotal(d, f->block));
    EXPECT_EQ(f->videoBasis > 0, d.video);

    const auto plain = gst_test::PlainSound(path, "S16LE", f->channels);
    std::vector<uint8_t> got;
    std::vector<uint8_t> buf(999);
    for (;;) {
      const uint32_t n = QTSFileGet(f, buf.data(), uint32_t(buf.size()));
      ASSERT_GT(n, 0u);
      if (n == 16 && std::all_of(buf.begin(), buf.begin() + 16, [](uint8_t b) { return b == 0; }) &&
          got.size() >= plain.size())
        break;
      got.insert(got.end(), buf.begin(), buf.begin() + n);
      ASSERT_LT(got.size(), plain.size() * 2 + 100000);
    }
    EXPECT_EQ(got.size(), plain.size());
    const size_t common = std::min(got.size(), plain.size());
    const auto diff = std::mismatch(got.begin(), got.begin() + ptrdiff_t(common), plain.begin());
    EXPECT_EQ(diff.first - got.begin(), ptrdiff_t(common));
    // At the end: 16 bytes of silence per call, fewer when fewer are asked for.
    uint8_t small[10];
    std::memset(small, 0x55, sizeof small);
    EXPECT_EQ(QTSFileGet(f, small, sizeof small), 10u);
    EXPECT_TRUE(std::all_of(small, small + 10, [](uint8_t b) { return b == 0; }));

    // Positioning in milliseconds; PCM only, as Opus gives other samples after a seek
    // until its decoder has settled.
    if (std::string(name) != "opus.mp4") {
    QTSFileGoto(f, 500);
    std::vector<uint8_t> at(800);
    ASSERT_EQ(QTSFileGet(f, at.data(), uint32_t(at.size())), at.size());
    const size_t offset = size_t{f->sampleRate} / 2 * f->block;
    ASSERT_LT(offset + at.size(), plain.size());
    EXPECT_TRUE(std::equal(at.begin(), at.end(), plain.begin() + ptrdiff_t(offset)));
    }
    // Back to the start: the first pass's bytes.
    QTSFileGoto(f, 0);
    std::vector<uint8_t> first(3000);
    ASSERT_EQ(QTSFileGet(f, first.data(), uint32_t(first.size())), first.size());
    EXPECT_TRUE(std::equal(first.begin(), first.end(), plain.begin()));
    QTSFileClose(f);
    EXPECT_FALSE(msgs.Has(MEDIA_MSG_WARNING, ""));
  }
  // The "twos" track of raw.mov is big-endian on disk: the bytes delivered are the
  // little-endian form of a saw wave, whose samples climb by a fixed step.
  {
    QTSFile* f = QTSFileOpen(MediaPath("raw.mov").c_str(), 0, nullptr);
    ASSERT_NE(f, nullptr);
    int16_t s[64];
    ASSERT_EQ(QTSFileGet(f, s, sizeof s), sizeof s);
    int climbs = 0;
    for (int i = 2; i + 2 < 64; i += 2) climbs += (s[i + 2] > s[i]);  // left channel
    EXPECT_GE(climbs, 25);
    QTSFileClose(f);
  }
  // No sound track, not a movie.
  EXPECT_EQ(QTSFileOpen(MediaPath("png.mov").c_str(), 0, nullptr), nullptr);
  EXPECT_EQ(QTSFileOpen(MediaPath("theora.ogg").c_str(), 0, nullptr), nullptr);
  JexQTShutdown();
  QTSFile* f = QTSFileOpen(MediaPath("mjpeg.mov").c_str(), 1, nullptr);
  EXPECT_NE(f, nullptr);
  QTSFileClose(f);
}

}  // namespace
