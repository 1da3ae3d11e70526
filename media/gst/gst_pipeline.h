// Decoding pipelines on GStreamer for the DirectShow and QuickTime readers.
//
// A GstDecoder is one pipeline built in code: filesrc ! decodebin, the first stream of the
// wanted kind through a converter, a scaler or resampler and a fixed capsfilter into an
// appsink (one buffer, no drop, no clock), every other stream into a fakesink. Samples are
// taken with a timed pull; every wait is bounded and errors come from the bus.
//
// Families: kDirectShow refuses image/* and video/quicktime (the still and QuickTime
// readers take those); kQuickTime takes only video/quicktime (QuickTime and MP4). Neither
// decodes Vorn or Flimber files.
//
// Threading: a GstDecoder is used by one thread at a time. GStreamer's streaming threads
// run from open to the destructor, which stops the pipeline and joins them.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/status.h"

namespace jex::media::gst {

// Starts GStreamer once per process (and ranks its FLIC decoder NONE so that our FLIC
// reader reads FLIC). False when GStreamer cannot start; never retried.
bool Startup();
// Marks GStreamer stopped for this library; a later Startup starts it again. GStreamer
// itself stays loaded (it cannot be restarted inside one process).
void Shutdown();

enum class Family { kDirectShow, kQuickTime };
enum class StreamKind { kVideo, kSound };

struct VideoFormat {
  uint32_t width = 0, height = 0;
  uint32_t rate_num = 0, rate_den = 0;  // 0/0 when the stream has no fixed rate
  bool alpha = false;                   // the decoded format carries alpha
};

// The highest sample rate a sound header may state; beyond it the header is damaged.
inline constexpr uint32_t kMaxSoundRate = 768000;

struct SoundFormat {
  uint32_t rate = 0, bits = 0, channels = 0;
};

// A decoded sample: pixels (BGRA, top row first, pitch = width * 4) or interleaved PCM
// (8-bit unsigned or 16-bit signed little-endian), and its stream time.
struct Sample {
  std::vector<uint8_t> data;
  int64_t time_ns = 0;
};

// What the demuxers alone deliver of a file read to its end (nothing decoded): the last
// start time and the end of the first stream of a kind, and the latest end of any stream;
// -1 where no buffer had a time. A buffer without a duration ends where the gap before it
// says (the last start alone when it is the stream's only one).
struct DataEnds {
  int64_t last_start_ns = -1;
  int64_t end_ns = -1;
  int64_t any_end_ns = -1;
};

// Reads the file through its demuxer to the end (or to the demuxer's error, or to where the
// pipeline stands still) and reports where its streams end. Nothing is decoded. Fails when
// GStreamer cannot read the file or the read outlasts the time-out, which grows with the file
// (10 MB a second at least); the readers then keep the pipeline's duration.
Result<DataEnds> ScanDataEnds(const std::string& path, StreamKind kind);

class GstDecoder {
 public:
  // Builds, prerolls and runs the pipeline; fails with the reason (bus error, refused
  // type, no stream of that kind, time-out).
  static Result<std::unique_ptr<GstDecoder>> Open(const std::string& path, Family family, StreamKind kind);
  ~GstDecoder();
  GstDecoder(const GstDecoder&) = delete;
  GstDecoder& operator=(const GstDecoder&) = delete;

  // The next sample into *out; false at the end of the stream. Fails on a bus error or
  // when nothing arrives within the time-out.
  Result<bool> Pull(Sample* out);
  // Flushing, accurate seek to a stream time.
  Status Seek(int64_t time_ns);
  // True once a pull failed: the pipeline is past use, and a seek will not bring it back.
  bool failed() const;
  // Once Pull has found the end: waits (with the time-out, and no longer than the pipeline
  // moves) for the file's other streams to end too, so that others_end_ns() is final.
  void WaitForOtherStreams();
  // How far the file's other streams (those not pulled) have reached: the largest end time of
  // their decoded buffers, -1 when none had a time.
  int64_t others_end_ns() const;
  // The file's type as GStreamer found it (its caps' name, such as "video/x-matroska").
  const std::string& container() const;

  const VideoFormat& video() const { return video_; }
  const SoundFormat& sound() const { return sound_; }
  int64_t duration_ns() const { return duration_ns_; }  // -1 when unknown
  bool has_video() const { return has_video_; }
  bool has_sound() const { return has_sound_; }
  uint64_t file_size() const { return file_size_; }

  // How long one wait may take (tests lower it).
  static void SetTimeoutForTest(int64_t ns);

  struct Impl;

 private:
  explicit GstDecoder(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
  VideoFormat video_;
  SoundFormat sound_;
  int64_t duration_ns_ = -1;
  bool has_video_ = false, has_sound_ = false;
  uint64_t file_size_ = 0;
  std::string container_;
};

}  // namespace jex::media::gst
