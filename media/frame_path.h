// The frame path of a GFile: rate conversion, reading one source frame (list entries
// included), the filter stages, the output palette and the conversion into the output
// buffer (GFileGet), and the palette analysis of a palette source (GFileBestPalette).
#pragma once

#include <cstdint>

#include "jex_media.h"

namespace jex::media {

// The six filter values of GFileGet.
struct FilterValues {
  int32_t denoise = 0;
  int32_t smooth = 0;
  int32_t contrast = 0;
  int32_t brightness = 100;
  float gamma = 1.0f;
  int32_t black = 0;
};

// What reading frames gave: whether the source palette changed, and whether the frame in
// hand is the previous output frame standing in for one that could not be read (it is then
// delivered as it is, without stages or conversion).
struct FrameRead {
  uint8_t palette_changed = 0;
  bool substitute = false;
};

// Reads the source frames the next output frame needs (rate conversion).
FrameRead GFileAdvance(GFile* g, const FilterValues& f);
// Reads one source frame and runs the filter stages over it.
FrameRead GFileReadFrame(GFile* g, const FilterValues& f);
// Copies `count` BGRA quads into the RGB palette; true when any byte changed.
bool UpdatePalette(const uint8_t* quads, uint32_t count, uint8_t* source_palette);
// Source frame position i (from the file's start) in output-rate frames, truncating.
uint64_t OutputFrames(const GFile* g, uint64_t i);
// Frees the resampler stages; GFileClose calls it before freeing the record.
void GFileFreeFramePath(GFile* g);

}  // namespace jex::media
