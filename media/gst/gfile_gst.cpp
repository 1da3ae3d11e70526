// The DirectShow and QuickTime readers of GFile, over the GStreamer readers.
#include <cstdio>
#include <cstring>

#include "jex_qt.h"
#include "core/switches.h"
#include "media/gfile_internal.h"
#include "media/gst/ds_file.h"
#include "media/readers.h"

namespace jex::media {
namespace {

// Rows of width * 4 bytes, top-down.
void SetFrame(GFile* g, const uint8_t* pixels, uint32_t pitch, uint32_t bytes) {
  // The frame is lent, not copied: frameBase points at the reader's own pixels, and the const is
  // cast away only to fit the field.
  g->frameBase = const_cast<uint8_t*>(pixels);
  g->sourcePitch = int32_t(pitch);
  g->frameDepth = 32;
  g->frameBytes = bytes;
  GFileSetCopySource(g);
}

// The name a reader opens: `extension` added when there is none; empty when it does not fit.
std::string OpenName(const std::string& name, const char* extension) {
  std::string n = name;
  if (HasExtension(n) == std::string::npos) n += extension;
  // The comparison is strict because the terminator needs a place too. With ".wmv", "clip" becomes
  // "clip.wmv", while a name that has an extension stays as it is.
  return n.size() < GFILE_NAME_SIZE ? n : std::string();
}

// The fields every GStreamer source fills alike from its reader (32-bit frames).
template <typename File>
void Describe(GFile* g, const std::string& name, uint32_t type, const char* type_name, const File* f, bool alpha) {
  // This copy has no bound of its own: it relies on both callers passing a name that OpenName has
  // limited.
  std::strcpy(g->name, name.c_str());
  g->type = type;
  std::snprintf(g->typeName, sizeof g->typeName, "%s", type_name);
  g->sourceWidth = f->width;
  g->sourceHeight = f->height;
  g->readerDepth = 32;
  g->sourceFrameCount = f->frameCount;
  g->sourceRateNum = f->rateNum;
  g->sourceRateDen = f->rateDen;
  g->hasSound = f->hasSound;
  g->hasAlpha = alpha;
}

DetectResult DsOpen(GFile* g, const std::string& name, const GFileOpenArgs&) {
  const std::string n = OpenName(name, ".wmv");
  DSFile* f = n.empty() ? nullptr : DSFileOpen(n.c_str(), nullptr, 0);
  // Nothing in g has been written yet, so a refusal leaves it as it was.
  if (!f) return {Detect::kRefused};
  g->dsFile = f;
  Describe(g, n, GFILE_TYPE_DIRECTSHOW, "DirectShow", f, f->argb);
  return {Detect::kAccepted};
}

ReadResult DsRead(GFile* g) {
  auto* f = static_cast<DSFile*>(g->dsFile);
  // The position is set afresh for each read, overriding the advance DSFileGet makes: with
  // firstFrame 10 and framesRead 3, frame 13 is read whatever happened before.
  f->nextFrame = g->firstFrame + g->framesRead;
  if (!DSFileGet(f)) return ReadResult::kMalformed;
  SetFrame(g, f->pixels, f->pitch, f->frameBytes);
  return ReadResult::kOk;
}

void DsClose(GFile* g) {
  DSFileClose(static_cast<DSFile*>(g->dsFile));
  // DSFileClose accepts null, so clearing the pointer makes a second close do nothing.
  g->dsFile = nullptr;
}

DetectResult QtOpen(GFile* g, const std::string& name, const GFileOpenArgs& args) {
  const std::string n = OpenName(name, ".mov");
  QTFile* f = n.empty() ? nullptr : QTFileOpen(n.c_str(), args.force_num, args.force_den);
  if (!f) return {Detect::kRefused};
  g->qtFile = f;
  Describe(g, n, GFILE_TYPE_QUICKTIME, "QuickTime", f, f->hasAlpha);
  return {Detect::kAccepted};
}

ReadResult QtRead(GFile* g) {
  auto* f = static_cast<QTFile*>(g->qtFile);
  QTFileGoto(f, g->firstFrame + g->framesRead);
  (void)QTFileGet(f);
  // The record's state decides, not the result of QTFileGet: the draw must not have failed and
  // there must be pixels to lend.
  if (f->drawFailed || !f->pixels) return ReadResult::kMalformed;
  SetFrame(g, f->pixels, f->pitch, f->frameBytes);
  return ReadResult::kOk;
}

void QtClose(GFile* g) {
  QTFileClose(static_cast<QTFile*>(g->qtFile));
  g->qtFile = nullptr;
}

}  // namespace

// Without a skip function, GFileReadSource calls DsRead for skipped frames too. The closing true
// lets a malformed kRead show the output buffer in place of the frame.
const GFileReader kDirectShowReader{"DirectShow", GFILE_TYPE_DIRECTSHOW, DsOpen, DsRead, nullptr, nullptr, DsClose,
                                    "DirectShow crashed while reading this file (possibly corrupted)!!\n\nThe Jex "
                                    "Video Tools will attempt to work around the crash.",
                                    true};
// Sent warnings are remembered by the reader's address and the step, so this text can still appear
// after the DirectShow one has.
const GFileReader kQuickTimeReader{"QuickTime", GFILE_TYPE_QUICKTIME, QtOpen, QtRead, nullptr, nullptr, QtClose,
                                   "QuickTime crashed while reading this file (possibly corrupted)!!\n\nThe Jex "
                                   "Video Tools will attempt to work around the crash.",
                                   true};

}  // namespace jex::media
