#include "vorn/playback/output/sound_dsound.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstring>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "platform/audio_device.h"
#include "vorn/playback/output/sound_waveout.h"
#include "vorn/playback/timer.h"

namespace {

using jex::AudioSystem;
using jex::LoopingAudioDevice;

constexpr uint32_t kResyncPeriod = 540;    // ms without a reading: the feeder stalled
constexpr uint32_t kReadingPeriod = 12;    // ms between cursor readings
constexpr uint32_t kCursorGuard = 1024;    // writing stays this far behind the play cursor
constexpr uint32_t kWaitLimit = 500;       // ms: bound of every wait on the device
constexpr uint32_t kReplayWait = 50;       // ms without play cursor movement before Play again

void RealSleep(uint32_t ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }

uint32_t (*g_now)() = JexTimerRead;
void (*g_sleep)(uint32_t) = RealSleep;

// Process-wide object state; changed by the provider and by track open and close, which run
// on the threads that open and close movies.
AudioSystem* g_object = nullptr;  // in use
bool g_owned = false;
std::unique_ptr<AudioSystem> g_own;
uint32_t g_refs = 0;
std::atomic<uint32_t> g_open_tracks{0};

bool TakeReference() {
  if (g_refs++ == 0 && g_owned) {
    g_own = jex::CreateSdlAudioSystem();
    if (!g_own) {
      --g_refs;
      return false;
    }
    g_object = g_own.get();
  }
  return g_object != nullptr;
}

void GiveReference() {
  if (g_refs == 0) return;
  if (--g_refs == 0 && g_owned) {
    g_own.reset();
    g_object = nullptr;
  }
}

struct DsState {
  std::mutex mutex;  // Pause runs without the movie's sound node mutex
  std::unique_ptr<LoopingAudioDevice> buffer;
  jex::AudioFormat format;
  uint32_t buffer_size = 0;
  uint32_t chunk_size = 0;
  uint32_t volume = 0x7FFF;
  uint32_t pan = 0x7FFF;
  uint32_t playing = 0;
  uint32_t paused = 0;
  uint32_t write_pos = 0;
  uint32_t room = 0;
  uint32_t start_amount = 0;
  uint32_t write_cursor = 0, play_cursor = 0;
  uint32_t last_reading = 0;
  // Bytes written and played since the buffer last started from position 0, the played count
  // kept up by the cursor readings: their difference tells a dry buffer (played past the
  // written end) from one that is merely low because the sound has paused or ended.
  uint64_t written_total = 0, played_total = 0;
  // Bytes of sound still to be dropped after the buffer ran dry: the bytes that were due while
  // silence played, so that what follows plays at its own time.
  uint32_t discard = 0;
  uint32_t resync_period = kResyncPeriod;
  uint32_t locked_length = 0;
  std::vector<uint8_t> staging;  // what Lock hands out; Unlock copies it into the buffer
  uint32_t speaker_count = 0, volume_count = 0;
  uint32_t speakers[8] = {};
  uint32_t speaker_volumes[8] = {};
  int32_t speaker_millibels[8] = {};
};

DsState*& StateOf(SoundTrack* t) {
  static_assert(sizeof(DsState*) <= kSoundBackEndState);
  return *reinterpret_cast<DsState**>(t->back_end);
}

uint32_t Mod(int64_t v, uint32_t size) {
  int64_t r = v % int64_t(size);
  return uint32_t(r < 0 ? r + size : r);
}

uint32_t MillibelsToGain(int32_t mb) {
  if (mb <= -10000) return 0;
  if (mb >= 0) return 0x10000;
  return uint32_t(std::lround(65536.0 * std::pow(10.0, mb / 2000.0)));
}

void Apply(DsState* s) {
  int32_t vol = DirectSoundVolumeToMillibels(s->volume);
  int32_t pan = DirectSoundPanToMillibels(s->pan);
  // Pan attenuates the opposite channel; a mono buffer has only the volume.
  int32_t left = vol, right = vol;
  if (s->format.channels == 2) {
    if (pan > 0) left -= pan;
    if (pan < 0) right += pan;
  }
  s->buffer->SetGains({MillibelsToGain(left), MillibelsToGain(right)});
}

void ReadCursors(DsState* s, uint32_t* play, uint32_t* write) {
  uint32_t p1, w1, p2, w2, p3, w3;
  // Three readings until the third is close to the first: a consistent pair. Bounded.
  for (int tries = 0; tries < 16; ++tries) {
    s->buffer->GetCursors(&p1, &w1);
    s->buffer->GetCursors(&p2, &w2);
    s->buffer->GetCursors(&p3, &w3);
    if (Mod(int64_t(p3) - p1, s->buffer_size) < kCursorGuard &&
        Mod(int64_t(w3) - w1, s->buffer_size) < kCursorGuard)
      break;
  }
  (void)p2;
  (void)w2;
  *play = p3;
  *write = w3;
}

void StartPlayback(DsState* s) {
  s->playing = 1;
  s->buffer->Play();
  s->paused = 0;
  uint32_t begin = g_now();
  uint32_t since = begin;
  uint32_t first_play, write;
  s->buffer->GetCursors(&first_play, &write);
  uint32_t play = first_play;
  for (;;) {
    ReadCursors(s, &play, &write);
    if (play <= s->chunk_size) break;
    uint32_t now = g_now();
    if (now - begin >= kWaitLimit) break;
    if (play == first_play && now - since >= kReplayWait) {
      s->buffer->Play();
      since = now;
    }
    g_sleep(1);
  }
  s->play_cursor = play;
  s->write_cursor = write;
  s->last_reading = g_now();
  s->played_total = play;
}

// Takes a cursor reading; false when it is implausible (the old one is kept). A reading after
// `stall` ms or more cannot tell how often the play cursor went round: *stalled is set.
bool TakeReading(DsState* s, uint32_t now, bool* stalled) {
  uint32_t size = s->buffer_size;
  uint32_t play, write;
  ReadCursors(s, &play, &write);
  uint32_t moved_write = Mod(int64_t(write) - s->write_cursor, size);
  uint32_t moved_play = Mod(int64_t(play) - s->play_cursor, size);
  uint32_t diff = moved_write > moved_play ? moved_write - moved_play : moved_play - moved_write;
  if (diff > size / 2) return false;
  *stalled = now - s->last_reading >= s->resync_period;
  s->play_cursor = play;
  s->write_cursor = write;
  s->last_reading = now;
  s->played_total += moved_play;
  return true;
}

// Writing starts again at the write cursor; the device has played `silence` bytes that were
// not sound. The sound that was due meanwhile is dropped as it arrives, so the picture and the
// sound stay in step; the frame loop counts the flag as a skip.
void ResumeAfterDry(SoundTrack* t, DsState* s, uint64_t silence) {
  std::atomic_ref<uint32_t>(t->underrun).store(1);
  uint32_t lead = Mod(int64_t(s->write_cursor) - s->play_cursor, s->buffer_size);
  s->discard = uint32_t(std::min<uint64_t>(silence + lead, s->buffer_size));
  s->write_pos = s->write_cursor;
  s->written_total = s->played_total + lead;
}

int Ready(SoundTrack* t) {
  DsState* s = StateOf(t);
  std::lock_guard lock(s->mutex);
  if (s->paused || !t->on) return 0;
  if (!s->playing) {
    // Nothing more is coming: play what was written instead of waiting for the start amount.
    if (s->room < s->start_amount && std::atomic_ref<uint32_t>(t->sound_ended).load())
      StartPlayback(s);
    else
      return 1;
  }
  uint32_t size = s->buffer_size;
  uint32_t now = g_now();
  bool stalled = false;
  if (now - s->last_reading > kReadingPeriod && !TakeReading(s, now, &stalled)) return 0;
  if (stalled) {
    // The feeder stalled: two chunks of silence at the write cursor, writing after them.
    std::atomic_ref<uint32_t>(t->underrun).store(1);
    s->buffer->Fill(s->write_cursor, jex::AudioSilenceByte(s->format), 2 * s->chunk_size);
    s->write_pos = Mod(int64_t(s->write_cursor) + 2 * int64_t(s->chunk_size), size);
    s->discard = 0;
    s->written_total = s->played_total + Mod(int64_t(s->write_pos) - s->play_cursor, size);
  } else if (s->written_total < s->played_total + kCursorGuard) {
    // Little or nothing left to play: a fresh reading tells whether it ran dry.
    if (now != s->last_reading && !TakeReading(s, now, &stalled)) return 0;
    if (s->played_total > s->written_total) ResumeAfterDry(t, s, s->played_total - s->written_total);
  }
  const uint64_t ahead = s->written_total - s->played_total;
  uint32_t free = ahead >= size ? 0 : uint32_t(size - ahead);
  uint32_t room = free < kCursorGuard ? 0 : (free - kCursorGuard) & ~3u;
  if (room < s->chunk_size && (room == 0 || s->room == 0)) return 0;
  s->room = room;
  return 1;
}

int Lock(SoundTrack* t, uint8_t** pointer, uint32_t* bytes) {
  DsState* s = StateOf(t);
  std::lock_guard lock(s->mutex);
  uint32_t first = std::min(s->room, s->buffer_size - s->write_pos);
  if (first == 0) return 0;
  // Bytes to be dropped come first and take no room.
  s->locked_length = first + s->discard;
  *pointer = s->staging.data();
  *bytes = s->locked_length;
  return 1;
}

int Unlock(SoundTrack* t, uint32_t bytes) {
  DsState* s = StateOf(t);
  std::lock_guard lock(s->mutex);
  if (s->locked_length == 0) return 0;
  bytes = std::min(bytes, s->locked_length);
  s->locked_length = 0;
  uint32_t dropped = std::min(bytes, s->discard);
  s->discard -= dropped;
  bytes -= dropped;
  s->buffer->Write(s->write_pos, s->staging.data() + dropped, bytes);
  s->write_pos = Mod(int64_t(s->write_pos) + bytes, s->buffer_size);
  s->written_total += bytes;
  s->room -= std::min(bytes, s->room);
  if (!s->playing && s->room == 0 && !s->paused) StartPlayback(s);
  return 1;
}

void SetVolume(SoundTrack* t, uint32_t volume) {
  DsState* s = StateOf(t);
  std::lock_guard lock(s->mutex);
  s->volume = SoundTrackVolume(volume);
  Apply(s);
}

void SetPan(SoundTrack* t, uint32_t pan) {
  DsState* s = StateOf(t);
  std::lock_guard lock(s->mutex);
  s->pan = std::min<uint32_t>(pan, 0x10000);
  Apply(s);
}

int Pause(SoundTrack* t, int on) {
  DsState* s = StateOf(t);
  std::lock_guard lock(s->mutex);
  if (on) {
    if (s->playing) s->buffer->Stop();
    s->paused = 1;
    return 1;
  }
  if (s->playing) {
    s->buffer->Play();
    // A pause is not a stalled feeder: start the reading period afresh, keeping the count
    // of what played up to the pause.
    uint32_t play, write;
    ReadCursors(s, &play, &write);
    s->played_total += Mod(int64_t(play) - s->play_cursor, s->buffer_size);
    s->play_cursor = play;
    s->write_cursor = write;
    s->last_reading = g_now();
  } else if (s->room == 0 && t->on)
    StartPlayback(s);
  s->paused = 0;
  return 0;
}

void Silence(DsState* s) {
  s->buffer->Fill(0, jex::AudioSilenceByte(s->format), s->buffer_size);
}

int SetOn(SoundTrack* t, int on) {
  DsState* s = StateOf(t);
  std::lock_guard lock(s->mutex);
  if (on && !t->on) {
    s->playing = 0;
    t->on = 1;
    s->write_pos = 0;
    s->room = s->start_amount;
    s->written_total = s->played_total = 0;
    s->discard = 0;
  } else if (!on && t->on) {
    if (s->buffer->Stop()) {
      uint32_t begin = g_now();
      while (s->buffer->Playing() && g_now() - begin < kWaitLimit) g_sleep(1);
    }
    s->buffer->SetPosition(0);
    Silence(s);
    s->playing = 0;
    s->locked_length = 0;
    t->on = 0;
  }
  return int(t->on);
}

void SetSpeakers(SoundTrack* t, const uint32_t* list, uint32_t count) {
  DsState* s = StateOf(t);
  std::lock_guard lock(s->mutex);
  s->speaker_count = list ? std::min<uint32_t>(count, 8) : 0;
  for (uint32_t i = 0; i < s->speaker_count; ++i) s->speakers[i] = list[i];
  Apply(s);
}

void SetSpeakerVolumes(SoundTrack* t, const uint32_t* list, const uint32_t* volumes,
                       uint32_t count) {
  DsState* s = StateOf(t);
  std::lock_guard lock(s->mutex);
  s->volume_count = list && volumes ? std::min<uint32_t>(count, 8) : 0;
  for (uint32_t i = 0; i < s->volume_count; ++i) {
    s->speakers[i] = list[i];
    s->speaker_volumes[i] = std::min<uint32_t>(volumes[i], 0x7FFF);
    s->speaker_millibels[i] = DirectSoundVolumeToMillibels(s->speaker_volumes[i]);
  }
  Apply(s);
}

void Close(SoundTrack* t) {
  DsState* s = StateOf(t);
  if (!s) return;
  {
    std::lock_guard lock(s->mutex);
    s->buffer->Stop();
    s->paused = 1;
    s->buffer.reset();
  }
  delete s;
  StateOf(t) = nullptr;
  t->on = 0;
  g_open_tracks.fetch_sub(1);
  GiveReference();
}

}  // namespace

