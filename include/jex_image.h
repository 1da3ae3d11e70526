/* libjexutil imaging kit: still images in BMP, PCX, TGA, TIFF, JPEG, GIF and PNG.

   Images live in an `imagedesc`: a device-independent bitmap whose rows run bottom-up
   (the pixel pointer is the first byte of the bottom row), each row rounded up to a
   multiple of 4 bytes. 8-bit images hold palette indices and a palette of BGRA quads;
   24-bit images hold blue, green, red bytes. Every call returns KIT_OK (0) or a negative
   KIT_ error code; no call keeps a pointer to its arguments.

   Loaders fill an image made by `allocimage` at the depth the information call reports:
   the file's top-left pixel goes to the top-left corner of the image's area of interest
   and the copy is clipped to that area, so an image wider or taller than the file keeps
   zeros in the rest. Writers write the image's area of interest to a temporary file
   beside the target and move it over the target when the whole file is written. */
#ifndef JEX_IMAGE_H
#define JEX_IMAGE_H

#include <stdint.h>

#include "jex_export.h"

JEX_EXTERN_C_BEGIN

/* ---- results ------------------------------------------------------------------------ */

#define KIT_OK 0
#define KIT_BAD_RANGE (-1)       /* an argument or an area outside the image */
#define KIT_BAD_WRITE (-3)       /* the file could not be written whole */
#define KIT_BAD_OPEN (-4)        /* the file could not be opened or read */
#define KIT_BAD_BITS (-8)        /* a depth the call does not handle */
#define KIT_BAD_COMPRESSION (-10) /* a compression the reader does not handle */
#define KIT_BAD_TYPE (-12)       /* not a file of this format */
#define KIT_BAD_MEMORY (-14)     /* out of memory, or an image larger than the kit takes */
#define KIT_BAD_DATA (-16)       /* the file is of this format but damaged or cut short */
#define KIT_BAD_IMAGE (-17)      /* the image record holds no valid image */
#define KIT_NO_DISPLAY (-18)     /* no display can be reached to show an image on */

/* The largest width or height the kit makes or reads, and the largest pixel count. */
#define KIT_MAX_SIDE 32767
#define KIT_MAX_PIXELS (1u << 26)

/* ---- records ------------------------------------------------------------------------ */

/* The bitmap header in front of an image's palette and pixels (the DIB header). */
typedef struct KitBitmapHeader {
  uint32_t biSize;          /* 40 */
  int32_t biWidth;
  int32_t biHeight;         /* positive: rows run bottom-up */
  uint16_t biPlanes;        /* 1 */
  uint16_t biBitCount;      /* 1, 8, 16 or 24 */
  uint32_t biCompression;   /* 0 */
  uint32_t biSizeImage;     /* bytes of pixels */
  int32_t biXPelsPerMeter;
  int32_t biYPelsPerMeter;
  uint32_t biClrUsed;       /* palette entries */
  uint32_t biClrImportant;
} KitBitmapHeader;

/* The kit's image record. */
typedef struct imagedesc {
  uint8_t* ibuff;           /* first byte of the bottom row; NULL when no image is held */
  uint32_t stx, sty;        /* area of interest: left and top column and row (top row 0) */
  uint32_t endx, endy;      /*   right and bottom, inclusive */
  uint32_t buffwidth;       /* bytes per row */
  uint8_t* palette;         /* BGRA quads, `colors` of them; NULL at 16 and 24 bits */
  int32_t colors;           /* palette entries */
  int32_t imgtype;          /* image type flags (0) */
  KitBitmapHeader* bmh;     /* the bitmap header (width, height, bit count) */
  uintptr_t hBitmap;        /* DIB-section handle: always 0 */
} imagedesc;

/* What an information call learns of a file without decoding its pixels. */
typedef struct KitImageInfo {
  int32_t width;
  int32_t height;
  int32_t bits;             /* bits per pixel the loader produces: 8 or 24 (BMP: the
                               file's own bit count, 1, 4, 8, 16, 24 or 32) */
  int32_t colors;           /* palette entries in the file, 0 without a palette */
  int32_t attrbits;         /* TGA: attribute (alpha) bits of the image descriptor */
  int32_t bitspersample;    /* TIFF: bits per sample */
  int32_t compression;      /* TIFF: compression tag; BMP: compression field */
  int32_t samplesperpixel;  /* TIFF: samples per pixel */
  int32_t photometric;      /* TIFF: photometric interpretation (0, 1 grey, 2 RGB, 3 palette) */
  int32_t ctype;            /* JPEG: coding type (0xC0..0xCF marker less 0xC0), -1 when no
                               frame header was found */
  int32_t topdown;          /* 1 when the file stores its top row first */
} KitImageInfo;

/* ---- images ------------------------------------------------------------------------- */

/* Makes a zeroed bottom-up image of width x height at 1, 4, 8, 16 or 24 bits (4 becomes
   8); rows are rounded up to 4 bytes; below 16 bits a grey palette of 2^bits entries.
   The area of interest is the whole image. An image held before is not freed. */
