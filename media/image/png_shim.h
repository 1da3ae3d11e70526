/* libpng behind a plain C boundary: its setjmp error path stays inside png_shim.c,
   which holds no C++ object. Every call returns 0 on success, -1 when libpng failed. */
#ifndef JEX_PNG_SHIM_H
#define JEX_PNG_SHIM_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef struct JexPngHeader {
  uint32_t width, height;
  int bit_depth, color_type, interlace;
  int palette_colors;       /* entries of PLTE */
  uint8_t palette[256 * 3]; /* RGB */
} JexPngHeader;

/* Largest width or height the reader accepts. */
int jex_png_read_header(const uint8_t* data, size_t size, uint32_t max_side, JexPngHeader* h);
/* Decodes into `out` (height rows of row_bytes): palette images as one index per pixel,
   grey images of 8 bits or fewer as one byte per pixel, everything else as B, G, R bytes
   (16-bit samples scaled to 8 bits, alpha dropped). `rgb` is non-zero for the last. */
int jex_png_decode(const uint8_t* data, size_t size, uint32_t max_side, int rgb, uint8_t* out,
                   size_t row_bytes);
/* jex_png_decode, failing unless the image is width x height. */
int jex_png_decode_sized(const uint8_t* data, size_t size, uint32_t max_side, int rgb, uint32_t width,
                         uint32_t height, uint8_t* out, size_t row_bytes);

/* Encodes height rows of `pixels` (row_bytes apart): bits 8 with a palette of `colors` RGB
   entries, or bits 24 as B, G, R bytes. On success *out is a malloc'd buffer of *out_size
   bytes, released by the caller with free(). */
int jex_png_encode(const uint8_t* pixels, size_t row_bytes, uint32_t width, uint32_t height, int bits,
                   const uint8_t* palette_rgb, int colors, uint8_t** out, size_t* out_size);

#ifdef __cplusplus
}
#endif

#endif
