// DSFile and DSSFile: the DirectShow reader's plain entry points over the GStreamer readers.
#include "media/gst/ds_file.h"

#include <cstdio>
#include <cstring>
#include <new>

#include "media/gst/gst_readers.h"

using jex::media::gst::Family;
using jex::media::gst::SoundReader;
using jex::media::gst::VideoReader;

namespace {

// The record keeps its reader as void*, so these casts hold only because DSFileOpen stores a
// VideoReader there and DSSFileOpen a SoundReader.
VideoReader* Video(DSFile* f) { return static_cast<VideoReader*>(f->reader); }
SoundReader* Sound(DSSFile* f) { return static_cast<SoundReader*>(f->reader); }

}  // namespace

extern "C" {

int32_t JexQTStartup(void) { return jex::media::gst::Startup() ? 1 : 0; }

DSFile* DSFileOpen(const char* name, char* error, uint32_t error_size) {
  if (!name) return nullptr;
  auto r = VideoReader::Open(name, Family::kDirectShow);
  if (!r) {
    // Only a failed open writes a reason, cut to error_size with its terminator; a null name or a
    // failed allocation leaves the buffer untouched.
    if (error && error_size) std::snprintf(error, error_size, "%s", r.status().message().c_str());
    return nullptr;
  }
  auto* f = new (std::nothrow) DSFile{};
  if (!f) return nullptr;
  // Ownership leaves the result only once the record exists, so the early return above still
  // destroys the reader.
  VideoReader* v = r.value().release();
  f->width = v->width();
  f->height = v->height();
  f->pitch = v->pitch();
  f->bits = 32;
  f->frameCount = v->frame_count();
  f->rateNum = v->rate_num();
  f->rateDen = v->rate_den();
  f->fileSize = v->file_size();
  f->frameBytes = v->frame_bytes();
  f->hasSound = v->has_sound();
  f->argb = v->alpha();
  f->reader = v;
  return f;
}

int32_t DSFileGet(DSFile* f) {
  if (!f || !f->reader) return 0;
  VideoReader* v = Video(f);
  const bool ok = v->ReadFrame(f->nextFrame).ok();
  f->pixels = v->pixels();
  f->frameBytes = v->frame_bytes();
  // The position advances after a failure too: if frame 7 fails, the next call tries frame 8
  // unless the caller sets nextFrame.
  f->nextFrame += 1;
  return ok && f->pixels ? 1 : 0;
}

void DSFileClose(DSFile* f) {
  if (!f) return;
  // The typed pointer is needed for the reader's destructor to run; deleting the void* would not
  // do it.
  delete Video(f);
  delete f;
}

DSSFile* DSSFileOpen(const char* name, uint32_t) {
  if (!name) return nullptr;
  auto r = SoundReader::Open(name, Family::kDirectShow);
  if (!r) return nullptr;
  auto* f = new (std::nothrow) DSSFile{};
  if (!f) return nullptr;
  SoundReader* s = r.value().release();
  f->rate = s->rate();
  f->bits = s->bits();
  f->channels = s->channels();
  f->totalBytes = s->total_bytes();
  f->reader = s;
  return f;
}

uint32_t DSSFileGet(DSSFile* f, void* buffer, uint32_t bytes) {
  // A null buffer is accepted only with a request of 0 bytes.
  if (!f || !f->reader || (!buffer && bytes)) return 0;
  return uint32_t(Sound(f)->Read(static_cast<uint8_t*>(buffer), bytes));
}

void DSSFileReset(DSSFile* f) {
  // A failed rewind is not reported to the caller.
  if (f && f->reader) (void)Sound(f)->Seek(0);
}

void DSSFileClose(DSSFile* f) {
  if (!f) return;
  delete Sound(f);
  delete f;
}

}  // extern "C"
