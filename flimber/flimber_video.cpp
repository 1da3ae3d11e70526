/*
 * Turns one frame's video bits into 8-bit pixels, written as 4x4 blocks straight into a buffer the
 * caller supplies. The buffer's geometry is worked out and bounds-checked once and kept in the
 * reader, and each frame decode then relies on it without testing addresses again. Decoding is
 * driven by type codes, each giving a block kind and a run length, with the other trees supplying
 * colours and masks. The trees carry recent values that change with every code, so codes must be
 * read in exactly the stream's order.
 */
#include "flimber/flimber_video.h"

#include <cstring>

#include "core/alloc.h"
#include "platform/cpu.h"

namespace {

// Byte m of a mask selects, per pixel of two rows, the high colour (0xFF) or the low one.
struct MaskTable {
  // Bit j of the mask becomes byte j, so 0x05 gives 0x0000000000FF00FF: pixels 0 and 2 of the
  // upper row take the high colour.
  uint64_t sel[256];
  constexpr MaskTable() : sel() {
    for (uint32_t m = 0; m < 256; ++m) {
      uint64_t v = 0;
      for (uint32_t j = 0; j < 8; ++j)
        if (m & (1u << j)) v |= uint64_t(0xFF) << (8 * j);
      sel[m] = v;
    }
  }
};
constexpr MaskTable kMask;

constexpr uint32_t kTwoColour = 0, kFull = 1, kSkip = 2, kSolid = 3;

// When doubled, the row step is two pitches, and the second copy fills the row between.
template <bool kDoubled>
struct Writer {
  uint64_t pitch;
  inline void row(uint8_t* dst, uint32_t v) const {
    std::memcpy(dst, &v, 4);
    if constexpr (kDoubled) std::memcpy(dst + pitch, &v, 4);
  }
  inline void fill(uint8_t* dst, uint8_t c, uint64_t n) const {
    std::memset(dst, c, n);
    if constexpr (kDoubled) std::memset(dst + pitch, c, n);
  }
};

// Doubles each byte horizontally: 0x2211 becomes 0x22221111, so the low byte covers the left two
// pixels.
inline uint32_t Square(uint32_t v) { return (v & 0xFF) * 0x0101u | (v >> 8) * 0x01010000u; }

// Type code layout: bits 0-1 are the kind, bits 2-7 index the run length, and bits 8-15 are the
// colour of a solid run.
template <bool kDoubled>
jex::Status Decode(FlimbBitReader& br, FlimbTrees* trees, const FlimbOutputDesc& out) {
  FlimbTree& type_tree = trees->tree[kFlimbTypeTree];
  FlimbTree& colour = trees->tree[kFlimbColourTree];
  FlimbTree& mask = trees->tree[kFlimbMaskTree];
  FlimbTree& full = trees->tree[kFlimbFullTree];
  const Writer<kDoubled> w{out.pitch};
  const uint64_t step = out.rowStep;
  const uint32_t bpr = out.blocksPerRow;
  uint32_t bx = 0, by = 0;
  uint8_t* row_start = out.first;
  uint64_t left = uint64_t(bpr) * out.blockRows;
  while (left > 0) {
    if (!type_tree.present) return jex::Status::Fail("Flimber frame uses an absent tree");
    const uint32_t tv = FlimbDecode16(type_tree, br);
    if (br.overrun()) return jex::Status::Fail("Flimber video data ends before the last block");
    const uint32_t kind = tv & 3;
    uint64_t run = FlimbRunLengths[(tv >> 2) & 63];
    // Cutting the run to the blocks still left keeps writes inside the picture, which the bounds
    // check at setup depends on.
    if (run > left) run = left;
    left -= run;
    uint32_t mode = 0;  // FLM4 full blocks: 0 plain, 1 row pairs, 2 squares
    if (kind == kTwoColour) {
      if (!colour.present || !mask.present) return jex::Status::Fail("Flimber frame uses an absent tree");
    } else if (kind == kFull) {
      if (!full.present) return jex::Status::Fail("Flimber frame uses an absent tree");
      // Read once, between the type code and the first block, and valid for the whole run: 1 means
      // squares, 01 row pairs, 00 plain.
      if (out.flm4) mode = br.bit() ? 2 : (br.bit() ? 1 : 0);
    }
    while (run > 0) {
      // A run may cross block rows. With 80 blocks per row, a run of 5 starting at block 78 is
      // written as 2, then 3 on the next row.
      const uint32_t n = run < bpr - bx ? uint32_t(run) : bpr - bx;
      uint8_t* dst = row_start + uint64_t(bx) * 4;
      switch (kind) {
        case kTwoColour:
          for (uint32_t i = 0; i < n; ++i, dst += 4) {
            const uint32_t c = FlimbDecode16(colour, br);
            const uint32_t m = FlimbDecode16(mask, br);
            // The low mask byte covers the upper two rows and the high byte the lower two; a clear
            // bit picks the colour code's low byte.
            const uint64_t lo = (c & 0xFF) * 0x0101010101010101ull;
            const uint64_t hi = (c >> 8) * 0x0101010101010101ull;
            const uint64_t s01 = kMask.sel[m & 0xFF], s23 = kMask.sel[m >> 8];
            const uint64_t r01 = (lo & ~s01) | (hi & s01), r23 = (lo & ~s23) | (hi & s23);
            w.row(dst, uint32_t(r01));
            w.row(dst + step, uint32_t(r01 >> 32));
            w.row(dst + 2 * step, uint32_t(r23));
            w.row(dst + 3 * step, uint32_t(r23 >> 32));
          }
          break;
        case kFull:
          for (uint32_t i = 0; i < n; ++i, dst += 4) {
            if (mode == 0) {
              for (uint32_t y = 0; y < 4; ++y) {
                const uint32_t a = FlimbDecode16(full, br);
                const uint32_t b = FlimbDecode16(full, br);
                // The first code read holds the right two pixels and the second the left two,
                // hence the separate statements that fix the reading order.
                w.row(dst + y * step, b | a << 16);
              }
            } else if (mode == 1) {
              for (uint32_t y = 0; y < 4; y += 2) {
                const uint32_t a = FlimbDecode16(full, br);
                const uint32_t b = FlimbDecode16(full, br);
                w.row(dst + y * step, b | a << 16);
                w.row(dst + (y + 1) * step, b | a << 16);
              }
            } else {
              const uint32_t a = Square(FlimbDecode16(full, br));
              const uint32_t b = Square(FlimbDecode16(full, br));
              w.row(dst, a);
              w.row(dst + step, a);
              w.row(dst + 2 * step, b);
              w.row(dst + 3 * step, b);
            }
          }
          break;
        // Skipped blocks keep what the buffer already holds, so the previous picture must still be
        // there.
        case kSkip:
          break;
        case kSolid:
          // A solid run reads no further bits and is filled across all n blocks one pixel row at a
          // time.
          for (uint32_t y = 0; y < 4; ++y) w.fill(dst + y * step, uint8_t(tv >> 8), uint64_t(n) * 4);
          break;
      }
      run -= n;
      bx += n;
      if (bx == bpr) {
        bx = 0;
        ++by;
        row_start += 4 * step;
      }
    }
  }
  // Overrun is otherwise tested only after a type code, so this catches data that ends within the
  // last run.
  if (br.overrun()) return jex::Status::Fail("Flimber video data ends before the last block");
  return jex::Status::Ok();
}

}  // namespace

