// SDL2 shims behind platform/audio_device.h. The SDL callbacks only move bytes and set
// atomic flags; everything else takes the device lock for the few instructions it needs.
#pragma once

#include <SDL2/SDL.h>

#include "platform/audio_device.h"

namespace jex {

// Opens an SDL device in exactly `format` (SDL converts to the hardware) with the callback
// running at once; 0 on failure. `period_bytes` receives the bytes of one callback.
SDL_AudioDeviceID OpenSdlAudio(const AudioFormat& format, SDL_AudioCallback callback, void* user,
                               uint32_t* period_bytes);
bool ValidAudioFormat(const AudioFormat& format);

std::unique_ptr<QueuedAudioDevice> OpenSdlQueued(const AudioFormat& format, uint32_t slots,
                                                 uint32_t slot_bytes);
std::unique_ptr<LoopingAudioDevice> OpenSdlLooping(const AudioFormat& format, uint32_t bytes);

}  // namespace jex
