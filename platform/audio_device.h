// Sound output devices: one device per sound track, in the track's own PCM format.
// Two models: a queue of handed-over buffers with done flags, and a looping buffer with a
// play and a write cursor. The SDL implementation lives in platform/sdl/; tests supply fakes.
#pragma once

#include <cstdint>
#include <memory>

namespace jex {

// PCM format: 8-bit unsigned (0x80 silence) or 16-bit signed little-endian; 1 or 2 channels
// interleaved left then right.
struct AudioFormat {
  uint32_t rate = 0;
  uint32_t bits = 16;
  uint32_t channels = 2;
};

// Channel gains in 16.16 (0x10000 plays the bytes unchanged); a mono device uses `left`.
struct AudioGains {
  uint32_t left = 0x10000;
  uint32_t right = 0x10000;
};

inline uint8_t AudioSilenceByte(const AudioFormat& f) { return f.bits == 8 ? 0x80 : 0x00; }

// A queue of buffers played in the order handed over. A slot may be handed over again once
// it is done; a paused device plays silence and keeps its queue.
class QueuedAudioDevice {
 public:
  virtual ~QueuedAudioDevice() = default;
  // Queues `length` bytes (a whole number of sample frames) for slot `slot`, which must be
  // done; the bytes are copied. Clears the slot's done flag. False when refused.
  virtual bool Write(uint32_t slot, const uint8_t* data, uint32_t length) = 0;
  // The slot's bytes have been played (or the slot was never queued, or was reset).
  virtual bool Done(uint32_t slot) const = 0;
  virtual void Pause(bool on) = 0;
  // Drops everything queued and marks every slot done.
  virtual void Reset() = 0;
  virtual void SetGains(const AudioGains& gains) = 0;
};

// A buffer of Size() bytes played in a loop while playing. The play cursor is the next byte
// the device takes; the write cursor is the first byte that is safe to change. The device
// zeroes (writes silence over) what it has played, so a starved loop plays silence.
class LoopingAudioDevice {
 public:
  virtual ~LoopingAudioDevice() = default;
  virtual uint32_t Size() const = 0;
  // Copies bytes into the buffer at `offset`, wrapping at its end.
  virtual void Write(uint32_t offset, const uint8_t* data, uint32_t length) = 0;
  // Fills `length` bytes at `offset` with `value`, wrapping.
  virtual void Fill(uint32_t offset, uint8_t value, uint32_t length) = 0;
  virtual void GetCursors(uint32_t* play, uint32_t* write) = 0;
  virtual bool Play() = 0;  // starts (or keeps) looping; false when the device failed
  virtual bool Stop() = 0;
  virtual bool Playing() const = 0;
  virtual void SetPosition(uint32_t play) = 0;
  virtual void SetGains(const AudioGains& gains) = 0;
};

// Opens devices. Implementations: the SDL system below, and fakes in tests.
class AudioSystem {
 public:
  virtual ~AudioSystem() = default;
  // `slots` buffers of at most `slot_bytes` each; null when no device can be opened.
  virtual std::unique_ptr<QueuedAudioDevice> OpenQueued(const AudioFormat& format, uint32_t slots,
                                                        uint32_t slot_bytes) = 0;
  // A looping buffer of `bytes` bytes filled with silence, stopped; null on failure.
  virtual std::unique_ptr<LoopingAudioDevice> OpenLooping(const AudioFormat& format,
                                                          uint32_t bytes) = 0;
};

// The SDL2 audio system (SDL's audio subsystem is started for its lifetime); null when SDL
// audio cannot start. One device per track.
std::unique_ptr<AudioSystem> CreateSdlAudioSystem();

// Applies 16.16 channel gains to interleaved PCM in place (shared by the SDL shims).
void ApplyAudioGains(uint8_t* bytes, uint32_t length, const AudioFormat& format,
                     const AudioGains& gains);

}  // namespace jex
