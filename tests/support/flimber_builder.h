// Test-only Flimber files: header, frame tables, the four video trees written with the
// shipped Huffman encoder, a block coder for every block type, palette chunks and sound
// chunks of each kind (raw, DPCM, AudioBlocks).
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace flimber_builder {

enum BlockKind : uint32_t { kTwoColour = 0, kFull = 1, kSkip = 2, kSolid = 3 };
enum FullMode : uint32_t { kPlain = 0, kRowPairs = 1, kSquares = 2 };

// One frame as stored.
struct Frame {
  std::vector<uint8_t> palette_chunk;  // whole chunk with its length byte; empty: none
  std::array<std::optional<std::vector<uint8_t>>, 7> audio;  // whole chunks with their length word
  std::vector<uint8_t> video;          // coded video data (padded to 4 bytes in the frame)
  uint32_t size_low_bits = 0;          // stored in the size word's two low bits
};

struct File {
  std::string magic = "FLM2";
  uint32_t width = 16, height = 16;  // stored height
  uint32_t flags = 0;                // bit 0 ring frame (the last entry of frames)
  int32_t frame_time = 66;
  std::array<uint32_t, 7> track_words{};
  std::vector<uint8_t> tree_data;
  std::array<uint32_t, 4> tree_sizes{};  // mask, colour, full, type
  std::vector<Frame> frames;             // every entry, the ring frame included
  std::optional<uint32_t> frame_count;   // stored frame count (default: from frames and flags)
};

std::vector<uint8_t> Build(const File& file);

// Block plan of one picture: one entry per block, row by row.
struct BlockChoice {
  BlockKind kind = kFull;
  FullMode mode = kPlain;  // FLM4 full blocks
};

// Codes pictures (8-bit indexes, width x stored height) into video data and writes the four
// trees. Blocks are chosen per picture (skip when equal to the previous picture, solid,
// two-colour, then full in the best "FLM4" mode) unless a plan is given.
class VideoCoder {
 public:
  VideoCoder(uint32_t width, uint32_t height, bool flm4);
  void Add(const std::vector<uint8_t>& picture, const std::vector<uint8_t>* previous,
           const std::vector<BlockChoice>* plan = nullptr);
  // Writes the trees and every picture's video data; fills the file's tree fields.
  void Finish(File* file, std::vector<std::vector<uint8_t>>* videos);
  // Blocks of each kind over all pictures.
  std::array<uint64_t, 4> kind_counts{};
  std::array<uint64_t, 3> mode_counts{};

 private:
  struct Sym {
    int32_t tree;  // 0 mask, 1 colour, 2 full, 3 type; -1 raw bits
    uint32_t value;
    uint32_t bits;
  };
  uint32_t width_, height_;
  bool flm4_;
  std::vector<std::vector<Sym>> frames_;
};

// Palette chunk that turns `previous` into `next`: keep runs, copy runs and new entries
// (components must be FlimbPaletteMap values).
std::vector<uint8_t> PaletteChunk(const uint8_t previous[768], const uint8_t next[768]);
// A palette of 6-bit components mapped to 8 bits.
std::vector<uint8_t> RandomPalette(uint32_t seed);

// Sound chunks (whole, with length word and padding).
std::vector<uint8_t> RawChunk(const std::vector<uint8_t>& pcm);
std::vector<uint8_t> CompressedChunk(uint32_t decoded_size, const std::vector<uint8_t>& data);
// DPCM body of PCM in the given format (the encoder's bit layout); empty_body gives a body
// whose first flag bit is 0.
std::vector<uint8_t> DpcmBody(const std::vector<uint8_t>& pcm, bool stereo, bool sixteen, bool empty_body = false);

// AudioBlocks of 16-bit PCM, `count` blocks (silence once the PCM runs out).
std::vector<std::vector<uint8_t>> EncodeAudioBlocks(uint32_t rate, uint32_t channels, bool dct,
                                                    const std::vector<uint8_t>& pcm, uint32_t count,
                                                    uint32_t quality = 60);
// New PCM bytes each AudioBlock yields for the track.
uint32_t AudioBlockYield(uint32_t rate, uint32_t channels, bool dct);
// Blocks each chunk needs when chunks deliver exactly their decoded sizes and carry the rest.
std::vector<uint32_t> BlocksPerChunk(const std::vector<uint32_t>& decoded_sizes, uint32_t yield);

// Bytes of an LSB-first bit stream written through a JexFile by `write`.
template <typename Fn>
std::vector<uint8_t> WithBitFile(Fn write);
std::string TempPath(const std::string& stem);

// Writes bytes to a fresh file in the test's temporary folder; returns its path.
std::string WriteTemp(const std::vector<uint8_t>& bytes, const std::string& name);
std::vector<uint8_t> ReadFile(const std::string& path);

}  // namespace flimber_builder

#include <cstdio>

#include "jexutil.h"

namespace flimber_builder {

template <typename Fn>
std::vector<uint8_t> WithBitFile(Fn write) {
  const std::string path = TempPath("bits");
  JexFile* f = JexFileCreate(4096, path.c_str());
  if (!f) return {};
  write(f);
  JexFileByteAlign(f);
  (void)JexFileClose(f);
  std::vector<uint8_t> bytes = ReadFile(path);
  std::remove(path.c_str());
  return bytes;
}

}  // namespace flimber_builder
