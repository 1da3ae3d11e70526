// Frame and plane decoding of Vorn video: the planes of one frame (alpha, Y, two chroma),
// each block row by block row from the bundles, with the change map.
#pragma once

#include <cstdint>

#include "platform/status.h"
#include "vorn/playback/video/bitreader.h"
#include "vorn/playback/video/bundles.h"

// The movie and header flags the decoder looks at (same values as the container's).
inline constexpr uint32_t kVideoNoPlaneSizes = 0x8000;       // MOVIE_NO_PLANE_SIZES (f, g, h)
inline constexpr uint32_t kVideoLumaOnly = 0x20000;          // MOVIE_OPEN_LUMA_ONLY
inline constexpr uint32_t kVideoDisableSimd = 0x40000;       // MOVIE_OPEN_DISABLE_MMX
inline constexpr uint32_t kVideoDecodeAlpha = 0x100000;      // MOVIE_OPEN_DECODE_ALPHA
inline constexpr uint32_t kVideoHeaderAlpha = 0x00100000;    // HEADER_ALPHA

enum VideoBlockType : uint8_t {
  BLOCK_SKIP = 0,
  BLOCK_DOUBLE = 1,
  BLOCK_MOTION = 2,
  BLOCK_RUN = 3,
  BLOCK_RESIDUE = 4,
  BLOCK_INTRA = 5,
  BLOCK_FILL = 6,
  BLOCK_INTER = 7,
  BLOCK_PATTERN = 8,
  BLOCK_RAW = 9,
};

// One plane to decode.
struct VideoPlaneParams {
  uint8_t* dest;           // destination plane
  const uint8_t* ref;      // reference plane (may equal dest; null: blocks that need it fail)
  uint32_t width, height;  // decoded area, multiples of 8
  uint32_t pitch;          // bytes per row of dest and ref (at least width)
  uint32_t rows;           // rows of the plane buffers (at least height; 0: height)
  uint32_t chroma_factor;  // 1 for Y and alpha, 2 for chroma
  uint8_t* change_map;     // cells: map_rows rows of map_across bytes
  uint32_t map_across, map_rows;
  const VideoDecoderBuffers* buffers;
  uint32_t movie_flags;
};

// Decodes one plane from r; adds the skipped blocks whose cell was still clear to
// *unchanged. On return r stands after the plane's last bit (VideoBitReaderEnd gives where
// the next plane starts). Fails, leaving the plane partly decoded, on data that break the
// format: overrun of the data, bad motion, a batch over capacity, a value taken from an
// empty bundle, a 16x16 block not wholly inside the plane.
jex::Status VideoPlaneDecode(VideoBitReader& r, const VideoPlaneParams& p, uint32_t* unchanged);

// One frame to decode. Plane sets are laid out as in the movie: Y (pitch P, R rows), then
// the first chroma plane (pitch P/2, R/2 rows), then the second.
struct VideoFrameParams {
  uint8_t* dest;                 // destination plane set
  const uint8_t* ref;            // reference plane set (may equal dest)
  uint8_t* dest_alpha;           // alpha planes (used when decoding alpha)
  const uint8_t* ref_alpha;
  uint32_t pitch, rows;          // P and R
  uint32_t width, height;        // the frame's decoded width and height
  uint8_t* change_map;           // R/16 rows of P/16 cells
  const uint8_t* data;           // the frame's coded video data
  uint64_t size;                 // its size in bytes
  const VideoDecoderBuffers* buffers;
  uint32_t movie_flags, header_flags;
  bool key_frame;                // the frame's index entry has the key bit (decoded the same way)
};

// Decodes the frame's planes; returns the unchanged-cell count (the last plane's, or the Y
// count divided by 4 when luma only). On failure the destination is partly written and the
// caller should keep showing the reference.
jex::Result<uint32_t> VideoFrameDecode(const VideoFrameParams& p);
