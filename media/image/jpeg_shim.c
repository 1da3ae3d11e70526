/* libjpeg-turbo calls under setjmp; only C frames lie between the setjmp and libjpeg. */
#include "media/image/jpeg_shim.h"

#include <emmintrin.h>
#include <setjmp.h>
#include <stdio.h>
#include <stdlib.h>

#include <jpeglib.h>
#include <jerror.h>

typedef struct Error {
  struct jpeg_error_mgr mgr;
  jmp_buf jump;
  int cut_short;
} Error;

static void error_exit(j_common_ptr c) { longjmp(((Error*)c->err)->jump, 1); }

static void emit_message(j_common_ptr c, int level) {
  Error* e = (Error*)c->err;
  if (level < 0 && c->err->msg_code == JWRN_JPEG_EOF) e->cut_short = 1;
}

static void output_message(j_common_ptr c) { (void)c; }

/* Progressive files with endless scans would decode for a very long time. */
static void progress(j_common_ptr c) {
  if (c->is_decompressor && ((j_decompress_ptr)c)->input_scan_number > 1000) {
    c->err->msg_code = JERR_BAD_SCAN_SCRIPT;
    c->err->error_exit(c);
  }
}

static void setup_error(Error* e, j_common_ptr c) {
  c->err = jpeg_std_error(&e->mgr);
  e->mgr.error_exit = error_exit;
  e->mgr.emit_message = emit_message;
  e->mgr.output_message = output_message;
  e->cut_short = 0;
}

int jex_jpeg_read_header(const uint8_t* data, size_t size, JexJpegHeader* h) {
  struct jpeg_decompress_struct d;
  Error e;
  if (size < 4 || size > 0xFFFFFFFFu) return -1;
  setup_error(&e, (j_common_ptr)&d);
  if (setjmp(e.jump)) {
    jpeg_destroy_decompress(&d);
    return -1;
  }
  jpeg_create_decompress(&d);
  jpeg_mem_src(&d, data, (unsigned long)size);
  jpeg_read_header(&d, TRUE);
  h->width = d.image_width;
  h->height = d.image_height;
  h->components = d.num_components;
  h->progressive = d.progressive_mode;
  jpeg_destroy_decompress(&d);
  return 0;
}

/* n 32-bit pixels copied with their top byte cleared (libjpeg-turbo writes 0xFF there);
   streaming stores where the destination is aligned, as the frame is larger than the caches. */
static void copy_clearing_top_bytes(uint8_t* out, const uint8_t* in, size_t n) {
  const __m128i keep = _mm_set1_epi32(0x00FFFFFF);
  size_t x = 0;
  if (((uintptr_t)out & 15) == 0) {
    for (; x + 4 <= n; x += 4)
      _mm_stream_si128((__m128i*)(out + 4 * x), _mm_and_si128(_mm_loadu_si128((const __m128i*)(in + 4 * x)), keep));
  } else {
    for (; x + 4 <= n; x += 4)
      _mm_storeu_si128((__m128i*)(out + 4 * x), _mm_and_si128(_mm_loadu_si128((const __m128i*)(in + 4 * x)), keep));
  }
  for (; x < n; ++x) {
    out[4 * x] = in[4 * x];
    out[4 * x + 1] = in[4 * x + 1];
    out[4 * x + 2] = in[4 * x + 2];
    out[4 * x + 3] = 0;
  }
}

/* Width and height, when non-zero, must be the image's. pixel_bytes 3 gives B, G, R
   pixels, 4 gives B, G, R, 0 (grey files then fail). Rows are read in batches of up to 16. */
