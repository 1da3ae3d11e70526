// Per-pixel adjustments (gamma, black clamp, contrast, brightness), the 3x3 median de-noise
// and de-interlacing. Each reads any fetchable frame and writes 32-bit pixels 0xAARRGGBB of
// the same size; false when the source depth cannot be read.
#pragma once

#include <cstdint>

#include "media/filter/pixel.h"

namespace jexmedia {

// The channel tables of the adjustments (R, G and B go through them; the top byte passes).
void GammaTable(float gamma, uint8_t table[256]);
void ContrastTable(int32_t k, uint8_t table[256]);
void BrightnessTable(int32_t percent, uint8_t table[256]);

bool FilterGamma(const FrameRef& src, const FrameOut& dst, float gamma);
bool FilterBlackClamp(const FrameRef& src, const FrameOut& dst, int32_t k);
bool FilterContrast(const FrameRef& src, const FrameOut& dst, int32_t k);
bool FilterBrightness(const FrameRef& src, const FrameOut& dst, int32_t percent);

// Median of nine bytes (bits `shift` .. shift + 7 of each value) as the five-slot insertion
// with its early exits: exact for medians up to 250, possibly lower above.
uint32_t MedianOf9(const uint32_t v[9], uint32_t shift);
// Every byte of every inner pixel becomes the MedianOf9 of its 3x3 neighbourhood; the border
// rows and columns are copied.
bool FilterDenoise(const FrameRef& src, const FrameOut& dst);

enum : uint32_t { kDeinterlaceFirst = 1, kDeinterlaceSecond = 2, kDeinterlaceBlend = 8 };
// mode & 7: 1 keeps the even rows, 2 the odd rows; + 8 blends each kept row with its
// neighbour of the other field first. Missing rows are interpolated between kept rows.
bool FilterDeinterlace(const FrameRef& src, uint32_t mode, const FrameOut& dst);

}  // namespace jexmedia
