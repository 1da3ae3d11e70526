/* libjexutil QuickTime input: frames and sound of QuickTime movies (and their ISO/MP4
   relatives), decoded through GStreamer's base and good plugins.

   QTFile gives 32-bit BGRA frames, top row first; QTSFile gives PCM in the media layer's
   convention (8-bit unsigned, 16-bit signed little-endian, left then right), whatever the
   movie stores (big-endian "twos" included). GStreamer is started by the first open of the
   process; JexQTShutdown marks it stopped. A record is used by one thread at a time. */
#ifndef JEX_QT_H
#define JEX_QT_H

#include <stdint.h>

#include "jex_export.h"
#include "jex_media.h"

JEX_EXTERN_C_BEGIN

typedef struct QTFile {
  uint32_t width;
  uint32_t height;
  uint32_t pitch;      /* bytes per row: width * 4 */
  uint32_t depth;      /* always 32 */
  uint32_t frameCount;
  uint32_t rateNum;    /* frames per second: rateNum / rateDen */
  uint32_t rateDen;
  uint32_t frameBytes; /* input bytes per frame (file size / frame count) */
  uint32_t hasSound;
  uint32_t hasAlpha;   /* the decoded video carries alpha */
  uint8_t palette[1024]; /* not filled: frames are 32-bit */
  uint8_t* pixels;     /* the frame last drawn */
  uint64_t duration;   /* nanoseconds */
  uint32_t currentFrame;
  uint32_t drawFailed; /* 1 when the last QTFileGet could not decode its frame */
  void* reader;        /* private */
} QTFile;

typedef struct QTSFile {
  uint32_t sampleRate;
  uint32_t bitsPerSample; /* 8 or 16 */
  uint32_t channels;      /* 1 or 2 */
  uint64_t totalBytes;
  uint64_t videoBasis;    /* video frame count x 1000 (0 without video) */
  uint64_t duration;      /* milliseconds */
  uint32_t block;         /* channels x bits / 8 */
  uint32_t timeScale;     /* 1000: positions are milliseconds */
  void* reader;           /* private */
} QTSFile;

/* Marks GStreamer stopped for the library; the next open starts it again. */
JEX_API void JexQTShutdown(void);

/* A movie's frames, or NULL. The rate is used only for video without a fixed rate (15/1
   when either part is 0). */
JEX_API QTFile* QTFileOpen(const char* name, uint32_t rateNum, uint32_t rateDen);
/* Draws the current frame into pixels and advances; past the end the last frame stays.
   Returns 0. */
JEX_API int32_t QTFileGet(QTFile* qtfile);
/* The next QTFileGet draws frame `frame` (0-based). */
JEX_API void QTFileGoto(QTFile* qtfile, uint32_t frame);
JEX_API void QTFileClose(QTFile* qtfile);

/* A movie's sound, or NULL (with a level-4 warning when the sound cannot be decoded).
   Track 0 means the first sound track; only the first is read. */
JEX_API QTSFile* QTSFileOpen(const char* name, uint32_t track, MediaMessageFn message);
/* Bytes written: the decoded sound, then 16 bytes of silence per call (fewer when fewer
   are asked for). */
JEX_API uint32_t QTSFileGet(QTSFile* qtsfile, void* buffer, uint32_t bytes);
JEX_API void QTSFileGoto(QTSFile* qtsfile, uint32_t milliseconds);
JEX_API void QTSFileClose(QTSFile* qtsfile);

JEX_EXTERN_C_END

#endif /* JEX_QT_H */
