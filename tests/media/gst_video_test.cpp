// The DirectShow and QuickTime readers' video through GFileOpen/GFileGet and through their
// own entry points, against GstDiscoverer and a plain appsink pipeline's decode.
#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>

#include "tests/media/gst_test_util.h"
#include "jex_qt.h"
#include "media/gfile_internal.h"
#include "media/gst/ds_file.h"
#include "media/gst/gst_pipeline.h"
#include "media/gst/gst_readers.h"

namespace {

using gst_test::Cases;
using gst_test::MediaCase;
using gst_test::MediaPath;
using gst_test::Reader;
using media_test::Messages;

// The picture bytes (blue, green, red) of a BGRA frame with `pitch` bytes per row.
std::vector<uint8_t> Colour(const uint8_t* px, uint32_t width, uint32_t height, size_t pitch) {
  std::vector<uint8_t> out;
  out.reserve(size_t{width} * height * 3);
  for (uint32_t y = 0; y < height; ++y)
    for (uint32_t x = 0; x < width; ++x) out.insert(out.end(), px + y * pitch + x * 4, px + y * pitch + x * 4 + 3);
  return out;
}

std::vector<uint8_t> Colour(const gst_test::PlainSample& s, uint32_t width, uint32_t height) {
  return Colour(s.data.data(), width, height, size_t{width} * 4);
}

// The index of the plain frame shown at frame n of a num/den rate: the last one starting at
// most 0.5 ms after n * den / num seconds.
size_t PlainIndexAt(const std::vector<gst_test::PlainSample>& plain, uint32_t n, uint32_t num, uint32_t den) {
  const long double t = (long double)n * den / num * 1e9L;
  size_t k = 0;
  for (size_t i = 0; i < plain.size(); ++i)
    if ((long double)plain[i].time_ns <= t + 500000.0L) k = i;
  return k;
}

TEST(GstVideo, EveryFileThroughGFileMatchesDiscovererAndAPlainDecode) {
  for (const MediaCase& c : Cases()) {
    if (!c.video) continue;
    SCOPED_TRACE(c.file);
    const std::string path = MediaPath(c.file);
    const gst_test::Discovered d = gst_test::Discover(path);
    ASSERT_TRUE(d.ok && d.video);
    const auto plain = gst_test::PlainDecode(path, true);
    ASSERT_FALSE(plain.empty());

    Messages msgs;
    GFile* g = media_test::OpenSource(path);
    ASSERT_NE(g, nullptr);
    EXPECT_EQ(g->type, uint32_t(c.reader == Reader::kQuickTime ? GFILE_TYPE_QUICKTIME : GFILE_TYPE_DIRECTSHOW));
    EXPECT_STREQ(g->typeName, c.reader == Reader::kQuickTime ? "QuickTime" : "DirectShow");
    EXPECT_EQ(g->sourceWidth, d.width);
    EXPECT_EQ(g->sourceHeight, d.height);
    EXPECT_EQ(uint64_t{g->sourceRateNum} * d.rate_den, uint64_t{d.rate_num} * g->sourceRateDen);
    EXPECT_EQ(g->sourceFrameCount, gst_test::ExpectedFrames(d.duration_ns, d.rate_num, d.rate_den));
    EXPECT_EQ(g->sourceFrameCount, plain.size());
    EXPECT_EQ(g->hasSound, c.sound ? 1u : 0u);
    EXPECT_EQ(g->hasAlpha, std::string(c.file) == "png.mov" ? 1u : 0u);
    ASSERT_EQ(g->frameCount, plain.size());

    for (size_t k = 0; k < plain.size(); ++k) {
      ASSERT_TRUE(GFileGet(g, 0, 0, 0, 100, 1.0f, 0));
      ASSERT_EQ(Colour(g->outputBuffer, d.width, d.height, g->outputPitch), Colour(plain[k], d.width, d.height))
          << "frame " << k;
    }
    EXPECT_EQ(g->atEnd, 1u);
    // Back to the start: the first frame again.
    GFileReset(g);
    ASSERT_TRUE(GFileGet(g, 0, 0, 0, 100, 1.0f, 0));
    EXPECT_EQ(Colour(g->outputBuffer, d.width, d.height, g->outputPitch), Colour(plain[0], d.width, d.height));
    GFileClose(g);
    EXPECT_EQ(msgs.Count(MEDIA_MSG_ERROR, ""), 0u);
  }
}

TEST(GstVideo, AFirstFrameRangeStartsOnThatFrame) {
  const std::string path = MediaPath("vp8.mkv");
  const auto plain = gst_test::PlainDecode(path, true);
  ASSERT_EQ(plain.size(), 20u);
  Messages msgs;
  GFile* g = GFileOpen(path.c_str(), 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 7, 9, 0, 0, 256, 0, 0, 0, nullptr, nullptr,
                       Messages::Callback);
  ASSERT_NE(g, nullptr);
  ASSERT_EQ(g->frameCount, 3u);
  for (size_t k = 6; k < 9; ++k) {
    ASSERT_TRUE(GFileGet(g, 0, 0, 0, 100, 1.0f, 0));
    EXPECT_EQ(Colour(g->outputBuffer, 161, 97, g->outputPitch), Colour(plain[k], 161, 97)) << "frame " << k;
  }
  GFileClose(g);
}

// A stream whose frames come at 30 per second and then at 10 (one set of caps, saying
// 30/1): each output frame is the one shown at its time.
TEST(GstVideo, AFrameRateChangeDeliversTheFrameShownAtEachTime) {
  media_test::TempDir dir;
  const std::string path = dir / "rate_change.mkv";
  ASSERT_TRUE(gst_test::MakeMedia(
      dir.path(), path,
      "concat name=c ! jpegenc ! matroskamux ! filesink location=OUT videotestsrc num-buffers=10 pattern=ball ! "
      "video/x-raw,format=I420,width=64,height=48,framerate=30/1 ! c. videotestsrc num-buffers=10 pattern=smpte ! "
      "video/x-raw,format=I420,width=64,height=48,framerate=30/1 ! identity datarate=46080 ! c."));
  const auto plain = gst_test::PlainDecode(path, true);
  ASSERT_EQ(plain.size(), 20u);
  const gst_test::Discovered d = gst_test::Discover(path);
  ASSERT_TRUE(d.ok);
  Messages msgs;
  GFile* g = media_test::OpenSource(path);
  ASSERT_NE(g, nullptr);
  EXPECT_EQ(g->sourceRateNum * d.rate_den, d.rate_num * g->sourceRateDen);
  EXPECT_EQ(g->sourceFrameCount, gst_test::ExpectedFrames(d.duration_ns, d.rate_num, d.rate_den));
  EXPECT_GT(g->sourceFrameCount, 30u);  // more frame times than frames
  std::set<size_t> shown;
  for (uint32_t n = 0; n < g->frameCount; ++n) {
    ASSERT_TRUE(GFileGet(g, 0, 0, 0, 100, 1.0f, 0));
    const size_t k = PlainIndexAt(plain, n, g->sourceRateNum, g->sourceRateDen);
    shown.insert(k);
    EXPECT_EQ(Colour(g->outputBuffer, 64, 48, g->outputPitch), Colour(plain[k], 64, 48)) << "frame " << n;
  }
  EXPECT_EQ(shown.size(), plain.size());  // every decoded frame is shown
  GFileClose(g);
}

// Seeks through the readers' own entry points land on the frame asked for.
TEST(GstVideo, SeeksLandOnTheFrameAskedFor) {
  struct SeekCase {
    const char* file;
    std::vector<uint32_t> order;
  };
  const SeekCase cases[] = {
      {"theora.ogg", {10, 3, 0, 23, 11, 12, 5, 30}},
      {"vp8.mkv", {19, 0, 1, 15, 2}},
      {"mjpeg.avi", {7, 2, 14, 0}},
  };
  for (const SeekCase& c : cases) {
    SCOPED_TRACE(c.file);
    const std::string path = MediaPath(c.file);
    const auto plain = gst_test::PlainDecode(path, true);
    char error[256] = "";
    DSFile* f = DSFileOpen(path.c_str(), error, sizeof error);
    ASSERT_NE(f, nullptr) << error;
    for (uint32_t n : c.order) {
      f->nextFrame = n;
      ASSERT_EQ(DSFileGet(f), 1);
      EXPECT_EQ(f->nextFrame, n + 1);
      // Past the end the last frame stays.
      const size_t want = PlainIndexAt(plain, std::min(n, f->frameCount - 1), f->rateNum, f->rateDen);
      EXPECT_EQ(Colour(f->pixels, f->width, f->height, f->pitch), Colour(plain[want], f->width, f->height))
          << "frame " << n;
    }
    DSFileClose(f);
  }

  const std::string path = MediaPath("mjpeg.mov");
  const auto plain = gst_test::PlainDecode(path, true);
  QTFile* q = QTFileOpen(path.c_str(), 0, 0);
  ASSERT_NE(q, nullptr);
  EXPECT_EQ(q->depth, 32u);
  for (uint32_t n : {4u, 1u, 9u, 0u, 12u}) {
    QTFileGoto(q, n);
    EXPECT_EQ(QTFileGet(q), 0);
    EXPECT_EQ(q->drawFailed, 0u);
    EXPECT_EQ(q->currentFrame, n + 1);
    const size_t want = std::min<size_t>(n, plain.size() - 1);
    EXPECT_EQ(Colour(q->pixels, q->width, q->height, q->pitch), Colour(plain[want], q->width, q->height))
        << "frame " << n;
  }
  QTFileClose(q);
}

void WriteBytes(const std::string& path, const std::vector<uint8_t>& bytes) {
  std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
}

// A committed fuzz input (under fuzz/corpus/) written to `path` without its first `skip`
// bytes, the target's own control bytes.
bool CorpusInput(const std::string& name, size_t skip, const std::string& path) {
  const char* source = std::getenv("JEX_SOURCE_DIR");
  if (!source) return false;
  std::ifstream in(std::string(source) + "/fuzz/corpus/" + name, std::ios::binary);
  std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (bytes.size() <= skip + 1000) return false;
  WriteBytes(path, std::vector<uint8_t>(bytes.begin() + std::ptrdiff_t(skip), bytes.end()));
  return true;
}

std::vector<uint8_t> ReadBytes(const std::string& path) { return media_test::ReadFile(path); }

// Files the DirectShow reader must refuse, with the reason it gives.
TEST(GstVideo, RefusedFilesGiveAReasonAndTheNextReader) {
  media_test::TempDir dir;
  std::vector<uint8_t> noise(5000);
  uint32_t x = 12345;
  for (auto& b : noise) b = uint8_t((x = x * 1103515245u + 12345u) >> 24);
  WriteBytes(dir / "noise.ogg", noise);
  std::vector<uint8_t> head = ReadBytes(MediaPath("theora.ogg"));
  head.resize(200);
  WriteBytes(dir / "head.ogg", head);
  ASSERT_TRUE(gst_test::MakeMedia(dir.path(), dir / "still.png",
                                  "videotestsrc num-buffers=1 ! video/x-raw,width=20,height=10 ! pngenc ! filesink "
                                  "location=OUT"));
  media_test::VornSpec vs;
  vs.frames = 2;
  ASSERT_TRUE(media_test::MakeVorn(dir / "clip.vrn", vs));

  struct RefuseCase {
    std::string path;
    const char* reason;  // part of the DirectShow reader's reason
  };
  const RefuseCase cases[] = {
      {MediaPath("sound_only.ogg"), "No video stream"},
      {MediaPath("mjpeg.mov"), "video/quicktime"},
      {dir / "still.png", "image/png"},
      {dir / "clip.vrn", "Vorn"},
      {dir / "noise.ogg", ""},
      {dir / "head.ogg", ""},
  };
  for (const RefuseCase& c : cases) {
    SCOPED_TRACE(c.path);
    char error[256] = "";
    const auto t0 = std::chrono::steady_clock::now();
    DSFile* f = DSFileOpen(c.path.c_str(), error, sizeof error);
    EXPECT_EQ(f, nullptr);
    DSFileClose(f);
    EXPECT_NE(error[0], '\0');
    EXPECT_NE(std::string(error).find(c.reason), std::string::npos) << error;
    EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(30));
  }
  // The QuickTime reader takes only QuickTime movies.
  EXPECT_EQ(QTFileOpen(MediaPath("theora.ogg").c_str(), 0, 0), nullptr);
  EXPECT_EQ(QTFileOpen((dir / "still.png").c_str(), 0, 0), nullptr);

