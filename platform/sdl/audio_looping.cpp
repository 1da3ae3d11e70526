// Looping-buffer device: the callback plays the buffer round and round while playing and
// writes silence over what it has played.
#include <algorithm>
#include <atomic>
#include <cstring>
#include <vector>

#include "platform/sdl/audio_sdl.h"

namespace jex {

namespace {

// Plays one ring of bytes shared with SDL's audio thread. SDL holds the device lock while the
// callback runs, so taking it keeps the buffer and play position steady; the playing flag and
// gains are atomic and change without it.
class SdlLoopingDevice final : public LoopingAudioDevice {
 public:
  SdlLoopingDevice(const AudioFormat& format, uint32_t bytes)
      : format_(format), buffer_(bytes, AudioSilenceByte(format)) {}
  ~SdlLoopingDevice() override {
    // The callback uses this object, so the device is closed before the members go.
    if (id_) SDL_CloseAudioDevice(id_);
  }

  bool Start() {
    id_ = OpenSdlAudio(format_, &Callback, this, &period_);
    return id_ != 0;
  }

  uint32_t Size() const override { return uint32_t(buffer_.size()); }

  void Write(uint32_t offset, const uint8_t* data, uint32_t length) override {
    SDL_LockAudioDevice(id_);
    Span(offset, length, [&](uint8_t* p, uint32_t n, uint32_t done) {
      std::memcpy(p, data + done, n);
    });
    SDL_UnlockAudioDevice(id_);
  }

  void Fill(uint32_t offset, uint8_t value, uint32_t length) override {
    SDL_LockAudioDevice(id_);
    Span(offset, length, [&](uint8_t* p, uint32_t n, uint32_t) { std::memset(p, value, n); });
    SDL_UnlockAudioDevice(id_);
  }

  // The write cursor runs one period ahead and wraps: in a buffer of 1000 with play at 900 and a
  // period of 200 it is 100. While stopped, both are equal.
  void GetCursors(uint32_t* play, uint32_t* write) override {
    SDL_LockAudioDevice(id_);
    uint32_t p = play_;
    SDL_UnlockAudioDevice(id_);
    *play = p;
    // The next callback takes the next period: writing is safe only beyond it.
    *write = playing_.load() ? uint32_t((uint64_t(p) + period_) % buffer_.size()) : p;
  }

  bool Play() override {
    playing_.store(true);
    return true;
  }
  bool Stop() override {
    // The play position stays, so Play goes on from there.
    playing_.store(false);
    return true;
  }
  bool Playing() const override { return playing_.load(); }

  void SetPosition(uint32_t play) override {
    SDL_LockAudioDevice(id_);
    // Take relies on the position staying below the buffer size.
    play_ = uint32_t(play % buffer_.size());
    SDL_UnlockAudioDevice(id_);
  }

  void SetGains(const AudioGains& gains) override {
    left_.store(gains.left);
    right_.store(gains.right);
  }

 private:
  // Hands f one or two pieces, with the bytes already done as third argument. With size 100,
  // offset 80 and length 50, it gets 20 bytes at 80, then 30 at 0. Longer lengths are cut to the
  // buffer size.
  template <typename F>
  void Span(uint32_t offset, uint32_t length, F&& f) {
    uint64_t size = buffer_.size();
    length = uint32_t(std::min<uint64_t>(length, size));
    offset = uint32_t(offset % size);
    uint32_t first = uint32_t(std::min<uint64_t>(length, size - offset));
    f(buffer_.data() + offset, first, 0);
    if (length > first) f(buffer_.data(), length - first, first);
  }

  static void SDLCALL Callback(void* user, Uint8* stream, int len) {
    static_cast<SdlLoopingDevice*>(user)->Take(stream, uint32_t(len));
  }

  void Take(uint8_t* out, uint32_t n) {
    uint8_t silence = AudioSilenceByte(format_);
    if (!playing_.load()) {
      std::memset(out, silence, n);
      return;
    }
    uint8_t* start = out;
    uint32_t total = n;
    while (n) {
      // Stops at the buffer's end; a request longer than the buffer goes round again.
      uint32_t take = std::min<uint32_t>(n, uint32_t(buffer_.size()) - play_);
      std::memcpy(out, buffer_.data() + play_, take);
      // Bytes not written anew come round as silence instead of repeating.
      std::memset(buffer_.data() + play_, silence, take);
      out += take;
      n -= take;
      play_ += take;
      if (play_ >= buffer_.size()) play_ = 0;
    }
    ApplyAudioGains(start, total, format_, {left_.load(), right_.load()});
  }

  AudioFormat format_;
  std::vector<uint8_t> buffer_;  // guarded by the device lock
  uint32_t play_ = 0;            // guarded by the device lock
  uint32_t period_ = 0;
  std::atomic<bool> playing_{false};
  std::atomic<uint32_t> left_{0x10000}, right_{0x10000};
  SDL_AudioDeviceID id_ = 0;
};

}  // namespace

std::unique_ptr<LoopingAudioDevice> OpenSdlLooping(const AudioFormat& format, uint32_t bytes) {
  // An empty buffer would make the modulo operations divide by zero.
  if (!ValidAudioFormat(format) || bytes == 0 || bytes > (1u << 26)) return nullptr;
  auto device = std::make_unique<SdlLoopingDevice>(format, bytes);
  if (!device->Start()) return nullptr;
  return device;
}

}  // namespace jex
