// label: playback
// Opens a movie from a memory image and decodes every frame and audio packet.
#include <cstdint>
#include <cstring>

#include "vorn/playback/container.h"
#include "vorn/playback/frame_loop.h"
#include "vorn/playback/movie.h"

namespace {

int NeverReady(SoundTrack*) { return 0; }

// Tracks open and are decoded into their rings, but nothing plays and no thread feeds them.
int FuzzTrackOpen(SoundTrack* t, uint32_t rate, uint32_t bits, uint32_t channels, uint32_t,
                  Movie*) {
  std::memset(static_cast<void*>(t), 0, sizeof(*t));
  t->ops.Ready = NeverReady;
  t->self_fed = 1;
  t->sample_rate = rate;
  t->bits = bits;
  t->channels = channels;
  return 1;
}

SoundTrackOpen FuzzProvider(void*) { return FuzzTrackOpen; }

constexpr uint64_t kMaxPixels = uint64_t(1) << 22;
constexpr uint32_t kMaxFrames = 256;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const int sound = SetSoundOutput(FuzzProvider, nullptr);
  (void)sound;
  if (size >= kMovieHeaderBytes &&
      uint64_t(ReadLe32(data + 20)) * ReadLe32(data + 24) > kMaxPixels)
    return 0;
  uint32_t flags = MOVIE_OPEN_MEMORY_IMAGE;
  // The last byte picks the decode options, so both paths get exercised.
  if (size && (data[size - 1] & 1)) flags |= MOVIE_OPEN_DECODE_ALPHA;
  if (size && (data[size - 1] & 2)) flags |= MOVIE_OPEN_LUMA_ONLY;
  Movie* m = MovieOpen(data, flags, size);
  if (!m) return 0;
  uint32_t frames = m->frames < kMaxFrames ? m->frames : kMaxFrames;
  for (uint32_t k = 0; k < frames; ++k) {
    MovieDecodeFrame(m);
    MovieAdvance(m);
  }
  MovieClose(m);
  return 0;
}