  // Through GFileOpen: the other readers take the still and the movie; garbage fails with a
  // message and no reader.
  {
    Messages msgs;
    GFile* g = media_test::OpenSource(dir / "still.png");
    ASSERT_NE(g, nullptr);
    EXPECT_EQ(g->type, uint32_t(GFILE_TYPE_PNG));
    GFileClose(g);
    g = media_test::OpenSource(dir / "clip.vrn");
    ASSERT_NE(g, nullptr);
    EXPECT_EQ(g->type, uint32_t(GFILE_TYPE_VORN));
    GFileClose(g);
  }
  for (const char* name : {"noise.ogg", "head.ogg"}) {
    Messages msgs;
    EXPECT_EQ(media_test::OpenSource(dir / name), nullptr) << name;
    EXPECT_TRUE(msgs.Has(MEDIA_MSG_ERROR, "")) << name;
  }
}

// A damaged file fails one GFileOpen within a few seconds, however many readers try it (the
// DirectShow and QuickTime readers' video, then their sound through the sound-only reader).
// Before, a demuxer that gave up at once could leave each of them waiting out its time-out.
TEST(GstVideo, DamagedFilesFailOneOpenInSeconds) {
  media_test::TempDir dir;
  for (int round = 0; round < 2; ++round) {
    for (const std::string& path : gst_test::DamagedInputs(dir.path())) {
      SCOPED_TRACE(path);
      Messages msgs;
      const auto t0 = std::chrono::steady_clock::now();
      GFile* g = media_test::OpenSource(path);
      EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(5));
      EXPECT_EQ(g, nullptr);
      GFileClose(g);
      EXPECT_TRUE(msgs.Has(MEDIA_MSG_ERROR, ""));
    }
  }
}