DirectSoundSizes DirectSoundSizesFor(uint32_t rate, uint32_t bits, uint32_t channels) {
  uint64_t b = uint64_t(bits / 8) * channels * rate;
  uint64_t buffer = (b * 600 / 1000 + 1023) & ~uint64_t(1023);
  uint64_t chunk = (b * 50 / 1000 + 255) & ~uint64_t(255);
  buffer = std::clamp<uint64_t>(buffer, 1024, 1u << 26);
  chunk = std::clamp<uint64_t>(chunk, 256, buffer / 4);
  return {uint32_t(buffer), uint32_t(chunk)};
}

int32_t DirectSoundVolumeToMillibels(uint32_t volume) {
  uint32_t v = std::min<uint32_t>(volume, 0x7FFF);
  if (v == 0) return -10000;
  long mb = std::lround(3333.3333 * std::log10(double(v) / 32767.0));
  return int32_t(std::max<long>(mb, -10000));
}

int32_t DirectSoundPanToMillibels(uint32_t pan) {
  int64_t p = int64_t(std::min<uint32_t>(pan, 0x10000)) - 0x8000;
  return int32_t(p * 10000 / 32768);  // C division rounds towards zero
}

void DirectSoundSetClock(uint32_t (*now)(), void (*sleep_ms)(uint32_t)) {
  g_now = now ? now : JexTimerRead;
  g_sleep = sleep_ms ? sleep_ms : RealSleep;
}

