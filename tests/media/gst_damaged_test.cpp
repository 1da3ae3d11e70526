// The GStreamer readers on files cut short or damaged: the length comes from the data the
// file holds, and the same file gives the same frames and sound on every run.
#include <algorithm>
#include <atomic>
#include <memory>
#include <thread>

#include "media/gfile_internal.h"
#include "media/gst/ds_file.h"
#include "media/gst/header_length.h"
#include "tests/media/gst_test_util.h"

namespace {

using gst_test::MediaPath;
using gst_test::PlainSample;
using media_test::Messages;

// Thirty frames at 10 per second with sound, in each container whose header states a length.
const char* const kThirtyMkv =
    "videotestsrc num-buffers=30 pattern=ball ! video/x-raw,width=64,height=48,framerate=10/1 ! vp8enc ! queue ! "
    "matroskamux name=m ! filesink location=OUT audiotestsrc num-buffers=30 samplesperbuffer=2205 ! "
    "audio/x-raw,rate=22050,channels=1 ! audioconvert ! vorbisenc ! queue ! m.";
const char* const kThirtyWebm =
    "videotestsrc num-buffers=30 pattern=smpte ! video/x-raw,width=64,height=48,framerate=10/1 ! vp8enc ! queue ! "
    "webmmux name=m ! filesink location=OUT audiotestsrc num-buffers=30 samplesperbuffer=4800 ! "
    "audio/x-raw,rate=48000,channels=2 ! audioconvert ! opusenc ! queue ! m.";
// The movie atom first, so that a cut file still has it.
const char* const kThirtyMov =
    "videotestsrc num-buffers=30 pattern=ball ! video/x-raw,width=48,height=32,framerate=10/1 ! jpegenc ! queue ! "
    "qtmux faststart=true name=m ! filesink location=OUT audiotestsrc num-buffers=30 samplesperbuffer=800 ! "
    "audio/x-raw,format=S16BE,rate=8000,channels=1 ! queue ! m.";
const char* const kThirtyOgg =
    "videotestsrc num-buffers=30 pattern=snow ! video/x-raw,width=96,height=64,framerate=10/1 ! theoraenc ! queue ! "
    "oggmux name=m ! filesink location=OUT audiotestsrc num-buffers=30 samplesperbuffer=2205 ! "
    "audio/x-raw,rate=22050,channels=1 ! audioconvert ! vorbisenc ! queue ! m.";

// The picture bytes (blue, green, red) of a BGRA frame with `pitch` bytes per row.
std::vector<uint8_t> Colour(const uint8_t* px, uint32_t width, uint32_t height, size_t pitch) {
  std::vector<uint8_t> out;
  for (uint32_t y = 0; y < height; ++y)
    for (uint32_t x = 0; x < width; ++x) out.insert(out.end(), px + y * pitch + x * 4, px + y * pitch + x * 4 + 3);
  return out;
}

std::vector<uint8_t> Colour(const PlainSample& s, uint32_t width, uint32_t height) {
  return Colour(s.data.data(), width, height, size_t{width} * 4);
}

// Everything the DirectShow reader gives of a file: its frames through DSFile, its sound
// through DSSFile.
struct DsRead {
  uint32_t frame_count = 0;
  std::vector<std::vector<uint8_t>> frames;
  uint64_t total = 0;
  std::vector<uint8_t> sound;
};

DsRead ReadWithDirectShow(const std::string& path) {
  DsRead r;
  char error[256] = "";
  DSFile* f = DSFileOpen(path.c_str(), error, sizeof error);
  EXPECT_NE(f, nullptr) << error;
  if (f) {
    r.frame_count = f->frameCount;
    for (uint32_t n = 0; n < f->frameCount && n < 1000; ++n) {
      EXPECT_EQ(DSFileGet(f), 1) << "frame " << n;
      r.frames.push_back(f->pixels ? Colour(f->pixels, f->width, f->height, f->pitch) : std::vector<uint8_t>());
    }
    DSFileClose(f);
  }
  DSSFile* s = DSSFileOpen(path.c_str(), 0);
  EXPECT_NE(s, nullptr);
  if (s) {
    r.total = s->totalBytes;
    std::vector<uint8_t> buf(3001);
    for (uint32_t n; (n = DSSFileGet(s, buf.data(), uint32_t(buf.size()))) > 0 && r.sound.size() < 100000000;)
      r.sound.insert(r.sound.end(), buf.begin(), buf.begin() + n);
    DSSFileClose(s);
  }
  return r;
}

// Where the segment information starts: its id followed by an eight-byte size (the seek head
// names the same id before it).
size_t FindInfo(const std::vector<uint8_t>& bytes) {
  const uint8_t what[] = {0x15, 0x49, 0xA9, 0x66, 0x01};
  const auto it = std::search(bytes.begin(), bytes.end(), std::begin(what), std::end(what));
  return it == bytes.end() ? std::string::npos : size_t(it - bytes.begin());
}

// A WebM whose segment information claims far more bytes than the file has (one bit flipped
// in the second byte of its size; byte 197 in this file): the demuxer skips it, so that the
// header states no length and GStreamer's duration is how far the demuxer has read when
// asked. The frame count and the sound's total then varied from run to run (2 or 3 of the 12
// frames; 8,820 to 26,460 sound bytes). Now the data decide them: the same frames and sound
// as the undamaged file, on every run, with other threads loading the machine on every
// second run.
TEST(GstDamaged, ASegmentInformationSizeFlippedGivesTheSameReadEveryRun) {
  media_test::TempDir dir;
  const std::string whole = dir / "whole.webm";
  ASSERT_TRUE(gst_test::MakeMedia(
      dir.path(), whole,
      "videotestsrc num-buffers=12 pattern=ball ! video/x-raw,width=64,height=48,framerate=10/1 ! vp8enc ! queue ! "
      "webmmux name=m ! filesink location=OUT audiotestsrc num-buffers=30 samplesperbuffer=1764 ! "
      "audio/x-raw,rate=44100,channels=1 ! audioconvert ! vorbisenc ! queue ! m."));
  const std::vector<uint8_t> bytes = media_test::ReadFile(whole);
  const size_t info = FindInfo(bytes);
  ASSERT_NE(info, std::string::npos);

  // The oracles: the undamaged file's length by GstDiscoverer and a plain decode of each.
  const gst_test::Discovered d = gst_test::Discover(whole);
  ASSERT_TRUE(d.ok);
  ASSERT_EQ(gst_test::ExpectedFrames(d.duration_ns, d.rate_num, d.rate_den), 12u);
  const uint64_t total = uint64_t((long double)d.duration_ns * d.sample_rate / 1e9L + 0.5L) * 2;

  for (int bit : {1, 4}) {
    SCOPED_TRACE(testing::Message() << "bit " << bit << " of byte " << info + 5);
    std::vector<uint8_t> damaged = bytes;
    damaged[info + 5] ^= uint8_t(1 << bit);
    const std::string path = dir / ("bit" + std::to_string(bit) + ".webm");
    ASSERT_TRUE(media_test::WriteFile(path, damaged));
    const auto plain = gst_test::PlainDecode(path, true);
    ASSERT_EQ(plain.size(), 12u);
    const auto plain_sound = gst_test::PlainSound(path, "S16LE", 1);
    ASSERT_GE(plain_sound.size(), total);

    for (int run = 0; run < 10; ++run) {
      SCOPED_TRACE(run);
      std::atomic<bool> stop{false};
      std::vector<std::thread> load;
      if (run % 2)
        for (int t = 0; t < 3; ++t)
          load.emplace_back([&stop] {
            while (!stop.load(std::memory_order_relaxed)) {
            }
          });
      const DsRead r = ReadWithDirectShow(path);
      stop = true;
      for (std::thread& t : load) t.join();
      ASSERT_EQ(r.frame_count, plain.size());
      ASSERT_EQ(r.frames.size(), plain.size());
      for (size_t k = 0; k < plain.size(); ++k) EXPECT_EQ(r.frames[k], Colour(plain[k], 64, 48)) << "frame " << k;
      EXPECT_EQ(r.total, total);
      ASSERT_EQ(r.sound.size(), total);
      EXPECT_TRUE(std::equal(r.sound.begin(), r.sound.end(), plain_sound.begin()));
    }
  }
}

// Movies cut short (about the first 9 of 30 frames kept) count the frames they hold, as a
// plain decode of the same cut file gives them, and read them to the end, with no last
// picture repeated for the frames that are gone; their sound ends with the data too. Cut AVI
// files already counted them; the others reported the header's 30 (Ogg: the length of the
// sound, which runs on further) and Matroska and WebM announced the header's three seconds of
// sound.
TEST(GstDamaged, CutMoviesCountTheFramesTheyHold) {
  struct CutCase {
    const char* file;
    const char* pipeline;
    uint32_t type;
    uint32_t percent;  // of the file kept
  };
  const CutCase cases[] = {
      {"thirty.mkv", kThirtyMkv, GFILE_TYPE_DIRECTSHOW, 50},
      {"thirty.webm", kThirtyWebm, GFILE_TYPE_DIRECTSHOW, 33},
      {"thirty.ogg", kThirtyOgg, GFILE_TYPE_DIRECTSHOW, 35},
      {"thirty.mov", kThirtyMov, GFILE_TYPE_QUICKTIME, 35},
  };
  media_test::TempDir dir;
  for (const CutCase& c : cases) {
    SCOPED_TRACE(c.file);
    const std::string whole = dir / c.file;
    ASSERT_TRUE(gst_test::MakeMedia(dir.path(), whole, c.pipeline));
    std::vector<uint8_t> bytes = media_test::ReadFile(whole);
    bytes.resize(bytes.size() * c.percent / 100);
    const std::string cut = dir / (std::string("cut_") + c.file);
    ASSERT_TRUE(media_test::WriteFile(cut, bytes));
    const auto plain = gst_test::PlainDecode(cut, true);
    ASSERT_GE(plain.size(), 5u);
    ASSERT_LE(plain.size(), 12u);

    // The sound ends where the data do too: the bytes a plain decode of the cut file gives,
    // within a tenth of a second (Vorbis and Opus trim their last packet), not the header's
    // three seconds.
    if (c.type == GFILE_TYPE_DIRECTSHOW) {
      DSSFile* f = DSSFileOpen(cut.c_str(), 0);
      ASSERT_NE(f, nullptr);
      const auto plain_sound = gst_test::PlainSound(cut, "S16LE", f->channels);
      const uint64_t slack = uint64_t{f->rate} * f->channels * 2 / 10;
      EXPECT_LE(f->totalBytes, plain_sound.size() + slack);
      EXPECT_GE(f->totalBytes + slack, plain_sound.size());
      const uint64_t total = f->totalBytes;
      std::vector<uint8_t> got(size_t(total) + 4096);
      got.resize(DSSFileGet(f, got.data(), uint32_t(got.size())));
      DSSFileClose(f);
      EXPECT_EQ(got.size(), total);
      const size_t common = std::min(got.size(), plain_sound.size());
      EXPECT_TRUE(std::equal(got.begin(), got.begin() + ptrdiff_t(common), plain_sound.begin()));
      EXPECT_TRUE(std::all_of(got.begin() + ptrdiff_t(common), got.end(), [](uint8_t b) { return b == 0; }));
    }

    Messages msgs;
    const std::unique_ptr<GFile, void (*)(GFile*)> open(media_test::OpenSource(cut), GFileClose);
    GFile* g = open.get();
    ASSERT_NE(g, nullptr);
    EXPECT_EQ(g->type, c.type);
    EXPECT_EQ(g->sourceFrameCount, plain.size());
    EXPECT_EQ(g->frameCount, plain.size());
    if (g->frameCount != plain.size()) continue;
    const uint32_t w = g->sourceWidth, h = g->sourceHeight;
    for (size_t k = 0; k < plain.size(); ++k) {
      ASSERT_TRUE(GFileGet(g, 0, 0, 0, 100, 1.0f, 0));
      EXPECT_EQ(Colour(g->outputBuffer, w, h, g->outputPitch), Colour(plain[k], w, h)) << "frame " << k;
    }
    EXPECT_EQ(g->atEnd, 1u);
    EXPECT_EQ(msgs.Count(MEDIA_MSG_WARNING, ""), 0u);
    EXPECT_EQ(msgs.Count(MEDIA_MSG_ERROR, ""), 0u);
  }
}

// Which headers are taken at their word: whole files are; files cut short, with damaged
// segment information, or still being written (no sizes, or movie fragments) are read
// through instead.
TEST(GstDamaged, HeadersAreTrustedOnlyWhereTheFileBearsThemOut) {
  media_test::TempDir dir;
  const auto make = [&](const char* name, const std::string& pipeline) {
    const std::string path = dir / name;
    EXPECT_TRUE(gst_test::MakeMedia(dir.path(), path, pipeline)) << name;
    return path;
  };
  const auto cut = [&](const std::string& path, size_t keep_percent) {
    std::vector<uint8_t> bytes = media_test::ReadFile(path);
    bytes.resize(bytes.size() * keep_percent / 100);
    const std::string out = path + ".cut";
    EXPECT_TRUE(media_test::WriteFile(out, bytes));
    return out;
  };
  const std::string mkv = make("a.mkv", kThirtyMkv), mov = make("a.mov", kThirtyMov);
  const std::string streamable = make(
      "live.mkv",
      "videotestsrc num-buffers=10 ! video/x-raw,width=32,height=32,framerate=10/1 ! vp8enc ! matroskamux "
      "streamable=true ! filesink location=OUT");
  const std::string fragmented = make(
      "frag.mp4",
      "audiotestsrc num-buffers=50 samplesperbuffer=960 ! audio/x-raw,rate=48000,channels=2 ! audioconvert ! "
      "opusenc ! mp4mux fragment-duration=200 ! filesink location=OUT");
  std::vector<uint8_t> info_bytes = media_test::ReadFile(mkv);
  const size_t info = FindInfo(info_bytes);
  ASSERT_NE(info, std::string::npos);
  info_bytes[info + 5] ^= 2;
  const std::string damaged = dir / "info.mkv";
  ASSERT_TRUE(media_test::WriteFile(damaged, info_bytes));

  struct TrustCase {
    std::string path;
    const char* container;
    bool holds;
  };
  const TrustCase cases[] = {
      {mkv, "video/x-matroska", true},
      {MediaPath("vp8.webm"), "video/webm", true},
      {mov, "video/quicktime", true},
      {MediaPath("mjpeg.mov"), "video/quicktime", true},  // the movie atom last
      {MediaPath("opus.mp4"), "video/quicktime", true},
      {MediaPath("theora.ogg"), "application/ogg", true},
      {MediaPath("sound_only.ogg"), "audio/ogg", true},
      {cut(MediaPath("theora.ogg"), 70), "application/ogg", false},
      {MediaPath("mjpeg.avi"), "video/x-msvideo", true},
      {cut(mkv, 60), "video/x-matroska", false},
      {cut(mkv, 99), "video/x-matroska", false},
      {damaged, "video/x-matroska", false},
      {streamable, "video/x-matroska", false},
      {cut(mov, 60), "video/quicktime", false},
      {cut(MediaPath("mjpeg.mov"), 99), "video/quicktime", false},
      {fragmented, "video/quicktime", false},
      {MediaPath("vp8.mkv"), "video/x-flv", false},  // a container read through
  };
  for (const TrustCase& c : cases) {
    SCOPED_TRACE(c.path);
    EXPECT_EQ(jex::media::gst::HeaderLengthHolds(c.path, c.container), c.holds);
  }
}

}  // namespace