// Keeps the buffer pointer for later decodes, so the memory must outlive them. A failed call
// leaves any earlier setup in force.
jex::Status FlimbSetOutputBuffer(FlimbReader* r, uint32_t left, uint32_t top, uint32_t pitch, uint8_t* buffer,
                                 uint64_t buffer_size) {
  if (!r || !buffer) return jex::Status::Fail("No Flimber reader or output buffer");
  const bool interlaced = r->openFlags & FLIMB_INTERLACED;
  const bool doubled = r->openFlags & FLIMB_DOUBLED;
  // The header height was doubled for these files; halving it gives the rows actually coded.
  const uint32_t stored_height = (interlaced || doubled) ? r->header.height / 2 : r->header.height;
  FlimbOutputDesc d{};
  d.blocksPerRow = r->header.width / 4;
  d.blockRows = stored_height / 4;
  d.pitch = pitch;
  // Interlaced output also steps two pitches but leaves the rows between untouched.
  d.rowStep = (interlaced || doubled) ? 2 * uint64_t(pitch) : pitch;
  d.doubled = doubled;
  d.flm4 = std::memcmp(r->header.magic, "FLM4", 4) == 0;
  d.first = buffer + uint64_t(top) * pitch + left;
  if (d.blocksPerRow > 0 && d.blockRows > 0) {
    if (pitch < uint64_t(d.blocksPerRow) * 4) return jex::Status::Fail("Flimber output pitch is below the picture width");
    const uint64_t rows = 4 * uint64_t(d.blockRows);
    // With 8 coded rows and top 0, the last row touched is 15 when doubled, 14 when interlaced and
    // 7 otherwise.
    const uint64_t last_row = uint64_t(top) + (doubled ? 2 * rows - 1 : interlaced ? 2 * (rows - 1) : rows - 1);
    // The product of a row number and a 32-bit pitch can exceed 64 bits, hence the wider type.
    const unsigned __int128 end = (unsigned __int128)last_row * pitch + left + uint64_t(d.blocksPerRow) * 4;
    if (end > buffer_size) return jex::Status::Fail("Flimber output buffer is too small for the picture");
  }
  if (!r->outputDesc) {
    r->outputDesc = static_cast<FlimbOutputDesc*>(AlignedAlloc(sizeof(FlimbOutputDesc)));
    if (!r->outputDesc) return jex::Status::Fail("Couldn't allocate the Flimber output record");
  }
  *r->outputDesc = d;
  return jex::Status::Ok();
}

jex::Status FlimbDecodeVideo(const uint8_t* data, uint64_t size, FlimbTrees* trees, const FlimbOutputDesc& out) {
  // Recent values must start at 0 for each frame, or escape leaves would return values left from
  // the previous one.
  FlimbResetRecent(trees);
  FlimbBitReader br(data, size);
  return out.doubled ? Decode<true>(br, trees, out) : Decode<false>(br, trees, out);
}

// Success does not mean pixels were written: after a read error, or with no output set, it returns
// Ok without decoding.
jex::Status FlimbDecodeFrame(FlimbReader* r) {
  if (!r || r->readError) return jex::Status::Ok();
  // Recorded before the output test, so palette changes are noted even when no buffer is set.
  if (r->paletteChanged) r->lastPaletteFrame = int32_t(r->currentFrame);
  if (!r->outputDesc) return jex::Status::Ok();
  jex::Status s = FlimbDecodeVideo(r->videoData, r->videoDataSize, r->treeStorage, *r->outputDesc);
  if (!s.ok()) return jex::Status::Fail(s.message() + " (frame " + std::to_string(r->currentFrame) + ")");
  return s;
}

// Reports SSE2 support, queried on the first call and remembered.
bool FlimbDetectMMX() {
  static const bool has = (jex::cpu_features() & jex::kCpuSse2) != 0;
  return has;
}
