// Frame selection by time and PCM byte reading over a GstDecoder.
#include "media/gst/gst_readers.h"

#include <algorithm>
#include <cstring>
#include <limits>

#include "media/gst/header_length.h"
#include "platform/avi/avi.h"

namespace jex::media::gst {
namespace {

constexpr int64_t kSecond = 1000000000;
constexpr int64_t kTolerance = 500000;  // 0.5 ms

}  // namespace

uint32_t FramesIn(int64_t duration_ns, uint32_t num, uint32_t den) {
  if (duration_ns <= 0 || num == 0 || den == 0) return 0;
  const __int128 half = __int128(den) * kSecond / 2;
  const __int128 n = (__int128(duration_ns) * num + half) / (__int128(den) * kSecond);
  return n > std::numeric_limits<uint32_t>::max() ? std::numeric_limits<uint32_t>::max() : uint32_t(n);
}

Result<std::unique_ptr<VideoReader>> VideoReader::Open(const std::string& path, Family family, uint32_t fallback_num,
                                                       uint32_t fallback_den) {
  auto dec = GstDecoder::Open(path, family, StreamKind::kVideo);
  if (!dec) return dec.status();
  std::unique_ptr<VideoReader> r(new VideoReader(std::move(dec.value()), path, family));
  const VideoFormat& v = r->dec_->video();
  if (v.width == 0 || v.height == 0) return Status::Fail("The video of " + path + " has no size");
  r->rate_num_ = v.rate_num;
  r->rate_den_ = v.rate_den;
  if (r->rate_num_ == 0 || r->rate_den_ == 0) {
    if (fallback_num && fallback_den) {
      r->rate_num_ = fallback_num;
      r->rate_den_ = fallback_den;
    } else if (family == Family::kQuickTime) {
      r->rate_num_ = 15;
      r->rate_den_ = 1;
    } else {
      r->rate_num_ = 30000;
      r->rate_den_ = 1001;
    }
  }
  r->duration_ns_ = r->dec_->duration_ns();
  r->frame_count_ = FramesIn(r->duration_ns_, r->rate_num_, r->rate_den_);
  // A header that the file does not bear out (cut short, damaged, or without a length): the
  // frames end with the last one the demuxer delivers, whose start names the last frame
  // number that shows it.
  if (!HeaderLengthHolds(path, r->dec_->container())) {
    if (auto ends = ScanDataEnds(path, StreamKind::kVideo); ends.ok() && ends->last_start_ns >= 0) {
      const int64_t last = ends->last_start_ns + kTolerance;
      const __int128 index = __int128(last) * r->rate_num_ / (__int128(r->rate_den_) * kSecond);
      const uint32_t shown = uint32_t(std::min<__int128>(index + 1, std::numeric_limits<uint32_t>::max()));
      r->frame_count_ = std::max(FramesIn(ends->end_ns, r->rate_num_, r->rate_den_), shown);
      r->duration_ns_ = ends->end_ns;
    }
  }
  if (r->frame_count_ == 0) return Status::Fail("The length of " + path + " is unknown");
  // An AVI cut short keeps the header's length, and its sound may run on past its last frame:
  // count the whole video frames the file holds, as the AVI reader indexes them.
  if (auto avi = avi::Reader::Open(path); avi.ok()) {
    const int stream = (*avi)->FindStream(avi::kVideo, 0);
    if (stream >= 0 && (*avi)->info(stream).length > 0)
      r->frame_count_ = std::min(r->frame_count_, (*avi)->info(stream).length);
  }
  return r;
}

uint32_t VideoReader::frame_bytes() const {
  return uint32_t(std::min<uint64_t>(file_size() / frame_count_, std::numeric_limits<uint32_t>::max()));
}

Status VideoReader::TakeNext() {
  auto got = dec_->Pull(&next_);
  if (!got) {
    have_next_ = false;
    return got.status();
  }
  have_next_ = got.value();
  return Status::Ok();
}

Status VideoReader::Rewind(int64_t time_ns) {
  if (!dec_->failed()) return dec_->Seek(time_ns);
  // A pipeline that failed may keep its queues held after a seek, and would only be given up
  // as stalled: a new one reads from the start (the frames before time_ns are passed over).
  auto dec = GstDecoder::Open(path_, family_, StreamKind::kVideo);
  if (!dec) return dec.status();
  const VideoFormat& was = dec_->video();
  const VideoFormat& now = dec.value()->video();
  if (now.width != was.width || now.height != was.height || now.alpha != was.alpha)
    return Status::Fail("The video of " + path_ + " changed");
  dec_ = std::move(dec.value());
  return Status::Ok();
}

Status VideoReader::ReadFrame(uint32_t n) {
  const int64_t t = int64_t(__int128(n) * rate_den_ * kSecond / rate_num_);
  if (!started_ || t < last_asked_ns_) {
    if (started_) {
      JEX_TRY(Rewind(t));
      have_frame_ = false;
    }
    started_ = true;
    JEX_TRY(TakeNext());
  }
  last_asked_ns_ = t;
  for (;;) {
    // Stop when the next sample starts after the asked time: the frame in hand answers.
    if (have_frame_ && (!have_next_ || (next_.time_ns >= 0 && t + kTolerance < next_.time_ns))) break;
    if (!have_next_) return Status::Fail("No frame at this time");
    std::swap(frame_, next_);
    if (frame_.time_ns < 0 && have_frame_) frame_.time_ns = next_.time_ns;  // untimed: keep the order
    have_frame_ = true;
    JEX_TRY(TakeNext());
  }
  return Status::Ok();
}

Result<std::unique_ptr<SoundReader>> SoundReader::Open(const std::string& path, Family family) {
  auto dec = GstDecoder::Open(path, family, StreamKind::kSound);
  if (!dec) return dec.status();
  std::unique_ptr<SoundReader> r(new SoundReader(std::move(dec.value()), family, path));
  r->sound_ = r->dec_->sound();
  r->video_ = r->dec_->video();
  r->has_video_ = r->dec_->has_video();
  r->duration_ns_ = r->dec_->duration_ns();
  // A header that the file does not bear out: the sound lasts as long as the streams the
  // demuxer delivers.
  if (!HeaderLengthHolds(path, r->dec_->container())) {
    if (auto ends = ScanDataEnds(path, StreamKind::kSound); ends.ok() && ends->any_end_ns > 0)
      r->duration_ns_ = ends->any_end_ns;
  }
  const SoundFormat& s = r->sound_;
  if (s.rate == 0 || s.channels == 0) return Status::Fail("The sound of " + path + " has no format");
  if (s.rate > kMaxSoundRate) return Status::Fail("The sound of " + path + " states an impossible rate");
  const int64_t dur = r->duration_ns_;
  if (dur <= 0) return Status::Fail("The length of " + path + " is unknown");
  r->total_ = r->left_ = r->BytesIn(dur);
  if (r->total_ == 0) return Status::Fail("The sound of " + path + " is empty");
  return r;
}

uint64_t SoundReader::BytesIn(int64_t ns) const {
  if (ns <= 0) return 0;
  return uint64_t((__int128(ns) * rate() + kSecond / 2) / kSecond) * block();
}

void SoundReader::End(size_t done) {
  ended_ = true;
  // The announced length comes from the file's duration, which a damaged header may inflate
  // beyond anything the file holds. Past the decoded sound, silence fills up only to where the
  // file's other streams (a longer video) really reached.
  const uint64_t at = total_ - left_;  // where this call started
  uint64_t reached = at + done;
  if (dec_ && error_.empty()) {
    dec_->WaitForOtherStreams();
    reached = std::max(reached, BytesIn(dec_->others_end_ns()));
  }
  left_ = std::max<uint64_t>(std::min(total_, reached) - std::min(total_, at), std::min<uint64_t>(left_, done));
}

size_t SoundReader::Read(uint8_t* buffer, size_t bytes) {
  const uint8_t silence = bits() == 8 ? 0x80 : 0;
  const bool bounded = family_ == Family::kDirectShow;
  if (bounded) bytes = size_t(std::min<uint64_t>(bytes, left_));
  size_t done = 0;
  while (done < bytes && !ended_) {
    if (pending_pos_ < pending_.data.size()) {
      const size_t n = std::min(bytes - done, pending_.data.size() - pending_pos_);
      std::memcpy(buffer + done, pending_.data.data() + pending_pos_, n);
      pending_pos_ += n;
      done += n;
      continue;
    }
    pending_pos_ = 0;
    pending_.data.clear();
    if (!dec_) {
      End(done);
      break;
    }
    auto got = dec_->Pull(&pending_);
    if (!got) error_ = got.status().message();
    if (!got || !got.value()) {
      End(done);
    } else if (clip_to_ns_ >= 0) {
      if (pending_.time_ns >= 0 && pending_.time_ns < clip_to_ns_) {
        const uint64_t early = uint64_t((__int128(clip_to_ns_ - pending_.time_ns) * rate() + kSecond / 2) / kSecond);
        pending_pos_ = size_t(std::min<uint64_t>(early * block(), pending_.data.size()));
        if (pending_pos_ < pending_.data.size()) clip_to_ns_ = -1;
      } else {
        clip_to_ns_ = -1;
      }
    }
  }
  if (bounded) {
    const size_t pad = size_t(std::min<uint64_t>(bytes - done, left_ - std::min<uint64_t>(left_, done)));
    std::memset(buffer + done, silence, pad);
    done += pad;
  } else if (done == 0) {
    done = std::min<size_t>(bytes, 16);
    std::memset(buffer, silence, done);
  }
  left_ -= std::min<uint64_t>(left_, done);
  return done;
}

Status SoundReader::Seek(uint64_t ms) {
  pending_.data.clear();
  pending_pos_ = 0;
  ended_ = false;
  error_.clear();
  const uint64_t skip = std::min<uint64_t>(total_, ms * rate() / 1000 * block());
  left_ = total_ - skip;
  if (ms == 0) {
    clip_to_ns_ = -1;
    dec_.reset();  // one pipeline at a time
    auto dec = GstDecoder::Open(path_, family_, StreamKind::kSound);
    if (!dec) {
      ended_ = true;
      error_ = dec.status().message();
      return dec.status();
    }
    dec_ = std::move(dec.value());
    return Status::Ok();
  }
  if (!dec_) return Status::Fail("The sound cannot be read again");
  clip_to_ns_ = int64_t(ms) * 1000000;
  return dec_->Seek(clip_to_ns_);
}

}  // namespace jex::media::gst
