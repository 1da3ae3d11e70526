// The DirectShow reader's entry points for GFile and SFile (library-internal), over
// GStreamer: anything the installed base and good plugins decode, except stills,
// QuickTime movies, Vorn and Flimber files, which have readers of their own.
#pragma once

#include <cstdint>

extern "C" {

// Started by the first open of the process: 1 when GStreamer runs.
int32_t JexQTStartup(void);

typedef struct DSFile {
  uint32_t nextFrame;  // 0-based
  uint32_t width;
  uint32_t height;
  uint32_t pitch;  // bytes per row (width * 4)
  uint32_t bits;   // 32: BGRA
  uint32_t frameCount;
  uint32_t rateNum;
  uint32_t rateDen;
  uint32_t frameBytes;  // file size / frame count
  uint64_t fileSize;
  uint32_t hasSound;
  uint32_t argb;            // the decoded video carries alpha
  const uint8_t* palette;   // null: frames are 32-bit
  const uint8_t* pixels;    // rows top-down
  void* reader;
} DSFile;

typedef struct DSSFile {
  uint32_t rate;
  uint32_t bits;
  uint32_t channels;
  uint64_t totalBytes;
  void* reader;
} DSSFile;

// Null when the file is not for this reader or cannot be decoded; `error` (may be null)
// receives the reason, at most error_size bytes with the terminator.
DSFile* DSFileOpen(const char* name, char* error, uint32_t error_size);
// Makes frame nextFrame current and advances; 1 when a frame is in hand, 0 on a decoding
// failure (the previous frame, if any, stays).
int32_t DSFileGet(DSFile* dsfile);
void DSFileClose(DSFile* dsfile);

struct QTSFile;

// The bytes a QuickTime sound reader still vouches for: its announced total until the decoded
// end, then the silence up to where the movie's longest stream ends. QTSFileGet gives silence
// for ever past the end; a caller that counts on the total stops here.
uint64_t QTSFileBytesLeft(const QTSFile* qtsfile);

// The track is not used: the first sound stream is read.
DSSFile* DSSFileOpen(const char* name, uint32_t track);
// Always the request limited to the bytes left; silence after the decoded end, up to where
// the file's longest stream ends (the bytes left shrink to that at the end).
uint32_t DSSFileGet(DSSFile* dssfile, void* buffer, uint32_t bytes);
void DSSFileReset(DSSFile* dssfile);
void DSSFileClose(DSSFile* dssfile);

}  // extern "C"