// A damaged MJPEG AVI whose decoder fails: after the reader's seek back, the multiqueue keeps
// its task started but holds its buffers for good. Each read then failed only at the 20 s
// time-out, in about half of the runs; now a pipeline whose queues stand still is given up
// within seconds. Four rounds of reading the frames twice make a stall all but certain.
TEST(GstVideo, DamagedAviWithHeldQueueFailsReadsInSeconds) {
  media_test::TempDir dir;
  const std::string path = dir / "held.avi";
  // Past the fuzz target's extension byte.
  ASSERT_TRUE(CorpusInput("gfile_open/avi_mjpeg_bad_jpeg_held_in_queue", 1, path));
  for (int round = 0; round < 4; ++round) {
    SCOPED_TRACE(round);
    Messages msgs;
    const auto t0 = std::chrono::steady_clock::now();
    GFile* g = media_test::OpenSource(path);
    ASSERT_NE(g, nullptr);
    for (int pass = 0; pass < 2; ++pass) {
      for (uint32_t i = 0; i < 4 && i < g->outputFrameCount; ++i) (void)GFileGet(g, 0, 0, 0, 100, 1.0f, 0);
      GFileReset(g);
    }
    GFileClose(g);
    EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(12));
  }
}

// Reading again after the decoder failed on one frame of an MJPEG AVI: the reader takes a new
// pipeline rather than seeking the failed one, so each pass reads the frames the first read.
// A seek left the failed pipeline's queues held: every frame of the later passes failed, each
// after the wait that gives up a pipeline standing still.
TEST(GstVideo, ReadsAfterAFailedDecodeGoAsTheFirstDid) {
  media_test::TempDir dir;
  const std::string path = dir / "failing.avi";
  // Past the fuzz target's 16 control bytes.
  ASSERT_TRUE(CorpusInput("gfile_get/avi_mjpeg_decoder_fails_then_reset", 16, path));
  using jex::media::gst::Family;
  using jex::media::gst::VideoReader;
  auto r = VideoReader::Open(path, Family::kDirectShow);
  ASSERT_TRUE(r.ok()) << r.status().message();
  const uint32_t frames = std::min<uint32_t>((*r)->frame_count(), 16);
  const size_t frame_bytes = size_t{(*r)->pitch()} * (*r)->height();
  std::vector<std::string> first;
  std::vector<std::vector<uint8_t>> first_pixels;
  for (int pass = 0; pass < 3; ++pass) {
    std::vector<std::string> results;
    std::vector<std::vector<uint8_t>> pixels;
    for (uint32_t i = 0; i < frames; ++i) {
      const auto st = (*r)->ReadFrame(i);
      results.push_back(st.ok() ? "ok" : "failed: " + st.message());
      const uint8_t* p = (*r)->pixels();
      pixels.emplace_back(p, p ? p + frame_bytes : p);
    }
    SCOPED_TRACE(pass);
    if (pass == 0) {
      first = results;
      first_pixels = pixels;
      ASSERT_NE(std::count(first.begin(), first.end(), "ok"), std::ptrdiff_t(frames)) << "the file no longer fails";
    }
    // Which frames read and which failed; the failure's text may name the decoder's error or
    // the pipeline's standing still, whichever GStreamer shows first.
    for (uint32_t i = 0; i < frames; ++i) {
      EXPECT_EQ(results[i] == "ok", first[i] == "ok") << i << ": " << results[i];
      if (results[i] == "ok" && first[i] == "ok") {
        EXPECT_EQ(pixels[i], first_pixels[i]) << i;
      }
    }
  }
}

