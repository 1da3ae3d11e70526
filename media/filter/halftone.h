// Ordered halftoning of smooth gradients ahead of palette reduction: 24-bit rows out.
#pragma once

#include <cstdint>

#include "media/filter/pixel.h"

namespace jexmedia {

// The 8x8 threshold matrix, row by row.
extern const uint8_t kHalftoneMatrix[64];

// Halftones src (depth 8 with its palette, 16 as 5-5-5, 24, or 32 with the top byte ignored)
// into dst: rows of 3 x width bytes B, G, R, dst_pitch bytes apart. Border rows and columns
// are copied; an inner pixel is dithered to multiples of 16 only where its 3x3 neighbourhood
// is a gentle gradient (a channel reaching 32, ranges summing to 5..15). False for another
// depth.
bool Halftone(const FrameRef& src, uint8_t* dst, ptrdiff_t dst_pitch);

}  // namespace jexmedia
