/* libjexutil sound input and media output: SFile (PCM from any sound source in the
   caller's format), CSFile (Flimber sound chunks) and OGFile (AVI, FLIC or numbered
   still images, with sound in AVI).

   Each record is made by its open or create function and freed by its close function.
   Callers read the leading fields directly; `priv` belongs to the library. A record is
   used by one thread at a time.

   PCM: 8-bit samples are unsigned with 128 as silence, 16-bit samples signed
   little-endian, stereo frames left then right. */
#ifndef JEX_SOUND_H
#define JEX_SOUND_H

#include <stdint.h>

#include "jex_export.h"
#include "jex_media.h"
#include "jexutil.h"

JEX_EXTERN_C_BEGIN

/* ---- SFile --------------------------------------------------------------------------- */

typedef enum SFileType {
  SFILE_TYPE_WAVE = 1,
  SFILE_TYPE_FLIMBER = 2,
  SFILE_TYPE_AVI = 3,
  SFILE_TYPE_LIST = 4,
  SFILE_TYPE_QUICKTIME = 5,
  SFILE_TYPE_VORN = 6,
  SFILE_TYPE_DIRECTSHOW = 7
} SFileType;

#define SFILE_NAME_SIZE 128

struct SFilePrivate;

typedef struct SFile {
  char name[SFILE_NAME_SIZE];     /* the file finally opened, with any appended extension */
  char typeName[SFILE_NAME_SIZE]; /* "List", "Wave", "Flimber", "Vorn", "AVI", ... */
  int32_t atEnd;                  /* 1 when no more sound can be delivered */
  uint32_t outputRate;
  uint32_t outputBits;            /* 8 or 16 */
  uint32_t outputChannels;        /* 1 or 2 */
  uint32_t outputBlock;           /* bytes per output sample frame */
  uint32_t outputCounter;         /* output sample frames produced so far */
  uint32_t sourceRate;
  uint32_t sourceBits;
  uint32_t sourceChannels;
  uint32_t sourceBlock;
  uint32_t sourceCounter;         /* source sample frames consumed so far */
  uint32_t sourceType;            /* SFileType */
  uint64_t remaining;             /* source bytes still to deliver */
  uint64_t total;                 /* source bytes between start and end */
  MediaMessageFn message;
  struct SFilePrivate* priv;
} SFile;

/* Opens a sound source; NULL after a level-2 message (or quietly when a ".LST" file cannot
   be opened). rate, bits, channels 0: as the source. start, end: milliseconds when
   positive, 1-based video frame numbers when negative, 0 none.
   track: which sound track, counted by the source:
     Vorn: an index into the movie's track table, 0 the first track. It is not a track id:
       VornMix (VornMakeTrackDesc.track_id) and vornplay's /T choose tracks by id.
     Flimber: 0 the first track that has sound; 1 to 7 that track; any other value 7.
     AVI: an index among the file's sound streams, 0 the first.
     Anything read through the DirectShow or QuickTime readers: the first sound stream.
   rawFormat: 0, or rate << 3 | 2 (16-bit) | 1 (stereo) for raw PCM at the raw offset.
   A source whose sample rate lies outside 1000 to 768000 Hz is refused; the message gives the
   rate and the reason. List entries and files whose leading bytes show a BMP, GIF, TIFF, JPEG
   or PNG still are passed over without a decoding pipeline. */
JEX_API SFile* SFileOpen(const char* name, uint32_t rate, uint32_t bits, uint32_t channels, int32_t start,
                         int32_t end, uint32_t track, uint32_t rawFormat, uint32_t rawOffsetLow,
                         uint32_t rawOffsetHigh, MediaMessageFn message);
/* Fills buffer with converted PCM: whole output frames, at most bytes; fewer only at the
   end of the source (or of a list entry), or when no staging buffer can be had, which ends
   the sound after the level-2 message "Out of memory". Returns the bytes written. */
JEX_API uint32_t SFileGet(SFile* sfile, void* buffer, uint32_t bytes);
/* Back to the start position. */
JEX_API void SFileReset(SFile* sfile);
/* NULL is ignored. */
JEX_API void SFileClose(SFile* sfile);
/* Reads and removes /R /C /B /S /E /T /Y /D /K; every pointer may be NULL. */
JEX_API void SFileCommandLine(char* command, uint32_t* rate, uint32_t* bits, uint32_t* channels, int32_t* start,
                              int32_t* end, uint32_t* track, uint32_t* rawFormat, uint32_t* rawOffset);
/* The next entry of a list file or digit pattern of a list SFile (SFILE_NAME_SIZE bytes;
   "" at the end) with its first and last frame. 1 when the name comes from a pattern. */
JEX_API int32_t SFileNextListEntry(char* name, SFile* sfile, uint32_t* first, uint32_t* last);

/* ---- CSFile ------------------------------------------------------------------------------ */

