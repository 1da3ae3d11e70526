// Bundles of the Vorn video bitstream: per-plane streams of values (block types, colours,
// offsets, DC values, ...) delivered in batches at the start of a block row.
#pragma once

#include <cstdint>
#include <vector>

#include "vorn/playback/video/bitreader.h"
#include "vorn/playback/video/code_trees.h"

enum VideoBundleKind : uint32_t {
  kBundleBlockTypes = 0,
  kBundleSubTypes,
  kBundleColours,
  kBundlePatterns,
  kBundleXOffsets,
  kBundleYOffsets,
  kBundleIntraDc,
  kBundleInterDc,
  kBundleRuns,
  kVideoBundleCount
};

// Buffer capacities in bytes of the nine bundles for a plane width (a multiple of 8).
void VideoBundleSizes(uint32_t plane_width, uint32_t sizes[kVideoBundleCount]);

// The nine bundle buffers of a movie (sized with VideoBundleSizes for the luma pitch),
// shared by every plane it decodes. The movie's video decoder state.
struct VideoDecoderBuffers {
  uint8_t* buffer[kVideoBundleCount];
  uint32_t capacity[kVideoBundleCount];
};

// Bundle buffers in storage of their own, sized exactly, for decoding without a movie.
struct VideoBundleStorage {
  explicit VideoBundleStorage(uint32_t plane_width) {
    uint32_t sizes[kVideoBundleCount];
    VideoBundleSizes(plane_width, sizes);
    for (unsigned k = 0; k < kVideoBundleCount; ++k) {
      memory[k].assign(sizes[k], 0);
      buffers.buffer[k] = memory[k].data();
      buffers.capacity[k] = sizes[k];
    }
  }
  VideoBundleStorage(const VideoBundleStorage&) = delete;
  VideoBundleStorage& operator=(const VideoBundleStorage&) = delete;
  std::vector<uint8_t> memory[kVideoBundleCount];
  VideoDecoderBuffers buffers{};
};

struct VideoBundle {
  uint8_t* read;        // next value to hand out
  uint8_t* end;         // one past the last value of the current batch
  uint32_t value_bits;  // DC bundles: 11 for intra, 10 (plus sign) for inter
  uint32_t is_signed;   // DC bundles: inter DC values carry a sign
  VideoTree tree;
  uint32_t count_width;
  uint8_t* buffer;
  uint32_t capacity;    // bytes
  bool finished;        // a batch count of 0 ended the bundle for the plane
  VideoTreeLookup lookup;  // the tree's symbols by one look-ahead, kept up to date per batch
};

struct VideoColourContext {
  VideoTree trees[16];  // high-nibble trees, by previous high nibble
  uint32_t prev_high;
  VideoTreeLookup lookups[16];  // of trees, kept up to date per batch
};

// Number of significant bits of v, at most 15.
uint32_t VideoCountWidth(uint32_t v);

// Sets the bundles up empty for a plane of the given width over the movie's buffers.
void VideoBundlesInit(VideoBundle bundles[kVideoBundleCount], const VideoDecoderBuffers& buffers,
                      uint32_t plane_width);

// Reads the 16 high-nibble trees, then the colour bundle's own (low-nibble) tree.
void VideoColourTreesRead(VideoBitReader& r, VideoBundle& colours, VideoColourContext& ctx);

// Refills: each does nothing unless the bundle is used up (read == end) and not finished.
// They return false when the data break the format (a batch over the buffer's capacity);
// the plane is then rejected.
bool VideoBundleRefillTypes(VideoBundle& b, VideoBitReader& r);
bool VideoBundleRefillColours(VideoBundle& b, VideoBitReader& r, VideoColourContext& ctx);
bool VideoBundleRefillColoursSigned(VideoBundle& b, VideoBitReader& r, VideoColourContext& ctx);
bool VideoBundleRefillPatterns(VideoBundle& b, VideoBitReader& r);
bool VideoBundleRefillOffsets(VideoBundle& b, VideoBitReader& r);
bool VideoBundleRefillDc(VideoBundle& b, VideoBitReader& r);
bool VideoBundleRefillRuns(VideoBundle& b, VideoBitReader& r);

// Values left in a bundle's batch (DC bundles count 16-bit values).
inline uint32_t VideoBundleLeft(const VideoBundle& b, uint32_t value_size = 1) {
  return uint32_t(b.end - b.read) / value_size;
}
