// label: media
// GFileOpen with arguments taken from the input, then every output frame through GFileGet.
// Input: 16 control bytes, then the file. Byte 0 picks one of 24 extensions; bytes 1-2 the flags
// (palette mode, alpha, halving, deinterlacing, scaler), bytes 3-4 the output size, 5-8
// the crop, 9-10 the frame range, 11-13 the palette arguments, 14-15 the rates; the same
// bytes, read again, give GFileGet's filter values. The frames read stay within a work
// budget: a range too long for it is cut, and a picture too large for one frame is only
// opened.
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <iterator>
#include <string>

#include "fuzz/fuzz_check.h"
#include "jex_media.h"

namespace {

constexpr size_t kControl = 16;
constexpr uint32_t kMaxFrames = 24;
// Work a unit may do, in pixels of the frames read weighted by what is done to them (a unit
// is about 0.12 us in the instrumented build): about 3 s, so that a unit that runs into
// libFuzzer's time limit shows a fault rather than a large picture.
constexpr uint64_t kWorkBudget = uint64_t{25} << 20;

uint8_t Quiet(const char* text, int32_t level) {
  CHECK(level == MEDIA_MSG_REFUSED_OVERWRITE || text != nullptr);
  return 0;
}

// 0 (the source's), the aspect rule, doubling, per-mille scales, or a size up to 1021.
int32_t Size(uint8_t b) {
  static const int32_t kSpecial[8] = {0, -1, -2, -1500, -1250, -1100, -1001, -1999};
  return b < 8 ? kSpecial[b] : int32_t(b - 8) * 4 + 1;
}

GFile* Open(const std::string& name, const uint8_t* c, uint32_t first, uint32_t last) {
  // Palette mode 0-7; bits 3-7 of byte 1 and 0-2 of byte 2 are the flags 0x100-0x8000.
  const uint32_t flags = (c[1] & GFILE_PALETTE_MASK) | uint32_t(c[1] >> 3) << 8 | uint32_t(c[2] & 7) << 13;
  const bool crop = c[2] & 8;
  const uint32_t force_num = c[2] & 32 ? c[14] : 0, force_den = c[2] & 32 ? (c[15] & 15) : 0;
  const uint32_t out_num = c[2] & 64 ? c[15] : 0, out_den = c[2] & 64 ? (c[14] & 15) : 0;
  return GFileOpen(name.c_str(), flags, force_num, force_den, out_num, out_den, Size(c[3]), Size(c[4]),
                   crop ? int8_t(c[5]) : 0, crop ? int8_t(c[6]) : 0, crop ? c[7] : 0, crop ? c[8] : 0, first, last,
                   c[11] & 15, c[12] & 0x3F, c[2] & 128 ? c[13] : 256, c[13] >> 5, (c[11] >> 4) & 1,
                   (c[11] >> 5) & 3, nullptr, nullptr, Quiet);
}

struct Filters {
  int32_t denoise, smooth, contrast, brightness, clamp;
  float gamma;
};

// The most source frames of the range `g` can read within the budget; 0: not even one. A
// frame costs a unit per pixel of the largest of its source, scaled and output pictures,
// weighted by the stages that run over it (scaling and halftoning cost most), once per
// pass, and twice with a palette source reading the same frames; frames skipped before the
// range cost alike.
uint64_t AffordableFrames(const GFile* g, const Filters& f) {
  const uint64_t pixels = std::max({uint64_t{g->sourceWidth} * g->sourceHeight,
                                    uint64_t{g->scaledWidth} * g->scaledHeight,
                                    uint64_t{uint32_t(g->outputWidth)} * g->outputHeight, uint64_t{1}});
  const bool scaled = g->scaledWidth != g->sourceWidth || g->scaledHeight != g->sourceHeight;
  const uint64_t stages = (f.denoise != 0) + (f.contrast != 0) + (f.brightness != 100) + (f.clamp != 0) +
                          (g->deinterlace != 0) + (f.gamma != 1.0f);
  // Palettized output halftones frames deeper than 8 bits, which every stage makes.
  const bool deep = g->sourceDepth > 8 || scaled || stages;
  const bool halftone = g->halftone == 1 || (!g->trueColor && g->halftone == 0 && deep);
  const uint64_t weight = 1 + (scaled ? 8 : 0) + (halftone ? 6 : 0) + (g->trueColor ? 0 : 2) + stages;
  const uint64_t per_frame = pixels * weight * 2 * (g->trueColor ? 1 : 2);
  const uint64_t frames = kWorkBudget / per_frame;
  return frames > g->firstFrame ? frames - g->firstFrame : 0;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < kControl) return 0;
  const uint8_t* c = data;
  static const char* const kExtensions[] = {"",     ".vrn", ".raw", ".flm", ".flc", ".fli",  ".rla", ".bmp",
                                            ".pcx", ".tga", ".gif", ".tif", ".jpg", ".png",  ".wav", ".avi",
                                            ".ogg", ".mkv", ".webm", ".mov", ".flv", ".mp4", ".wmv", ".mpg"};
  // The process's scratch folder goes away with it; the file goes after each input, so that
  // a bare name never finds the file of an earlier one.
  const std::string name = ScratchFolder() + "/in" + kExtensions[c[0] % std::size(kExtensions)];
  FILE* f = std::fopen(name.c_str(), "wb");
  CHECK(f);
  CHECK(size == kControl || std::fwrite(data + kControl, 1, size - kControl, f) == size - kControl);
  std::fclose(f);

  const bool range = c[2] & 16;
  const uint32_t first = range ? c[9] % 40 : 0, last = range ? c[10] % 40 : 0;
  const Filters filters{c[5] & 7, c[6] & 7, int8_t(c[7]), c[8] < 16 ? 100 : c[8], c[9] & 31,
                        0.25f + float(c[10] % 16) / 4};
  GFile* g = Open(name, c, first, last);
  // A range the budget cannot read is opened again shorter; a picture too large for even one
  // frame is only opened.
  const uint64_t affordable = g ? AffordableFrames(g, filters) : 0;
  if (g && affordable && affordable < g->frameCount) {
    const uint32_t from = g->firstFrame + 1;
    GFileClose(g);
    g = Open(name, c, from, uint32_t(from + affordable - 1));
    CHECK(!g || g->frameCount <= affordable);
  }
  if (g && affordable) {
    CHECK(g->outputWidth >= 1 && g->outputHeight >= 1 && g->outputFrameCount >= 1);
    CHECK(g->copyWidth <= g->scaledWidth && g->copyHeight <= g->scaledHeight);
    for (int pass = 0; pass < 2; ++pass) {
      const uint32_t frames = pass == 0 ? kMaxFrames : 2;
      for (uint32_t i = 0; i < frames && i < g->outputFrameCount && !g->atEnd; ++i) {
        if (!GFileGet(g, filters.denoise, filters.smooth, filters.contrast, filters.brightness, filters.gamma,
                      filters.clamp))
          break;
        CHECK(g->outputBuffer != nullptr);
      }
      GFileReset(g);
    }
  }
  GFileClose(g);
  unlink(name.c_str());
  return 0;
}