struct CSFilePrivate;

typedef struct CSFile {
  SFile* sound;
  void* encoder;          /* the AudioBlock encoder; NULL for raw or DPCM chunks */
  uint32_t level;         /* quality % 100 */
  int32_t storeRaw;
  uint32_t fill;          /* silence byte pattern */
  uint32_t leadLeft, leadTotal;
  uint32_t bytesLeft, bytesPerPass;
  uint32_t deltaMask;
  int32_t deltaThreshold;
  int32_t loopSource;
  int32_t repeat;
  JexFile* output;
  uint32_t chunkPCM;      /* PCM bytes in the last chunk */
  uint32_t chunkSize;     /* bytes of the last chunk */
  uint32_t totalPCM;
  uint32_t totalSize;
  struct CSFilePrivate* priv;
} CSFile;

/* quality 0-99: DPCM at that level; 100-199: AudioBlocks, channels coded separately;
   200 and up: AudioBlocks over interleaved samples. AudioBlocks need 16-bit output at
   16000 Hz or more; other output is DPCM at quality % 100.
   DPCM levels: 0 to 9 are lossless; from 10 on a delta loses low bits where the sample then
   stays within the level's error bound: for 16-bit output 4 at level 10, then 8, 16, 64,
   128, 256, 512, 1024 and 2048 at levels 20 to 90 (levels between tens lie in between, up to
   about 3000 at 99); for 8-bit output 1 at level 10, then 2, 2, 3, 6, 8, 12, 16, 24 (up to
   about 31 at 99).
   AudioBlock levels (quality % 100) are those of the Vorn compressor (vornmake.h,
   VornMakeTrackDesc.compression): each level from 0 to 4 keeps the coding noise 9 dB further
   below the masking level of the sound, each level above 4 0.63 dB further; level 4, the
   default of CSFileCommandline's /L, keeps tones about 30 dB above the coding noise.
   Without a total length (or with raw input, which ignores it) a pass is the lead followed
   by the whole source; with one, the lead counts inside it. */
JEX_API CSFile* CSFileOpen(const char* name, uint32_t quality, int32_t loopSource, int32_t repeat,
                           uint32_t leadMilliseconds, uint32_t totalMilliseconds, uint32_t rate, uint32_t bits,
                           uint32_t channels, int32_t start, int32_t end, uint32_t track, uint32_t rawFormat,
                           uint32_t rawOffset, MediaMessageFn message);
JEX_API void CSFileSetOutput(CSFile* csfile, JexFile* output);
/* Writes one chunk of about `bytes` PCM bytes at the output's position (none when the pass
   is over and repeat is off); chunkPCM and chunkSize tell what was written. */
JEX_API void CSFilePut(CSFile* csfile, uint32_t bytes);
JEX_API void CSFileClose(CSFile* csfile);
JEX_API void CSFileCommandline(char* command, uint32_t* quality, int32_t* repeat, uint32_t* rate, uint32_t* bits,
                               uint32_t* channels, int32_t* start, int32_t* end, uint32_t* track,
                               uint32_t* rawFormat, uint32_t* rawOffset);

/* ---- OGFile ------------------------------------------------------------------------------ */

typedef enum OGFileType {
  OGFILE_TYPE_FLIC = 0,
  OGFILE_TYPE_BMP = 1,
  OGFILE_TYPE_JPEG = 2,
  OGFILE_TYPE_TGA = 3,
  OGFILE_TYPE_TIFF = 4,
  OGFILE_TYPE_PCX = 5,
  OGFILE_TYPE_GIF = 6,
  OGFILE_TYPE_PNG = 7,
  OGFILE_TYPE_AVI = 128
} OGFileType;

/* OGFileCreate flags. Without OGFILE_OVERWRITE an existing output is asked about (for stills
   the first still's name only): in the Status window's question, or with
   OGFILE_ASK_BY_MESSAGE_BOX in a Yes/No message box. Both are Qt windows when a display can
   be reached; otherwise the question goes to the controlling terminal (Enter is No), and
   without a terminal the answer is No. A No fails the create. */
#define OGFILE_ASK_BY_MESSAGE_BOX 1u /* also keeps back the unsupported-type message */
#define OGFILE_OVERWRITE 2u

struct OGFilePrivate;

typedef struct OGFile {
  char name[128];        /* the output name as given; for stills the name they are numbered from */
  char firstStill[128];  /* stills: the first still's name, without its folder */
  char description[256]; /* the file written; stills: the first name, from the second
                            still on "first to last" */
  int32_t trueColor;     /* 1 for 32-bit input, 0 for 8-bit input */
  uint32_t width, height;
  uint32_t frameCount;   /* as announced to OGFileCreate */
  uint32_t rateNum, rateDen;
  uint32_t rowLength;    /* pixels between input rows */
  uint32_t framesWritten;
  uint32_t type;         /* OGFileType */
  uint32_t depth;        /* 8 or 24: the depth written */
  uint64_t bytesWritten;
  int32_t writeError;    /* 1 once any write failed; writing goes on */
  int32_t aviReady;
  MediaMessageFn message;
  struct OGFilePrivate* priv;
} OGFile;

