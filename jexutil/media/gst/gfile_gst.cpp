// The DirectShow and QuickTime readers of GFile, over the GStreamer readers.
#include <cstdio>
#include <cstring>

#include "jex_qt.h"
#include "jexutil/core/switches.h"
#include "jexutil/media/gfile_internal.h"
#include "jexutil/media/gst/ds_file.h"
#include "jexutil/media/readers.h"

namespace jex::media {
namespace {

// Rows of width * 4 bytes, top-down.
void SetFrame(GFile* g, const uint8_t* pixels, uint32_t pitch, uint32_t bytes) {
  // Only the pointer is stored here, so the picture stays in the reader's own memory and must not
  // be used once that reader is closed.
  g->frameBase = const_cast<uint8_t*>(pixels);
  g->sourcePitch = int32_t(pitch);
  g->frameDepth = 32;
  g->frameBytes = bytes;
  // This call receives nothing but g, so base, pitch, depth and size are filled in first.
  GFileSetCopySource(g);
}

// Fields of g are written only after DSFileOpen has succeeded, so a refusal leaves g as it was
// passed in.
DetectResult DsOpen(GFile* g, const std::string& name, const GFileOpenArgs&) {
  std::string n = name;
  // A bare name gets the default extension: "clip" is opened as "clip.wmv", while "clip.asf" is
  // kept.
  if (HasExtension(n) == std::string::npos) n += ".wmv";
  // A name of exactly GFILE_NAME_SIZE characters is refused too, because the strcpy below also
  // writes a terminating zero.
  if (n.size() >= GFILE_NAME_SIZE) return {Detect::kRefused};
  DSFile* f = DSFileOpen(n.c_str(), nullptr, 0);
  if (!f) return {Detect::kRefused};
  g->dsFile = f;
  std::strcpy(g->name, n.c_str());
  g->type = GFILE_TYPE_DIRECTSHOW;
  std::snprintf(g->typeName, sizeof g->typeName, "DirectShow");
  g->sourceWidth = f->width;
  g->sourceHeight = f->height;
  g->readerDepth = 32;
  g->sourceFrameCount = f->frameCount;
  g->sourceRateNum = f->rateNum;
  g->sourceRateDen = f->rateDen;
  g->hasSound = f->hasSound;
  g->hasAlpha = f->argb;
  return {Detect::kAccepted};
}

ReadResult DsRead(GFile* g) {
  auto* f = static_cast<DSFile*>(g->dsFile);
  // The position is set again for every read, so frames need not be read in sequence: firstFrame
  // 10 with framesRead 3 asks for frame 13.
  f->nextFrame = g->firstFrame + g->framesRead;
  if (!DSFileGet(f)) return ReadResult::kMalformed;
  SetFrame(g, f->pixels, f->pitch, f->frameBytes);
  return ReadResult::kOk;
}

void DsClose(GFile* g) {
  DSFileClose(static_cast<DSFile*>(g->dsFile));
  g->dsFile = nullptr;
}

// Works like DsOpen, but hands the caller's forced frame rate to QTFileOpen. The rate stored in g
// is therefore taken from the opened file, not from args.
DetectResult QtOpen(GFile* g, const std::string& name, const GFileOpenArgs& args) {
  std::string n = name;
  if (HasExtension(n) == std::string::npos) n += ".mov";
  if (n.size() >= GFILE_NAME_SIZE) return {Detect::kRefused};
  QTFile* f = QTFileOpen(n.c_str(), args.force_num, args.force_den);
  if (!f) return {Detect::kRefused};
  g->qtFile = f;
  std::strcpy(g->name, n.c_str());
  g->type = GFILE_TYPE_QUICKTIME;
  std::snprintf(g->typeName, sizeof g->typeName, "QuickTime");
  g->sourceWidth = f->width;
  g->sourceHeight = f->height;
  g->readerDepth = 32;
  g->sourceFrameCount = f->frameCount;
  g->sourceRateNum = f->rateNum;
  g->sourceRateDen = f->rateDen;
  g->hasSound = f->hasSound;
  g->hasAlpha = f->hasAlpha;
  return {Detect::kAccepted};
}

ReadResult QtRead(GFile* g) {
  auto* f = static_cast<QTFile*>(g->qtFile);
  QTFileGoto(f, g->firstFrame + g->framesRead);
  (void)QTFileGet(f);
  // The result of QTFileGet is ignored; drawFailed and the pixel pointer decide instead, and they
  // are checked before SetFrame so that a failed draw leaves the previous frame fields alone.
  if (f->drawFailed || !f->pixels) return ReadResult::kMalformed;
  SetFrame(g, f->pixels, f->pitch, f->frameBytes);
  return ReadResult::kOk;
}

void QtClose(GFile* g) {
  QTFileClose(static_cast<QTFile*>(g->qtFile));
  g->qtFile = nullptr;
}

}  // namespace

const GFileReader kDirectShowReader{"DirectShow", GFILE_TYPE_DIRECTSHOW, DsOpen, DsRead, nullptr, nullptr, DsClose,
                                    "DirectShow crashed while reading this file (possibly corrupted)!!\n\nThe Jex "
                                    "Video Tools will attempt to work around the crash.",
                                    true};
const GFileReader kQuickTimeReader{"QuickTime", GFILE_TYPE_QUICKTIME, QtOpen, QtRead, nullptr, nullptr, QtClose,
                                   "QuickTime crashed while reading this file (possibly corrupted)!!\n\nThe Jex "
                                   "Video Tools will attempt to work around the crash.",
                                   true};

}  // namespace jex::media
