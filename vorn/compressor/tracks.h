// Sound tracks of a job: per-track state and the writing of one frame's audio packet.
#pragma once

#include <cstdint>

#include "vornmake.h"
#include "vorn/playback/container.h"

class ContainerFile;

// Fills a state from a descriptor and opens its audio encoder; false when the encoder can't be
// opened (the state then holds no encoder).
bool InitTrackState(const VornMakeTrackDesc* desc, VornMakeTrackState* state,
                    uint32_t declared_frames, uint32_t rate_numerator, uint32_t rate_denominator);
// Asked after every coded block of a packet with the file position and the PCM bytes the block
// took: false stops the packet there, and the caller ends the job.
struct PacketGuard {
  bool (*go_on)(void* context, uint64_t position, uint64_t pcm_bytes);
  void* context;
};
// Writes frame c's audio packet for the track at the file's current position. False when the
// guard stopped it (the packet's length words still describe what was written).
bool WriteAudioPacket(ContainerFile* file, VornMakeTrackState* state, uint32_t c,
                      uint32_t rate_numerator, uint32_t rate_denominator, void* job,
                      const PacketGuard* guard = nullptr);
// Releases the track's encoder.
void FreeTrackState(VornMakeTrackState* state);
// The track's format word for a descriptor.
uint32_t TrackFormat(const VornMakeTrackDesc* desc);
// Bytes of sound in `count` frames: count x bytes per second x denominator / numerator, formed
// without overflow and capped at kSoundBytesCap (far beyond any real track; 0 when numerator is 0).
constexpr uint64_t kSoundBytesCap = uint64_t{1} << 62;
uint64_t SoundBytes(uint64_t count, uint32_t bytes_per_second, uint32_t rate_numerator,
                    uint32_t rate_denominator);
// Checks a descriptor's fields; null when good, else the reason.
const char* CheckTrackDesc(const VornMakeTrackDesc* desc);
// Null when a frame at this rate carries no more sound than a packet (kMaxPacketPcm) may, else
// the reason.
const char* CheckFrameSound(uint32_t bytes_per_second, uint32_t rate_numerator,
                            uint32_t rate_denominator);
