// JPEG through libjpeg-turbo (jpeg_shim.c): grey files load as 8-bit pictures with a grey
// palette, colour and CMYK files as 24-bit.
#include <cstdlib>

#include "media/image/byte_io.h"
#include "media/image/jpeg_shim.h"
#include "media/image/kit.h"

namespace jex::kit {

namespace {

// The coding type of the first frame header (SOFn gives n), or -1 when the markers before
// the first scan hold none.
int32_t CodingType(Bytes f) {
  // Starts after the two bytes of the SOI marker. The loop condition keeps a marker and its length
  // field readable.
  size_t i = 2;
  while (i + 4 <= f.size()) {
    if (f[i] != 0xFF) return -1;
    const uint32_t m = f[i + 1];
    // Extra 0xFF bytes may pad a marker, so move on by one byte.
    if (m == 0xFF) {
      ++i;
      continue;
    }
    // C4, C8 and CC lie in the SOF range but are not frame headers. C2, a progressive frame, gives
    // 2.
    if (m >= 0xC0 && m <= 0xCF && m != 0xC4 && m != 0xC8 && m != 0xCC) return static_cast<int32_t>(m - 0xC0);
    if (m == 0xDA || m == 0xD9) return -1;
    // TEM and the restart markers stand alone, with no length field to skip.
    if (m == 0x01 || (m >= 0xD0 && m <= 0xD7)) {
      i += 2;
      continue;
    }
    // The length counts its own two bytes but not the marker: at i = 2 a length of 16 leads to 20.
    i += 2 + Be16(&f[i + 2]);
  }
  return -1;
}

bool IsJpeg(Bytes f) { return f.size() >= 4 && f[0] == 0xFF && f[1] == 0xD8 && f[2] == 0xFF; }

}  // namespace

int32_t JpegInfo(Bytes f, KitImageInfo* info) {
  if (!IsJpeg(f)) return KIT_BAD_TYPE;
  // May be -1 even when the header then reads well; InfoFromHead takes that as a reason to read
  // the whole file.
  info->ctype = CodingType(f);
  JexJpegHeader h;
  if (jex_jpeg_read_header(f.data(), f.size(), &h) != 0) return KIT_BAD_DATA;
  if (const int32_t c = CheckSize(h.width, h.height); c != KIT_OK) return c;
  info->width = static_cast<int32_t>(h.width);
  info->height = static_cast<int32_t>(h.height);
  info->bits = h.components == 1 ? 8 : 24;
  info->colors = h.components == 1 ? 256 : 0;
  info->samplesperpixel = h.components;
  info->topdown = 1;
  return KIT_OK;
}

Decoded JpegDecode(Bytes f) {
  Decoded d;
  JexJpegHeader h;
  if (!IsJpeg(f)) {
    d.code = KIT_BAD_TYPE;
    return d;
  }
  if (jex_jpeg_read_header(f.data(), f.size(), &h) != 0) {
    d.code = KIT_BAD_DATA;
    return d;
  }
  const bool grey = h.components == 1;
  Picture& p = d.picture;
  if ((d.code = MakePicture(&p, h.width, h.height, grey ? 8 : 24)) != KIT_OK) return d;
  if (jex_jpeg_decode(f.data(), f.size(), grey, p.pixels.data(), p.row_bytes()) != 0) {
    d.code = KIT_BAD_DATA;
    return d;
  }
  if (grey) GreyPalette(&p, 256);
  return d;
}

int32_t JpegEncode(const Picture& p, int quality, std::vector<uint8_t>* out) {
  // Palette pictures are refused here, so KitWriteJpeg expands them first.
  if (p.bits != 24) return KIT_BAD_BITS;
  uint8_t* bytes = nullptr;
  size_t size = 0;
  if (jex_jpeg_encode(p.pixels.data(), p.row_bytes(), p.width, p.height, 3, quality, &bytes, &size) != 0)
    return KIT_BAD_MEMORY;
  out->assign(bytes, bytes + size);
  std::free(bytes);
  return KIT_OK;
}

}  // namespace jex::kit