uint32_t DirectSoundOpenTracks() { return g_open_tracks.load(); }

SoundTrackOpen DirectSoundProvider(void* object) {
  auto* wanted = static_cast<AudioSystem*>(object);
  bool in_use = g_object != nullptr || (g_owned && g_refs > 0);
  bool same = wanted ? (wanted == g_object && !g_owned) : g_owned;
  if (in_use && !same) {
    if (g_open_tracks.load() > 0) return nullptr;
  }
  if (!in_use || !same) {
    g_owned = wanted == nullptr;
    g_object = wanted;
  }
  // Choosing the provider proves that the object can be made; an owned one is released
  // again until tracks use it.
  if (!TakeReference()) return nullptr;
  GiveReference();
  return DirectSoundTrackOpen;
}

int DirectSoundTrackOpen(SoundTrack* t, uint32_t rate, uint32_t bits, uint32_t channels,
                         uint32_t, Movie* movie) {
  if (!t) return 0;
  std::memset(static_cast<void*>(t), 0, sizeof(*t));
  if (rate == 0 || (bits != 8 && bits != 16) || (channels != 1 && channels != 2)) return 0;
  if (!TakeReference()) return 0;
  auto* s = new DsState;
  s->format = {rate, bits, channels};
  DirectSoundSizes sizes = DirectSoundSizesFor(rate, bits, channels);
  s->buffer_size = sizes.buffer_size;
  s->chunk_size = sizes.chunk_size;
  uint64_t b = uint64_t(bits / 8) * channels * rate;
  uint64_t total = SoundExpectedTotal(movie, b, s->chunk_size);
  s->buffer = g_object->OpenLooping(s->format, s->buffer_size);
  if (!s->buffer) {
    delete s;
    GiveReference();
    return 0;
  }
  // Room for a buffer's worth of bytes to be dropped besides the bytes written.
  s->staging.resize(2 * uint64_t(s->buffer_size));
  StateOf(t) = s;
  t->sample_rate = rate;
  t->bits = bits;
  t->channels = channels;
  t->feed_threshold = bits == 8 ? s->chunk_size * 2 : s->chunk_size;
  Apply(s);
  Silence(s);
  s->start_amount = uint32_t(std::min<uint64_t>(s->buffer_size, total));
  s->room = s->start_amount;
  t->on = 1;
  t->ops.Ready = Ready;
  t->ops.Lock = Lock;
  t->ops.Unlock = Unlock;
  t->ops.SetVolume = SetVolume;
  t->ops.SetPan = SetPan;
  t->ops.Pause = Pause;
  t->ops.SetOn = SetOn;
  t->ops.Close = Close;
  t->ops.SetSpeakers = SetSpeakers;
  t->ops.SetSpeakerVolumes = SetSpeakerVolumes;
  g_open_tracks.fetch_add(1);
  return 1;
}
