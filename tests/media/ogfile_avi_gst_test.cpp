// AVI between us and GStreamer: files from avimux (raw video, Motion JPEG, PCM) read through
// GFile and SFile frame by frame and sample by sample, and OGFile's AVI files taken apart by
// avidemux the same way; a sound-only source through GFile.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstring>
#include <vector>

#include "jex_sound.h"
#include "media/gfile_internal.h"
#include "tests/support/media_files.h"
#include "tests/support/run_program.h"

namespace {

using media_test::Messages;
using media_test::TempDir;
using namespace jex::media;

// Compares AVI data with reference bytes in both directions, using GStreamer pipelines that leave
// their results as files in a temporary folder. For reading, Open makes the record,
// GFileReadSource fills its frame, and Bgr turns that into packed rows; the test itself advances
// framesRead between reads. For writing, the test keeps a copy of the sound and video it hands to
// OGFile. The two tests that run pipelines skip when gst-launch-1.0 is missing, while the other
// two build their input themselves.
bool HaveGst() { return std::system("gst-launch-1.0 --version >/dev/null 2>&1") == 0; }

// The arguments are taken by value because the program's own name and -q go in front of them.
// Success is exit code 0.
bool Gst(const TempDir& dir, std::vector<std::string> args) {
  args.insert(args.begin(), {"gst-launch-1.0", "-q"});
  return jex::test::RunProgram("gst-launch-1.0", args, {}, dir.path(), 120).code == 0;
}

// These tests are about the AVI reader: the DirectShow reader, which comes before it, is left out.
GFile* Open(const std::string& name) {
  std::vector<const GFileReader*> table;
  for (const GFileReader* r : ReaderTable())
    if (r->type != GFILE_TYPE_DIRECTSHOW) table.push_back(r);
  // Stands before the open so that it is still alive while GFileOpen runs. It is destroyed before
  // the vector it was given, since locals go in reverse order.
  const ScopedReaderTable scoped(table);
  return GFileOpen(name.c_str(), 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 256, 0, 0, 0, nullptr, nullptr,
                   Messages::Callback);
}

// The frame in hand as packed B, G, R rows, top first.
std::vector<uint8_t> Bgr(const GFile* g) {
  std::vector<uint8_t> out;
  const uint32_t bpp = g->frameDepth / 8;
  for (uint32_t y = 0; y < g->sourceHeight; ++y) {
    // The cast matters: y is unsigned 32-bit and would turn a negative 32-bit pitch into a large
    // positive one.
    const uint8_t* row = g->frameBase + int64_t(y) * g->sourcePitch;
    // Copies three bytes of each pixel, so at 32 bits the fourth is dropped and both depths
    // compare alike.
    for (uint32_t x = 0; x < g->sourceWidth; ++x) out.insert(out.end(), row + x * bpp, row + x * bpp + 3);
  }
  return out;
}

TEST(AviGst, AvimuxRawAndJpegVideoThroughGFile) {
  if (!HaveGst()) GTEST_SKIP() << "gst-launch-1.0 missing";
  TempDir dir;
  // A row of 40 pixels is 120 bytes, a multiple of 4, so the raw dump has no padding between rows.
  const std::string caps = "video/x-raw,format=BGR,width=40,height=30,framerate=15/1";
  // The raw frames, and the same frames in an AVI, uncompressed and as Motion JPEG.
  ASSERT_TRUE(Gst(dir, {"videotestsrc", "num-buffers=8", "pattern=ball", "!", caps, "!", "tee", "name=t", "!", "queue",
                        "!", "filesink", "location=" + dir / "frames.bgr", "t.", "!", "queue", "!", "avimux", "!",
                        "filesink", "location=" + dir / "raw.avi", "t.", "!", "queue", "!", "videoconvert", "!",
                        "jpegenc", "quality=95", "!", "avimux", "!", "filesink", "location=" + dir / "mjpg.avi"}));
  const auto frames = media_test::ReadFile(dir / "frames.bgr");
  ASSERT_EQ(frames.size(), 8u * 40 * 30 * 3);
  for (const char* file : {"raw.avi", "mjpg.avi"}) {
    SCOPED_TRACE(file);
    const bool lossy = std::strcmp(file, "mjpg.avi") == 0;
    GFile* g = Open(dir / file);
    ASSERT_NE(g, nullptr);
    EXPECT_EQ(g->type, uint32_t(GFILE_TYPE_AVI));
    EXPECT_STREQ(g->typeName, "AVI");
    EXPECT_EQ(g->sourceWidth, 40u);
    EXPECT_EQ(g->sourceHeight, 30u);
    EXPECT_EQ(g->sourceFrameCount, 8u);
    // Cross-multiplied, so 15/1 and an unreduced 30/2 both pass.
    EXPECT_EQ(uint64_t(g->sourceRateNum) * 1, uint64_t(g->sourceRateDen) * 15);
    for (uint32_t k = 0; k < 8; ++k) {
      ASSERT_NE(GFileReadSource(g, ReadStep::kRead), ReadResult::kMalformed);
      const auto got = Bgr(g);
      // Frames lie end to end at 3600 bytes each, so frame 2 starts at byte 7200.
      const uint8_t* want = frames.data() + size_t(k) * 40 * 30 * 3;
      ASSERT_EQ(got.size(), 40u * 30 * 3);
      int worst = 0;
      for (size_t i = 0; i < got.size(); ++i) worst = std::max(worst, std::abs(int(got[i]) - int(want[i])));
      // Raw video has to match exactly. JPEG may miss a single byte by up to 80, as happens at
      // sharp edges, while the mean below keeps the whole picture close.
      EXPECT_LE(worst, lossy ? 80 : 0) << "frame " << k;
      if (lossy) {
        uint64_t sum = 0;
        for (size_t i = 0; i < got.size(); ++i) sum += uint64_t(std::abs(int(got[i]) - int(want[i])));
        EXPECT_LT(double(sum) / got.size(), 4.0) << "frame " << k;
      }
      ++g->framesRead;  // the frame path counts the frames it reads
    }
    GFileClose(g);
  }
}

TEST(AviGst, OGFileAviThroughAvidemux) {
  if (!HaveGst()) GTEST_SKIP() << "gst-launch-1.0 missing";
  TempDir dir;
  const std::string name = dir / "ours.avi";
  OGFile* o = OGFileCreate(nullptr, name.c_str(), 5, 10, 1, 24, 16, 24, nullptr, OGFILE_OVERWRITE, 32);
  ASSERT_NE(o, nullptr);
  std::vector<uint8_t> want_video, want_sound;
  for (uint32_t k = 0; k < 5; ++k) {
    // Asked anew for each frame, and the sound goes in before the picture. At 10 frames per
    // second, 8000 Hz 16-bit stereo averages 800 samples of 4 bytes, or 3200 bytes a frame.
    const uint32_t amount = OGFilePutSoundAmount(o, 8000, 16, 2);
    std::vector<uint8_t> pcm(amount);
    // want_sound.size() is the number of bytes already put, so the pattern runs on from one block
    // to the next.
    for (size_t i = 0; i < pcm.size(); ++i) pcm[i] = uint8_t((want_sound.size() + i) * 7);
    want_sound.insert(want_sound.end(), pcm.begin(), pcm.end());
    OGFilePutSound(o, pcm.data(), amount);
    std::vector<uint8_t> f(24 * 16 * 4);
    for (uint32_t i = 0; i < 24 * 16; ++i) {
      f[4 * i] = uint8_t(i + k * 10);
      f[4 * i + 1] = uint8_t(i * 3);
      f[4 * i + 2] = uint8_t(255 - i);
      // The frames are handed over with 4 bytes per pixel, but only B, G and R are expected back.
      want_video.insert(want_video.end(), f.begin() + 4 * i, f.begin() + 4 * i + 3);
    }
    OGFilePut(o, f.data(), nullptr);
  }
  // The file has to be closed before the pipeline below reads it.
  ASSERT_GT(OGFileClose(o), 0u);
  // The caps make the converter deliver B, G, R whatever layout the file uses, and rows of 24 x 3
  // = 72 bytes need no padding, so the dump can be compared byte for byte.
  ASSERT_TRUE(Gst(dir, {"filesrc", "location=" + name, "!", "avidemux", "name=d", "d.video_0", "!", "queue", "!",
                        "videoconvert", "!", "video/x-raw,format=BGR", "!", "filesink", "location=" + dir / "v.bgr",
                        "d.audio_0", "!", "queue", "!", "filesink", "location=" + dir / "a.pcm"}));
  EXPECT_EQ(media_test::ReadFile(dir / "v.bgr"), want_video);
  EXPECT_EQ(media_test::ReadFile(dir / "a.pcm"), want_sound);
}

TEST(AviGst, LargeFilesWarnOnReading) {
  TempDir dir;
  const std::string name = dir / "big.avi";
  OGFile* o = OGFileCreate(nullptr, name.c_str(), 2, 15, 1, 8, 8, 8, nullptr, OGFILE_OVERWRITE, 32);
  ASSERT_NE(o, nullptr);
  std::vector<uint8_t> f(8 * 8 * 4, 50);
  OGFilePut(o, f.data(), nullptr);
  OGFilePut(o, f.data(), nullptr);
  ASSERT_GT(OGFileClose(o), 0u);
  // Sparse zeros after the RIFF list make the file 2 GB without writing it.
  ASSERT_EQ(truncate(name.c_str(), off_t(1) << 31), 0);
  Messages m;
  GFile* g = Open(name);
  ASSERT_NE(g, nullptr);
  EXPECT_EQ(g->type, uint32_t(GFILE_TYPE_AVI));
  EXPECT_TRUE(m.Has(MEDIA_MSG_WARNING, "This AVI file is larger than 2 GB."));
  GFileClose(g);
}

TEST(AviGst, WaveOpensAsSoundOnly) {
  TempDir dir;
  std::vector<uint8_t> v = {'R', 'I', 'F', 'F', 0, 0, 0, 0, 'W', 'A', 'V', 'E', 'f', 'm', 't', ' ', 16, 0, 0, 0,
                            1,   0,   1,   0,   0x40, 0x1F, 0, 0, 0x80, 0x3E, 0, 0, 2, 0, 16, 0, 'd', 'a', 't', 'a'};
  // 8000 samples of 2 bytes make 16000 bytes per second.
  const uint32_t bytes = 16000 * 2;  // two seconds at 8000 Hz
  v.reserve(v.size() + 4 + bytes);
  // The length is stored low byte first. 32000 is 0x7D00, which fits in two bytes, so the upper
  // two are 0; a longer sound would need them filled in.
  v.insert(v.end(), {uint8_t(bytes), uint8_t(bytes >> 8), 0, 0});
  v.resize(v.size() + bytes);
  ASSERT_TRUE(media_test::WriteFile(dir / "s.wav", v));
  GFile* g = Open(dir / "s.wav");
  ASSERT_NE(g, nullptr);
  EXPECT_EQ(g->type, uint32_t(GFILE_TYPE_SOUND_ONLY));
  EXPECT_STREQ(g->typeName, "Sound-only");
  EXPECT_EQ(g->sourceFrameCount, 31u);  // 15 x 2 s + 1
  EXPECT_EQ(g->hasSound, 1u);
  // Reading a frame succeeds although the source holds no pictures.
  EXPECT_EQ(GFileReadSource(g, ReadStep::kRead), ReadResult::kOk);
  GFileClose(g);
}

}  // namespace
