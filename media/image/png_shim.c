/* libpng calls under setjmp; only C frames lie between the setjmp and libpng. */
#include "media/image/png_shim.h"

#include <png.h>
#include <stdlib.h>
#include <string.h>

/* Runs libpng over memory: reads draw from a Source, and writes go to a Sink that grows as needed.
   Each reader calls open_read for the common setup and then sets its own setjmp; the encoder sets
   one as well. A later png_error, raised by libpng or by the callbacks here, lands in that branch,
   which frees what was made and returns -1. Both public decoders share decode, which picks the
   libpng transforms that give the caller's pixel layout. */
typedef struct Source {
  const uint8_t* data;
  size_t size, pos;
} Source;

static void read_fn(png_structp png, png_bytep out, size_t n) {
  Source* s = (Source*)png_get_io_ptr(png);
  /* pos never passes size, so the subtraction cannot wrap. png_error does not return, so the copy
     runs only when n bytes remain. */
  if (s->size - s->pos < n) png_error(png, "file cut short");
  memcpy(out, s->data + s->pos, n);
  s->pos += n;
}

static void quiet_warning(png_structp png, png_const_charp msg) {
  (void)png;
  (void)msg;
}

/* Errors end at the caller's setjmp without a line on stderr. */
static void quiet_error(png_structp png, png_const_charp msg) {
  (void)msg;
  /* If this handler returned, libpng would go on to its default one, which prints the message. */
  png_longjmp(png, 1);
}

static int open_read(const uint8_t* data, size_t size, uint32_t max_side, png_structp* png, png_infop* info,
                     Source* src) {
  if (size < 8 || png_sig_cmp(data, 0, 8) != 0) return -1;
  *png = png_create_read_struct(PNG_LIBPNG_VER_STRING, NULL, quiet_error, quiet_warning);
  if (!*png) return -1;
  *info = png_create_info_struct(*png);
  if (!*info) {
    /* Only the read struct exists at this point. It is released here, so callers can simply return
       when open_read fails. */
    png_destroy_read_struct(png, NULL, NULL);
    return -1;
  }
  src->data = data;
  src->size = size;
  /* The signature was only peeked at; libpng reads it again from the start. */
  src->pos = 0;
  /* libpng keeps the address of src, so each caller holds it in a local that outlives the read
     struct. */
  png_set_read_fn(*png, src, read_fn);
  png_set_user_limits(*png, max_side, max_side);
  png_set_chunk_malloc_max(*png, 16u << 20);
  /* A bad checksum in a critical chunk stays an error, while an ancillary chunk with one is
     dropped and reading goes on. */
  png_set_crc_action(*png, PNG_CRC_DEFAULT, PNG_CRC_WARN_DISCARD);
  return 0;
}

int jex_png_read_header(const uint8_t* data, size_t size, uint32_t max_side, JexPngHeader* h) {
  png_structp png = NULL;
  png_infop info = NULL;
  Source src;
  if (open_read(data, size, max_side, &png, &info, &src) != 0) return -1;
  if (setjmp(png_jmpbuf(png))) {
    png_destroy_read_struct(&png, &info, NULL);
    return -1;
  }
  /* Reads the chunks ahead of the image data, so no pixels are decoded for a header query. */
  png_read_info(png, info);
  h->width = png_get_image_width(png, info);
  h->height = png_get_image_height(png, info);
  h->bit_depth = png_get_bit_depth(png, info);
  h->color_type = png_get_color_type(png, info);
  h->interlace = png_get_interlace_type(png, info);
  h->palette_colors = 0;
  png_colorp pal = NULL;
  int n = 0;
  /* pal points into memory owned by info, so the entries are copied out before the structs are
     destroyed. Without a PLTE chunk the count stays 0. */
  if (png_get_PLTE(png, info, &pal, &n) && pal && n > 0) {
    if (n > 256) n = 256;
    for (int i = 0; i < n; ++i) {
      h->palette[i * 3] = pal[i].red;
      h->palette[i * 3 + 1] = pal[i].green;
      h->palette[i * 3 + 2] = pal[i].blue;
    }
    h->palette_colors = n;
  }
  png_destroy_read_struct(&png, &info, NULL);
  return 0;
}