TEST(GstVideo, FlicIsLeftToOurReaderAndForeignPluginsAreNotUsed) {
  ASSERT_EQ(JexQTStartup(), 1);
  GstPluginFeature* flx = gst_registry_lookup_feature(gst_registry_get(), "flxdec");
  if (flx) {
    EXPECT_EQ(gst_plugin_feature_get_rank(flx), guint(GST_RANK_NONE));
    gst_object_unref(flx);
  }
  GList* plugins = gst_registry_get_plugin_list(gst_registry_get());
  for (GList* p = plugins; p; p = p->next) {
    const char* source = gst_plugin_get_source(GST_PLUGIN(p->data));
    if (!source || (std::strcmp(source, "gst-plugins-bad") && std::strcmp(source, "gst-libav") &&
                    std::strcmp(source, "gst-plugins-ugly")))
      continue;
    GList* fs = gst_registry_get_feature_list_by_plugin(gst_registry_get(), gst_plugin_get_name(GST_PLUGIN(p->data)));
    for (GList* f = fs; f; f = f->next)
      EXPECT_EQ(gst_plugin_feature_get_rank(GST_PLUGIN_FEATURE(f->data)), guint(GST_RANK_NONE));
    gst_plugin_feature_list_free(fs);
  }
  gst_plugin_list_free(plugins);
}

