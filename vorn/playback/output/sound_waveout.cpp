/*
 * Plays a track's sound through a ring of 16 buffers handed to a queued audio device. A feeder
 * works through the track's ops in the order Ready, Lock, Unlock: Ready picks a free buffer, Lock
 * gives out its memory, and Unlock queues what was written. Buffers are only collected until the
 * start threshold is met, then go to the device in index order; once the device has played them
 * all, the track returns to collecting. Each track's state hangs off its back_end bytes and has
 * its own mutex, while the choice of audio system is process-wide.
 */
#include "vorn/playback/output/sound_waveout.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <memory>
#include <mutex>

#include "core/alloc.h"
#include "platform/audio_device.h"
#include "vorn/playback/movie.h"

namespace {

using jex::AudioSystem;
using jex::QueuedAudioDevice;

// Read when a track opens. Each track keeps its own system pointer, so a later provider call
// affects only tracks opened after it.
AudioSystem* g_caller_system = nullptr;     // chosen by WaveOutProvider
std::unique_ptr<AudioSystem> g_own_system;  // the library's, while tracks use it
uint32_t g_own_users = 0;

// Track opens and closes run on the thread that opens and closes movies.
AudioSystem* TakeSystem(AudioSystem* caller) {
  if (caller) return caller;
  // When creation fails the user count stays 0, so the next open tries again.
  if (g_own_users == 0) g_own_system = jex::CreateSdlAudioSystem();
  if (!g_own_system) return nullptr;
  ++g_own_users;
  return g_own_system.get();
}

void GiveSystem(AudioSystem* system) {
  // A caller's system fails the comparison and is left alone. The null test is needed because a
  // failed open passes null, which would otherwise equal an empty g_own_system and lower the
  // count.
  if (!system || system != g_own_system.get()) return;
  if (--g_own_users == 0) g_own_system.reset();
}

struct WaveOutState {
  std::mutex mutex;  // Pause runs without the movie's sound node mutex
  AudioSystem* system = nullptr;
  jex::AudioFormat format;
  uint32_t volume = 0x7FFF;
  uint32_t pan = 0x7FFF;
  uint32_t started = 0;
  uint32_t paused = 0;
  // Index that Ready chose for the next Lock and Unlock, or -1 when no buffer is on offer.
  int32_t locked = -1;
  int32_t last_queued = -1;
  uint64_t queued_bytes = 0;
  uint32_t start_threshold = 0;
  uint64_t expected_total = 0;
  uint32_t buffer_size = 0;
  std::unique_ptr<QueuedAudioDevice> device;
  uint8_t* memory = nullptr;               // 16 buffers
  uint32_t filled[kWaveOutBuffers] = {};  // bytes filled in each buffer
};

// Keeps the state pointer in the track's back_end bytes. WaveOutTrackOpen zeroes the track first,
// so this reads null until an open succeeds and again after Close.
WaveOutState*& StateOf(SoundTrack* t) {
  static_assert(sizeof(WaveOutState*) <= kSoundBackEndState);
  return *reinterpret_cast<WaveOutState**>(t->back_end);
}

uint8_t* Buffer(WaveOutState* s, int32_t i) { return s->memory + uint64_t(i) * s->buffer_size; }

// Pan lowers one side and leaves the other at full volume; 0x7FFF is the centre. With volume
// 0x7FFF and pan 0x4000, left stays 32767 and right becomes 16384, which gives gains of 65536 and
// 32769. At pan 0x10000 the left side is silent.
void ApplyVolume(WaveOutState* s) {
  uint32_t left, right;
  if (s->pan > 0x7FFF) {
    right = s->volume;
    left = uint32_t(uint64_t(s->volume) * (0x10000 - s->pan) / 32769);
  } else {
    left = s->volume;
    right = uint32_t(uint64_t(s->volume) * s->pan / 0x7FFF);
  }
  // 0x7FFF is full volume: it plays the samples unchanged.
  jex::AudioGains g{uint32_t(uint64_t(left) * 0x10000 / 0x7FFF),
                    uint32_t(uint64_t(right) * 0x10000 / 0x7FFF)};
  if (s->device) s->device->SetGains(g);
}

void DeviceClose(WaveOutState* s) {
  // The device goes before the memory, because it was handed pointers into these buffers. Volume,
  // pan and the paused flag stay in the state for the next DeviceOpen.
  if (s->device) s->device->Reset();
  s->device.reset();
  AlignedFree(s->memory);
  s->memory = nullptr;
  s->locked = s->last_queued = -1;
  s->queued_bytes = 0;
  s->started = 0;
}

bool DeviceOpen(WaveOutState* s) {
  WaveOutSizes sizes = WaveOutSizesFor(s->format.rate, s->format.bits, s->format.channels,
                                       s->expected_total);
  s->buffer_size = sizes.buffer_size;
  s->start_threshold = sizes.start_threshold;
  s->locked = s->last_queued = -1;
  s->queued_bytes = 0;
  s->started = 0;
  s->memory = static_cast<uint8_t*>(AlignedAlloc(uint64_t(s->buffer_size) * kWaveOutBuffers));
  if (!s->memory || !s->system) {
    DeviceClose(s);
    return false;
  }
  std::memset(s->memory, jex::AudioSilenceByte(s->format),
              uint64_t(s->buffer_size) * kWaveOutBuffers);
  std::fill(std::begin(s->filled), std::end(s->filled), 0u);
  s->device = s->system->OpenQueued(s->format, kWaveOutBuffers, s->buffer_size);
  if (!s->device) {
    DeviceClose(s);
    return false;
  }
  // A fresh device knows nothing of earlier settings, so a pause or volume set while the track was
  // off is applied here.
  if (s->paused) s->device->Pause(true);
  ApplyVolume(s);
  return true;
}

// Hands the buffers collected before the start to the device, each with its filled length.
void Start(WaveOutState* s) {
  s->started = 1;
  for (int32_t i = 0; i <= s->last_queued; ++i)
    if (s->filled[i]) s->device->Write(uint32_t(i), Buffer(s, i), s->filled[i]);
}

int Ready(SoundTrack* t) {
  WaveOutState* s = StateOf(t);
  std::lock_guard lock(s->mutex);
  if (s->paused || !t->on || !s->device) return 0;
  QueuedAudioDevice* d = s->device.get();
  if (s->started) {
    bool all_done = true;
    for (uint32_t i = 0; i < kWaveOutBuffers && all_done; ++i) all_done = d->Done(i);
    if (all_done) {
      std::atomic_ref<uint32_t>(t->underrun).store(1);
      // Everything queued has been played. Dropping back to the collecting state makes the feeder
      // reach the start threshold again before sound resumes, and filling begins at buffer 0.
      s->started = 0;
      s->queued_bytes = 0;
      s->locked = s->last_queued = -1;
    }
  } else if (s->last_queued == int32_t(kWaveOutBuffers) - 1 ||
             (s->last_queued >= 0 && std::atomic_ref<uint32_t>(t->sound_ended).load())) {
    // Every buffer holds sound (short pieces fed while draining), or nothing more is
    // coming: play what there is.
    Start(s);
  }
  // The buffer after the last one queued keeps the ring in play order. Before the start only
  // indexes above last_queued qualify: the lower ones hold unsent sound although the device
  // reports them done.
  int32_t candidate = (s->last_queued + 1) % int32_t(kWaveOutBuffers);
  if (!d->Done(uint32_t(candidate)) || (!s->started && candidate <= s->last_queued)) {
    candidate = -1;
    for (uint32_t i = 0; i < kWaveOutBuffers; ++i) {
      if (d->Done(i) && (s->started || int32_t(i) > s->last_queued)) {
        candidate = int32_t(i);
        break;
      }
    }
  }
  s->locked = candidate;
  return candidate >= 0 ? 1 : 0;
}

int Lock(SoundTrack* t, uint8_t** pointer, uint32_t* bytes) {
  WaveOutState* s = StateOf(t);
  std::lock_guard lock(s->mutex);
  if (s->locked < 0 || !s->memory) return 0;
  *pointer = Buffer(s, s->locked);
  *bytes = s->buffer_size;
  return 1;
}

int Unlock(SoundTrack* t, uint32_t bytes) {
  WaveOutState* s = StateOf(t);
  std::lock_guard lock(s->mutex);
  if (s->locked < 0 || !s->device) return 0;
  int32_t index = s->locked;
  s->locked = -1;
  // The reported length is cut to the buffer, so the device is not told to read into the next one.
  bytes = std::min(bytes, s->buffer_size);
  if (bytes == 0) return 1;  // nothing was filled: the buffer stays free
  s->last_queued = index;
  s->filled[index] = bytes;
  s->queued_bytes += bytes;
  if (s->started) {
    s->device->Write(uint32_t(index), Buffer(s, index), bytes);
  } else if (s->queued_bytes >= s->start_threshold) {
    // The threshold is capped by the expected total, so a very short movie starts without waiting
    // for half a second of sound.
    Start(s);
  }
  return 1;
}

void SetVolume(SoundTrack* t, uint32_t volume) {
  WaveOutState* s = StateOf(t);
  std::lock_guard lock(s->mutex);
  s->volume = SoundTrackVolume(volume);
  ApplyVolume(s);
}

void SetPan(SoundTrack* t, uint32_t pan) {
  WaveOutState* s = StateOf(t);
  std::lock_guard lock(s->mutex);
  s->pan = std::min<uint32_t>(pan, 0x10000);
  ApplyVolume(s);
}

int Pause(SoundTrack* t, int on) {
  WaveOutState* s = StateOf(t);
  std::lock_guard lock(s->mutex);
  if (s->device) s->device->Pause(on != 0);
  s->paused = on ? 1 : 0;
  return int(s->paused);
}

int SetOn(SoundTrack* t, int on) {
  WaveOutState* s = StateOf(t);
  std::lock_guard lock(s->mutex);
  if (on && !t->on) {
    if (DeviceOpen(s)) t->on = 1;
  } else if (!on && t->on) {
    // Switching off frees the device and buffers but keeps the audio system, so switching on again
    // needs only DeviceOpen.
    DeviceClose(s);
    t->on = 0;
  }
  return int(t->on);
}

void Close(SoundTrack* t) {
  WaveOutState* s = StateOf(t);
  if (!s) return;
  {
    // The lock must end before the delete below, since the mutex lives inside the state.
    std::lock_guard lock(s->mutex);
    DeviceClose(s);
  }
  GiveSystem(s->system);
  delete s;
  StateOf(t) = nullptr;
  t->on = 0;
}

}  // namespace

