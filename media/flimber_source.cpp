// The Flimber reader of GFile, over the Flimber codec.
#include <cstring>

#include "core/alloc.h"
#include "core/switches.h"
#include "flimber/flimber_reader.h"
#include "flimber/flimber_video.h"
#include "media/readers.h"

namespace jex::media {
namespace {

// Connects the Flimber codec to GFile. A file is opened by name or by handle, and both ways share
// Fill to copy the header data into the GFile. Reading and skipping both decode into one picture
// buffer that is created on first use and handed to the decoder once, so it must stay in place
// until FlimberClose. Only reading passes the palette on to the GFile.
FlimbReader* Flimb(GFile* g) { return static_cast<FlimbReader*>(g->flimb); }

// Hands the reader over to g, which keeps it until FlimberClose. One nonzero track word is enough
// to set hasSound.
void Fill(GFile* g, FlimbReader* f) {
  g->flimb = f;
  g->type = GFILE_TYPE_FLIMBER;
  std::snprintf(g->typeName, sizeof g->typeName, "Flimber");
  g->sourceWidth = f->header.width;
  g->sourceHeight = f->header.height;
  g->sourceFrameCount = f->header.frameCount;
  g->readerDepth = 8;
  SplitRateValue(f->header.frameTime, &g->sourceRateNum, &g->sourceRateDen);
  for (uint32_t i = 0; i < kFlimbTrackCount; ++i) {
    g->trackFormats[i] = f->header.trackWords[i];
    if (f->header.trackWords[i]) g->hasSound = 1;
  }
}

DetectResult FlimberOpen(GFile* g, const std::string& name, const GFileOpenArgs&) {
  std::string n = name;
  if (HasExtension(n) == std::string::npos) n += ".flm";
  // The length check also guards the strcpy into g->name further down.
  if (n.size() >= GFILE_NAME_SIZE || !IsRegularFile(n)) return {Detect::kRefused};
  auto r = FlimbOpen(FlimbSource::Name(n.c_str()), 0);
  if (!r.ok()) return {Detect::kRefused};
  std::strcpy(g->name, n.c_str());
  Fill(g, *r);
  return {Detect::kAccepted};
}

// The picture buffer, given to the decoder once.
bool EnsureBuffer(GFile* g) {
  // The decoder already holds this buffer, so a second call must neither replace it nor set it
  // again.
  if (g->frameBuffer) return true;
  const uint64_t bytes = uint64_t{g->sourceWidth} * g->sourceHeight;
  g->frameBuffer = GFileAllocFrame(bytes);
  if (!g->frameBuffer) return false;
  if (!FlimbSetOutputBuffer(Flimb(g), 0, 0, g->sourceWidth, g->frameBuffer, bytes).ok()) {
    // A buffer the decoder did not accept is dropped; left in place, it would make the next call
    // report success.
    AlignedFree(g->frameBuffer);
    g->frameBuffer = nullptr;
    return false;
  }
  return true;
}

ReadResult FlimberRead(GFile* g) {
  FlimbReader* f = Flimb(g);
  if (!EnsureBuffer(g)) {
    GFileMessage(g, MEDIA_MSG_ERROR, "Out of memory");
    return ReadResult::kNoPicture;
  }
  g->frameBase = g->frameBuffer;
  g->sourcePitch = int32_t(g->sourceWidth);
  g->frameDepth = 8;
  GFileSetCopySource(g);
  const bool ok = FlimbDecodeFrame(f).ok() && !f->readError;
  g->frameBytes = f->frameBytes;
  bool changed = false;
  // Comparing the bytes as well as the flag catches a palette that changed during skipped frames,
  // since FlimberSkip does not copy it. The change is reported only if the colours differ.
  if (f->paletteChanged || std::memcmp(g->sourcePalette, f->palette, 768) != 0) {
    changed = std::memcmp(g->sourcePalette, f->palette, 768) != 0;
    std::memcpy(g->sourcePalette, f->palette, 768);
  }
  // Runs for a failed frame too, and only after the byte count and palette have been taken from f.
  FlimbAdvance(f);
  if (!ok) return ReadResult::kMalformed;
  return changed ? ReadResult::kPaletteChanged : ReadResult::kOk;
}

// Decodes in full, so the picture in the shared buffer stays current for the next read, but leaves
// frameBytes and sourcePalette alone.
ReadResult FlimberSkip(GFile* g) {
  FlimbReader* f = Flimb(g);
  if (!EnsureBuffer(g)) {
    GFileMessage(g, MEDIA_MSG_ERROR, "Out of memory");
    return ReadResult::kNoPicture;
  }
  const bool ok = FlimbDecodeFrame(f).ok() && !f->readError;
  FlimbAdvance(f);
  return ok ? ReadResult::kOk : ReadResult::kMalformed;
}

void FlimberReset(GFile* g) {
  FlimbReader* f = Flimb(g);
  // Does nothing at frame 0, where the reader already stands, or after a read error.
  if (f->readError || f->currentFrame == 0) return;
  // Set first because FlimbGotoFrame gets no frame number, only the reader; the frame is parsed
  // after the move.
  f->currentFrame = 0;
  (void)FlimbGotoFrame(f);
  FlimbParseFrame(f);
}

void FlimberClose(GFile* g) {
  FlimbClose(Flimb(g));
  g->flimb = nullptr;
  AlignedFree(g->frameBuffer);
  g->frameBuffer = nullptr;
}

}  // namespace

// There is no name to record here, so g->name is left as it was. The reader table is set by hand,
// and on failure g is not touched.
bool OpenFlimberHandle(GFile* g, int fd) {
  auto r = FlimbOpen(FlimbSource::Handle(fd), 0);
  if (!r.ok()) return false;
  Fill(g, *r);
  g->priv->reader = &kFlimberReader;
  return true;
}

const GFileReader kFlimberReader{"Flimber",
                                 GFILE_TYPE_FLIMBER,
                                 FlimberOpen,
                                 FlimberRead,
                                 FlimberSkip,
                                 FlimberReset,
                                 FlimberClose,
                                 "Crashed while reading this Flimber file (possibly corrupted)!!\n\nThe Jex Video "
                                 "Tools will attempt to work around the crash.",
                                 false};

}  // namespace jex::media
