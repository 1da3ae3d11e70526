// label: media
// GFileOpen with arguments taken from the input, then every output frame through GFileGet.
// Input: 16 control bytes, then the file. Byte 0 picks one of 24 extensions; bytes 1-2 the flags
// (palette mode, alpha, halving, deinterlacing, scaler), bytes 3-4 the output size, 5-8
// the crop, 9-10 the frame range, 11-13 the palette arguments, 14-15 the rates; the same
// bytes, read again, give GFileGet's filter values.
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <iterator>
#include <string>

#include "fuzz/fuzz_check.h"
#include "jex_media.h"

namespace {

constexpr size_t kControl = 16;
constexpr uint32_t kMaxFrames = 24;

uint8_t Quiet(const char* text, int32_t level) {
  CHECK(level == MEDIA_MSG_REFUSED_OVERWRITE || text != nullptr);
  return 0;
}

// 0 (the source's), the aspect rule, doubling, per-mille scales, or a size up to 1021.
int32_t Size(uint8_t b) {
  static const int32_t kSpecial[8] = {0, -1, -2, -1500, -1250, -1100, -1001, -1999};
  return b < 8 ? kSpecial[b] : int32_t(b - 8) * 4 + 1;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < kControl) return 0;
  const uint8_t* c = data;
  static const char* const kExtensions[] = {"",     ".vrn", ".raw", ".flm", ".flc", ".fli",  ".rla", ".bmp",
                                            ".pcx", ".tga", ".gif", ".tif", ".jpg", ".png",  ".wav", ".avi",
                                            ".ogg", ".mkv", ".webm", ".mov", ".flv", ".mp4", ".wmv", ".mpg"};
  char folder[] = "/tmp/gfilegetXXXXXX";
  if (!mkdtemp(folder)) return 0;
  const std::string name = std::string(folder) + "/in" + kExtensions[c[0] % std::size(kExtensions)];
  FILE* f = std::fopen(name.c_str(), "wb");
  CHECK(f);
  CHECK(size == kControl || std::fwrite(data + kControl, 1, size - kControl, f) == size - kControl);
  std::fclose(f);

  // Palette mode 0-7; bits 3-7 of byte 1 and 0-2 of byte 2 are the flags 0x100-0x8000.
  const uint32_t flags = (c[1] & GFILE_PALETTE_MASK) | uint32_t(c[1] >> 3) << 8 | uint32_t(c[2] & 7) << 13;
  const bool crop = c[2] & 8, range = c[2] & 16;
  const uint32_t first = range ? c[9] % 40 : 0, last = range ? c[10] % 40 : 0;
  const uint32_t force_num = c[2] & 32 ? c[14] : 0, force_den = c[2] & 32 ? (c[15] & 15) : 0;
  const uint32_t out_num = c[2] & 64 ? c[15] : 0, out_den = c[2] & 64 ? (c[14] & 15) : 0;
  GFile* g = GFileOpen(name.c_str(), flags, force_num, force_den, out_num, out_den, Size(c[3]), Size(c[4]),
                       crop ? int8_t(c[5]) : 0, crop ? int8_t(c[6]) : 0, crop ? c[7] : 0, crop ? c[8] : 0, first,
                       last, c[11] & 15, c[12] & 0x3F, c[2] & 128 ? c[13] : 256, c[13] >> 5,
                       (c[11] >> 4) & 1, (c[11] >> 5) & 3, nullptr, nullptr, Quiet);
  if (g) {
    CHECK(g->outputWidth >= 1 && g->outputHeight >= 1 && g->outputFrameCount >= 1);
    CHECK(g->copyWidth <= g->scaledWidth && g->copyHeight <= g->scaledHeight);
    const int32_t denoise = c[5] & 7, smooth = c[6] & 7, contrast = int8_t(c[7]);
    const int32_t brightness = c[8] < 16 ? 100 : c[8], clamp = c[9] & 31;
    const float gamma = 0.25f + float(c[10] % 16) / 4;
    for (int pass = 0; pass < 2; ++pass) {
      const uint32_t frames = pass == 0 ? kMaxFrames : 2;
      for (uint32_t i = 0; i < frames && i < g->outputFrameCount && !g->atEnd; ++i) {
        if (!GFileGet(g, denoise, smooth, contrast, brightness, gamma, clamp)) break;
        CHECK(g->outputBuffer != nullptr);
      }
      GFileReset(g);
    }
    GFileClose(g);
  }
  unlink(name.c_str());
  rmdir(folder);
  return 0;
}