WaveOutSizes WaveOutSizesFor(uint32_t rate, uint32_t bits, uint32_t channels,
                             uint64_t expected_total) {
  // For 44100 Hz, 16 bits, stereo: b is 176400, a buffer is 11025 rounded up to 11040 bytes, and
  // the start threshold is 88200 rounded up to 88224 unless the expected total is smaller.
  uint64_t b = uint64_t(rate) * (bits / 8) * channels;
  uint64_t buffer = (b / 16 + 31) & ~uint64_t(31);
  if (buffer == 0) buffer = 32;
  uint64_t start = std::min<uint64_t>((b / 2 + 31) & ~uint64_t(31), expected_total);
  return {uint32_t(std::min<uint64_t>(buffer, 1u << 24)),
          uint32_t(std::min<uint64_t>(start, 0xFFFFFFFFu))};
}

uint64_t SoundExpectedTotal(const Movie* m, uint64_t bytes_per_second, uint64_t fallback) {
  if (!m || m->rate_num == 0 || m->rate_den == 0) return fallback;
  // The product can pass 64 bits, hence the wide type and the clamp. At 176400 bytes per second,
  // 300 frames at 30/1 give 1764000 bytes.
  unsigned __int128 v = (unsigned __int128)bytes_per_second * m->frames * m->rate_den / m->rate_num;
  return v > ~uint64_t(0) ? ~uint64_t(0) : uint64_t(v);
}

