/*
 * Starts and stops SDL's audio subsystem and hands out devices through the two open functions. It
 * also holds what a device needs around its callback: the format check, the opening of the SDL
 * device, and the volume scaling applied to samples already copied to the output.
 */
#include <algorithm>
#include <cstring>

#include "platform/sdl/audio_sdl.h"

namespace jex {

namespace {

class SdlAudioSystem final : public AudioSystem {
 public:
  // Balances the SDL_InitSubSystem call in CreateSdlAudioSystem, which SDL counts.
  ~SdlAudioSystem() override { SDL_QuitSubSystem(SDL_INIT_AUDIO); }
  std::unique_ptr<QueuedAudioDevice> OpenQueued(const AudioFormat& format, uint32_t slots,
                                                uint32_t slot_bytes) override {
    return OpenSdlQueued(format, slots, slot_bytes);
  }
  std::unique_ptr<LoopingAudioDevice> OpenLooping(const AudioFormat& format,
                                                  uint32_t bytes) override {
    return OpenSdlLooping(format, bytes);
  }
};

}  // namespace

std::unique_ptr<AudioSystem> CreateSdlAudioSystem() {
  if (SDL_InitSubSystem(SDL_INIT_AUDIO) != 0) return nullptr;
  return std::make_unique<SdlAudioSystem>();
}

bool ValidAudioFormat(const AudioFormat& f) {
  return f.rate >= 1000 && f.rate <= 384000 && (f.bits == 8 || f.bits == 16) &&
         (f.channels == 1 || f.channels == 2);
}

SDL_AudioDeviceID OpenSdlAudio(const AudioFormat& format, SDL_AudioCallback callback, void* user,
                               uint32_t* period_bytes) {
  if (!ValidAudioFormat(format)) return 0;
  SDL_AudioSpec want{};
  SDL_AudioSpec have{};
  want.freq = int(format.rate);
  want.format = format.bits == 8 ? AUDIO_U8 : AUDIO_S16LSB;
  want.channels = uint8_t(format.channels);
  // 1024 frames at 44100 Hz last about 23 ms.
  want.samples = format.rate > 24000 ? 1024 : 512;  // about 20 ms
  want.callback = callback;
  want.userdata = user;
  // No allowed changes: SDL converts, so the callback always sees the track's format.
  SDL_AudioDeviceID id = SDL_OpenAudioDevice(nullptr, 0, &want, &have, 0);
  if (id == 0) return 0;
  *period_bytes = uint32_t(want.samples) * format.channels * (format.bits / 8);
  // SDL opens devices paused. From here the callback may run, even before this function returns,
  // so `user` must be ready beforehand.
  SDL_PauseAudioDevice(id, 0);
  return id;
}

void ApplyAudioGains(uint8_t* bytes, uint32_t length, const AudioFormat& format,
                     const AudioGains& gains) {
  // 0x10000 is full volume and larger gains are cut to it, so samples are never amplified. Mono
  // uses the left gain alone.
  uint32_t gl = std::min<uint32_t>(gains.left, 0x10000);
  uint32_t gr = format.channels == 2 ? std::min<uint32_t>(gains.right, 0x10000) : gl;
  if (gl == 0x10000 && gr == 0x10000) return;
  const int32_t g[2] = {int32_t(gl), int32_t(gr)};
  if (format.bits == 8) {
    for (uint32_t i = 0; i < length; ++i) {
      // Unsigned 8-bit samples centre on 128: at gain 0x8000, byte 228 becomes 100, then 50, and
      // is stored as 178.
      int32_t s = int32_t(bytes[i]) - 128;
      bytes[i] = uint8_t((s * g[i % format.channels]) / 0x10000 + 128);
    }
    return;
  }
  // An odd last byte is left unchanged.
  uint32_t samples = length / 2;
  for (uint32_t i = 0; i < samples; ++i) {
    int16_t s;
    std::memcpy(&s, bytes + 2 * i, 2);
    // Both factors are at most 2^16 and 2^15 in size: the product fits in 32 bits.
    s = int16_t((int32_t(s) * g[i % format.channels]) / 0x10000);
    std::memcpy(bytes + 2 * i, &s, 2);
  }
}

}  // namespace jex
