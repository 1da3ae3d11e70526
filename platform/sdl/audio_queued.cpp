// Queued-buffer device: buffers are handed over, played in order and flagged done.
#include <algorithm>
#include <atomic>
#include <cstring>
#include <vector>

#include "platform/sdl/audio_sdl.h"

namespace jex {

namespace {

// One block of sample bytes is cut into equal slots, and the ring order_ tells which slot plays
// next. Write fills a done slot and appends it; Fill, on SDL's audio thread, consumes from head_
// and marks the slot done again for refilling.
class SdlQueuedDevice final : public QueuedAudioDevice {
 public:
  SdlQueuedDevice(const AudioFormat& format, uint32_t slots, uint32_t slot_bytes)
      : format_(format),
        slot_bytes_(slot_bytes),
        storage_(uint64_t(slots) * slot_bytes),
        slots_(slots),
        order_(slots) {
    for (auto& s : slots_) s.done.store(true);
  }
  ~SdlQueuedDevice() override {
    // Closing stops the callback before the vectors it reads are destroyed.
    if (id_) SDL_CloseAudioDevice(id_);
  }

  bool Start() {
    uint32_t period = 0;
    id_ = OpenSdlAudio(format_, &Callback, this, &period);
    return id_ != 0;
  }

  bool Write(uint32_t slot, const uint8_t* data, uint32_t length) override {
    if (slot >= slots_.size() || length > slot_bytes_) return false;
    Slot& s = slots_[slot];
    if (!s.done.load(std::memory_order_acquire)) return false;
    // A done slot is not in the queue: the callback does not read its bytes.
    std::memcpy(storage_.data() + uint64_t(slot) * slot_bytes_, data, length);
    SDL_LockAudioDevice(id_);
    // Drops a trailing partial frame so the channels stay in step across slots: in 16-bit stereo
    // (4-byte frames), 1003 bytes queue as 1000.
    s.length = length - length % FrameBytes();
    s.pos = 0;
    s.done.store(false, std::memory_order_relaxed);
    // The ring cannot overrun: only a done slot is accepted, so each is queued at most once. With
    // 4 slots, head_ 3 and count_ 2, the entry goes to index 1.
    order_[(head_ + count_) % order_.size()] = slot;
    ++count_;
    SDL_UnlockAudioDevice(id_);
    return true;
  }

  bool Done(uint32_t slot) const override {
    // An unknown slot reads as done, so polling it cannot wait forever.
    return slot >= slots_.size() || slots_[slot].done.load(std::memory_order_acquire);
  }

  void Pause(bool on) override { paused_.store(on); }

  void Reset() override {
    SDL_LockAudioDevice(id_);
    for (uint32_t i = 0; i < count_; ++i)
      slots_[order_[(head_ + i) % order_.size()]].done.store(true, std::memory_order_release);
    count_ = 0;
    head_ = 0;
    SDL_UnlockAudioDevice(id_);
  }

  void SetGains(const AudioGains& gains) override {
    left_.store(gains.left);
    right_.store(gains.right);
  }

 private:
  struct Slot {
    std::atomic<bool> done{true};
    uint32_t length = 0;
    uint32_t pos = 0;
  };

  uint32_t FrameBytes() const { return format_.channels * (format_.bits / 8); }

  static void SDLCALL Callback(void* user, Uint8* stream, int len) {
    static_cast<SdlQueuedDevice*>(user)->Fill(stream, uint32_t(len));
  }

  void Fill(uint8_t* out, uint32_t n) {
    uint8_t* start = out;
    // While paused nothing is consumed: s.pos stays, and playing resumes at the same byte.
    if (!paused_.load()) {
      // One callback may span slots: with 1000 and 2000 bytes queued and 4096 wanted, 3000 are
      // copied and 1096 become silence. A zero-length slot is done at once.
      while (n && count_) {
        uint32_t index = order_[head_];
        Slot& s = slots_[index];
        uint32_t take = std::min(n, s.length - s.pos);
        std::memcpy(out, storage_.data() + uint64_t(index) * slot_bytes_ + s.pos, take);
        out += take;
        n -= take;
        s.pos += take;
        if (s.pos >= s.length) {
          // Pairs with the acquire load in Write: copying out ends before new bytes go in.
          s.done.store(true, std::memory_order_release);
          head_ = (head_ + 1) % uint32_t(order_.size());
          --count_;
        }
      }
      ApplyAudioGains(start, uint32_t(out - start), format_, {left_.load(), right_.load()});
    }
    std::memset(out, AudioSilenceByte(format_), n);
  }

  AudioFormat format_;
  uint32_t slot_bytes_;
  std::vector<uint8_t> storage_;
  std::vector<Slot> slots_;
  std::vector<uint32_t> order_;  // queued slots, oldest first (guarded by the device lock)
  uint32_t head_ = 0, count_ = 0;
  std::atomic<bool> paused_{false};
  std::atomic<uint32_t> left_{0x10000}, right_{0x10000};
  SDL_AudioDeviceID id_ = 0;
};

}  // namespace

std::unique_ptr<QueuedAudioDevice> OpenSdlQueued(const AudioFormat& format, uint32_t slots,
                                                 uint32_t slot_bytes) {
  if (!ValidAudioFormat(format) || slots == 0 || slots > 256 || slot_bytes == 0 ||
      slot_bytes > (1u << 24))
    return nullptr;
  auto device = std::make_unique<SdlQueuedDevice>(format, slots, slot_bytes);
  if (!device->Start()) return nullptr;
  return device;
}

}  // namespace jex