SoundTrackOpen WaveOutProvider(void* parameter) {
  g_caller_system = static_cast<AudioSystem*>(parameter);
  return WaveOutTrackOpen;
}

int WaveOutTrackOpen(SoundTrack* t, uint32_t rate, uint32_t bits, uint32_t channels, uint32_t,
                     Movie* movie) {
  if (!t) return 0;
  // Zeroed before the format is checked, so a refused open leaves a track whose state pointer is
  // null and which Close ignores.
  std::memset(static_cast<void*>(t), 0, sizeof(*t));
  jex::AudioFormat format{rate, bits, channels};
  if (rate == 0 || (bits != 8 && bits != 16) || (channels != 1 && channels != 2)) return 0;
  auto* s = new WaveOutState;
  s->format = format;
  uint64_t b = uint64_t(rate) * (bits / 8) * channels;
  s->expected_total = SoundExpectedTotal(movie, b, b);
  s->system = TakeSystem(g_caller_system);
  if (!s->system || !DeviceOpen(s)) {
    // DeviceOpen has already undone its own work; only the system reference and the state remain
    // to be given back.
    GiveSystem(s->system);
    delete s;
    return 0;
  }
  StateOf(t) = s;
  t->sample_rate = rate;
  t->bits = bits;
  t->channels = channels;
  t->on = 1;
  t->latency = 0;
  t->feed_threshold = bits == 8 ? s->buffer_size * 2 : s->buffer_size;
  t->ops.Ready = Ready;
  t->ops.Lock = Lock;
  t->ops.Unlock = Unlock;
  t->ops.SetVolume = SetVolume;
  t->ops.SetPan = SetPan;
  t->ops.Pause = Pause;
  t->ops.SetOn = SetOn;
  t->ops.Close = Close;
  return 1;
}
