/* libjexutil media input: the GFile frame source, its record, open flags and type codes,
   the message callback of every media function, list files and the GFile command line.

   A GFile is made by GFileOpen and freed by GFileClose; callers read its fields directly.
   Names are held in fixed buffers: a name that does not fit (127 characters for name,
   paletteFile and list lines, 31 for prefix) is refused, never cut. A GFile is used by one
   thread at a time; frame reading keeps process-wide state, so GFiles are not read on
   several threads at once. */
#ifndef JEX_MEDIA_H
#define JEX_MEDIA_H

#include <stdint.h>

#include "jex_export.h"
#include "jex_image.h"
#include "jexutil.h"

JEX_EXTERN_C_BEGIN

/* ---- message callback ------------------------------------------------------------ */

/* Message levels. */
#define MEDIA_MSG_PROGRESS 0
#define MEDIA_MSG_PHASE 1
#define MEDIA_MSG_ERROR 2
#define MEDIA_MSG_REFUSED_OVERWRITE 3 /* text is NULL */
#define MEDIA_MSG_WARNING 4

/* (text, level) -> non-zero to cancel where the caller's answer is consulted. May be NULL. */
typedef uint8_t (*MediaMessageFn)(const char* text, int32_t level);

/* ---- GFile type codes -------------------------------------------------------------- */

typedef enum GFileType {
  GFILE_TYPE_BMP = 3,
  GFILE_TYPE_GIF = 4,
  GFILE_TYPE_TIFF = 5,
  GFILE_TYPE_JPEG = 6,
  GFILE_TYPE_TGA = 7,
  GFILE_TYPE_PNG = 8,
  GFILE_TYPE_PCX = 9,
  GFILE_TYPE_AVI = 32,
  GFILE_TYPE_QUICKTIME = 33,
  GFILE_TYPE_DIRECTSHOW = 34,
  GFILE_TYPE_FLIC = 128,
  GFILE_TYPE_FLIMBER = 129,
  GFILE_TYPE_RAW = 130,
  GFILE_TYPE_VORN = 131,
  GFILE_TYPE_RLA = 132,
  GFILE_TYPE_LIST = 256,
  GFILE_TYPE_SOUND_ONLY = 512
} GFileType;

/* Types up to this value are still images read through the imaging kit. */
#define GFILE_TYPE_LAST_STILL 31

/* ---- open flags (GFileOpen argument 2) ----------------------------------------------- */

/* The low three bits are the palette mode: 0 true colour (32-bit 0x00RRGGBB output, or
   0xAARRGGBB with GFILE_KEEP_ALPHA); 1 8-bit output that keeps an 8-bit source's own
   palette (with a palette interval of 32000 or more and no palette file; otherwise, and
   for other sources, palettes are reduced as in mode 2); 2 8-bit output with palettes
   reduced from the frames; 3 as 2, but a source's palette change starts a new palette.
   GFILE_HALF_WIDTH and GFILE_HALF_HEIGHT halve the scaled size (after the width and height
   arguments); a list halves each of its entries. */

#define GFILE_PALETTE_MASK 0x7u
#define GFILE_KEEP_ALPHA 0x100u
#define GFILE_HALF_HEIGHT 0x200u
#define GFILE_HALF_WIDTH 0x400u
#define GFILE_DEINTERLACE_1 0x800u
#define GFILE_DEINTERLACE_2 0x1000u
#define GFILE_DEINTERLACE_BLEND 0x2000u
#define GFILE_SCALE_BILINEAR 0x4000u
#define GFILE_SCALE_LOW 0x8000u

#define GFILE_NAME_SIZE 128
#define GFILE_PREFIX_SIZE 32
#define GFILE_REPEAT_NAME_SIZE 256

/* ---- the GFile record --------------------------------------------------------------- */

struct GFilePrivate;

