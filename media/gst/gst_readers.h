// The DirectShow and QuickTime readers' frame and sound logic over a GstDecoder.
//
// VideoReader: frame n (0-based) is the last decoded frame whose stream time is at most
// 0.5 ms after n x rate_den / rate_num seconds; asking for an earlier time seeks back,
// asking past the end keeps the last frame. Pixels are BGRA, top row first.
// SoundReader: interleaved PCM in the media layer's convention (8-bit unsigned, 16-bit
// signed little-endian), one or two channels, at the stream's own rate.
// Both are used by one thread at a time; closing (the destructor) stops and joins
// GStreamer's threads.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "media/gst/gst_pipeline.h"

namespace jex::media::gst {

class VideoReader {
 public:
  // fallback_num/den: the rate of a stream without a fixed rate (0: the family's default,
  // 30000/1001 for DirectShow, 15/1 for QuickTime). Refuses streams of unknown length.
  static Result<std::unique_ptr<VideoReader>> Open(const std::string& path, Family family, uint32_t fallback_num = 0,
                                                   uint32_t fallback_den = 0);

  // Makes frame n current. On failure the previous frame (if any) stays.
  Status ReadFrame(uint32_t n);

  const uint8_t* pixels() const { return frame_.data.empty() ? nullptr : frame_.data.data(); }
  uint32_t pitch() const { return width() * 4; }
  uint32_t width() const { return dec_->video().width; }
  uint32_t height() const { return dec_->video().height; }
  bool alpha() const { return dec_->video().alpha; }
  bool has_sound() const { return dec_->has_sound(); }
  uint32_t frame_count() const { return frame_count_; }
  uint32_t rate_num() const { return rate_num_; }
  uint32_t rate_den() const { return rate_den_; }
  // The pipeline's duration, or where the data ends when the header is not borne out.
  int64_t duration_ns() const { return duration_ns_; }
  uint64_t file_size() const { return dec_->file_size(); }
  // Input bytes per frame: file size / frame count.
  uint32_t frame_bytes() const;
  // Stream time of the current frame (-1 before the first).
  int64_t frame_time_ns() const { return have_frame_ ? frame_.time_ns : -1; }

 private:
  VideoReader(std::unique_ptr<GstDecoder> dec, const std::string& path, Family family)
      : dec_(std::move(dec)), path_(path), family_(family) {}
  Status TakeNext();
  // Back to an earlier time: a seek, or a new pipeline when the one in hand has failed.
  Status Rewind(int64_t time_ns);

  std::unique_ptr<GstDecoder> dec_;
  std::string path_;
  Family family_;
  uint32_t frame_count_ = 0, rate_num_ = 0, rate_den_ = 0;
  int64_t duration_ns_ = -1;
  Sample frame_, next_;
  bool have_frame_ = false, have_next_ = false, started_ = false;
  int64_t last_asked_ns_ = -1;
};

class SoundReader {
 public:
  static Result<std::unique_ptr<SoundReader>> Open(const std::string& path, Family family);

  // Up to `bytes` of PCM. Bounded (DirectShow): the request is limited to the bytes left of
  // the announced total, and past the decoded end it is filled with silence. Unbounded
  // (QuickTime): decoded data as long as there is some, then 16 bytes of silence per call
  // (fewer when fewer are asked for). At the decoded end the bytes left shrink to the
  // silence that the file's other streams vouch for (up to where the longest of them ends),
  // so that a duration that the file does not hold brings no silence.
  size_t Read(uint8_t* buffer, size_t bytes);
  // Repositions to a stream time; the bytes left become the total minus what lies before it.
  // Position 0 decodes the file afresh, so that the bytes are those of the first pass
  // (decoders such as Opus give other samples after a seek); later positions drop what
  // the demuxer delivers before them.
  Status Seek(uint64_t ms);

  uint32_t rate() const { return sound_.rate; }
  uint32_t bits() const { return sound_.bits; }
  uint32_t channels() const { return sound_.channels; }
  uint32_t block() const { return channels() * bits() / 8; }
  uint64_t total_bytes() const { return total_; }
  uint64_t bytes_left() const { return left_; }
  bool has_video() const { return has_video_; }
  const VideoFormat& video() const { return video_; }
  int64_t duration_ns() const { return duration_ns_; }
  bool ended() const { return ended_; }
  // The decoding error that ended the data early ("" when none).
  const std::string& error() const { return error_; }

 private:
  SoundReader(std::unique_ptr<GstDecoder> dec, Family family, std::string path)
      : dec_(std::move(dec)), family_(family), path_(std::move(path)) {}
  // Whole sample frames in `ns` of sound, in bytes (rounded to the nearest frame).
  uint64_t BytesIn(int64_t ns) const;
  // Marks the decoded end, `done` bytes into the current Read, and bounds the bytes left.
  void End(size_t done);

  std::unique_ptr<GstDecoder> dec_;
  Family family_;
  std::string path_;
  SoundFormat sound_;  // as found at open (a rewind opens the file again)
  VideoFormat video_;
  bool has_video_ = false;
  int64_t duration_ns_ = -1;
  int64_t clip_to_ns_ = -1;  // after a seek: samples before this time are dropped
  uint64_t total_ = 0, left_ = 0;
  Sample pending_;
  size_t pending_pos_ = 0;
  bool ended_ = false;
  std::string error_;
};

// Frames in `duration_ns` at num/den frames per second, rounded to the nearest (0 when the
// duration is unknown).
uint32_t FramesIn(int64_t duration_ns, uint32_t num, uint32_t den);

}  // namespace jex::media::gst
