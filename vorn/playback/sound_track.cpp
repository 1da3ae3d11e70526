/*
 * Moves decoded sound from a per-track ring into the current back-end. SoundTrackPut appends at
 * the write position, and MovieFeedSound, called by the sound node's work, drains from the read
 * position through the back-end's Ready, Lock and Unlock. The byte count tells a full ring from an
 * empty one, as the two positions are equal in both cases.
 */
#include "vorn/playback/sound_track.h"

#include <algorithm>
#include <atomic>
#include <cstring>

#include "vorn/playback/movie.h"

namespace {

SoundOutputProvider g_provider = nullptr;
SoundTrackOpen g_track_open = nullptr;
std::atomic<uint32_t> g_open_tracks{0};

uint32_t BytesInRing(const SoundTrack* t) { return IoLoad(t->bytes_in_ring); }

// Copies count ring bytes from the read position, wrapping at the ring end.
void CopyOut(SoundTrack* t, uint8_t* out, uint32_t count) {
  if (!t->eight_bit_output) {
    uint32_t first = std::min<uint32_t>(count, uint32_t(t->ring_end - t->read_pos));
    std::memcpy(out, t->read_pos, first);
    std::memcpy(out + first, t->ring_start, count - first);
  } else {
    // 16-bit samples to unsigned 8-bit: the high byte with the 0x80 bias.
    const uint8_t* p = t->read_pos;
    // Here count is in ring bytes, so half as many are written. The sample 0x1234 gives 0x12 +
    // 0x80 = 0x92, and silence gives 0x80.
    for (uint32_t i = 0; i < count / 2; ++i) {
      *out++ = uint8_t(p[1] - 128);
      p += 2;
      if (p >= t->ring_end) p = t->ring_start;
    }
  }
  t->read_pos += count;
  if (t->read_pos >= t->ring_end) t->read_pos -= t->ring_size;
}

}  // namespace

int SetSoundOutput(SoundOutputProvider provider, void* parameter) {
  if (!provider) return 0;
  if (g_provider && provider != g_provider && g_open_tracks.load() > 0) return 0;
  // The provider becomes current only when it gives a working track opener.
  SoundTrackOpen opener = provider(parameter);
  if (!opener) return 0;
  g_provider = provider;
  g_track_open = opener;
  return 1;
}

SoundTrackOpen CurrentSoundTrackOpen() { return g_track_open; }

void SoundTracksOpened(int delta) {
  // A negative delta wraps to a large unsigned value, and the modular add then subtracts.
  g_open_tracks.fetch_add(uint32_t(delta));
}

uint32_t SoundTracksOpenCount() { return g_open_tracks.load(); }

void MovieFeedSound(Movie* m) {
  if (!m || m->active_tracks == 0) return;
  // Nothing is fed until the last active track has its operations.
  if (!m->sound_tracks[m->active_tracks - 1].ops.Ready) return;
  // Gives up instead of waiting when another thread holds the mutex. It is recursive, so a service
  // pass that already holds it for this node gets through.
  if (!ServiceNodeTryLock(&m->sound_node)) return;
  for (uint32_t i = 0; i < m->active_tracks; ++i) {
    SoundTrack* t = &m->sound_tracks[i];
    if (!t->ops.Ready || !t->ring_start) continue;
    bool draining = IoLoad(m->current_frame) > t->drain_frame;
    bool ended = draining && BytesInRing(t) == 0;
    IoStore(t->sound_ended, ended ? 1u : 0u);
    while (t->ops.Ready(t)) {
      uint32_t in = BytesInRing(t);
      // Normally the ring keeps its threshold; while draining it is emptied. With a threshold of
      // 4096 and 3000 bytes left, feeding stops in the first case and goes on in the second.
      if (in <= t->feed_threshold && !(draining && in > 0)) break;
      uint8_t* out = nullptr;
      uint32_t bytes = 0;
      if (!t->ops.Lock(t, &out, &bytes)) break;
      uint64_t want = t->eight_bit_output ? uint64_t(bytes) * 2 : bytes;
      uint32_t take = uint32_t(std::min<uint64_t>(want, in));
      // The mask applies to output bytes, so it is doubled for 8-bit output: 0xFFFFFFFC becomes
      // 0xFFFFFFF8, and 2006 ring bytes become 2000, or 1000 written. Draining skips it, or an
      // unaligned tail would stay in the ring.
      if (!draining) take &= t->eight_bit_output ? (t->alignment_mask << 1) : t->alignment_mask;
      if (t->eight_bit_output) take &= ~1u;
      if (take == 0) {
        // The lock is still given back, with nothing written.
        t->ops.Unlock(t, 0);
        break;
      }
      IoAdd(t->bytes_in_ring, 0u - take);
      CopyOut(t, out, take);
      t->ops.Unlock(t, t->eight_bit_output ? take / 2 : take);
    }
    // The last bytes went out just now: let the back-end start with them at once.
    if (!ended && draining && BytesInRing(t) == 0) {
      IoStore(t->sound_ended, 1u);
      t->ops.Ready(t);
    }
  }
  ServiceNodeUnlock(&m->sound_node);
}