// A file cut short: either refused with a reason, or read to its end without a hang, the
// frames before the cut as a plain decode of the same cut file gives them. A cut movie counts
// the frames it still holds, not its header's count nor its sound's length (the QuickTime
// movie, its movie atom last, is refused).
TEST(GstVideo, TruncatedFilesNeverHang) {
  media_test::TempDir dir;
  struct Cut {
    const char* name;
    uint32_t tenths;  // of the file kept
    bool counts_frames;
  };
  const Cut cuts[] = {{"theora.ogg", 6, true}, {"vp8.mkv", 6, true}, {"vp8.webm", 6, true}, {"mjpeg.avi", 6, true},
                      {"mjpeg.avi", 3, true},  {"mjpeg.mov", 6, false}};
  for (const Cut& c : cuts) {
    const char* name = c.name;
    SCOPED_TRACE(testing::Message() << name << " cut to " << c.tenths << "/10");
    std::vector<uint8_t> bytes = ReadBytes(MediaPath(name));
    bytes.resize(bytes.size() * c.tenths / 10);
    const std::string cut = dir / (std::to_string(c.tenths) + "cut_" + name);
    WriteBytes(cut, bytes);
    Messages msgs;
    const auto t0 = std::chrono::steady_clock::now();
    GFile* g = media_test::OpenSource(cut);
    if (!g) {
      EXPECT_TRUE(msgs.Has(MEDIA_MSG_ERROR, ""));
      continue;
    }
    const auto plain = gst_test::PlainDecode(cut, true);
    if (c.counts_frames) {
      EXPECT_EQ(g->type, uint32_t(GFILE_TYPE_DIRECTSHOW));
      EXPECT_EQ(g->frameCount, plain.size());
    }
    const uint32_t w = g->sourceWidth, h = g->sourceHeight;
    for (uint32_t k = 0; k < g->frameCount && !g->atEnd; ++k) {
      ASSERT_TRUE(GFileGet(g, 0, 0, 0, 100, 1.0f, 0));
      if (k < plain.size() && !msgs.Has(MEDIA_MSG_WARNING, "")) {
        EXPECT_EQ(Colour(g->outputBuffer, w, h, g->outputPitch), Colour(plain[k], w, h)) << "frame " << k;
      }
    }
    GFileClose(g);
    EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(120));
  }
}

}  // namespace
