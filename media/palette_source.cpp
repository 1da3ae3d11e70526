// GFileBestPalette: reads frames of a palette source ahead, builds their colour histogram
// and reduces it into the output palette.
#include <cstring>

#include "core/alloc.h"
#include "media/filter/palette_reduce.h"
#include "media/frame_path.h"
#include "media/gfile_internal.h"

using namespace jex::media;
using namespace jexmedia;

// Counts the colours of up to paletteInterval frames in a histogram and reduces it into the
// allowed palette entries, or copies the source palette when no analysis is called for.
// paletteFramePending marks a frame that was read but not yet counted, both between the opening
// read and the loop and from one call to the next. After an analysis the result is the number of
// frames counted, or 0x10000 once the source has ended. A null argument or a stop from the message
// callback gives 0.
JEX_API uint32_t GFileBestPalette(GFile* s, uint8_t* palette, const uint8_t* frame, uint32_t width,
                                  uint32_t height, uint32_t pitch, int32_t offsetX, int32_t offsetY,
                                  uint32_t padRight, uint32_t padBottom, int32_t denoise, int32_t smooth,
                                  int32_t contrast, int32_t brightness, float gamma, int32_t blackClamp) {
  (void)offsetX, (void)offsetY, (void)padRight, (void)padBottom;  // the frame is counted whole
  if (!s || !palette) return 0;
  const FilterValues f{denoise, smooth, contrast < 128 ? contrast : 128, brightness, gamma, blackClamp};
  // Clamped so that first + count never passes 256: first 10 with count 250 leaves 246 entries.
  const uint32_t first = s->paletteFirst < 256 ? s->paletteFirst : 255;
  const uint32_t count = s->paletteCount < 256 - first ? s->paletteCount : 256 - first;
  uint8_t held_changed = 0;
  if (!s->paletteFramePending) {
    held_changed = GFileAdvance(s, f).palette_changed;
    s->paletteFramePending = 1;
  }
  (void)held_changed;
  if (s->paletteInterval >= 32000 && s->paletteMode == 0 && s->frameDepth <= 8) {
    std::memcpy(palette + 3 * first, s->sourcePalette + 3 * first, 3 * count);
    if (s->systemColors == 1) WriteWindowsColors(palette);
    s->paletteFramePending = 0;
    return s->atEnd ? 0x10000 : 1;
  }
  auto* histogram = static_cast<uint32_t*>(AlignedAlloc(uint64_t{kHistogramBins} * 4));
  if (!histogram) return 1;  // no memory for the analysis: the palette stays as it is
  std::memset(histogram, 0, uint64_t{kHistogramBins} * 4);
  uint32_t result = 0;
  for (uint32_t i = 0;;) {
    if (s->message) {
      // A pending frame is already in framesRead but not yet counted, so it is taken off here.
      const uint64_t done = uint64_t{s->firstFrame} + s->framesRead - (s->paletteFramePending ? 1 : 0);
      if (GFileMessage(s, i ? MEDIA_MSG_PROGRESS : MEDIA_MSG_PHASE, "%s frame %li of %li...", s->prefix,
                       long(OutputFrames(s, done) + 1), long(OutputFrames(s, uint64_t{s->firstFrame} + s->frameCount)))) {
        AlignedFree(histogram);
        return 0;
      }
    }
    uint8_t changed = 0;
    if (s->paletteFramePending) {
      s->paletteFramePending = 0;
    } else {
      changed = GFileAdvance(s, f).palette_changed;
      // The new frame stays out of this histogram. With a change on the 13th frame, i is 12: the
      // call returns 12, and the next one starts with the pending frame instead of advancing.
      if (s->paletteMode == 2 && changed && i > 0) {  // a new source palette starts the next one
        s->paletteFramePending = 1;
        result = i;
        break;
      }
    }
    if (s->copySource && s->copyWidth && s->copyHeight)
      (void)HistogramAddFrame(histogram, {s->copySource, s->sourcePitch, s->copyWidth, s->copyHeight, s->frameDepth,
                                          s->sourcePalette});
    // The crop window's padding shows black: count its pixels exactly.
    const uint64_t window = uint64_t{uint32_t(s->outputWidth > 0 ? s->outputWidth : 0)} * s->outputHeight;
    const uint64_t copied = uint64_t{s->copyWidth} * s->copyHeight;
    if (window > copied) {
      // A 640 x 480 window over a 640 x 400 copy adds 51200 to bin 0. The 64-bit sum lets a full
      // bin stay at its maximum instead of wrapping.
      const uint64_t sum = uint64_t{histogram[0]} + (window - copied);
      histogram[0] = sum > UINT32_MAX ? UINT32_MAX : uint32_t(sum);
    }
    // Tested after counting, so the last frame still enters the histogram.
    if (s->atEnd) {
      result = 0x10000;
      break;
    }
    // An interval of 0 still counts one frame.
    if (++i >= s->paletteInterval) {
      result = i;
      break;
    }
  }
  uint32_t low = 0, high = 0;
  PaletteReserve(first, count, s->systemColors, &low, &high);
  if (s->systemColors != 2) WriteWindowsColors(palette);
  // Usage of each entry in the current output frame, padding included as it shows.
  uint32_t usage[256] = {};
  if (frame)
    for (uint32_t y = 0; y < height; ++y)
      for (uint32_t x = 0; x < width; ++x) ++usage[frame[uint64_t{y} * pitch + x]];
  MediaMessageFn fn = s->message;
  PaletteProgressFn progress;
  if (fn) progress = [fn](const char* text, int32_t level) { return fn(text, level) != 0; };
  (void)ReducePalette(palette, histogram, first, count, low, high, usage, progress);
  AlignedFree(histogram);
  return result;
}