typedef struct GFile {
  char name[GFILE_NAME_SIZE];
  char typeName[GFILE_NAME_SIZE];
  uint32_t trueColor;
  uint32_t keepAlpha;
  uint32_t type; /* GFileType */
  int32_t outputWidth;
  uint32_t outputHeight;
  uint32_t sourceWidth, sourceHeight;
  uint32_t hasSound;
  uint32_t hasAlpha;
  uint32_t entryFlags;
  int32_t outputPeriod; /* -(100000 * outputRateDen / outputRateNum) */
  uint32_t outputRateNum, outputRateDen;
  uint32_t inputRateNum, inputRateDen;
  uint32_t sourceRateNum, sourceRateDen;
  uint32_t frameCount;
  uint32_t framesRead;
  uint32_t outputFrameCount;
  uint32_t framesDelivered;
  uint32_t scaledWidth, scaledHeight;
  int32_t requestedWidth, requestedHeight;
  void* smoothStage;
  void* scaleStage;
  uint32_t scalingType;
  uint8_t* workBuffer[2];
  uint8_t* frameBase;
  uint32_t sourceDepth;
  uint32_t frameDepth;
  uint32_t readerDepth;
  uint8_t* outputBuffer; /* see GFileGet */
  uint32_t outputPitch;
  uint32_t frameBytes;
  uint64_t fileSize;
  uint32_t sourceFrameCount;
  uint8_t outputPalette[768]; /* 8-bit output: red, green, blue, 0 to 255 each */
  uint32_t atEnd;
  int32_t copyX, copyY;
  int32_t cropX, cropY;
  uint32_t copyWidth, copyHeight;
  uint32_t padRight, padBottom;
  int32_t offsetX, offsetY;
  uint32_t paletteChanged;
  uint8_t sourcePalette[768];
  uint8_t* remapTable;
  uint8_t* colorCache;
  uint32_t paletteFramePending;
  void* flic;
  uint8_t* frameBuffer;
  void* flimb;
  int32_t paletteCountdown;
  MediaMessageFn message;
  uint32_t firstFrame;
  uint32_t trackFormats[7];
  struct GFile* paletteSource;
  JexFile* rawFile;
  uint8_t* copySource;
  int32_t sourcePitch;
  uint32_t paletteFirst;
  uint32_t paletteCount;
  uint32_t paletteMode;
  uint32_t halftone;
  uint32_t paletteInterval;
  uint32_t systemColors;
  char paletteFile[GFILE_NAME_SIZE];
  char prefix[GFILE_PREFIX_SIZE];
  uint32_t plainPaletteFile;
  void* histogram;
  uint32_t seeked;
  JexFile* listFile;
  struct GFile* listEntry;
  char pattern[GFILE_NAME_SIZE];
  uint32_t patternNext, patternEnd, patternDown;
  uint8_t* framePalette; /* BGRA quads as the reader delivers them */
  void* aviStream;
  uint32_t aviStart;
  uint32_t aviSoundBytes;
  void* aviFrame;
  void* aviGetFrame;
  void* stillLoader;
  void* stillAlphaLoader;
  imagedesc* image;
  imagedesc* alphaImage;
  uint8_t* stillBuffer;
  void* qtFile;
  void* dsFile;
  uint32_t deinterlace;
  uint32_t paletteFromFile;
  uint32_t paletteRotate;
  uint32_t rotatePhase;
  uint32_t paletteFirstGiven, paletteCountGiven;
  int32_t exeHandle; /* descriptor of a player with an appended movie; -1 when none */
  uint32_t exeOffset;
  struct Movie* movie;
  uint8_t* movieBuffer;
  uint32_t trackIds[8];
  void* rla;
  uint8_t* rlaBuffer;
  int32_t repeatLeft;
  char repeatName[GFILE_REPEAT_NAME_SIZE];
  uint32_t repeatFirst, repeatLast;
  uint32_t forceRateNum, forceRateDen, adjustRateNum, adjustRateDen;
  imagedesc imageDesc;
  imagedesc alphaImageDesc;
  /* The library's own state (reader, list nesting); callers never touch it. */
  struct GFilePrivate* priv;
} GFile;

/* ---- GFile functions ------------------------------------------------------------------ */

