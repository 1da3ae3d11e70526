// Conversion of BGRA frames into the compressor's 8-bit planes.
#pragma once

#include <cstddef>
#include <cstdint>

class WorkerPool;

// Y and alpha: padded width x padded height (sizes rounded up to multiples of 8); Cr and Cb:
// ((width + 1) / 2) x ((height + 1) / 2), each rounded up to a multiple of 8. pixels holds
// width x height words 0xAARRGGBB, rows pitch bytes apart (pitch may be negative). Cr, Cb and
// alpha may be null to skip those planes. width and height are at least 1. Bands of rows go to
// the pool's threads when a pool is given.
void ConvertBgraToPlanes(uint8_t* y, uint8_t* cr, uint8_t* cb, uint8_t* alpha,
                         const uint8_t* pixels, ptrdiff_t pitch, uint32_t width,
                         uint32_t height, WorkerPool* pool = nullptr);
