// QTFile and QTSFile: the QuickTime reader's exports over the GStreamer readers.
#include <cstdio>
#include <new>

#include "jex_qt.h"
#include "media/gst/ds_file.h"
#include "media/gst/gst_readers.h"

using jex::media::gst::Family;
using jex::media::gst::SoundReader;
using jex::media::gst::VideoReader;

namespace {

// Presents the decoders as plain C handles: an open call builds a reader, copies its fixed
// properties into the handle's fields and stores the reader in the handle, which then owns it
// until the close call deletes both. For pictures, going to a frame just records its number, and
// the next get decodes it and steps on. For sound, going to a time repositions the reader at once.
// Open calls return null on failure, and the handles carry no lock.
VideoReader* Video(QTFile* f) { return static_cast<VideoReader*>(f->reader); }
SoundReader* Sound(QTSFile* f) { return static_cast<SoundReader*>(f->reader); }

constexpr char kDecodeWarning[] =
    "QuickTime was not able to decompress the audio track (error %i)!\n\nThis means either the full version of "
    "QuickTime isn't installed,\nor your input file uses an obscure or broken audio codec.\n\nIn either case, this "
    "means you can't export the audio in your movies.\n\nPlease try redownloading and reinstalling QuickTime and "
    "choose\nthe Full installation (sometimes uninstalling first helps).";

}  // namespace

extern "C" {

void JexQTShutdown(void) { jex::media::gst::Shutdown(); }

// The rate passed in is a fallback for streams without a fixed one, so rateNum and rateDen are
// read back from the reader. If either part is zero, both are replaced, giving 15/1.
QTFile* QTFileOpen(const char* name, uint32_t rateNum, uint32_t rateDen) {
  if (!name || !JexQTStartup()) return nullptr;
  if (rateNum == 0 || rateDen == 0) rateNum = 15, rateDen = 1;
  auto r = VideoReader::Open(name, Family::kQuickTime, rateNum, rateDen);
  if (!r) return nullptr;
  auto* f = new (std::nothrow) QTFile{};
  if (!f) return nullptr;
  // Released once the handle exists; until then r still owns the reader and frees it on the early
  // return.
  VideoReader* v = r.value().release();
  f->width = v->width();
  f->height = v->height();
  f->pitch = v->pitch();
  f->depth = 32;
  f->frameCount = v->frame_count();
  f->rateNum = v->rate_num();
  f->rateDen = v->rate_den();
  f->frameBytes = v->frame_bytes();
  f->hasSound = v->has_sound();
  f->hasAlpha = v->alpha();
  f->duration = uint64_t(v->duration_ns());
  f->reader = v;
  return f;
}

// The return value is 0 even when decoding fails, so callers must look at drawFailed. The position
// advances either way: if frame 4 fails, drawFailed is 1 and the next call asks for frame 5.
// pixels is null if no frame has been decoded yet.
int32_t QTFileGet(QTFile* f) {
  if (!f || !f->reader) return 0;
  VideoReader* v = Video(f);
  // A failed decode keeps the previous frame in pixels.
  f->drawFailed = v->ReadFrame(f->currentFrame).ok() ? 0 : 1;
  f->pixels = const_cast<uint8_t*>(v->pixels());
  f->currentFrame += 1;
  return 0;
}

void QTFileGoto(QTFile* f, uint32_t frame) {
  if (f) f->currentFrame = frame;
}

void QTFileClose(QTFile* f) {
  if (!f) return;
  delete Video(f);
  delete f;
}

QTSFile* QTSFileOpen(const char* name, uint32_t, MediaMessageFn message) {
  if (!name || !JexQTStartup()) return nullptr;
  auto r = SoundReader::Open(name, Family::kQuickTime);
  if (!r) return nullptr;
  SoundReader* s = r.value().get();
  // A trial read, as the movie's sound must decode before it is offered.
  uint8_t probe[16];
  const size_t n = s->Read(probe, sizeof probe);
  if (!s->error().empty() || (n == 0 && s->ended())) {
    if (message) {
      char text[sizeof kDecodeWarning + 16];
      std::snprintf(text, sizeof text, kDecodeWarning, -1);
      message(text, MEDIA_MSG_WARNING);
    }
    return nullptr;
  }
  // Undoes the trial read, which would otherwise cost the caller the first 16 bytes and leave the
  // bytes left short.
  if (!s->Seek(0).ok()) return nullptr;
  auto* f = new (std::nothrow) QTSFile{};
  if (!f) return nullptr;
  r.value().release();
  f->sampleRate = s->rate();
  f->bitsPerSample = s->bits();
  f->channels = s->channels();
  f->block = s->block();
  f->totalBytes = s->total_bytes();
  f->duration = uint64_t(s->duration_ns() / 1000000);
  f->timeScale = 1000;
  if (s->has_video()) {
    const auto& v = s->video();
    // Frame count times 1000, with 15/1 standing in when the video has no rate. Ten seconds at
    // 30000/1001 is 299.7 frames, rounded to 300, so the result is 300000.
    f->videoBasis = uint64_t(jex::media::gst::FramesIn(s->duration_ns(), v.rate_num ? v.rate_num : 15,
                                                         v.rate_num ? v.rate_den : 1)) * 1000;
  }
  f->reader = s;
  return f;
}

uint32_t QTSFileGet(QTSFile* f, void* buffer, uint32_t bytes) {
  // A null buffer is accepted only together with a zero byte count.
  if (!f || !f->reader || (!buffer && bytes)) return 0;
  return uint32_t(Sound(f)->Read(static_cast<uint8_t*>(buffer), bytes));
}

uint64_t QTSFileBytesLeft(const QTSFile* f) {
  return f && f->reader ? static_cast<const SoundReader*>(f->reader)->bytes_left() : 0;
}

void QTSFileGoto(QTSFile* f, uint32_t milliseconds) {
  if (f && f->reader) (void)Sound(f)->Seek(milliseconds);
}

void QTSFileClose(QTSFile* f) {
  if (!f) return;
  delete Sound(f);
  delete f;
}

}  // extern "C"
