/*
 * Sets up a job's sound tracks and interleaves their coded sound with the frames. Descriptors are
 * checked first, then InitTrackState turns each into a running state that holds the encoder and
 * the counts of sound taken and still expected. WriteAudioPacket compares the total due by a frame
 * with the total taken and pulls PCM from the track's callback until it catches up. FreeTrackState
 * ends the state's use.
 */
#include "vorn/compressor/tracks.h"

#include <string.h>

#include <algorithm>

#include "core/alloc.h"
#include "vorn/compressor/audio_encoder.h"
#include "vorn/compressor/container_writer.h"
#include "vorn/compressor/job.h"

uint32_t TrackFormat(const VornMakeTrackDesc* desc) {
  uint32_t f = desc->sample_rate & 0xFFFF;
  if (desc->bits == 16) f |= TRACK_16BIT;
  if (desc->channels == 2) f |= TRACK_STEREO;
  f |= desc->compression < 100 ? TRACK_DCT : TRACK_RDFT;
  return f;
}

uint64_t SoundBytes(uint64_t count, uint32_t bytes_per_second, uint32_t rate_numerator,
                    uint32_t rate_denominator) {
  // The product of a 64-bit and two 32-bit values fits 128 bits. One frame at 30000/1001 and
  // 176400 bytes a second gives 5885, the fraction dropped.
  if (rate_numerator == 0) return 0;
  const unsigned __int128 bytes =
      static_cast<unsigned __int128>(count) * bytes_per_second * rate_denominator / rate_numerator;
  return bytes > kSoundBytesCap ? kSoundBytesCap : static_cast<uint64_t>(bytes);
}

const char* CheckTrackDesc(const VornMakeTrackDesc* desc) {
  if (desc->sample_rate == 0 || desc->sample_rate > 65535)
    return "A sound track's sample rate must lie between 1 and 65535.";
  if (desc->channels < 1 || desc->channels > 2) return "A sound track must have 1 or 2 channels.";
  if (desc->bits != 8 && desc->bits != 16) return "A sound track must have 8 or 16 bits.";
  return nullptr;
}

const char* CheckFrameSound(uint32_t bytes_per_second, uint32_t rate_numerator,
                            uint32_t rate_denominator) {
  if (SoundBytes(1, bytes_per_second, rate_numerator, rate_denominator) > kMaxPacketPcm)
    return "The frame rate is too low for sound: one frame would hold more than 64 MB of it.";
  return nullptr;
}

bool InitTrackState(const VornMakeTrackDesc* desc, VornMakeTrackState* s, uint32_t declared_frames,
                    uint32_t rate_numerator, uint32_t rate_denominator) {
  memset(s, 0, sizeof(*s));
  s->track_id = desc->track_id;
  s->sample_rate = desc->sample_rate;
  s->bits = desc->bits;
  s->channels = desc->channels;
  s->pcm_total = 45;
  s->coded_total = 10;
  s->format = TrackFormat(desc);
  // Counts two bytes a sample even for 8-bit tracks: 44100 Hz stereo gives 176400, and so a lead
  // of 132300 bytes, three quarters of a second.
  s->bytes_per_second = desc->sample_rate * desc->channels * 2;
  s->lead_bytes = s->bytes_per_second * 3 / 4;
  const uint64_t expected =
      SoundBytes(declared_frames, s->bytes_per_second, rate_numerator, rate_denominator);
  s->pcm_expected = (expected + 3) & ~uint64_t{3};
  s->quality = desc->compression % 100;
  s->user_value = desc->user_value;
  s->callback = desc->callback;
  s->encoder = AudioEncoderOpen(desc->sample_rate, desc->channels,
                                desc->compression < 100 ? AUDIO_ENCODER_DCT : 0u);
  return s->encoder != nullptr;
}

void FreeTrackState(VornMakeTrackState* s) {
  if (s->encoder) AlignedFree(s->encoder);
  s->encoder = nullptr;
}

bool WriteAudioPacket(ContainerFile* file, VornMakeTrackState* s, uint32_t c,
                      uint32_t rate_numerator, uint32_t rate_denominator, void* job,
                      const PacketGuard* guard) {
  // Due is a running total from the movie's start, so rounding never adds up from frame to frame.
  // Frame 0 is due the lead alone.
  const uint64_t due =
      SoundBytes(c, s->bytes_per_second, rate_numerator, rate_denominator) + s->lead_bytes;
  uint64_t start = file->Position();
  uint64_t taken_before = s->pcm_taken;
  file->WriteU32(0);
  auto* enc = static_cast<AudioEncoder*>(s->encoder);
  // With nothing to add, the packet is just the zero length word.
  if (due <= s->pcm_taken || s->pcm_expected == 0 || enc == nullptr || s->callback == nullptr)
    return true;
  file->WriteU32(0);
  bool ended = false;
  bool stopped = false;
  do {
    unsigned char* room = reinterpret_cast<unsigned char*>(enc->input);
    uint32_t room_size = enc->input_bytes;
    // After the first block the input's front holds the overlap, so new sound goes behind it.
    if (!enc->first_block) {
      room += enc->overlap_bytes;
      room_size -= enc->overlap_bytes;
    }
    uint32_t got = s->callback(job, s->user_value, room, room_size);
    if (got > room_size) got = room_size;  // a callback that claims more than it was given
    // A short callback is topped up with silence, but not past the expected sound. With room for
    // 4096, 1000 delivered and 3000 expected, got becomes 3000, still short of the room, which
    // marks the end.
    if (got < room_size && s->pcm_expected > got) {
      uint64_t fill = std::min<uint64_t>(room_size - got, s->pcm_expected - got);
      memset(room + got, 0, static_cast<size_t>(fill));
      got += static_cast<uint32_t>(fill);
    }
    if (got < room_size) ended = true;
    s->pcm_total += s->bits == 8 ? got / 2 : got;
    const uint8_t* block = nullptr;
    uint32_t block_bytes = 0;
    uint32_t consumed = 0;
    AudioEncoderEncode(got, enc, s->quality, &block, &block_bytes, &consumed);
    s->coded_total += block_bytes;
    if (block_bytes) file->Write(block, block_bytes);
    // Capped so that the unsigned pcm_expected can't wrap below zero.
    uint64_t used = std::min<uint64_t>(consumed, s->pcm_expected);
    s->pcm_taken += used;
    s->pcm_expected -= used;
    if (ended) s->pcm_expected = 0;
    if (guard && !guard->go_on(guard->context, file->Position(), used)) stopped = true;
  } while (due > s->pcm_taken && s->pcm_expected > 0 && !ended && !stopped && !file->error());
  uint64_t end = file->Position();
  uint32_t decoded = static_cast<uint32_t>(s->pcm_taken - taken_before);
  file->Seek(start);
  // The length leaves out its own word but counts the next: 1000 coded bytes give 1004.
  file->WriteU32(static_cast<uint32_t>(end - start - 4));
  file->WriteU32(decoded);
  if (decoded > s->largest_decoded) s->largest_decoded = decoded;
  file->Seek(end);
  return !stopped;
}