static int decode(const uint8_t* data, size_t size, int grey, int pixel_bytes, uint32_t width, uint32_t height,
                  uint8_t* out, size_t row_bytes) {
  struct jpeg_decompress_struct d;
  struct jpeg_progress_mgr pm;
  Error e;
  if (size < 4 || size > 0xFFFFFFFFu) return -1;
  setup_error(&e, (j_common_ptr)&d);
  if (setjmp(e.jump)) {
    jpeg_destroy_decompress(&d);
    return -1;
  }
  jpeg_create_decompress(&d);
  pm.progress_monitor = progress;
  d.progress = &pm;
  jpeg_mem_src(&d, data, (unsigned long)size);
  jpeg_read_header(&d, TRUE);
  if (width && (d.image_width != width || d.image_height != height)) ERREXIT(&d, JERR_IMAGE_TOO_BIG);
  if (pixel_bytes == 4 && d.num_components == 1) ERREXIT(&d, JERR_BAD_IN_COLORSPACE);
  const int cmyk = d.jpeg_color_space == JCS_CMYK || d.jpeg_color_space == JCS_YCCK;
  if (grey) {
    d.out_color_space = JCS_GRAYSCALE;
  } else if (cmyk) {
    d.out_color_space = JCS_CMYK;
  } else {
    d.out_color_space = pixel_bytes == 4 ? JCS_EXT_BGRX : JCS_EXT_BGR;
  }
  jpeg_start_decompress(&d);
  const size_t need = (size_t)d.output_width * (size_t)d.output_components;
  if ((!cmyk || grey) && need > row_bytes) ERREXIT(&d, JERR_IMAGE_TOO_BIG);
  if (cmyk && !grey && (size_t)d.output_width * (size_t)pixel_bytes > row_bytes) ERREXIT(&d, JERR_IMAGE_TOO_BIG);
  JSAMPLE* cmyk_row = NULL;
  if (cmyk && !grey) {
    cmyk_row = (JSAMPLE*)(*d.mem->alloc_small)((j_common_ptr)&d, JPOOL_IMAGE, need);
  }
  /* 32-bit rows go through 16 rows of scratch that stay in the cache, their starts 4 bytes
     past a 32-byte boundary: libjpeg-turbo writes aligned rows with stores that bypass the
     cache, which the pass clearing the top bytes would then read back from memory. */
  JSAMPLE* scratch = NULL;
  const size_t scratch_pitch = (need + 31) / 32 * 32;
  if (pixel_bytes == 4 && !cmyk_row) {
    JSAMPLE* raw = (JSAMPLE*)(*d.mem->alloc_large)((j_common_ptr)&d, JPOOL_IMAGE, scratch_pitch * 16 + 64);
    scratch = (JSAMPLE*)(((uintptr_t)raw + 31) / 32 * 32 + 4);
  }
  while (d.output_scanline < d.output_height) {
    if (!cmyk_row) {
      JSAMPROW rows[16];
      const JDIMENSION first = d.output_scanline;
      JDIMENSION n = d.output_height - first < 16 ? d.output_height - first : 16;
      for (JDIMENSION i = 0; i < n; ++i)
        rows[i] = scratch ? scratch + i * scratch_pitch : out + (size_t)(first + i) * row_bytes;
      n = jpeg_read_scanlines(&d, rows, n);
      if (scratch)
        for (JDIMENSION i = 0; i < n; ++i)
          copy_clearing_top_bytes(out + (size_t)(first + i) * row_bytes, rows[i], d.output_width);
      continue;
    }
    JSAMPROW row = out + (size_t)d.output_scanline * row_bytes;
    JSAMPROW c = cmyk_row;
    jpeg_read_scanlines(&d, &c, 1);
    /* Adobe files store CMYK inverted; others are rare enough to take the same way. */
    for (JDIMENSION x = 0; x < d.output_width; ++x) {
      const unsigned k = c[x * 4 + 3];
      JSAMPLE* p = row + (size_t)x * (size_t)pixel_bytes;
      p[0] = (JSAMPLE)(c[x * 4 + 2] * k / 255);
      p[1] = (JSAMPLE)(c[x * 4 + 1] * k / 255);
      p[2] = (JSAMPLE)(c[x * 4] * k / 255);
      if (pixel_bytes == 4) p[3] = 0;
    }
  }
  if (scratch) _mm_sfence();
  jpeg_finish_decompress(&d);
  const int cut = e.cut_short;
  jpeg_destroy_decompress(&d);
  return cut ? -1 : 0;
}

int jex_jpeg_decode(const uint8_t* data, size_t size, int grey, uint8_t* out, size_t row_bytes) {
  return decode(data, size, grey, 3, 0, 0, out, row_bytes);
}

int jex_jpeg_decode_sized(const uint8_t* data, size_t size, uint32_t width, uint32_t height, uint8_t* out,
                          size_t row_bytes) {
  if (!width || !height) return -1;
  return decode(data, size, 0, 3, width, height, out, row_bytes);
}

int jex_jpeg_decode_bgr0(const uint8_t* data, size_t size, uint32_t width, uint32_t height, uint8_t* out,
                         size_t row_bytes) {
  if (!width || !height) return -1;
  return decode(data, size, 0, 4, width, height, out, row_bytes);
}

int jex_jpeg_encode(const uint8_t* pixels, size_t row_bytes, uint32_t width, uint32_t height, int components,
                    int quality, uint8_t** out, size_t* out_size) {
  struct jpeg_compress_struct c;
  Error e;
  unsigned char* volatile buf = NULL;
  unsigned long buf_size = 0;
  setup_error(&e, (j_common_ptr)&c);
  if (setjmp(e.jump)) {
    jpeg_destroy_compress(&c);
    free(buf);
    return -1;
  }
  jpeg_create_compress(&c);
  jpeg_mem_dest(&c, (unsigned char**)&buf, &buf_size);
  c.image_width = width;
  c.image_height = height;
  c.input_components = components;
  c.in_color_space = components == 1 ? JCS_GRAYSCALE : JCS_EXT_BGR;
  jpeg_set_defaults(&c);
  jpeg_set_quality(&c, quality, TRUE);
  jpeg_start_compress(&c, TRUE);
  while (c.next_scanline < c.image_height) {
    JSAMPROW row = (JSAMPROW)(pixels + (size_t)c.next_scanline * row_bytes);
    jpeg_write_scanlines(&c, &row, 1);
  }
  jpeg_finish_compress(&c);
  jpeg_destroy_compress(&c);
  *out = buf;
  *out_size = buf_size;
  return 0;
}
