/* libjpeg-turbo behind a plain C boundary: its error exit longjmps only within
   jpeg_shim.c, which holds no C++ object. Calls return 0 on success, -1 on failure. */
#ifndef JEX_JPEG_SHIM_H
#define JEX_JPEG_SHIM_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef struct JexJpegHeader {
  uint32_t width, height;
  int components;   /* 1 grey, 3 colour, 4 CMYK/YCCK */
  int progressive;
} JexJpegHeader;

int jex_jpeg_read_header(const uint8_t* data, size_t size, JexJpegHeader* h);
/* Decodes into `out` (height rows of row_bytes): grey files one byte per pixel when grey
   is non-zero, else B, G, R bytes. A file cut short fails. */
int jex_jpeg_decode(const uint8_t* data, size_t size, int grey, uint8_t* out, size_t row_bytes);
/* jex_jpeg_decode of B, G, R bytes, failing unless the image is width x height. */
int jex_jpeg_decode_sized(const uint8_t* data, size_t size, uint32_t width, uint32_t height, uint8_t* out,
                          size_t row_bytes);
/* As jex_jpeg_decode_sized, into pixels of B, G, R, 0 bytes; grey files fail. */
int jex_jpeg_decode_bgr0(const uint8_t* data, size_t size, uint32_t width, uint32_t height, uint8_t* out,
                         size_t row_bytes);
/* Encodes B, G, R rows (components 3) or grey rows (components 1) at quality 1..100.
   *out is malloc'd; the caller frees it. */
int jex_jpeg_encode(const uint8_t* pixels, size_t row_bytes, uint32_t width, uint32_t height, int components,
                    int quality, uint8_t** out, size_t* out_size);

#ifdef __cplusplus
}
#endif

#endif
