// RAW input: a 20-byte header ("RAWB", frame count, width, height, rate word) and frame
// records: kind 0 a 768-byte RGB palette, kind 1 width x height pixel bytes, any other
// kind repeats the previous picture.
#include <cstring>

#include "core/alloc.h"
#include "core/switches.h"
#include "media/readers.h"

namespace jex::media {
namespace {

constexpr uint64_t kMaxRawPixels = uint64_t{1} << 28;
constexpr uint64_t kHeaderBytes = 20;

// The frames the file holds, up to `claimed`: each is a picture record or a repeat, after
// any palette records. A frame cut short counts (its read reports the truncation).
uint32_t HeldFrames(JexFile* f, uint64_t size, uint64_t picture, uint32_t claimed) {
  uint32_t held = 0;
  uint64_t at = kHeaderBytes;
  while (held < claimed && at + 4 <= size) {
    ++held;
    uint32_t kind = 0;
    for (;;) {
      (void)JexFileSetPos(f, at);
      kind = JexFileGet32(f);
      at += 4;
      if (kind != 0) break;
      at += 768;  // a palette record leads into the frame
      if (at + 4 > size) break;
    }
    if (kind == 1) at += picture;
  }
  (void)JexFileSetPos(f, kHeaderBytes);
  return held;
}

DetectResult RawOpen(GFile* g, const std::string& name, const GFileOpenArgs&) {
  std::string n = name;
  if (HasExtension(n) == std::string::npos) n += ".raw";
  if (n.size() >= GFILE_NAME_SIZE) return {Detect::kFailed};
  JexFile* f = JexFileOpen(16384, n.c_str(), JEXFILE_READ);
  if (!f) return {Detect::kFailed};
  uint8_t magic[4] = {};
  const bool is_raw = JexFileGet(f, magic, 4) == 4 && std::memcmp(magic, "RAWB", 4) == 0;
  const uint32_t frames = JexFileGet32(f), width = JexFileGet32(f), height = JexFileGet32(f);
  const int32_t rate = int32_t(JexFileGet32(f));
  if (!is_raw || JexFileGetPos(f) != kHeaderBytes || width == 0 || height == 0 ||
      uint64_t{width} * height > kMaxRawPixels) {
    (void)JexFileClose(f);
    return {Detect::kFailed};
  }
  // A picture record (kind word and pixels) must fit in the file after the header.
  const uint64_t size = JexFileSize(f);
  if (size < 24 || uint64_t{width} * height > size - 24) {
    (void)JexFileClose(f);
    GFileMessage(g, MEDIA_MSG_ERROR, "Error opening: %s (a picture of %u x %u does not fit in the file)", n.c_str(),
                 width, height);
    return {Detect::kFailed, 0, true};
  }
  g->rawFile = f;
  std::strcpy(g->name, n.c_str());
  g->type = GFILE_TYPE_RAW;
  g->sourceFrameCount = HeldFrames(f, size, uint64_t{width} * height, frames);
  g->sourceWidth = width;
  g->sourceHeight = height;
  g->readerDepth = 8;
  if (rate > 0) {
    g->sourceRateNum = 100000;
    g->sourceRateDen = uint32_t(rate);
  } else {
    g->sourceRateNum = 1000;
    g->sourceRateDen = uint32_t(-int64_t{rate});
  }
  return {Detect::kAccepted};
}

ReadResult RawRead(GFile* g) {
  const uint64_t bytes = uint64_t{g->sourceWidth} * g->sourceHeight;
  if (!GFileEnsureFrame(g, &g->frameBuffer, bytes)) return ReadResult::kNoPicture;
  g->frameBase = g->frameBuffer;
  g->sourcePitch = int32_t(g->sourceWidth);
  g->frameDepth = 8;
  g->frameBytes = uint32_t(bytes);
  GFileSetCopySource(g);
  bool changed = false;
  for (;;) {
    uint8_t kind[4];
    if (JexFileGet(g->rawFile, kind, 4) != 4) return ReadResult::kMalformed;
    const uint32_t k = uint32_t(kind[0]) | uint32_t(kind[1]) << 8 | uint32_t(kind[2]) << 16 | uint32_t(kind[3]) << 24;
    if (k == 0) {
      uint8_t palette[768];
      if (JexFileGet(g->rawFile, palette, 768) != 768) return ReadResult::kMalformed;
      changed |= std::memcmp(palette, g->sourcePalette, 768) != 0;
      std::memcpy(g->sourcePalette, palette, 768);
      continue;
    }
    if (k == 1 && JexFileGet(g->rawFile, g->frameBuffer, uint32_t(bytes)) != bytes) return ReadResult::kMalformed;
    return changed ? ReadResult::kPaletteChanged : ReadResult::kOk;
  }
}

void RawReset(GFile* g) { (void)JexFileSetPos(g->rawFile, kHeaderBytes); }

void RawClose(GFile* g) {
  if (g->rawFile) (void)JexFileClose(g->rawFile);
  g->rawFile = nullptr;
  AlignedFree(g->frameBuffer);
  g->frameBuffer = nullptr;
}

}  // namespace

const GFileReader kRawReader{"RAW", GFILE_TYPE_RAW, RawOpen, RawRead, RawRead, RawReset, RawClose,
                             "This RAW file ends before its last frame (possibly truncated).", false};

}  // namespace jex::media
