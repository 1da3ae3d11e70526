/* libjexutil FLIC animations: a reader of FLI (0xAF11) and FLC (0xAF12) files into 8-bit
   frames, and a writer of FLC files.

   Frame periods: a negative period counts units of 10 microseconds (-3333 is 33.33 ms),
   a positive one milliseconds. The reader always reports a negative period. */
#ifndef JEX_FLIC_H
#define JEX_FLIC_H

#include <stdint.h>

#include "jex_export.h"
#include "jexutil.h"

JEX_EXTERN_C_BEGIN

/* Reader record; callers read its fields. */
typedef struct JexFlic {
  uint32_t fileSize;        /* from the header */
  uint32_t pitch;           /* width rounded up to a multiple of 4 */
  uint32_t rows;            /* height rounded up to a multiple of 4 */
  uint32_t frameCount;      /* from the header, cut to what the file can hold (16 bytes a frame) */
  int32_t period;           /* negative, units of 10 microseconds */
  uint32_t width;
  uint32_t height;
  JexFile* file;
  uint32_t frameCounter;    /* frames decoded since the first frame */
  uint32_t lastFrameBytes;  /* body size of the last frame read */
  uint32_t firstFrameOffset;
  uint8_t palette[768];     /* red, green, blue */
  /* private */
  uint8_t* body;
  uint32_t bodyCapacity;
} JexFlic;

/* Writer record. */
typedef struct JexOFlic {
  JexFile* file;
  uint32_t width;
  uint32_t height;
  uint32_t error;           /* set by a failed write */
  uint32_t framesWritten;
  uint8_t* previousFrame;   /* width x height */
  uint8_t* firstFrame;      /* width x height */
  uint8_t* workBuffer;      /* width x height */
  uint32_t secondFrameOffset;
  uint8_t previousPalette[768];
  /* private */
  struct JexOFlicTarget* target;
} JexOFlic;

/* Opens name, or name with ".flc" then ".fli" appended when it has no extension; NULL
   when no file opens or it is not a FLIC this reader takes. */
JEX_API JexFlic* JexFlicOpen(const char* name);
/* Decodes the next frame into buffer, which holds pitch x rows bytes. 0 on failure, 1
   for a frame, 2 for a frame that changed the palette. After the last frame the next
   call starts again at the first. */
JEX_API int32_t JexFlicGetNext(JexFlic* flic, uint8_t* buffer);
/* Decodes forward until the frame counter is min(frame, frameCount), rewinding first
   when the counter is already at or past it; 2 when a frame on the way changed the
   palette, 1 otherwise, 0 on failure. Frame 0 rewinds without decoding. */
JEX_API int32_t JexFlicGoto(JexFlic* flic, uint32_t frame, uint8_t* buffer);
/* The reader's 768-byte palette (red, green, blue). */
JEX_API const uint8_t* JexFlicGetPalette(JexFlic* flic);
/* The open file's name, copied into dst (128 bytes) when dst is not NULL. NULL when no
   file is open. */
JEX_API const char* JexFlicGetName(JexFlic* flic, char* dst);
JEX_API void JexFlicClose(JexFlic* flic);

/* Creates an FLC file (".flc" appended when the name has no extension) of an even width
   and a height of 1..8192. The file is written beside the target under a temporary name
   and replaces the target when JexOFlicClose completes it. NULL on failure. */
JEX_API JexOFlic* JexOFlicCreate(const char* name, uint32_t width, uint32_t height, int32_t period);
/* Appends one frame of width x height bytes (rows one after the other); palette is 768
   RGB bytes or NULL for no change. 1, or 0 when the writer has failed or holds 65535
   frames. */
JEX_API int32_t JexOFlicPutNext(JexOFlic* oflic, const uint8_t* pixels, const uint8_t* palette);
/* Writes the ring frame, completes the header, moves the file into place and frees the
   writer. Returns the file size, or 0 when the file could not be completed (the target
   is then left as it was). */
JEX_API uint32_t JexOFlicClose(JexOFlic* oflic);

JEX_EXTERN_C_END

#endif
