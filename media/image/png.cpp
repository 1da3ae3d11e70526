// PNG through libpng (png_shim.c): palette and grey images of 8 bits or fewer load as
// 8-bit pictures, everything else as 24-bit (16-bit samples scaled, alpha dropped).
#include <cstdlib>

#include "media/image/kit.h"
#include "media/image/png_shim.h"

namespace jex::kit {

namespace {

// Converts between PNG bytes and a Picture through the C functions of the shim, turning their
// failures into KIT_ codes. PngInfo and PngDecode read the header first and let Indexed choose
// between 8 and 24 bits. The decoder then sizes the picture, has the shim write straight into its
// pixels, and sets the palette last.
bool Indexed(const JexPngHeader& h) {
  return h.color_type == 3 || (h.color_type == 0 && h.bit_depth <= 8);
}

}  // namespace

int32_t PngInfo(Bytes f, KitImageInfo* info) {
  JexPngHeader h;
  if (f.size() < 8 || f[0] != 0x89 || f[1] != 'P') return KIT_BAD_TYPE;
  if (jex_png_read_header(f.data(), f.size(), KIT_MAX_SIDE, &h) != 0) return KIT_BAD_DATA;
  if (const int32_t c = CheckSize(h.width, h.height); c != KIT_OK) return c;
  info->width = static_cast<int32_t>(h.width);
  info->height = static_cast<int32_t>(h.height);
  info->bits = Indexed(h) ? 8 : 24;
  info->colors = h.color_type == 3 ? h.palette_colors : h.color_type == 0 ? 256 : 0;
  info->bitspersample = h.bit_depth;
  info->topdown = 1;
  return KIT_OK;
}

Decoded PngDecode(Bytes f) {
  Decoded d;
  JexPngHeader h;
  if (f.size() < 8 || f[0] != 0x89 || f[1] != 'P') {
    d.code = KIT_BAD_TYPE;
    return d;
  }
  if (jex_png_read_header(f.data(), f.size(), KIT_MAX_SIDE, &h) != 0) {
    d.code = KIT_BAD_DATA;
    return d;
  }
  const bool indexed = Indexed(h);
  Picture& p = d.picture;
  if ((d.code = MakePicture(&p, h.width, h.height, indexed ? 8 : 24)) != KIT_OK) return d;
  // MakePicture has to come first, as the shim writes into this buffer with row_bytes() as its
  // stride.
  if (jex_png_decode(f.data(), f.size(), KIT_MAX_SIDE, !indexed, p.pixels.data(), p.row_bytes()) != 0) {
    d.code = KIT_BAD_DATA;
    return d;
  }
  if (h.color_type == 3) {
    // The palette gets just the entries the file holds; 2 - k swaps R, G, B to B, G, R.
    p.palette.assign(size_t(h.palette_colors) * 4, 0);
    for (int i = 0; i < h.palette_colors; ++i)
      for (int k = 0; k < 3; ++k) p.palette[i * 4 + k] = h.palette[i * 3 + 2 - k];
  } else if (indexed) {
    GreyPalette(&p, 256);
  }
  return d;
}

int32_t PngEncode(const Picture& p, std::vector<uint8_t>* out) {
  if (p.bits != 8 && p.bits != 24) return KIT_BAD_BITS;
  uint8_t pal[256 * 3] = {};
  const int colors = p.bits == 8 ? 256 : 0;
  // Entries missing from a short palette are written as black.
  for (int i = 0; i < colors; ++i)
    for (int k = 0; k < 3; ++k) pal[i * 3 + k] = size_t(i) * 4 + 3 < p.palette.size() ? p.palette[i * 4 + 2 - k] : 0;
  uint8_t* bytes = nullptr;
  size_t size = 0;
  if (jex_png_encode(p.pixels.data(), p.row_bytes(), p.width, p.height, static_cast<int>(p.bits), pal, colors, &bytes,
                     &size) != 0)
    return KIT_BAD_MEMORY;
  // The buffer comes from malloc, hence the copy and the free. On failure the shim has released
  // its own buffer.
  out->assign(bytes, bytes + size);
  std::free(bytes);
  return KIT_OK;
}

}  // namespace jex::kit
