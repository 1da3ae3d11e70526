// FLIC reader and writer (FLI and FLC). The exported C calls are declared in jex_flic.h;
// this header adds what the toolkit's own C++ code uses around them.
//
// Reader, as the frame source uses it:
//   FlicReaderPtr flic(JexFlicOpen(name));        // null: not a FLIC (try the next reader)
//   frame buffer of FlicFrameBytes(*flic) bytes, row pitch flic->pitch (not the width)
//   JexFlicGetNext(flic.get(), buffer)            // 0 failed, 1 frame, 2 frame + new palette
//   JexFlicGetPalette(flic.get())                 // 768 bytes RGB after a result of 2
//   FlicPeriodToRate(flic->period, &num, &den)    // the source rate
// Nothing here throws; damaged frames are skipped chunk by chunk and never write outside
// the pitch x rows buffer.
#pragma once

#include <cstdint>
#include <memory>

#include "jex_flic.h"

namespace jex {

struct FlicReaderDeleter {
  void operator()(JexFlic* f) const { JexFlicClose(f); }
};
using FlicReaderPtr = std::unique_ptr<JexFlic, FlicReaderDeleter>;

// Bytes of the frame buffer JexFlicGetNext writes: pitch x rows (both multiples of 4).
inline uint64_t FlicFrameBytes(const JexFlic& f) { return uint64_t{f.pitch} * f.rows; }

// The rate of a frame period: 100000 / -p frames per second for a negative period,
// 1000 / p for a positive one, not reduced; 0 / 1 for a period of 0.
inline void FlicPeriodToRate(int32_t period, uint32_t* num, uint32_t* den) {
  if (period < 0) {
    *num = 100000;
    *den = static_cast<uint32_t>(-static_cast<int64_t>(period));
  } else if (period > 0) {
    *num = 1000;
    *den = static_cast<uint32_t>(period);
  } else {
    *num = 0;
    *den = 1;
  }
}

// JexFlicGetNext into a buffer of `size` bytes: 0 without decoding when it is smaller
// than FlicFrameBytes.
int32_t FlicGetNextChecked(JexFlic* flic, uint8_t* buffer, uint64_t size);

}  // namespace jex