JEX_API int32_t allocimage(imagedesc* image, int32_t width, int32_t height, int32_t bits);
/* Releases what allocimage made and clears the record; a record without pixels is left. */
JEX_API void freeimage(imagedesc* image);

/* ---- information calls ------------------------------------------------------------- */

JEX_API int32_t bmpinfo(const char* name, KitImageInfo* info);
JEX_API int32_t pcxinfo(const char* name, KitImageInfo* info);
JEX_API int32_t tgainfo(const char* name, KitImageInfo* info);
JEX_API int32_t gifinfo(const char* name, KitImageInfo* info);
JEX_API int32_t tiffinfo(const char* name, KitImageInfo* info);
JEX_API int32_t jpeginfo(const char* name, KitImageInfo* info);
JEX_API int32_t KitReadPngHeader(const char* name, KitImageInfo* info);
/* Number of images in a GIF file. */
JEX_API int32_t KitGifImageCount(const char* name, int32_t* count);

/* ---- loaders ------------------------------------------------------------------------ */

/* An 8-bit image takes palettized files (its palette and colour count are replaced by
   the file's); a 24-bit image takes any file. 1-, 2- and 4-bit pixels are expanded to
   one index per byte; 16- and 32-bit pixels and 16-bit samples are reduced to 8 bits per
   colour. Alpha is dropped. A GIF gives its first image. */
JEX_API int32_t loadbmp(const char* name, imagedesc* image);
JEX_API int32_t loadpcx(const char* name, imagedesc* image);
JEX_API int32_t loadtga(const char* name, imagedesc* image);
JEX_API int32_t loadtif(const char* name, imagedesc* image);
JEX_API int32_t loadjpg(const char* name, imagedesc* image);
JEX_API int32_t loadgif(const char* name, imagedesc* image);
JEX_API int32_t KitReadPng(const char* name, imagedesc* image);
/* Colour into image (24-bit) and alpha into alpha (8-bit) of a 32-bit TGA, or of an RGBA
   or grey-alpha TIFF; a file without alpha gives an opaque (255) alpha image. */
JEX_API int32_t KitReadTgaWithAlpha(const char* name, imagedesc* image, imagedesc* alpha);
JEX_API int32_t KitReadTiffWithAlpha(const char* name, imagedesc* image, imagedesc* alpha);

/* ---- writers: 8-bit images with a palette, or 24-bit images ------------------------- */

/* Uncompressed BMP (1-, 8-, 16- and 24-bit images); compression must be 0. */
JEX_API int32_t KitWriteBmp(const char* name, const imagedesc* image, int32_t compression);
/* Baseline JPEG at quality 1..100 (8-bit images are expanded through their palette). */
JEX_API int32_t KitWriteJpeg(const char* name, const imagedesc* image, int32_t quality);
/* TGA; rle non-zero codes runs. */
JEX_API int32_t KitWriteTga(const char* name, const imagedesc* image, int32_t rle);
/* TIFF; compression non-zero is LZW, 0 none. */
JEX_API int32_t KitWriteTiff(const char* name, const imagedesc* image, int32_t compression);
/* PCX, run-length coded (8-bit with a 256-colour palette, or 24-bit in three planes). */
JEX_API int32_t KitWritePcx(const char* name, const imagedesc* image);
/* GIF: 8-bit images only. */
JEX_API int32_t KitWriteGif(const char* name, const imagedesc* image);
/* PNG; interlace must be 0. */
JEX_API int32_t KitWritePng(const char* name, const imagedesc* image, int32_t interlace);

/* ---- conversions ---------------------------------------------------------------------- */

/* 8-bit src (through its palette) into a 24-bit des of at least the same area. */
JEX_API int32_t convertpaltorgb(const imagedesc* src, imagedesc* des);
/* 24-bit src into an 8-bit des with a new palette of at most palcolors (2..256) colours. */
JEX_API int32_t convertrgbtopal(int32_t palcolors, const imagedesc* src, imagedesc* des);

/* ---- display -------------------------------------------------------------------------- */

/* Shows the image's area of interest at its size in a window owned by `window` (a window
   number as "/#" gives it, 0 for none) and returns KIT_OK when the user has closed that
   window. The window scrolls the point (xpos, ypos) of the area to its top-left corner as
   far as the area reaches beyond it. The window is a Qt window when a display can be reached
   (a Qt application object is made on first use when the program has none); without one the
   call returns KIT_NO_DISPLAY. Any thread may call; the window runs on the thread of the
   Qt application, whose events must be handled meanwhile. `dc` is not used, and `*palette`,
   when given, is set to NULL: there are no device contexts or palette objects here. */
JEX_API int32_t viewimage(uint64_t window, void* dc, void** palette, int32_t xpos, int32_t ypos,
                          const imagedesc* image);

JEX_EXTERN_C_END

#endif
