// The FLIC and RLA readers of GFile, over the FLIC and RLA modules.
#include <cstring>

#include "core/alloc.h"
#include "core/switches.h"
#include "media/flic.h"
#include "media/readers.h"
#include "media/rla.h"

namespace jex::media {
namespace {

// Connects the FLIC and RLA modules to GFile through two reader tables. An open function tests the
// file, stores the module's handle in the GFile and fills in size, rate and depth; the read
// function then makes sure of a frame buffer, describes it in the GFile and decodes into it. The
// GFile owns handle and buffer until the close function releases both and nulls the pointers.
JexFlic* Flic(GFile* g) { return static_cast<JexFlic*>(g->flic); }

// Refuses without touching g when JexFlicOpen returns null, so the GFile is still unchanged for
// another reader.
DetectResult FlicOpen(GFile* g, const std::string& name, const GFileOpenArgs&) {
  JexFlic* f = JexFlicOpen(name.c_str());
  if (!f) return {Detect::kRefused};
  g->flic = f;
  g->type = GFILE_TYPE_FLIC;
  std::snprintf(g->typeName, sizeof g->typeName, "Flic");
  g->sourceFrameCount = f->frameCount;
  g->sourceWidth = f->width;
  g->sourceHeight = f->height;
  g->readerDepth = 8;
  FlicPeriodToRate(f->period, &g->sourceRateNum, &g->sourceRateDen);
  char opened[GFILE_NAME_SIZE];
  if (JexFlicGetName(f, opened)) std::memcpy(g->name, opened, sizeof opened);
  return {Detect::kAccepted};
}

// Since each frame draws over the last, g->frameBuffer must keep its content between calls.
ReadResult FlicRead(GFile* g) {
  JexFlic* f = Flic(g);
  const uint64_t bytes = FlicFrameBytes(*f);
  if (!GFileEnsureFrame(g, &g->frameBuffer, bytes)) return ReadResult::kNoPicture;
  g->frameBase = g->frameBuffer;
  g->sourcePitch = int32_t(f->pitch);
  g->frameDepth = 8;
  GFileSetCopySource(g);
  const int32_t r = FlicGetNextChecked(f, g->frameBuffer, bytes);
  // Taken before the result is tested, so a malformed frame sets the byte count too.
  g->frameBytes = f->lastFrameBytes;
  if (r == 0) return ReadResult::kMalformed;
  if (r == 2) {
    std::memcpy(g->sourcePalette, JexFlicGetPalette(f), 768);
    return ReadResult::kPaletteChanged;
  }
  return ReadResult::kOk;
}

void FlicReset(GFile* g) {
  // Target 0 only rewinds; the next read clears the buffer. Without a buffer no frame has been
  // read, and there is nothing to rewind.
  if (g->frameBuffer) (void)JexFlicGoto(Flic(g), 0, g->frameBuffer);
}

void FlicClose(GFile* g) {
  JexFlicClose(Flic(g));
  g->flic = nullptr;
  AlignedFree(g->frameBuffer);
  g->frameBuffer = nullptr;
}

RLAFile* Rla(GFile* g) { return static_cast<RLAFile*>(g->rla); }

constexpr uint64_t kRlaPixelsPerByte = 64;

DetectResult RlaOpen(GFile* g, const std::string& name, const GFileOpenArgs&) {
  std::string n = name;
  if (HasExtension(n) == std::string::npos) n += ".rla";
  // The length check is what lets the strcpy into g->name below fit, ending zero included.
  if (n.size() >= GFILE_NAME_SIZE || !IsRegularFile(n)) return {Detect::kRefused};
  RLAFile* r = RLAFileOpen(n.c_str());
  if (!r) return {Detect::kRefused};
  // A run of 2 bytes gives at most 128 pixels of a channel: pictures the data cannot
  // fill are refused before their buffer is made.
  if (uint64_t{r->width} * r->height > r->dataBytes * kRlaPixelsPerByte) {
    RLAFileClose(r);
    return {Detect::kRefused};
  }
  g->rla = r;
  std::strcpy(g->name, n.c_str());
  g->type = GFILE_TYPE_RLA;
  std::snprintf(g->typeName, sizeof g->typeName, "RLA still image");
  g->sourceFrameCount = 1;
  g->sourceRateNum = 15;
  g->sourceRateDen = 1;
  g->sourceWidth = r->rowWidth;  // the extra planes stand right of the colour
  g->sourceHeight = r->height;
  g->readerDepth = 32;
  g->hasAlpha = 1;
  return {Detect::kAccepted};
}

ReadResult RlaRead(GFile* g) {
  RLAFile* r = Rla(g);
  // Four bytes for each pixel of rowWidth, which is the width reported as sourceWidth.
  const uint32_t pitch = r->rowWidth * 4;
  const uint64_t bytes = RLAFrameBytes(*r, pitch);
  if (!GFileEnsureFrame(g, &g->rlaBuffer, bytes)) return ReadResult::kNoPicture;
  g->frameBase = g->rlaBuffer;
  g->sourcePitch = int32_t(pitch);
  g->frameDepth = 32;
  GFileSetCopySource(g);
  // The whole file counts as the one frame's size, capped to fit 32 bits.
  g->frameBytes = uint32_t(std::min<uint64_t>(r->fileSize, UINT32_MAX));
  return RLAFileGet(r, g->rlaBuffer, pitch, bytes) ? ReadResult::kOk : ReadResult::kMalformed;
}

void RlaClose(GFile* g) {
  RLAFileClose(Rla(g));
  g->rla = nullptr;
  AlignedFree(g->rlaBuffer);
  g->rlaBuffer = nullptr;
}

}  // namespace

// FlicRead also fills the skip slot: a skipped frame must still be decoded, because the next one
// builds on its picture.
const GFileReader kFlicReader{"FLIC", GFILE_TYPE_FLIC, FlicOpen, FlicRead, FlicRead, FlicReset, FlicClose,
                              nullptr, false};
const GFileReader kRlaReader{"RLA",
                             GFILE_TYPE_RLA,
                             RlaOpen,
                             RlaRead,
                             nullptr,
                             nullptr,
                             RlaClose,
                             "Crashed while reading this RLA file (possibly corrupted)!!\n\nThe Jex Video Tools will "
                             "attempt to work around the crash.",
                             false};

}  // namespace jex::media
