// Blit core: the family descriptor, the shared blit state and the two rectangle drivers.
#pragma once

#include <cstddef>
#include <cstdint>

namespace vorn::blit {

struct BlitState;

// Converts 4 x count pixels of two luma rows sharing one chroma row into rows A and B.
using RowPairConverter = void (*)(BlitState& s, uint32_t count);
// Converts one row (luma row 0, alpha row 0) into row A.
using SingleRowConverter = void (*)(BlitState& s, uint32_t start_x, uint32_t width);
// Converts count pixels of both rows of a row pair; returns start_x + count.
using SpanConverter = uint32_t (*)(BlitState& s, uint32_t count, uint32_t start_x);

struct ChunkedConverter {
  uint32_t chunk_shift;
  RowPairConverter convert;
};

// Indices of the six pair converters of a set.
enum PairIndex { kColourEven, kColourOdd, kLuma, kColourX2Even, kColourX2Odd, kLumaX2, kPairCount };
// Indices of the eight edge converter cases.
enum EdgeIndex {
  kEdgeColour, kEdgeLuma, kEdgeColourX2, kEdgeLumaX2,
  kEdgeColourY2, kEdgeLumaY2, kEdgeColourXY2, kEdgeLumaXY2, kEdgeCount
};

struct EdgeConverters {
  SingleRowConverter single;
  SpanConverter span;
};

struct BlitFamily {
  uint32_t bytes_per_pixel;
  ChunkedConverter plain[kPairCount];
  ChunkedConverter mmx[kPairCount];
  // Self-tuning words; zero at start. Row writers: plain/MMX colour height-doubled, plain/MMX
  // luma height-doubled, then the same four both-doubled.
  uint32_t row_writer_timing[8];
  // Row starts: plain colour, MMX colour, plain luma, MMX luma at single width, then double.
  uint32_t row_start_timing[8];
  // Edge converters of each set: the SIMD set's follow its arithmetic, so that the pixels a
  // head or tail converts never depend on which row start was timed faster.
  EdgeConverters plain_edge[kEdgeCount];
  EdgeConverters mmx_edge[kEdgeCount];
  // Rows blitted since each row-start word was decided (kept apart from the word).
  uint32_t row_start_rows[8];
};

struct BlitState {
  uint8_t* row_a;
  uint8_t* row_b;
  const uint8_t* luma0;
  const uint8_t* luma1;
  const uint8_t* u;
  const uint8_t* v;
  const uint8_t* alpha0;
  const uint8_t* alpha1;
  ptrdiff_t duplicate_offset;
  uint8_t* destination;
  RowPairConverter run_writer[2];  // even, odd source x
  RowPairConverter pair[2];        // the converters behind the writers
  SingleRowConverter single;
  SpanConverter span;
  uint32_t chunk_shift, chunk_size, chunk_mask;
  uint32_t* row_writer_timing;
  uint32_t* row_start_timing;
  uint32_t* row_start_rows;
  uint64_t row_start_time;
  bool measuring_writer;
  RowPairConverter candidate[2];
  uint8_t* scratch[2];
  size_t scratch_size;
  uint32_t bytes_per_pixel;
  bool mmx;
};

BlitState& blit_state();

// Prepares the blit state for runs of `width` source pixels. pitch is doubled in the
// height-doubling modes; step receives the bytes from the end of one written row pair to the
// start of the next.
void BlitSetup(ptrdiff_t& pitch, BlitFamily& family, uint32_t width, uint32_t flags, uint32_t rows,
               ptrdiff_t& step);

void BlitDriverFull(uint8_t* destination, int32_t dest_x, int32_t dest_y, ptrdiff_t dest_pitch,
                    const uint8_t* luma, uint32_t src_x, uint32_t src_y, uint32_t src_width,
                    uint32_t src_height, uint32_t plane_pitch, uint32_t plane_height, uint32_t flags,
                    const uint8_t* alpha, BlitFamily& family);

void BlitDriverChanged(uint8_t* destination, int32_t dest_x, int32_t dest_y, ptrdiff_t dest_pitch,
                       const uint8_t* change_map, uint32_t map_pitch, const uint8_t* luma,
                       uint32_t src_x, uint32_t src_y, uint32_t src_width, uint32_t src_height,
                       uint32_t plane_pitch, uint32_t plane_height, uint32_t flags,
                       const uint8_t* alpha, BlitFamily& family);

// Whether a blit with these copy flags takes the SIMD ("MMX") converter set.
bool BlitUsesMMX(uint32_t flags);

// Row writers (height-doubling modes) and their self-tuning choice.
void StartRowWriterChoice(BlitState& s, uint32_t* word, uint32_t rows);
void ChooseRowWriter(BlitState& s, uint32_t cycles);
void DirectRowWriterEven(BlitState& s, uint32_t count);
void DirectRowWriterOdd(BlitState& s, uint32_t count);
void BufferedRowWriterEven(BlitState& s, uint32_t count);
void BufferedRowWriterOdd(BlitState& s, uint32_t count);
bool EnsureScratchRows(BlitState& s, size_t row_bytes);
// Frees the scratch rows (movie close); the next blit that needs them allocates again.
void BlitReleaseScratch();

// Test seams: force the row writer and the row start instead of timing them, and make the
// scratch allocation fail.
enum class ForcedWriter { kAuto, kDirect, kBuffered };
enum class ForcedHead { kAuto, kAlignedDestination, kEvenSource };
void ForceBlitChoicesForTesting(ForcedWriter writer, ForcedHead head);
ForcedHead CurrentForcedHead();
void FailScratchAllocationForTesting(bool fail);
// Clears the timing words of every family (tests).
void ResetBlitTimingForTesting();

}  // namespace vorn::blit