void SoundTrackPadSilence(SoundTrack* t) {
  uint32_t in = BytesInRing(t);
  uint32_t target = std::min(t->prebuffer_target, t->ring_size);
  if (in >= target) return;
  uint32_t add = target - in;
  uint32_t before = uint32_t(t->read_pos - t->ring_start);
  // The space behind the read position is free for add bytes, since the target is capped at the
  // ring size. With a ring of 1000, a read offset of 100 and add at 300, the first 100 bytes are
  // cleared and reading starts at 800.
  if (add <= before) {
    t->read_pos -= add;
    std::memset(t->read_pos, 0, add);
  } else {
    std::memset(t->ring_start, 0, before);
    uint32_t rest = add - before;
    t->read_pos = t->ring_end - rest;
    std::memset(t->read_pos, 0, rest);
  }
  IoAdd(t->bytes_in_ring, add);
}

void SoundTrackPut(SoundTrack* t, const uint8_t* bytes, uint32_t count) {
  if (!t->ring_start || count == 0) return;
  if (count > t->ring_size) {  // only the newest ring-full survives
    bytes += count - t->ring_size;
    count = t->ring_size;
  }
  uint32_t in = BytesInRing(t);
  uint32_t room = t->ring_size - in;
  // With a ring of 1000 holding 900, putting 300 finds room for 100, so the oldest 200 are skipped
  // and the ring ends up full.
  if (room < count) {
    uint32_t drop = count - room;
    t->read_pos += drop;
    if (t->read_pos >= t->ring_end) t->read_pos -= t->ring_size;
    IoAdd(t->bytes_in_ring, 0u - drop);
  }
  uint32_t first = std::min<uint32_t>(count, uint32_t(t->ring_end - t->write_pos));
  std::memcpy(t->write_pos, bytes, first);
  std::memcpy(t->ring_start, bytes + first, count - first);
  t->write_pos += count;
  if (t->write_pos >= t->ring_end) t->write_pos -= t->ring_size;
  IoAdd(t->bytes_in_ring, count);
}

void SoundTrackClearRing(SoundTrack* t) {
  t->read_pos = t->write_pos = t->ring_start;
  IoStore(t->bytes_in_ring, 0u);
}

uint32_t SoundNodePriority(ServiceNode* node, uint32_t pass) {
  auto* m = static_cast<Movie*>(node->owner);
  // The longer ago the node was served, the higher its priority: last pass 5 gives 0xFFFFFFFA,
  // last pass 7 gives 0xFFFFFFF8.
  return m->sound_node_pass == pass ? 0 : ~m->sound_node_pass;
}

int SoundNodeWork(ServiceNode* node, uint32_t pass) {
  auto* m = static_cast<Movie*>(node->owner);
  if (m->active_tracks) MovieFeedSound(m);
  // Recorded even when nothing was fed. As the work reports progress regardless, this is what
  // makes the priority 0 and lets the pass end.
  m->sound_node_pass = pass;
  return 1;
}
