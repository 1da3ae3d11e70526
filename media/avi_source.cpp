// The AVI video reader of GFile (random access by frame number) and the sound-only reader
// (a 4 x 4 blank picture that lasts as long as the sound).
#include <sys/stat.h>

#include <cstring>
#include <memory>

#include "jex_sound.h"
#include "core/alloc.h"
#include "media/frame_path.h"
#include "media/gfile_internal.h"
#include "media/readers.h"
#include "platform/avi/avi.h"

namespace jex::media {
namespace {

// Owns the open reader, so deleting this record also destroys the reader. A negative stream means
// that no video stream was found.
struct AviSource {
  std::unique_ptr<avi::Reader> reader;
  int stream = -1;
};

AviSource* Source(GFile* g) { return static_cast<AviSource*>(g->aviStream); }

bool Exists(const std::string& n) {
  struct stat st {};
  return ::stat(n.c_str(), &st) == 0;
}

// Until the final release, src owns the reader and each early return frees it. The fields of g are
// written only after the first frame has been fetched and its header accepted.
DetectResult AviOpen(GFile* g, const std::string& name, const GFileOpenArgs&) {
  const bool had_ext = HasExtension(name.c_str()) != nullptr;
  const std::string n = had_ext ? name : name + ".avi";
  // Only a name without an extension is tested here: "clip" goes on to QuickTime when there is no
  // "clip.avi". A name with an extension goes straight to the AVI reader, whose failure is a
  // refusal.
  if (!had_ext && !Exists(n)) return {Detect::kSkipTo, GFILE_TYPE_QUICKTIME};
  if (n.size() >= GFILE_NAME_SIZE) return {Detect::kRefused};
  JexAVIInit();
  auto opened = avi::Reader::Open(n);
  if (!opened.ok()) return {Detect::kRefused};
  auto src = std::make_unique<AviSource>();
  src->reader = std::move(*opened);
  avi::Reader& r = *src->reader;
  src->stream = r.FindStream(avi::kVideo, 0);
  if (src->stream < 0) return {Detect::kRefused};
  const avi::StreamInfo& info = r.info(src->stream);
  // None of the three may be zero: length divides the sound size below, and rate over scale is the
  // frame rate, for example 30000 / 1001.
  if (!info.length || !info.rate || !info.scale) return {Detect::kSkipTo, GFILE_TYPE_QUICKTIME};
  // Fetching one frame shows that the video can be decoded, and its header supplies the picture
  // size and depth. The 40 bytes are the bitmap header that is parsed next.
  auto first = r.GetFrame(src->stream, info.start);
  if (!first.ok() || (*first)->size() < 40) return {Detect::kSkipTo, GFILE_TYPE_QUICKTIME};
  const avi::BitmapHeader h = avi::ParseBitmapHeader((*first)->data());
  if (h.width <= 0 || h.height == 0) return {Detect::kSkipTo, GFILE_TYPE_QUICKTIME};
  g->type = GFILE_TYPE_AVI;
  std::snprintf(g->typeName, sizeof g->typeName, "AVI");
  std::strcpy(g->name, n.c_str());
  g->sourceWidth = uint32_t(h.width);
  // The height is widened before it is negated, since -2147483648 has no positive counterpart in
  // 32 bits.
  g->sourceHeight = uint32_t(h.height < 0 ? -int64_t(h.height) : h.height);
  g->readerDepth = h.bit_count;
  g->sourceRateNum = info.rate;
  g->sourceRateDen = info.scale;
  g->aviStart = info.start;
  g->sourceFrameCount = info.length;
  const int sound = r.FindStream(avi::kAudio, 0);
  if (sound >= 0) {
    g->hasSound = 1;
    const std::vector<uint8_t> format = r.ReadFormat(sound, r.info(sound).start);
    if (format.size() == 16) {
      const avi::SoundFormat f = avi::ParseSoundFormat(format.data());
      // Average sound bytes per video frame, which AviRead adds to each frame's size. With 441000
      // samples of 16-bit stereo over 150 frames this is 441000 * 16 * 2 / 8 / 150 = 11760. The
      // product is formed in 64 bits because it can exceed 32.
      g->aviSoundBytes =
          uint32_t(uint64_t(r.info(sound).length) * f.bits_per_sample * f.channels / 8 / info.length);
    }
  }
  // From here g owns the record, until AviClose deletes it.
  g->aviStream = src.release();
  return {Detect::kAccepted};
}

ReadResult AviRead(GFile* g) {
  AviSource* src = Source(g);
  // Stream positions count from the stream's own start: with aviStart 5, firstFrame 10 and
  // framesRead 3, position 18 is read.
  const int64_t pos = int64_t(g->aviStart) + g->firstFrame + g->framesRead;
  int64_t bytes = 0, samples = 0;
  (void)src->reader->Read(src->stream, pos, 1, nullptr, 0, &bytes, &samples);
  g->frameBytes = uint32_t(bytes) + g->aviSoundBytes;
  auto frame = src->reader->GetFrame(src->stream, pos);
  if (!frame.ok() || (*frame)->size() < 40) return ReadResult::kMalformed;
  const std::vector<uint8_t>& bmp = **frame;
  const avi::BitmapHeader h = avi::ParseBitmapHeader(bmp.data());
  const uint32_t bits = h.bit_count;
  // Each frame is checked against the size found at opening, because the pitch and offsets below
  // are computed from that size, not from this header.
  if (h.width != int32_t(g->sourceWidth) || uint32_t(h.height < 0 ? -int64_t(h.height) : h.height) != g->sourceHeight ||
      (bits != 8 && bits != 16 && bits != 24 && bits != 32))
    return ReadResult::kMalformed;
  // A colour count of 0 means a full palette of 256 entries; larger counts are cut to 256. Depths
  // above 8 bits have no palette here.
  const uint32_t entries = bits <= 8 ? (h.clr_used ? std::min<uint32_t>(h.clr_used, 256) : 256) : 0;
  // Bitmap rows are padded to a multiple of 4 bytes: 5 pixels of 24 bits take 15 bytes and occupy
  // 16.
  const uint64_t pitch = (uint64_t(g->sourceWidth) * bits / 8 + 3) & ~uint64_t{3};
  // The pixels follow the header and the palette, so with 256 entries they begin at byte 40 + 1024
  // = 1064.
  const uint64_t pixels = 40 + uint64_t(entries) * 4;
  // This must precede the pointer arithmetic below, which relies on all rows lying inside the
  // buffer.
  if (bmp.size() < pixels + pitch * g->sourceHeight) return ReadResult::kMalformed;
  // Bottom-up rows: the top displayed row is the last in memory.
  g->frameBase = const_cast<uint8_t*>(bmp.data()) + pixels + pitch * (g->sourceHeight - 1);
  g->sourcePitch = -int32_t(pitch);
  g->frameDepth = bits;
  bool changed = false;
  if (entries) {
    g->framePalette = const_cast<uint8_t*>(bmp.data()) + 40;
    changed = UpdatePalette(g->framePalette, entries, g->sourcePalette);
  }
  GFileSetCopySource(g);
  // A palette change is still a successful read: the frame fields are set in both cases.
  return changed ? ReadResult::kPaletteChanged : ReadResult::kOk;
}

void AviClose(GFile* g) {
  delete Source(g);
  g->aviStream = nullptr;
}

// Sound-only: the picture is a blank 4 x 4 frame; the length follows the sound at 15 fps.
DetectResult SoundOnlyOpen(GFile* g, const std::string& name, const GFileOpenArgs&) {
  // The sound is opened only to learn its name and length, and is closed again before returning.
  SFile* s = SFileOpen(name.c_str(), 0, 0, 0, 0, 0, 0, 0, 0, 0, nullptr);
  if (!s) return {Detect::kRefused};
  g->type = GFILE_TYPE_SOUND_ONLY;
  std::snprintf(g->typeName, sizeof g->typeName, "Sound-only");
  std::snprintf(g->name, sizeof g->name, "%s", s->name);
  g->sourceWidth = g->sourceHeight = 4;
  g->readerDepth = 8;
  g->sourceRateNum = 15;
  g->sourceRateDen = 1;
  g->hasSound = 1;
  const uint64_t per_second = uint64_t(s->outputRate) * s->outputBlock;
  // At 176400 bytes per second, 1764000 bytes give 150 + 1 = 151 frames. The extra frame covers a
  // partial last one and gives empty sound a length of 1; a zero byte rate also yields 1.
  const uint64_t frames = per_second ? s->total * 15 / per_second + 1 : 1;
  g->sourceFrameCount = uint32_t(std::min<uint64_t>(frames, 0x7FFFFFFF));
  SFileClose(s);
  return {Detect::kAccepted};
}

ReadResult SoundOnlyRead(GFile* g) {
  // The 16 bytes of the 4 x 4 picture, one byte per pixel, are allocated at the first read and
  // reused until SoundOnlyClose.
  if (!g->frameBuffer) {
    g->frameBuffer = GFileAllocFrame(16);
    if (!g->frameBuffer) return ReadResult::kNoPicture;
  }
  g->frameBase = g->frameBuffer;
  g->sourcePitch = 4;
  g->frameDepth = 8;
  g->frameBytes = 0;
  GFileSetCopySource(g);
  return ReadResult::kOk;
}

void SoundOnlyClose(GFile* g) {
  AlignedFree(g->frameBuffer);
  g->frameBuffer = nullptr;
}

}  // namespace

const GFileReader kAviReader{"AVI",
                             GFILE_TYPE_AVI,
                             AviOpen,
                             AviRead,
                             nullptr,
                             nullptr,
                             AviClose,
                             "Windows crashed while reading this AVI file (possibly corrupted)!!\n\nThe Jex Video "
                             "Tools will attempt to work around the crash.",
                             true};
const GFileReader kSoundOnlyReader{"Sound-only", GFILE_TYPE_SOUND_ONLY, SoundOnlyOpen, SoundOnlyRead, nullptr,
                                   nullptr, SoundOnlyClose, nullptr, false};

}  // namespace jex::media
