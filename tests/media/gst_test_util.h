// Test media for the GStreamer readers, made with gst-launch-1.0 from test sources, and
// the independent oracles: GstDiscoverer's report and a plain appsink pipeline's decode.
#pragma once

#include <gst/app/gstappsink.h>
#include <gst/gst.h>
#include <gst/pbutils/pbutils.h>
#include <gst/video/video.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "tests/support/media_files.h"
#include "tests/support/media_tools.h"

namespace gst_test {

enum class Reader { kDirectShow, kQuickTime, kNone };

struct MediaCase {
  const char* file;
  const char* pipeline;  // gst-launch-1.0 arguments, split at spaces; OUT is the file
  Reader reader;
  bool sound;
  bool video;
};

// Every file the tests use. Sizes are odd where the codec allows it.
inline const std::vector<MediaCase>& Cases() {
  static const std::vector<MediaCase> cases = {
      {"theora.ogg",
       "videotestsrc num-buffers=24 pattern=ball ! video/x-raw,width=176,height=144,framerate=12/1 ! theoraenc ! "
       "queue ! oggmux name=m ! filesink location=OUT audiotestsrc num-buffers=20 samplesperbuffer=2205 wave=sine ! "
       "audio/x-raw,rate=22050,channels=2 ! audioconvert ! vorbisenc ! queue ! m.",
       Reader::kDirectShow, true, true},
      {"vp8.mkv",
       "videotestsrc num-buffers=20 pattern=smpte ! video/x-raw,width=161,height=97,framerate=15/1 ! vp8enc ! "
       "queue ! matroskamux name=m ! filesink location=OUT audiotestsrc num-buffers=30 samplesperbuffer=1470 "
       "wave=saw ! audio/x-raw,rate=44100,channels=1 ! audioconvert ! vorbisenc ! queue ! m.",
       Reader::kDirectShow, true, true},
      {"vp8.webm",
       "videotestsrc num-buffers=25 pattern=snow ! video/x-raw,width=120,height=90,framerate=25/1 ! vp8enc ! "
       "queue ! webmmux name=m ! filesink location=OUT audiotestsrc num-buffers=50 samplesperbuffer=960 ! "
       "audio/x-raw,rate=48000,channels=2 ! audioconvert ! opusenc ! queue ! m.",
       Reader::kDirectShow, true, true},
      {"mjpeg.avi",
       "videotestsrc num-buffers=15 pattern=ball ! video/x-raw,width=97,height=65,framerate=10/1 ! jpegenc ! queue "
       "! avimux name=m ! filesink location=OUT audiotestsrc num-buffers=15 samplesperbuffer=1103 wave=square ! "
       "audio/x-raw,format=S16LE,rate=11025,channels=1 ! queue ! m.",
       Reader::kDirectShow, true, true},
      {"raw.mov",
       "videotestsrc num-buffers=12 pattern=smpte ! video/x-raw,format=RGB,width=40,height=30,framerate=6/1 ! queue "
       "! qtmux name=m ! filesink location=OUT audiotestsrc num-buffers=20 samplesperbuffer=800 wave=saw ! "
       "audio/x-raw,format=S16BE,rate=8000,channels=2 ! queue ! m.",
       Reader::kQuickTime, true, true},
      {"mjpeg.mov",
       "videotestsrc num-buffers=10 pattern=ball ! video/x-raw,width=75,height=41,framerate=5/1 ! jpegenc ! queue ! "
       "qtmux name=m ! filesink location=OUT audiotestsrc num-buffers=10 samplesperbuffer=1600 ! "
       "audio/x-raw,format=S16BE,rate=8000,channels=1 ! queue ! m.",
       Reader::kQuickTime, true, true},
      {"png.mov",
       "videotestsrc num-buffers=8 pattern=ball ! video/x-raw,format=RGBA,width=33,height=17,framerate=4/1 ! pngenc "
       "! qtmux ! filesink location=OUT",
       Reader::kQuickTime, false, true},
      // The good plugins' MP4 muxer writes VP9 that their demuxer cannot read back, and base
      // and good have no H.264 or MPEG-4 encoder: the MP4 file is sound only.
      {"opus.mp4",
       "audiotestsrc num-buffers=50 samplesperbuffer=960 wave=sine ! audio/x-raw,rate=48000,channels=2 ! "
       "audioconvert ! opusenc ! mp4mux ! filesink location=OUT",
       Reader::kNone, true, false},
      {"video_only.mkv",
       "videotestsrc num-buffers=9 pattern=gradient ! video/x-raw,width=50,height=36,framerate=9/1 ! vp8enc ! "
       "matroskamux ! filesink location=OUT",
       Reader::kDirectShow, false, true},
      {"sound_only.ogg",
       "audiotestsrc num-buffers=10 samplesperbuffer=2205 ! audio/x-raw,rate=22050,channels=1 ! audioconvert ! "
       "vorbisenc ! oggmux ! filesink location=OUT",
       Reader::kNone, true, false},
      {"u8.avi",
       "audiotestsrc num-buffers=8 samplesperbuffer=1000 wave=triangle ! audio/x-raw,format=U8,rate=8000,channels=1 "
       "! avimux ! filesink location=OUT",
       Reader::kNone, true, false},
  };
  return cases;
}

inline const MediaCase* FindCase(const std::string& file) {
  for (const MediaCase& c : Cases())
    if (file == c.file) return &c;
  return nullptr;
}

// Runs gst-launch-1.0 with `pipeline` (OUT replaced by `out`); true when it made the file.
inline bool MakeMedia(const std::string& dir, const std::string& out, const std::string& pipeline) {
  std::vector<std::string> args = {"-q"};
  std::istringstream words(pipeline);
  for (std::string w; words >> w;) args.push_back(w == "location=OUT" ? "location=" + out : w);
  std::string err;
  return jex::test::RunTool("gst-launch-1.0", args, dir, &err) && std::filesystem::exists(out);
}

// The made files, in one folder per test program (made once).
inline const std::string& MediaDir() {
  static media_test::TempDir* dir = new media_test::TempDir();  // kept for the whole run
  static bool made = [] {
    for (const MediaCase& c : Cases()) {
      if (!MakeMedia(dir->path(), *dir / c.file, c.pipeline)) {
        ADD_FAILURE() << "gst-launch-1.0 could not make " << c.file;
        return false;
      }
    }
    return true;
  }();
  (void)made;
  return dir->path();
}

inline std::string MediaPath(const std::string& file) { return MediaDir() + "/" + file; }

// Damaged inputs whose demuxer gives up at once: the first 81 bytes of files made above (a
// container's header cut short), and an FLV signature with two bytes after it. Written into
// `dir`; their paths.
inline std::vector<std::string> DamagedInputs(const std::string& dir) {
  std::vector<std::string> paths;
  for (const char* name : {"theora.ogg", "sound_only.ogg", "vp8.mkv", "vp8.webm", "mjpeg.mov"}) {
    std::vector<uint8_t> head = media_test::ReadFile(MediaPath(name));
    if (head.size() < 81) {
      ADD_FAILURE() << name << " is too short to cut";
      continue;
    }
    head.resize(81);
    paths.push_back(dir + "/cut_" + name);
    EXPECT_TRUE(media_test::WriteFile(paths.back(), head));
  }
  paths.push_back(dir + "/six.flv");
  EXPECT_TRUE(media_test::WriteFile(paths.back(), {'F', 'L', 'V', 1, 5, 0}));
  return paths;
}

inline void InitGst() {
  static bool done = [] {
    gst_init(nullptr, nullptr);
    return true;
  }();
  (void)done;
}

// What GstDiscoverer reports.
struct Discovered {
  bool ok = false;
  int64_t duration_ns = -1;
  bool video = false, sound = false;
  uint32_t width = 0, height = 0, rate_num = 0, rate_den = 0;
  uint32_t sample_rate = 0, channels = 0;
};

inline Discovered Discover(const std::string& path) {
  InitGst();
  Discovered d;
  GError* err = nullptr;
  GstDiscoverer* disc = gst_discoverer_new(20 * GST_SECOND, &err);
  if (!disc) return d;
  gchar* uri = gst_filename_to_uri(path.c_str(), nullptr);
  GstDiscovererInfo* info = gst_discoverer_discover_uri(disc, uri, &err);
  g_free(uri);
  if (err) g_error_free(err);
  if (info && gst_discoverer_info_get_result(info) == GST_DISCOVERER_OK) {
    d.ok = true;
    d.duration_ns = int64_t(gst_discoverer_info_get_duration(info));
    GList* v = gst_discoverer_info_get_video_streams(info);
    if (v) {
      auto* vi = GST_DISCOVERER_VIDEO_INFO(v->data);
      d.video = true;
      d.width = gst_discoverer_video_info_get_width(vi);
      d.height = gst_discoverer_video_info_get_height(vi);
      d.rate_num = gst_discoverer_video_info_get_framerate_num(vi);
      d.rate_den = gst_discoverer_video_info_get_framerate_denom(vi);
    }
    gst_discoverer_stream_info_list_free(v);
    GList* a = gst_discoverer_info_get_audio_streams(info);
    if (a) {
      auto* ai = GST_DISCOVERER_AUDIO_INFO(a->data);
      d.sound = true;
      d.sample_rate = gst_discoverer_audio_info_get_sample_rate(ai);
      d.channels = gst_discoverer_audio_info_get_channels(ai);
    }
    gst_discoverer_stream_info_list_free(a);
  }
  if (info) gst_discoverer_info_unref(info);
  g_object_unref(disc);
  return d;
}

struct PlainSample {
  int64_t time_ns = -1;
  std::vector<uint8_t> data;
};

// Everything a plain pipeline (decodebin into an appsink, no reader code) decodes: video as
// BGRA rows of width * 4 bytes, or sound as interleaved S16LE / U8 (not dithered, so that
// the samples do not depend on where decoding started).
inline std::vector<PlainSample> PlainDecode(const std::string& path, bool video, const std::string& sound_format = "S16LE",
                                            uint32_t channels = 0) {
  InitGst();
  std::string desc = "filesrc location=\"" + path + "\" ! decodebin ! ";
  desc += video ? "videoconvert ! video/x-raw,format=BGRA"
                : "audioconvert dithering=none ! audio/x-raw,layout=interleaved,format=" + sound_format +
                      (channels ? ",channels=" + std::to_string(channels) : "");
  desc += " ! appsink name=s sync=false";
  std::vector<PlainSample> out;
  GError* err = nullptr;
  GstElement* p = gst_parse_launch(desc.c_str(), &err);
  if (err) {
    ADD_FAILURE() << err->message;
    g_error_free(err);
    if (p) gst_object_unref(p);
    return out;
  }
  GstElement* sink = gst_bin_get_by_name(GST_BIN(p), "s");
  gst_element_set_state(p, GST_STATE_PLAYING);
  while (GstSample* s = gst_app_sink_try_pull_sample(GST_APP_SINK(sink), 20 * GST_SECOND)) {
    GstBuffer* b = gst_sample_get_buffer(s);
    PlainSample ps;
    ps.time_ns = GST_BUFFER_PTS_IS_VALID(b) ? int64_t(GST_BUFFER_PTS(b)) : -1;
    if (video) {
      GstVideoInfo info;
      GstVideoFrame f;
      gst_video_info_from_caps(&info, gst_sample_get_caps(s));
      gst_video_frame_map(&f, &info, b, GST_MAP_READ);
      const size_t row = size_t(GST_VIDEO_INFO_WIDTH(&info)) * 4;
      for (int y = 0; y < GST_VIDEO_INFO_HEIGHT(&info); ++y) {
        const uint8_t* src = static_cast<const uint8_t*>(GST_VIDEO_FRAME_PLANE_DATA(&f, 0)) +
                             ptrdiff_t(y) * GST_VIDEO_FRAME_PLANE_STRIDE(&f, 0);
        ps.data.insert(ps.data.end(), src, src + row);
      }
      gst_video_frame_unmap(&f);
    } else {
      GstMapInfo m;
      gst_buffer_map(b, &m, GST_MAP_READ);
      ps.data.assign(m.data, m.data + m.size);
      gst_buffer_unmap(b, &m);
    }
    out.push_back(std::move(ps));
    gst_sample_unref(s);
    if (gst_app_sink_is_eos(GST_APP_SINK(sink))) break;
  }
  gst_element_set_state(p, GST_STATE_NULL);
  gst_object_unref(sink);
  gst_object_unref(p);
  return out;
}

// All sound bytes of a plain decode, concatenated.
inline std::vector<uint8_t> PlainSound(const std::string& path, const std::string& format, uint32_t channels) {
  std::vector<uint8_t> all;
  for (const PlainSample& s : PlainDecode(path, false, format, channels)) all.insert(all.end(), s.data.begin(), s.data.end());
  return all;
}

// Frames in a duration, rounded to the nearest (the readers' rule, computed here apart).
inline uint32_t ExpectedFrames(int64_t duration_ns, uint32_t num, uint32_t den) {
  const long double f = (long double)duration_ns * num / ((long double)den * 1e9L);
  return uint32_t(f + 0.5L);
}

}  // namespace gst_test
