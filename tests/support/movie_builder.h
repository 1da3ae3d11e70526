// Hand-built Vorn movies for tests: header, track tables, frame index and frames made of
// audio packets and plane bytes, written to memory or to a file.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace movie_builder {

struct Track {
  uint32_t largest_decoded = 0;
  uint32_t format = 0;  // rate | TRACK_* bits
  uint32_t id = 0;
};

struct Frame {
  bool key = true;
  // One entry per track: the packet's bytes after its length word (decoded count and blocks);
  // an empty entry gives a packet of length 0. Missing entries count as empty.
  std::vector<std::vector<uint8_t>> packets;
  std::vector<uint8_t> video;  // plane bytes as they stand in the frame
};

struct Spec {
  char revision = 'i';
  uint32_t width = 16, height = 16;
  uint32_t rate_num = 25, rate_den = 1;
  uint32_t header_flags = 0;
  std::vector<Track> tracks;
  std::vector<Frame> frames;
  uint32_t extra_index_entries = 0;  // index entries beyond the end entry
};

// Offsets inside a built file.
struct Layout {
  uint64_t tables = 44;  // track tables
  uint64_t index = 0;    // frame index
  uint64_t first_frame = 0;
  std::vector<uint64_t> frame_offsets;  // one per frame, plus the end
};

std::vector<uint8_t> Build(const Spec& spec, Layout* layout = nullptr);
// Writes bytes to a fresh file under the test's temporary folder; returns its path.
std::string WriteTemp(const std::vector<uint8_t>& bytes, const std::string& name);

void PutLe32(std::vector<uint8_t>& bytes, uint64_t at, uint32_t value);
uint32_t GetLe32(const std::vector<uint8_t>& bytes, uint64_t at);

// A packet payload (decoded count, then the coded blocks).
std::vector<uint8_t> AudioPacket(uint32_t decoded_bytes, const std::vector<uint8_t>& blocks);
// One AudioBlock whose coefficients are all zero (decodes to silence).
std::vector<uint8_t> SilentAudioBlock(uint32_t sample_rate, uint32_t channels, bool dct);

// Frames of distinct filler bytes: frame k holds `size` bytes of value (k * 37 + i) & 0xFF.
std::vector<Frame> PatternFrames(uint32_t count, uint32_t size, bool all_key = true);

}  // namespace movie_builder