/* A new GFile, or NULL after a level-2 message. GFileCommandLine("") gives the arguments
   from flags to paletteFile their neutral values (shown as "neutral" below). In order:
   - name: a file; a list file (".lst"); or a digit pattern such as "pic???.png*1-120", the
     run of "?" standing for the frame number. A pattern without "*first-last" counts from 1
     with no end, and a missing number fails the whole open: give its range.
   - flags: the open flags above (neutral 0: true colour, cubic scaling).
   - forceRateNum / forceRateDen: frames per second the source is read at, replacing its
     own rate; used only when both are non-zero (neutral 0, 0). Stills are read at 15/1.
   - outputRateNum / outputRateDen: frames per second delivered, frames being repeated or
     dropped; used only when both are non-zero (neutral 0, 0: the input rate).
   - width, height: scaled size in pixels; 0 = the source size (neutral); -1 = keep the
     aspect of the other dimension; -2 to -1000 = that many times the source size; below
     -1000 = (-value - 1000) / 1000 of the source size.
   - cropX, cropY: top-left pixel of the output window in the scaled frame; negative values
     pad with black (neutral 0). cropWidth, cropHeight: window size in pixels; 0 = the scaled
     size (neutral).
   - firstFrame, lastFrame: 1-based source frames; 0 = from the first, 0 = to the last.
   - paletteInterval: source frames between palette rebuilds, 0 = 0x10000 (one palette).
   - paletteFirst, paletteCount: the output palette entries 8-bit output may use (neutral
     0 and 256); first + count above 256 is refused. A count of 0 leaves no entry
     to map to: every pixel of 8-bit output (and of a FLC written from it) takes one
     colour, black for reduced palettes.
   - paletteRotate: entries set aside from paletteCount (at most (count + 1) / 2) for
     palette-based displays: each rebuilt palette has count - rotate colours and goes to the
     other end of the range, so that a palette change never alters the entries the frame on
     screen uses. A kept source palette (palette mode 1) is not affected. Neutral 0.
   - systemColors: 0 reserves the 20 Windows static colours in new palettes (neutral), 1
     always writes them, 2 never (every entry is left to the picture).
   - halftone: 0 automatic (true-colour sources of 10 frames or more into 8-bit output;
     neutral), 1 always, 2 never.
   - paletteFile: an image to take palettes from; NULL or "" = none (neutral).
   - prefix: text before "frame %li of %li..." in progress messages; NULL = "Processing".
   - message: the callback, or NULL. */
JEX_API GFile* GFileOpen(const char* name, uint32_t flags, uint32_t forceRateNum, uint32_t forceRateDen,
                         uint32_t outputRateNum, uint32_t outputRateDen, int32_t width, int32_t height,
                         int32_t cropX, int32_t cropY, uint32_t cropWidth, uint32_t cropHeight,
                         uint32_t firstFrame, uint32_t lastFrame, uint32_t paletteInterval,
                         uint32_t paletteFirst, uint32_t paletteCount, uint32_t paletteRotate,
                         uint32_t systemColors, uint32_t halftone, const char* paletteFile,
                         const char* prefix, MediaMessageFn message);
/* Back before the first output frame without reopening the source. */
JEX_API void GFileReset(GFile* gfile);
/* Closes the readers and frees every buffer and the record; NULL is ignored. */
JEX_API void GFileClose(GFile* gfile);
/* The next output frame into outputBuffer: 1, or 0 when the callback cancelled, the palette
   file cannot be opened, or memory for the output frame runs out ("Out of memory" through
   the message callback): such a call reads nothing and leaves the GFile as it was, so a
   later call may succeed and delivers that same frame. A source frame that is damaged or
   cannot be read is no failure: the previous output frame comes again (black before the
   first) and 1. The caller stops after outputFrameCount frames or when atEnd is set.
   outputBuffer holds outputHeight rows of outputWidth pixels, top row first, each row
   outputPitch bytes on from the one before. True colour: 4 bytes a pixel, the value
   0x00RRGGBB (0xAARRGGBB with GFILE_KEEP_ALPHA) in native order, so blue, green, red, 0 in
   memory. 8-bit output: one index a pixel into outputPalette, 256 red, green, blue triples
   of 0 to 255 each. The buffer is made by the first GFileGet: outputPitch counts pixels
   until then and bytes from then on. The filter values (neutral values of
   GFileCommandLine("") in brackets):
   - denoise: non-zero runs a 3 x 3 median filter [0].
   - smooth: extra softening when scaling, horizontal amount in the low 16 bits and
     vertical in the high 16 bits, in 1/25600 of the size (25600 = 100 %) [0].
   - contrast: 0 to 128; channels at or below it become 0 and at or above 255 - it become
     255, the rest stretched [0].
   - brightness: a percentage of every channel, 100 leaves the frame as it is and 0 gives
     black [100].
   - gamma: exponent on channels scaled to 0..1 [1.0].
   - blackClamp: pixels whose red, green and blue are all at or below it become black [0]. */
