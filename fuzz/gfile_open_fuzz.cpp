// label: media
// GFileOpen on arbitrary bytes: byte 0 picks the file's extension, the rest is the file.
// A source that opens is read for a few frames, rewound and read again; every failure must
// be a message, never a crash, a hang or a write out of bounds.
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "fuzz/fuzz_check.h"
#include "jex_media.h"
#include "media/gfile_internal.h"

namespace {

uint8_t Quiet(const char* text, int32_t level) {
  CHECK(level == MEDIA_MSG_REFUSED_OVERWRITE || text != nullptr);
  return 0;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  static const char* const kExtensions[] = {"",     ".vrn", ".raw", ".flm", ".flc", ".fli", ".rla", ".bmp",
                                            ".pcx", ".tga", ".gif", ".tif", ".jpg", ".png", ".wav", ".avi"};
  // The process's scratch folder goes away with it; the file goes after each input, so that
  // a bare name never finds the file of an earlier one.
  const std::string& folder = ScratchFolder();
  const std::string name = folder + "/in" + kExtensions[data[0] % 16];
  FILE* f = std::fopen(name.c_str(), "wb");
  CHECK(f);
  CHECK(size == 1 || std::fwrite(data + 1, 1, size - 1, f) == size - 1);
  std::fclose(f);
  GFile* g = GFileOpen(name.c_str(), 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 256, 0, 0, 0, nullptr, nullptr,
                       Quiet);
  if (g) {
    CHECK(g->frameCount >= 1 && g->outputFrameCount >= 1);
    CHECK(g->sourceRateNum && g->sourceRateDen && g->outputRateNum && g->outputRateDen);
    CHECK(g->copyWidth <= g->scaledWidth && g->copyHeight <= g->scaledHeight);
    for (int pass = 0; pass < 2; ++pass) {
      for (uint32_t i = 0; i < 4 && i < g->frameCount; ++i) {
        (void)jex::media::GFileReadSource(g, i == 1 ? jex::media::ReadStep::kSkip : jex::media::ReadStep::kRead);
        ++g->framesRead;
      }
      GFileReset(g);
    }
    GFileClose(g);
  }
  // A bare name finds the file by the readers' own extensions.
  if (data[0] % 16 != 0) {
    g = GFileOpen((folder + "/in").c_str(), 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 256, 0, 0, 0,
                  nullptr, nullptr, Quiet);
    GFileClose(g);
  }
  unlink(name.c_str());
  return 0;
}