/* Width and height, when non-zero, must be the image's. */
static int decode(const uint8_t* data, size_t size, uint32_t max_side, int rgb, uint32_t width, uint32_t height_want,
                  uint8_t* out, size_t row_bytes) {
  png_structp png = NULL;
  png_infop info = NULL;
  Source src;
  /* Row pointers are malloc'd (a C buffer) so that a longjmp loses nothing. */
  png_bytep* volatile rows = NULL;
  if (open_read(data, size, max_side, &png, &info, &src) != 0) return -1;
  /* png and info do not change after this point, so they still hold their values after a jump.
     rows does change, hence its volatile; freeing it while NULL is harmless. */
  if (setjmp(png_jmpbuf(png))) {
    free(rows);
    png_destroy_read_struct(&png, &info, NULL);
    return -1;
  }
  png_read_info(png, info);
  const uint32_t height = png_get_image_height(png, info);
  /* A zero width turns this check off, which is how jex_png_decode calls in. */
  if (width && (png_get_image_width(png, info) != width || height != height_want)) png_error(png, "other size");
  const int type = png_get_color_type(png, info);
  if (png_get_bit_depth(png, info) == 16) png_set_scale_16(png);
  if (rgb) {
    if (type == PNG_COLOR_TYPE_PALETTE) png_set_palette_to_rgb(png);
    if (type == PNG_COLOR_TYPE_GRAY || type == PNG_COLOR_TYPE_GRAY_ALPHA) {
      /* Low-depth grey is stretched to the full range, so a 4-bit 5 becomes 85, and is then copied
         into three channels. */
      png_set_expand_gray_1_2_4_to_8(png);
      png_set_gray_to_rgb(png);
    }
    if (type & PNG_COLOR_MASK_ALPHA) png_set_strip_alpha(png);
    png_set_bgr(png);
  } else if (type == PNG_COLOR_TYPE_PALETTE) {
    /* Packed indices are spread to one byte each with their values unchanged: index 3 stays 3,
       where the grey branch below turns a 2-bit 3 into 255. */
    png_set_packing(png);
  } else {
    png_set_expand_gray_1_2_4_to_8(png);
  }
  png_set_interlace_handling(png);
  /* Applies the transforms chosen above, so they must all be set before it; the row size tested
     next is that of the output. */
  png_read_update_info(png, info);
  /* A longer row would run over into the next one, or past the end of out on the last. */
  if (png_get_rowbytes(png, info) > row_bytes) png_error(png, "row larger than expected");
  rows = (png_bytep*)malloc(sizeof(png_bytep) * (height ? height : 1));
  if (!rows) png_error(png, "out of memory");
  for (uint32_t y = 0; y < height; ++y) rows[y] = out + (size_t)y * row_bytes;
  /* Interlaced passes return to the same rows, which is why pointers to all rows are needed at
     once. */
  png_read_image(png, rows);
  /* Reads on to the end chunk, so a file cut off after its pixels still fails. */
  png_read_end(png, NULL);
  free(rows);
  png_destroy_read_struct(&png, &info, NULL);
  return 0;
}

int jex_png_decode(const uint8_t* data, size_t size, uint32_t max_side, int rgb, uint8_t* out,
                   size_t row_bytes) {
  return decode(data, size, max_side, rgb, 0, 0, out, row_bytes);
}

int jex_png_decode_sized(const uint8_t* data, size_t size, uint32_t max_side, int rgb, uint32_t width,
                         uint32_t height, uint8_t* out, size_t row_bytes) {
  /* Zero would switch off the size check in decode, so it is refused here. */
  if (!width || !height) return -1;
  return decode(data, size, max_side, rgb, width, height, out, row_bytes);
}

typedef struct Sink {
  uint8_t* data;
  size_t size, cap;
} Sink;

/* Doubles the capacity until the new bytes fit: with 60000 of 65536 used, 10000 more bytes raise
   it to 131072. The result of realloc goes to a separate pointer, so on failure the old block is
   still in the sink for the setjmp branch to free. */
static void write_fn(png_structp png, png_bytep in, size_t n) {
  Sink* s = (Sink*)png_get_io_ptr(png);
  if (s->cap - s->size < n) {
    size_t cap = s->cap ? s->cap : 65536;
    while (cap - s->size < n) {
      if (cap > ((size_t)1 << 40)) png_error(png, "too large");
      cap *= 2;
    }
    uint8_t* d = (uint8_t*)realloc(s->data, cap);
    if (!d) png_error(png, "out of memory");
    s->data = d;
    s->cap = cap;
  }
  memcpy(s->data + s->size, in, n);
  s->size += n;
}

/* Memory needs no flushing, but passing NULL would make libpng use its default flush, which treats
   the io pointer as a FILE. */
static void flush_fn(png_structp png) { (void)png; }

int jex_png_encode(const uint8_t* pixels, size_t row_bytes, uint32_t width, uint32_t height, int bits,
                   const uint8_t* palette_rgb, int colors, uint8_t** out, size_t* out_size) {
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, NULL, NULL, quiet_warning);
  if (!png) return -1;
  png_infop info = png_create_info_struct(png);
  /* volatile: the sink's buffer pointer changes between setjmp and a longjmp. */
  static const Sink empty = {NULL, 0, 0};
  volatile Sink sink_v = empty;
  Sink* sink = (Sink*)&sink_v;
  if (!info || setjmp(png_jmpbuf(png))) {
    free(sink->data);
    png_destroy_write_struct(&png, &info);
    return -1;
  }
  png_set_write_fn(png, sink, write_fn, flush_fn);
  if (bits == 8) {
    png_color pal[256];
    /* Checked before the loop, since pal has room for 256 entries. */
    if (colors < 1 || colors > 256) png_error(png, "bad palette");
    for (int i = 0; i < colors; ++i) {
      pal[i].red = palette_rgb[i * 3];
      pal[i].green = palette_rgb[i * 3 + 1];
      pal[i].blue = palette_rgb[i * 3 + 2];
    }
    png_set_IHDR(png, info, width, height, 8, PNG_COLOR_TYPE_PALETTE, PNG_INTERLACE_NONE,
                 PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    png_set_PLTE(png, info, pal, colors);
  } else {
    png_set_IHDR(png, info, width, height, 8, PNG_COLOR_TYPE_RGB, PNG_INTERLACE_NONE,
                 PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
  }
  png_write_info(png, info);
  /* The rows arrive as B, G, R, while PNG stores R, G, B. */
  if (bits != 8) png_set_bgr(png);
  for (uint32_t y = 0; y < height; ++y) png_write_row(png, pixels + (size_t)y * row_bytes);
  png_write_end(png, info);
  /* The sink's buffer does not belong to libpng, so it outlives this call and passes to the
     caller. */
  png_destroy_write_struct(&png, &info);
  *out = sink->data;
  *out_size = sink->size;
  return 0;
}
