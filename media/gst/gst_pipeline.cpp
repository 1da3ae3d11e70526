// GStreamer decoding pipelines built in code (never from a parsed description).
#include "media/gst/gst_pipeline.h"

#include <gst/app/gstappsink.h>
#include <gst/audio/audio.h>
#include <gst/base/gsttypefindhelper.h>
#include <gst/gst.h>
#include <gst/video/video.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <vector>
#include <sys/stat.h>

// GStreamer hands the decoder record to its streaming threads and joins them through
// futex-based GLib locks that ThreadSanitizer cannot see; these mark the two hand-offs.
#if defined(__SANITIZE_THREAD__)
extern "C" void __tsan_acquire(void* addr);
extern "C" void __tsan_release(void* addr);
#define JEX_HANDOFF_ACQUIRE(p) __tsan_acquire(p)
#define JEX_HANDOFF_RELEASE(p) __tsan_release(p)
#else
#define JEX_HANDOFF_ACQUIRE(p) ((void)(p))
#define JEX_HANDOFF_RELEASE(p) ((void)(p))
#endif

namespace jex::media::gst {
namespace {

// A callback's use of the record, from its first touch to its last.
struct Handoff {
  explicit Handoff(void* p) : p(p) { JEX_HANDOFF_ACQUIRE(p); }
  ~Handoff() { JEX_HANDOFF_RELEASE(p); }
  Handoff(const Handoff&) = delete;
  Handoff& operator=(const Handoff&) = delete;
  void* p;
};

std::mutex g_start_mutex;
int g_start_state = 0;  // 0 not tried, 1 running, 2 failed
std::atomic<int64_t> g_timeout_ns{20 * GST_SECOND};
constexpr GstClockTime kPoll = 100 * GST_MSECOND;  // between looks at a pipeline that waits

// Plugins outside the base and good sets are never used; FLIC is our own reader's.
void RankDownForeignDecoders() {
  GstRegistry* reg = gst_registry_get();
  GList* plugins = gst_registry_get_plugin_list(reg);
  for (GList* p = plugins; p; p = p->next) {
    GstPlugin* plugin = GST_PLUGIN(p->data);
    const char* source = gst_plugin_get_source(plugin);
    if (!source) continue;
    if (std::strcmp(source, "gst-plugins-bad") != 0 && std::strcmp(source, "gst-plugins-ugly") != 0 &&
        std::strcmp(source, "gst-libav") != 0)
      continue;
    GList* features = gst_registry_get_feature_list_by_plugin(reg, gst_plugin_get_name(plugin));
    for (GList* f = features; f; f = f->next) gst_plugin_feature_set_rank(GST_PLUGIN_FEATURE(f->data), GST_RANK_NONE);
    gst_plugin_feature_list_free(features);
  }
  gst_plugin_list_free(plugins);
  if (GstPluginFeature* flx = gst_registry_lookup_feature(reg, "flxdec")) {
    gst_plugin_feature_set_rank(flx, GST_RANK_NONE);
    gst_object_unref(flx);
  }
}

// The text of an error or warning message.
std::string ErrorText(GstMessage* msg) {
  GError* err = nullptr;
  gchar* debug = nullptr;
  if (GST_MESSAGE_TYPE(msg) == GST_MESSAGE_WARNING)
    gst_message_parse_warning(msg, &err, &debug);
  else
    gst_message_parse_error(msg, &err, &debug);
  std::string text = err && err->message ? err->message : "unknown GStreamer error";
  if (err) g_error_free(err);
  g_free(debug);
  return text;
}

// Buffers waiting in the queue that a queue's or multiqueue's source pad drains; -1 for any
// other pad.
int64_t QueuedBuffers(GstElement* element, GstPad* pad) {
  GObject* holder = nullptr;
  if (GST_PAD_IS_SRC(pad) && GST_IS_OBJECT(element)) {
    GstElementFactory* factory = gst_element_get_factory(element);
    const char* name = factory ? GST_OBJECT_NAME(factory) : "";
    if (std::strcmp(name, "multiqueue") == 0) holder = G_OBJECT(pad);  // one queue per pad
    else if (std::strcmp(name, "queue") == 0 || std::strcmp(name, "queue2") == 0) holder = G_OBJECT(element);
  }
  if (!holder || !g_object_class_find_property(G_OBJECT_GET_CLASS(holder), "current-level-buffers")) return -1;
  guint level = 0;
  g_object_get(holder, "current-level-buffers", &level, nullptr);
  return level;
}

// What can be seen of the pipeline's motion. Demuxers and queues drive the data from pad
// tasks; once every task has paused or stopped without an end of stream or a preroll,
// nothing will come any more. This happens when a demuxer gives up on a damaged file so fast
// that decodebin swallows its error (it drops the errors of an element it is still starting)
// and never completes its group. A queue's task may also stay started while it holds its
// buffers back for good (a multiqueue waiting on a stream that ended with an error): then the
// queues' levels stop changing. A pipeline being changed under the iteration counts as
// running.
struct Motion {
  bool task_started = false;
  uint64_t levels = 0;  // a digest of every queue's level, in pipeline order
};

Motion PipelineMotion(GstElement* pipeline) {
  Motion m;
  GstIterator* elements = gst_bin_iterate_recurse(GST_BIN(pipeline));
  GValue item = G_VALUE_INIT;
  bool done = false;
  while (!done) {
    switch (gst_iterator_next(elements, &item)) {
      case GST_ITERATOR_OK: {
        GstElement* element = GST_ELEMENT(g_value_get_object(&item));
        GstIterator* pads = gst_element_iterate_pads(element);
        GValue pad = G_VALUE_INIT;
        bool pads_done = false;
        while (!pads_done) {
          switch (gst_iterator_next(pads, &pad)) {
            case GST_ITERATOR_OK: {
              GstPad* p = GST_PAD(g_value_get_object(&pad));
              if (gst_pad_get_task_state(p) == GST_TASK_STARTED) {
                m.task_started = true;
                m.levels = m.levels * 1000003 + uint64_t(QueuedBuffers(element, p) + 2);
              }
              g_value_reset(&pad);
              break;
            }
            case GST_ITERATOR_DONE:
              pads_done = true;
              break;
            default:
              m.task_started = true;
              m.levels = ~m.levels;
              pads_done = true;
              break;
          }
        }
        g_value_unset(&pad);
        gst_iterator_free(pads);
        g_value_reset(&item);
        break;
      }
      case GST_ITERATOR_DONE:
        done = true;
        break;
      default:
        m.task_started = true;
        m.levels = ~m.levels;
        done = true;
        break;
    }
  }
  g_value_unset(&item);
  gst_iterator_free(elements);
  return m;
}

bool IsVorn(const unsigned char* b) { return b[0] == 'V' && b[1] == 'R' && b[2] == 'N' && b[3] >= 'f' && b[3] <= 'i'; }
bool IsFlimber(const unsigned char* b) { return std::memcmp(b, "FLM2", 4) == 0 || std::memcmp(b, "FLM4", 4) == 0; }

uint32_t Le32(const unsigned char* b) { return b[0] | b[1] << 8 | b[2] << 16 | uint32_t(b[3]) << 24; }

// An AVI header list with a sound stream that cannot be: a format without channels or with a
// sample rate of 0 or beyond kMaxSoundRate (GStreamer waits out the time-out on a rate of 0),
// or PCM that claims more bytes than the file holds (a damaged length or rate): uncompressed
// sound must be in the file.
bool BadSoundStream(const unsigned char* head, size_t n, uint64_t begin, uint64_t end, uint64_t file_size) {
  end = std::min<uint64_t>(end, n);
  for (uint64_t pos = begin; pos + 8 <= end;) {
    const unsigned char* c = head + pos;
    const uint64_t size = Le32(c + 4);
    if (std::memcmp(c, "LIST", 4) == 0 && pos + 12 <= end && std::memcmp(c + 8, "strl", 4) == 0) {
      const unsigned char *strh = nullptr, *strf = nullptr;
      const uint64_t list_end = std::min<uint64_t>(pos + 8 + size, end);
      for (uint64_t q = pos + 12; q + 8 <= list_end;) {
        const uint64_t sub = Le32(head + q + 4);
        if (q + 8 + sub > list_end) break;
        if (std::memcmp(head + q, "strh", 4) == 0 && sub >= 36) strh = head + q + 8;
        if (std::memcmp(head + q, "strf", 4) == 0 && sub >= 16) strf = head + q + 8;
        q += 8 + sub + (sub & 1);
      }
      if (strh && strf && std::memcmp(strh, "auds", 4) == 0) {
        const uint32_t channels = strf[2] | strf[3] << 8, sample_rate = Le32(strf + 4);
        if (channels == 0 || sample_rate == 0 || sample_rate > kMaxSoundRate) return true;
      }
      if (strh && strf && std::memcmp(strh, "auds", 4) == 0 && (strf[0] | strf[1] << 8) == 1) {
        const uint64_t scale = Le32(strh + 20), rate = Le32(strh + 24), length = Le32(strh + 32);
        // Bytes per second by the stated rate and by the sample rate and block, the larger.
        const uint64_t per_second = std::max<uint64_t>(Le32(strf + 8), uint64_t(Le32(strf + 4)) * (strf[12] | strf[13] << 8));
        if (rate == 0) return true;
        // The stated length in bytes, against the file size (a little over for rounding).
        if ((unsigned __int128)length * scale * per_second / rate > file_size + 4096) return true;
      }
    }
    pos += 8 + size + (size & 1);
  }
  return false;
}

// A WAVE or AVI file cut short or with broken chunks: its own reader judges it, no pipeline is
// built for it. The top-level chunks must lie inside the file, and the ones that carry the
// format and the data must be there.
bool DamagedRiff(const unsigned char* head, size_t n, uint64_t file_size) {
  if (n < 4 || std::memcmp(head, "RIFF", 4) != 0) return false;
  if (n < 12) return true;
  const bool wave = std::memcmp(head + 8, "WAVE", 4) == 0, avi = std::memcmp(head + 8, "AVI ", 4) == 0;
  if (!wave && !avi) return false;
  // A size of 0 or all ones is left by writers that could not go back to fill it in.
  const uint32_t riff_size = Le32(head + 4);
  const uint64_t riff_end = riff_size == 0 || riff_size == 0xFFFFFFFF ? file_size : uint64_t(riff_size) + 8;
  if (riff_end > file_size + 1) return true;
  bool format = false, data = false;
  for (uint64_t pos = 12; pos + 8 <= riff_end && !(format && data);) {
    if (pos + 12 > n) break;  // beyond the head: the chunks seen so far decide
    const unsigned char* c = head + pos;
    const uint64_t size = Le32(c + 4);
    if (pos + 8 + size > riff_end + 1) return true;
    if (wave) {
      format |= std::memcmp(c, "fmt ", 4) == 0 && size >= 16;
      data |= std::memcmp(c, "data", 4) == 0;
    } else if (std::memcmp(c, "LIST", 4) == 0) {
      if (pos + 12 <= n && std::memcmp(c + 8, "hdrl", 4) == 0) {
        if (BadSoundStream(head, n, pos + 12, pos + 8 + size, file_size)) return true;
        format = true;
      }
      data |= std::memcmp(c + 8, "movi", 4) == 0;
    }
    pos += 8 + size + (size & 1);
  }
  return !format || (!data && riff_end <= n);
}

}  // namespace

bool Startup() {
  std::lock_guard lock(g_start_mutex);
  if (g_start_state == 0) {
    GError* err = nullptr;
    if (gst_init_check(nullptr, nullptr, &err)) {
      RankDownForeignDecoders();
      g_start_state = 1;
    } else {
      g_start_state = 2;
    }
    if (err) g_error_free(err);
  }
  return g_start_state == 1;
}

void Shutdown() {
  std::lock_guard lock(g_start_mutex);
  // GStreamer cannot be initialised twice in a process: keep it, allow a later Startup.
  if (g_start_state == 1) g_start_state = 0;
}

namespace {

// The file source of a pipeline, made from the file's URI (never from a parsed text): fails
// when the name cannot be made a URI; null when GStreamer has no source for it.
Result<GstElement*> FileSource(const std::string& path) {
  GError* err = nullptr;
  gchar* uri = gst_filename_to_uri(path.c_str(), &err);
  if (err) g_error_free(err);
  if (!uri) return Status::Fail("Cannot name " + path + " for GStreamer");
  err = nullptr;
  GstElement* src = gst_element_make_from_uri(GST_URI_SRC, uri, nullptr, &err);
  g_free(uri);
  if (err) g_error_free(err);
  return src;
}

// One stream seen by the scan, in the order the demuxer gave its pads.
struct ScanStream {
  bool video = false, sound = false;
  int64_t last = -1, prev = -1, end = -1;
};

struct Scan {
  std::mutex m;
  GstElement* pipeline = nullptr;
  std::vector<std::unique_ptr<ScanStream>> streams;
  uint64_t buffers = 0;
};

// Streaming thread: a buffer of a scanned stream.
GstPadProbeReturn OnScanBuffer(GstPad* pad, GstPadProbeInfo* info, gpointer user) {
  GstBuffer* buf = GST_PAD_PROBE_INFO_BUFFER(info);
  auto* scan = static_cast<Scan*>(g_object_get_data(G_OBJECT(pad), "jex-scan"));
  auto* stream = static_cast<ScanStream*>(user);
  if (!scan) return GST_PAD_PROBE_OK;
  const Handoff handoff(scan);
  std::lock_guard lock(scan->m);
  scan->buffers++;
  if (!buf || !GST_BUFFER_PTS_IS_VALID(buf)) return GST_PAD_PROBE_OK;
  const int64_t pts = int64_t(GST_BUFFER_PTS(buf));
  if (pts != stream->last) stream->prev = stream->last;
  stream->last = std::max(stream->last, pts);
  int64_t end = pts;
  if (GST_BUFFER_DURATION_IS_VALID(buf)) end += int64_t(GST_BUFFER_DURATION(buf));
  else if (stream->prev >= 0 && stream->prev < pts) end += pts - stream->prev;
  stream->end = std::max(stream->end, end);
  return GST_PAD_PROBE_OK;
}

// Streaming thread: every demuxed stream goes into a fakesink that records its times.
void OnScanPad(GstElement*, GstPad* pad, gpointer user) {
  auto* scan = static_cast<Scan*>(user);
  const Handoff handoff(scan);
  GstCaps* caps = gst_pad_get_current_caps(pad);
  if (!caps) caps = gst_pad_query_caps(pad, nullptr);
  const GstStructure* s = caps && !gst_caps_is_empty(caps) ? gst_caps_get_structure(caps, 0) : nullptr;
  const std::string name = s ? gst_structure_get_name(s) : "";
  if (caps) gst_caps_unref(caps);
  GstElement* sink = gst_element_factory_make("fakesink", nullptr);
  if (!sink) return;
  g_object_set(sink, "sync", FALSE, "async", FALSE, nullptr);
  ScanStream* stream = nullptr;
  GstElement* pipeline = nullptr;
  {
    std::lock_guard lock(scan->m);
    scan->streams.push_back(std::make_unique<ScanStream>());
    stream = scan->streams.back().get();
    stream->video = name.rfind("video/", 0) == 0 || name.rfind("image/", 0) == 0;
    stream->sound = name.rfind("audio/", 0) == 0;
    pipeline = scan->pipeline;
  }
  GstPad* in = gst_element_get_static_pad(sink, "sink");
  g_object_set_data(G_OBJECT(in), "jex-scan", scan);
  gst_pad_add_probe(in, GST_PAD_PROBE_TYPE_BUFFER, &OnScanBuffer, stream, nullptr);
  gst_bin_add(GST_BIN(pipeline), sink);
  gst_element_sync_state_with_parent(sink);
  gst_pad_link(pad, in);
  gst_object_unref(in);
}

}  // namespace

Result<DataEnds> ScanDataEnds(const std::string& path, StreamKind kind) {
  if (!Startup()) return Status::Fail("GStreamer could not start");
  struct stat st;
  if (stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return Status::Fail("Cannot open " + path);
  const Result<GstElement*> made = FileSource(path);
  GstElement* src = made.ok() ? made.value() : nullptr;
  GstElement* parse = gst_element_factory_make("parsebin", nullptr);
  Scan scan;
  scan.pipeline = gst_pipeline_new(nullptr);
  if (!src || !parse || !scan.pipeline) {
    for (GstElement* e : {src, parse, scan.pipeline})
      if (e) gst_object_unref(e);
    return Status::Fail("GStreamer has no file source or parsebin");
  }
  gst_pipeline_use_clock(GST_PIPELINE(scan.pipeline), nullptr);
  gst_bin_add_many(GST_BIN(scan.pipeline), src, parse, nullptr);
  GstBus* bus = gst_element_get_bus(scan.pipeline);
  const auto finish = [&](Status failure) -> Result<DataEnds> {
    // Joins the streaming threads before their records are read.
    gst_element_set_state(scan.pipeline, GST_STATE_NULL);
    JEX_HANDOFF_ACQUIRE(&scan);
    gst_object_unref(bus);
    gst_object_unref(scan.pipeline);
    if (!failure.ok()) return failure;
    DataEnds ends;
    std::lock_guard lock(scan.m);
    bool first = true;
    for (const auto& s : scan.streams) {
      ends.any_end_ns = std::max({ends.any_end_ns, s->end, s->last});
      if (first && (kind == StreamKind::kVideo ? s->video : s->sound)) {
        first = false;
        ends.last_start_ns = s->last;
        ends.end_ns = std::max(s->end, s->last);
      }
    }
    return ends;
  };
  if (!gst_element_link(src, parse)) return finish(Status::Fail("GStreamer could not link the file source"));
  g_signal_connect(parse, "pad-added", G_CALLBACK(&OnScanPad), &scan);
  JEX_HANDOFF_RELEASE(&scan);
  if (gst_element_set_state(scan.pipeline, GST_STATE_PLAYING) == GST_STATE_CHANGE_FAILURE)
    return finish(Status::Fail("GStreamer could not read " + path));
  // The demuxer's one streaming thread pushes straight into the sinks: what it pushed before
  // its end of stream or its error is all recorded when that message comes. After an error the
  // scan still waits for the end of stream or for the pipeline to stand still, in case the
  // element carries on. The time-out grows with the file (10 MB a second at least).
  const int64_t deadline = g_get_monotonic_time() * 1000 + g_timeout_ns.load() + int64_t(st.st_size) * 100;
  bool errored = false;
  int idle = 0, still = 0;
  uint64_t last_buffers = ~uint64_t{0};
  for (;;) {
    GstMessage* msg = gst_bus_timed_pop_filtered(bus, kPoll, GstMessageType(GST_MESSAGE_EOS | GST_MESSAGE_ERROR));
    if (msg) {
      const bool eos = GST_MESSAGE_TYPE(msg) == GST_MESSAGE_EOS;
      gst_message_unref(msg);
      if (eos) break;
      errored = true;
      continue;
    }
    const Motion motion = PipelineMotion(scan.pipeline);
    uint64_t buffers;
    {
      std::lock_guard lock(scan.m);
      buffers = scan.buffers;
    }
    idle = motion.task_started ? 0 : idle + 1;
    still = buffers == last_buffers ? still + 1 : 0;
    last_buffers = buffers;
    if (idle >= 2 || (errored && still >= 2) || still >= 50) break;
    if (g_get_monotonic_time() * 1000 >= deadline) return finish(Status::Fail("GStreamer timed out reading " + path));
  }
  return finish(Status::Ok());
}

void GstDecoder::SetTimeoutForTest(int64_t ns) { g_timeout_ns = ns; }

struct GstDecoder::Impl {
  Family family;
  StreamKind kind;
  GstElement* pipeline = nullptr;
  GstElement* appsink = nullptr;
  GstBus* bus = nullptr;

  // Written on streaming threads while the pipeline prerolls.
  std::mutex m;
  bool typed = false;
  std::string container;  // the type of the file as found
  std::string refused_type;
  bool linked = false;
  bool saw_video = false, saw_sound = false;
  VideoFormat video;
  SoundFormat sound;
  std::string link_error;
  std::string failed;  // a decoding error: later pulls give it at once
  std::atomic<int64_t> others_end{-1};  // see others_end_ns()

  ~Impl() {
    if (pipeline) {
      // Flushes the sinks, so a streaming thread waiting on a full appsink wakes, and joins
      // every streaming thread.
      gst_element_set_state(pipeline, GST_STATE_NULL);
      gst_object_unref(pipeline);
    }
    JEX_HANDOFF_ACQUIRE(this);
    if (bus) gst_object_unref(bus);
  }

  static gboolean OnAutoplugContinue(GstElement*, GstPad*, GstCaps* caps, gpointer user) {
    auto* self = static_cast<Impl*>(user);
    const Handoff handoff(self);
    std::lock_guard lock(self->m);
    if (self->typed) return TRUE;
    self->typed = true;  // the first call carries the container's type
    const GstStructure* s = gst_caps_get_structure(caps, 0);
    const std::string name = s ? gst_structure_get_name(s) : "";
    self->container = name;
    const bool quicktime = name == "video/quicktime";
    const bool refuse = self->family == Family::kDirectShow ? (quicktime || name.rfind("image/", 0) == 0) : !quicktime;
    if (!refuse) return TRUE;
    self->refused_type = name.empty() ? "unknown" : name;
    return FALSE;
  }

  GstElement* Make(const char* factory) {
    GstElement* e = gst_element_factory_make(factory, nullptr);
    if (!e) link_error = std::string("GStreamer element missing: ") + factory;
    return e;
  }

  // Streaming thread: the first stream of the wanted kind goes to the appsink chain,
  // everything else to a fakesink.
  static void OnPadAdded(GstElement*, GstPad* pad, gpointer user) {
    auto* self = static_cast<Impl*>(user);
    GstCaps* caps = gst_pad_get_current_caps(pad);
    if (!caps) caps = gst_pad_query_caps(pad, nullptr);
    const GstStructure* s = caps ? gst_caps_get_structure(caps, 0) : nullptr;
    const std::string name = s ? gst_structure_get_name(s) : "";
    const bool is_video = name == "video/x-raw", is_sound = name == "audio/x-raw";
    GstElement* chain_head = nullptr;
    GstElement* pipeline = nullptr;
    const Handoff handoff(self);
    {
      std::lock_guard lock(self->m);
      pipeline = self->pipeline;
      if (is_video && !self->saw_video) {
        GstVideoInfo info;
        if (gst_video_info_from_caps(&info, caps)) {
          self->video.width = uint32_t(GST_VIDEO_INFO_WIDTH(&info));
          self->video.height = uint32_t(GST_VIDEO_INFO_HEIGHT(&info));
          self->video.rate_num = uint32_t(std::max(0, GST_VIDEO_INFO_FPS_N(&info)));
          self->video.rate_den = uint32_t(std::max(0, GST_VIDEO_INFO_FPS_D(&info)));
          self->video.alpha = GST_VIDEO_INFO_HAS_ALPHA(&info);
          self->saw_video = true;
        }
      } else if (is_sound && !self->saw_sound) {
        GstAudioInfo info;
        if (gst_audio_info_from_caps(&info, caps)) {
          self->sound.rate = uint32_t(GST_AUDIO_INFO_RATE(&info));
          self->sound.bits = GST_AUDIO_INFO_WIDTH(&info) == 8 ? 8 : 16;
          self->sound.channels = uint32_t(std::min(GST_AUDIO_INFO_CHANNELS(&info), 2));
          self->saw_sound = true;
        }
      }
      const bool wanted = self->kind == StreamKind::kVideo ? is_video && self->saw_video : is_sound && self->saw_sound;
      if (wanted && !self->linked && self->refused_type.empty()) {
        self->linked = true;
        chain_head = self->BuildChain();
      }
    }
    if (caps) gst_caps_unref(caps);
    if (!chain_head) {
      GstElement* sink = gst_element_factory_make("fakesink", nullptr);
      if (!sink) return;
      g_object_set(sink, "sync", FALSE, nullptr);
      GstPad* in = gst_element_get_static_pad(sink, "sink");
      gst_pad_add_probe(in, GST_PAD_PROBE_TYPE_BUFFER, &Impl::OnOtherBuffer, self, nullptr);
      gst_object_unref(in);
      gst_bin_add(GST_BIN(pipeline), sink);
      gst_element_sync_state_with_parent(sink);
      chain_head = sink;
    }
    GstPad* sinkpad = gst_element_get_static_pad(chain_head, "sink");
    if (gst_pad_link(pad, sinkpad) != GST_PAD_LINK_OK) {
      std::lock_guard lock(self->m);
      if (self->link_error.empty()) self->link_error = "GStreamer could not link a decoded stream";
    }
    gst_object_unref(sinkpad);
  }

  // Streaming thread: a buffer of a stream that is not pulled.
  static GstPadProbeReturn OnOtherBuffer(GstPad*, GstPadProbeInfo* info, gpointer user) {
    GstBuffer* buf = GST_PAD_PROBE_INFO_BUFFER(info);
    static_cast<Impl*>(user)->other_buffers++;
    if (!buf || !GST_BUFFER_PTS_IS_VALID(buf)) return GST_PAD_PROBE_OK;
    int64_t end = int64_t(GST_BUFFER_PTS(buf));
    if (GST_BUFFER_DURATION_IS_VALID(buf)) end += int64_t(GST_BUFFER_DURATION(buf));
    std::atomic<int64_t>& reached = static_cast<Impl*>(user)->others_end;
    int64_t seen = reached.load();
    while (end > seen && !reached.compare_exchange_weak(seen, end)) {
    }
    return GST_PAD_PROBE_OK;
  }

  // Converter, scaler or resampler, fixed caps and the appsink (called with m held).
  GstElement* BuildChain() {
    const bool v = kind == StreamKind::kVideo;
    GstElement* conv = Make(v ? "videoconvert" : "audioconvert");
    GstElement* scale = Make(v ? "videoscale" : "audioresample");
    GstElement* filter = Make("capsfilter");
    GstElement* sink = Make("appsink");
    if (!conv || !scale || !filter || !sink) {
      for (GstElement* e : {conv, scale, filter, sink})
        if (e) gst_object_unref(e);
      return nullptr;
    }
    // The size is fixed so that a mid-stream change cannot deliver more than a frame holds.
    GstCaps* caps = v ? gst_caps_new_simple("video/x-raw", "format", G_TYPE_STRING, "BGRA", "width", G_TYPE_INT,
                                            int(video.width), "height", G_TYPE_INT, int(video.height), nullptr)
                      : gst_caps_new_simple("audio/x-raw", "format", G_TYPE_STRING, sound.bits == 8 ? "U8" : "S16LE",
                                            "layout", G_TYPE_STRING, "interleaved", "channels", G_TYPE_INT,
                                            int(sound.channels), "rate", G_TYPE_INT, int(sound.rate), nullptr);
    g_object_set(filter, "caps", caps, nullptr);
    // Undithered, so that the samples do not depend on where decoding started (a seek).
    if (!v) g_object_set(conv, "dithering", 0, nullptr);
    gst_caps_unref(caps);
    g_object_set(sink, "sync", FALSE, "max-buffers", 1u, "drop", FALSE, "emit-signals", FALSE, nullptr);
    gst_bin_add_many(GST_BIN(pipeline), conv, scale, filter, sink, nullptr);
    if (!gst_element_link_many(conv, scale, filter, sink, nullptr)) link_error = "GStreamer could not build the chain";
    for (GstElement* e : {sink, filter, scale, conv}) gst_element_sync_state_with_parent(e);
    appsink = sink;
    return conv;
  }

  // The first error on the bus, or "" (does not wait).
  std::string BusError() {
    GstMessage* msg = gst_bus_pop_filtered(bus, GST_MESSAGE_ERROR);
    if (!msg) return "";
    std::string text = ErrorText(msg);
    gst_message_unref(msg);
    return text;
  }

  // Counts the polls in a row that found no streaming task running (a task may stop and
  // another start in between), and those in which neither the queues' levels nor the buffers
  // reaching the other streams' sinks changed. True once the pipeline has stood still for
  // two of the first, or for kStillPolls of the second (a decoder may take a while over one
  // frame, but not seconds).
  bool Stalled() {
    const Motion m = PipelineMotion(pipeline);
    idle_polls = m.task_started ? 0 : idle_polls + 1;
    const uint64_t look = m.levels * 31 + other_buffers.load();
    still_polls = look == last_look ? still_polls + 1 : 0;
    last_look = look;
    return idle_polls >= 2 || still_polls >= kStillPolls;
  }
  void ResetStall() { idle_polls = still_polls = 0; }
  static constexpr int kStillPolls = 20;
  uint64_t last_look = 0;
  std::atomic<uint64_t> other_buffers{0};
  int idle_polls = 0, still_polls = 0;
};

GstDecoder::GstDecoder(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
GstDecoder::~GstDecoder() = default;

Result<std::unique_ptr<GstDecoder>> GstDecoder::Open(const std::string& path, Family family, StreamKind kind) {
  if (!Startup()) return Status::Fail("GStreamer could not start");
  struct stat st;
  if (stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return Status::Fail("Cannot open " + path);
  // The head of the file decides cheaply what is not worth a pipeline.
  std::vector<unsigned char> head(64 * 1024);
  if (FILE* f = std::fopen(path.c_str(), "rb")) {
    head.resize(std::fread(head.data(), 1, head.size(), f));
    std::fclose(f);
  } else {
    return Status::Fail("Cannot open " + path);
  }
  if (head.size() >= 4 && (IsVorn(head.data()) || IsFlimber(head.data())))
    return Status::Fail("Vorn and Flimber files have readers of their own");
  // Video of a file cut short is still worth decoding up to the cut.
  if (kind == StreamKind::kSound && DamagedRiff(head.data(), head.size(), uint64_t(st.st_size))) return Status::Fail("Damaged RIFF file: " + path);
  GstCaps* found = head.empty() ? nullptr : gst_type_find_helper_for_data(nullptr, head.data(), head.size(), nullptr);
  if (!found) return Status::Fail("No known media type: " + path);
  gst_caps_unref(found);

  auto impl = std::make_unique<Impl>();
  impl->family = family;
  impl->kind = kind;
  Result<GstElement*> made = FileSource(path);
  if (!made) return made.status();
  GstElement* src = made.value();
  GstElement* decode = gst_element_factory_make("decodebin", nullptr);
  impl->pipeline = gst_pipeline_new(nullptr);
  if (!src || !decode || !impl->pipeline) {
    if (src) gst_object_unref(src);
    if (decode) gst_object_unref(decode);
    return Status::Fail("GStreamer has no file source or decodebin");
  }
  // No clock: the pipeline runs as fast as the reader takes samples.
  gst_pipeline_use_clock(GST_PIPELINE(impl->pipeline), nullptr);
  gst_bin_add_many(GST_BIN(impl->pipeline), src, decode, nullptr);
  if (!gst_element_link(src, decode)) return Status::Fail("GStreamer could not link the file source");
  g_signal_connect(decode, "autoplug-continue", G_CALLBACK(&Impl::OnAutoplugContinue), impl.get());
  g_signal_connect(decode, "pad-added", G_CALLBACK(&Impl::OnPadAdded), impl.get());
  impl->bus = gst_element_get_bus(impl->pipeline);

  const int64_t deadline = g_get_monotonic_time() * 1000 + g_timeout_ns.load();
  JEX_HANDOFF_RELEASE(impl.get());
  if (gst_element_set_state(impl->pipeline, GST_STATE_PAUSED) == GST_STATE_CHANGE_FAILURE) {
    const std::string e = impl->BusError();
    return Status::Fail(e.empty() ? "GStreamer could not start decoding " + path : e);
  }
  // Preroll: an error fails at once; a warning is kept as the reason should the pipeline
  // then stand still.
  bool failed = false;
  std::string error, warning;
  for (;;) {
    GstMessage* msg = gst_bus_timed_pop_filtered(
        impl->bus, kPoll, GstMessageType(GST_MESSAGE_ERROR | GST_MESSAGE_WARNING | GST_MESSAGE_ASYNC_DONE));
    if (msg) {
      const GstMessageType type = GST_MESSAGE_TYPE(msg);
      if (type == GST_MESSAGE_WARNING && warning.empty()) warning = ErrorText(msg);
      failed = type == GST_MESSAGE_ERROR;
      if (failed) error = ErrorText(msg);
      gst_message_unref(msg);
      if (type != GST_MESSAGE_WARNING) break;
    } else if (impl->Stalled()) {
      return Status::Fail("GStreamer gave up reading " + path + (warning.empty() ? "" : ": " + warning));
    } else if (g_get_monotonic_time() * 1000 >= deadline) {
      return Status::Fail("GStreamer timed out reading " + path);
    }
  }

  std::unique_ptr<GstDecoder> d(new GstDecoder(std::move(impl)));
  Impl& im = *d->impl_;
  {
    std::lock_guard lock(im.m);
    if (!im.refused_type.empty()) return Status::Fail("Not a type for this reader: " + im.refused_type);
    if (failed) return Status::Fail(error);
    if (!im.link_error.empty()) return Status::Fail(im.link_error);
    if (!im.linked || !im.appsink)
      return Status::Fail(kind == StreamKind::kVideo ? "No video stream in " + path : "No sound stream in " + path);
    d->container_ = im.container;
    d->video_ = im.video;
    d->sound_ = im.sound;
    d->has_video_ = im.saw_video;
    d->has_sound_ = im.saw_sound;
  }
  gint64 dur = -1;
  if (gst_element_query_duration(im.pipeline, GST_FORMAT_TIME, &dur) && dur >= 0) d->duration_ns_ = dur;
  d->file_size_ = uint64_t(st.st_size);
  if (gst_element_set_state(im.pipeline, GST_STATE_PLAYING) == GST_STATE_CHANGE_FAILURE) {
    const std::string e = im.BusError();
    return Status::Fail(e.empty() ? "GStreamer could not play " + path : e);
  }
  return d;
}

Result<bool> GstDecoder::Pull(Sample* out) {
  Impl& im = *impl_;
  if (!im.failed.empty()) return Status::Fail(im.failed);
  const int64_t deadline = g_get_monotonic_time() * 1000 + g_timeout_ns.load();
  GstSample* sample = nullptr;
  im.ResetStall();
  for (;;) {
    sample = gst_app_sink_try_pull_sample(GST_APP_SINK(im.appsink), kPoll);
    if (sample) break;
    if (gst_app_sink_is_eos(GST_APP_SINK(im.appsink))) return false;
    im.failed = im.BusError();
    if (im.failed.empty() && im.Stalled()) im.failed = "GStreamer stopped decoding";
    if (im.failed.empty() && g_get_monotonic_time() * 1000 >= deadline) im.failed = "GStreamer timed out decoding";
    if (!im.failed.empty()) return Status::Fail(im.failed);
  }
  GstBuffer* buf = gst_sample_get_buffer(sample);
  GstCaps* caps = gst_sample_get_caps(sample);
  Status st;
  if (!buf || !caps) {
    st = Status::Fail("GStreamer gave an empty sample");
  } else if (im.kind == StreamKind::kVideo) {
    GstVideoInfo info;
    GstVideoFrame frame;
    if (!gst_video_info_from_caps(&info, caps) || uint32_t(GST_VIDEO_INFO_WIDTH(&info)) != video_.width ||
        uint32_t(GST_VIDEO_INFO_HEIGHT(&info)) != video_.height) {
      st = Status::Fail("GStreamer changed the frame size");
    } else if (!gst_video_frame_map(&frame, &info, buf, GST_MAP_READ)) {
      st = Status::Fail("GStreamer frame cannot be mapped");
    } else {
      const size_t row = size_t{video_.width} * 4;
      out->data.resize(row * video_.height);
      const uint8_t* src = static_cast<const uint8_t*>(GST_VIDEO_FRAME_PLANE_DATA(&frame, 0));
      const int stride = GST_VIDEO_FRAME_PLANE_STRIDE(&frame, 0);
      for (uint32_t y = 0; y < video_.height; ++y) std::memcpy(&out->data[y * row], src + ptrdiff_t(y) * stride, row);
      gst_video_frame_unmap(&frame);
    }
  } else {
    GstMapInfo map;
    if (!gst_buffer_map(buf, &map, GST_MAP_READ)) {
      st = Status::Fail("GStreamer sound cannot be mapped");
    } else {
      out->data.assign(map.data, map.data + map.size);
      gst_buffer_unmap(buf, &map);
    }
  }
  if (st.ok()) {
    out->time_ns = -1;
    const GstSegment* seg = gst_sample_get_segment(sample);
    if (GST_BUFFER_PTS_IS_VALID(buf)) {
      const guint64 t = seg ? gst_segment_to_stream_time(seg, GST_FORMAT_TIME, GST_BUFFER_PTS(buf)) : GST_BUFFER_PTS(buf);
      if (t != GST_CLOCK_TIME_NONE) out->time_ns = int64_t(t);
    }
  }
  gst_sample_unref(sample);
  if (!st.ok()) return st;
  return true;
}

void GstDecoder::WaitForOtherStreams() {
  Impl& im = *impl_;
  const int64_t deadline = g_get_monotonic_time() * 1000 + g_timeout_ns.load();
  im.ResetStall();
  for (;;) {
    // The pipeline's end of stream comes once every sink has had its own.
    GstMessage* msg = gst_bus_timed_pop_filtered(im.bus, kPoll, GstMessageType(GST_MESSAGE_EOS | GST_MESSAGE_ERROR));
    if (msg) {
      gst_message_unref(msg);
      return;
    }
    if (im.Stalled() || g_get_monotonic_time() * 1000 >= deadline) return;
  }
}

bool GstDecoder::failed() const { return !impl_->failed.empty(); }

int64_t GstDecoder::others_end_ns() const { return impl_->others_end.load(); }
const std::string& GstDecoder::container() const { return container_; }

Status GstDecoder::Seek(int64_t time_ns) {
  Impl& im = *impl_;
  if (!gst_element_seek_simple(im.pipeline, GST_FORMAT_TIME, GstSeekFlags(GST_SEEK_FLAG_FLUSH | GST_SEEK_FLAG_ACCURATE),
                               std::max<int64_t>(0, time_ns))) {
    const std::string e = im.BusError();
    return Status::Fail(e.empty() ? "GStreamer could not seek" : e);
  }
  im.failed.clear();
  return Status::Ok();
}

}  // namespace jex::media::gst