/* NULL on failure (after a level-2 message; level 3 with no text when overwriting was
   declined). width and height 1 to 32767, rowLength at least width, both rate values non-zero.
   inputDepth: with any of its low three bits set (1 to 7) the input is 8-bit with a palette;
   otherwise (0, 8, 16, 24, 32, ...) it is 32-bit. So 8 means 32-bit input, which FLIC, PCX and
   GIF refuse ("Unsupported output file type or color depth."); pass 1 for 8-bit input.
   The output is chosen by the name's extension (any case):
   - none or ".flc" with 8-bit input: a FLIC. A bare name writes name.flc, and that is the
     file asked about. The FLIC is written at the width rounded up to a multiple of 4
     (318 or 319 gives 320, 5 gives 8); the added columns hold index 0.
   - ".avi", any input: AVI, 24-bit for 32-bit input, 8-bit with a palette for 8-bit input.
     The codec dialog (uncompressed or Motion JPEG with its quality) opens owned by
     parentWindow (a window number as "/#" gives it, or NULL) when a display can be
     reached (Qt's offscreen platform counts as one: the call then waits on a dialog no one
     sees); Cancel fails the create. The last choice is kept in the profile (AVICodec
     "MJPG" or "none", AVIQuality 1 to 100, in [Jex Video Tools]) and used without asking
     when no display can be reached; at first that is uncompressed.
   - ".bmp", ".png", ".tif": stills at the input's depth; ".tga" and ".jpg" (quality: the
     profile's JPEGLevel, default 100): 24-bit stills; ".pcx", ".gif": 8-bit input only.
     These spellings only: ".jpeg" and ".tiff" are refused.
   Stills: one file per OGFilePut, written at once and numbered from 0 before the extension,
   the digits set by the announced frame count: st.png with 2 to 9 frames gives st0.png,
   st1.png, ...; 10 to 99 frames st00.png, ...; up to 5 digits from 10000 frames. Numbers past
   the announced count grow wider as needed. With a frame count of 0 or 1 there is no number,
   and every frame is written to st.png itself. Only the first name is asked about.
   Anything else is refused. */
JEX_API OGFile* OGFileCreate(void* parentWindow, const char* name, uint32_t frameCount, uint32_t rateNum,
                             uint32_t rateDen, uint32_t width, uint32_t height, uint32_t rowLength,
                             MediaMessageFn message, uint32_t flags, uint32_t inputDepth);
/* One frame, rows top row first, rowLength pixels apart. 32-bit input: 4 bytes a pixel, blue,
   green, red and one ignored. 8-bit input: one palette index a pixel, and palette is 768
   bytes of red, green, blue triples, 0 to 255 each. GFile's outputBuffer and outputPalette
   fit as they are, with rowLength = outputPitch / 4 in true colour and outputPitch in 8-bit.
   The palette is needed with every frame, except for a FLIC, where NULL keeps the previous
   one. Failures set writeError (a missing palette too: that frame is not written). */
JEX_API void OGFilePut(OGFile* ogfile, const uint8_t* pixels, const uint8_t* palette);
/* AVI sound; 0 for every other output. Per frame, in this order: OGFilePutSoundAmount, read
   that many bytes of PCM (see the top of this header) in the format given, OGFilePutSound,
   then OGFilePut. Sound starts before the first frame: a first call after an OGFilePut
   fails ("Error creating the output sound track."). The first call fixes the format (rate
   non-zero, bits 8 or 16, channels 1 or 2; later calls' values are ignored) and asks for
   the first three quarters of a second; each later call asks for about one frame's worth,
   until the sound for the announced frame count is given. The amount is whole sample
   frames (at 29.97 frames/s a frame's share is not: the rest is asked for in a later call);
   what is given short is asked for again in the next call, and a part frame is dropped. */
JEX_API uint32_t OGFilePutSoundAmount(OGFile* ogfile, uint32_t rate, uint32_t bits, uint32_t channels);
/* Writes whole sample frames of the sound; returns the bytes written (0 for outputs other
   than AVI or before OGFilePutSoundAmount). */
JEX_API uint32_t OGFilePutSound(OGFile* ogfile, const void* data, uint32_t bytes);
/* Finishes the output and frees the record. Returns the size in bytes: of the file for AVI
   and FLIC (0 when it could not be completed; the file of that name is then left as it
   was); for stills, which are written by OGFilePut, the sum of each still's size as it was
   written (check writeError before closing). */
JEX_API uint64_t OGFileClose(OGFile* ogfile);

JEX_EXTERN_C_END

#endif
