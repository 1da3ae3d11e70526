// Plane bitstream encoder.
#pragma once

#include <cstddef>
#include <cstdint>

#include "vorn/compressor/candidates.h"

class WorkerPool;

// Totals of the value writers of one coded plane (batches only, trees excluded).
struct PlaneCodingTotals {
  uint32_t bits[9];    // per bundle, in bundle order
  uint32_t values[9];  // values coded per bundle (offsets: per component)
  uint32_t pattern_bytes;
};

enum : int {
  kWriterTypes = 0, kWriterSubTypes, kWriterColours, kWriterPatterns, kWriterOffsetsX,
  kWriterOffsetsY, kWriterIntraDc, kWriterInterDc, kWriterRuns,
};

// Writes one plane (width and height: the padded sizes, also the pitch of every plane given)
// from the chosen fields of its block records, and the decoder's reconstruction into recon.
// reference is the previous reconstruction, source the plane being coded. Returns the bytes
// written (a multiple of 4), or -1 when out_capacity is too small or memory runs out. The
// blocks are coded on the pool's threads when a pool is given; the bytes stay the same.
int64_t EncodePlane(uint8_t* out, size_t out_capacity, const BlockRecord* blocks,
                    uint8_t* recon, uint32_t width, uint32_t height, const uint8_t* reference,
                    const uint8_t* source, PlaneCodingTotals* totals, WorkerPool* pool = nullptr);

// One plane for EncodePlanes: EncodePlane's arguments and its result.
struct PlaneJob {
  uint8_t* out;
  size_t out_capacity;
  const BlockRecord* blocks;
  uint8_t* recon;
  uint32_t width, height;
  const uint8_t* reference;
  const uint8_t* source;
  PlaneCodingTotals* totals;
  int64_t result;
};

// EncodePlane for several planes at once: the first pass of every plane shares one pass over
// the pool, then the planes are written side by side. Each plane's result is as EncodePlane's;
// all are -1 when memory runs out.
void EncodePlanes(PlaneJob* jobs, uint32_t count, WorkerPool* pool);

// Folds the measured totals into a plane's rate record (fields as in the job's record): the
// newest history entry of each group whose writer coded more than 10 values.
template <class RateRecord>
void ApplyPlaneRateFeedback(RateRecord* r, const PlaneCodingTotals& t) {
  auto group = [](auto& g, uint32_t num, uint32_t values) {
    if (values > 10) {
      g.numerator[0] = num;
      g.denominator[0] = values + 1;
    }
  };
  group(r->type, t.bits[kWriterTypes], t.values[kWriterTypes]);
  group(r->sub_type, t.bits[kWriterSubTypes], t.values[kWriterSubTypes]);
  if (t.values[kWriterColours] > 10) {
    r->colour.bias = t.bits[kWriterColours];
    r->colour.count = t.values[kWriterColours] + 1;
  }
  group(r->pattern, t.bits[kWriterPatterns], t.pattern_bytes / 8);
  group(r->motion, t.bits[kWriterOffsetsX] + t.bits[kWriterOffsetsY], t.values[kWriterOffsetsX]);
  group(r->intra_dc, t.bits[kWriterIntraDc], t.values[kWriterIntraDc]);
  group(r->inter_dc, t.bits[kWriterInterDc], t.values[kWriterInterDc]);
  group(r->run, t.bits[kWriterRuns], t.values[kWriterRuns]);
}