JEX_API int32_t GFileGet(GFile* gfile, int32_t denoise, int32_t smooth, int32_t contrast,
                         int32_t brightness, float gamma, int32_t blackClamp);

/* Reads frames of a palette source ahead (up to its palette interval; in palette mode 3 up
   to its next palette change) and reduces their colours into its palette range of
   palette (256 RGB triples), placing them so that the entries used by the current 8-bit
   output frame (NULL for none) change least. Returns the frames analysed, 0x10000 when the
   source reached its end, 0 when the callback cancelled. */
JEX_API uint32_t GFileBestPalette(GFile* source, uint8_t* palette, const uint8_t* frame, uint32_t width,
                                  uint32_t height, uint32_t pitch, int32_t offsetX, int32_t offsetY,
                                  uint32_t padRight, uint32_t padBottom, int32_t denoise, int32_t smooth,
                                  int32_t contrast, int32_t brightness, float gamma, int32_t blackClamp);

/* The next entry of a list file or digit pattern: its name (GFILE_NAME_SIZE bytes) and
   frame range (0 = all). Returns 1 when the name comes from a pattern or a repeat. An empty
   name ends the list (the next call starts it over). */
JEX_API int32_t GFileNextListEntry(char* name, GFile* gfile, uint32_t* firstFrame, uint32_t* lastFrame);
/* The pattern with its run of "?" replaced by the decimal number n (wider numbers grow
   the run). Returns 0 (destination empty) when the result does not fit in size bytes. */
JEX_API int32_t FillNumberPattern(uint32_t n, char* destination, const char* pattern, uint32_t size);

/* Reads and removes the GFile switches of a command text into the GFileOpen and GFileGet
   arguments; every pointer may be NULL. paletteFile receives up to GFILE_NAME_SIZE bytes
   (a longer value leaves it empty). An empty text gives the neutral values: flags 0, rates
   0/0, denoise, smooth and contrast 0, brightness 100, gamma 1.0, black clamp 0, sizes and
   crop 0, frames 0 and 0, palette interval 0x10000, palette entries 0 and 256, rotation 0,
   system colours 0, halftoning 0, no palette file. */
JEX_API void GFileCommandLine(char* command, uint32_t* flags, int32_t* forceRateNum, int32_t* forceRateDen,
                              int32_t* outputRateNum, int32_t* outputRateDen, int32_t* denoise,
                              int32_t* smooth, int32_t* contrast, int32_t* brightness, float* gamma,
                              int32_t* blackClamp, int32_t* width, int32_t* height, int32_t* cropX,
                              int32_t* cropY, int32_t* cropWidth, int32_t* cropHeight,
                              int32_t* firstFrame, int32_t* lastFrame, uint32_t* paletteInterval,
                              uint32_t* paletteFirst, uint32_t* paletteCount, int32_t* paletteRotate,
                              uint8_t* systemColors, uint8_t* halftone, char* paletteFile);

/* Kept for callers written for them: they do nothing, and need not be called. The AVI layer
   and the imaging kit are ready on first use. */
JEX_API void JexAVIInit(void);
JEX_API void JexVICInit(void);

/* ---- small helpers ------------------------------------------------------------------ */

/* 0 when equal with a-z folded to upper case, else -1 or 1. */
JEX_API int32_t StrCompareNoCase(const char* a, const char* b);
/* Compares exactly n characters without case (not stopping at a zero). */
JEX_API int32_t StrNCompareNoCase(const char* a, const char* b, uint32_t n);
/* 1 when the file can be opened for reading. */
JEX_API int32_t FileExists(const char* name);
/* A negative period v gives 100000/-v, any other 1000/v. */
JEX_API void SplitRateValue(int32_t period, uint32_t* numerator, uint32_t* denominator);

JEX_EXTERN_C_END

#endif
