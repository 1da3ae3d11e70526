// PCX: 1, 2, 4 and 8 bits in one plane, 1 bit in up to four planes (16 colours), and
// 8 bits in three or four planes (24-bit colour; a fourth plane is dropped); run-length
// coded or plain. Written as 8 bits in one plane with a 256-colour palette, or 8 bits in
// three planes.
#include "media/image/byte_io.h"
#include "media/image/kit.h"

namespace jex::kit {

namespace {

// Reads PCX data into a Picture and writes a Picture back as PCX. PcxInfo and PcxDecode both start
// with ParseHeader, which fills this struct and turns down unsupported layouts before any pixel
// memory is requested. The decoder then unpacks one scanline of all planes at a time, recombines
// it into palette indices or B, G, R bytes, and builds the palette after the last row. PcxEncode
// goes the other way, splitting each row into planes and handing every plane to PutRuns.
struct PcxHeader {
  uint32_t bits = 0, planes = 0, line_bytes = 0, encoding = 0;
  uint32_t width = 0, height = 0;
  bool rgb = false;
};

int32_t ParseHeader(Bytes f, PcxHeader* h) {
  if (f.size() < 128 || f[0] != 0x0A || f[1] > 5 || f[2] > 1) return KIT_BAD_TYPE;
  h->encoding = f[2];
  h->bits = f[3];
  const int64_t xmin = Le16(&f[4]), ymin = Le16(&f[6]), xmax = Le16(&f[8]), ymax = Le16(&f[10]);
  h->planes = f[65];
  h->line_bytes = Le16(&f[66]);
  if (xmax < xmin || ymax < ymin) return KIT_BAD_DATA;
  // The corners are inclusive, so xmin 0 and xmax 639 make a width of 640.
  if (const int32_t c = CheckSize(xmax - xmin + 1, ymax - ymin + 1); c != KIT_OK) return c;
  h->width = static_cast<uint32_t>(xmax - xmin + 1);
  h->height = static_cast<uint32_t>(ymax - ymin + 1);
  const bool single = h->planes == 1 && (h->bits == 1 || h->bits == 2 || h->bits == 4 || h->bits == 8);
  const bool ega = h->bits == 1 && h->planes >= 2 && h->planes <= 4;
  h->rgb = h->bits == 8 && (h->planes == 3 || h->planes == 4);
  if (!single && !ega && !h->rgb) return KIT_BAD_BITS;
  // line_bytes covers one plane. This check keeps the decoder's column lookups inside its scanline
  // buffer: 10 pixels of 1 bit need 2 bytes, since 16 bits cover 10 but 8 do not.
  if (uint64_t{h->line_bytes} * 8 < uint64_t{h->width} * h->bits) return KIT_BAD_DATA;
  // Scanline bytes the data can give: one each when plain, a run of 63 per 2 bytes when
  // coded; a picture the file cannot fill is refused before anything is made for it.
  const uint64_t need = uint64_t{h->line_bytes} * h->planes * h->height;
  const uint64_t data = f.size() - 128;
  if (need > (h->encoding == 1 ? (data + 1) / 2 * 63 : data)) return KIT_BAD_DATA;
  return KIT_OK;
}

}  // namespace

int32_t PcxInfo(Bytes f, KitImageInfo* info) {
  PcxHeader h;
  if (const int32_t c = ParseHeader(f, &h); c != KIT_OK) return c;
  info->width = static_cast<int32_t>(h.width);
  info->height = static_cast<int32_t>(h.height);
  info->bits = h.rgb ? 24 : 8;
  // The accepted layouts give 1 to 4 or 8 bits per pixel in total, so three 1-bit planes report 8
  // colours and the largest count is 256.
  info->colors = h.rgb ? 0 : 1 << (h.bits * h.planes);
  info->compression = static_cast<int32_t>(h.encoding);
  info->topdown = 1;
  return KIT_OK;
}

Decoded PcxDecode(Bytes f) {
  Decoded d;
  PcxHeader h;
  if ((d.code = ParseHeader(f, &h)) != KIT_OK) return d;
  Picture& p = d.picture;
  if ((d.code = MakePicture(&p, h.width, h.height, h.rgb ? 24 : 8)) != KIT_OK) return d;
  // The planes of a scanline lie one after another in this buffer, plane k starting at k *
  // line_bytes.
  const size_t scan = size_t{h.line_bytes} * h.planes;
  std::vector<uint8_t> line(scan);
  ByteReader r(f, 128);
  uint32_t run = 0, run_value = 0;
  bool truncated = false;
  for (uint32_t y = 0; y < h.height && !truncated; ++y) {
    // Runs may carry over from one scanline to the next.
    for (size_t i = 0; i < scan; ++i) {
      if (run == 0) {
        if (r.at_end()) {
          truncated = true;
          break;
        }
        const uint32_t b = r.U8();
        // In coded data, two set top bits mark a count: C5 07 stands for five bytes of 07. In
        // plain data the same byte is an ordinary value, so the encoding has to be tested too.
        if (h.encoding == 1 && (b & 0xC0) == 0xC0) {
          run = b & 0x3F;
          run_value = r.U8();
          // A count of zero yields no output, so the same slot is tried again. At i = 0 the
          // unsigned decrement wraps and the loop's increment brings it back to 0.
          if (run == 0) {
            --i;
            continue;
          }
        } else {
          run = 1;
          run_value = b;
        }
      }
      line[i] = static_cast<uint8_t>(run_value);
      --run;
    }
    // The inner break leaves only the byte loop; this one keeps a partly filled scanline out of
    // the picture.
    if (truncated) break;
    uint8_t* o = p.row(y);
    for (uint32_t x = 0; x < h.width; ++x) {
      if (h.rgb) {
        o[x * 3 + 2] = line[x];
        o[x * 3 + 1] = line[h.line_bytes + x];
        o[x * 3] = line[2 * size_t{h.line_bytes} + x];
      } else if (h.planes == 1) {
        // The leftmost pixel sits in the highest bits. With 2 bits per pixel, x = 5 reads byte 1
        // with a shift of 8 - 2 * 2 = 4 and a mask of 3.
        const uint32_t per = 8 / h.bits, shift = 8 - h.bits * (x % per + 1);
        o[x] = static_cast<uint8_t>((line[x / per] >> shift) & ((1u << h.bits) - 1));
      } else {
        uint32_t v = 0;
        // Plane k supplies bit k of the index, so bits 1, 0, 1 from planes 0, 1, 2 give index 5.
        for (uint32_t k = 0; k < h.planes; ++k) v |= ((line[k * h.line_bytes + x / 8] >> (7 - x % 8)) & 1) << k;
        o[x] = static_cast<uint8_t>(v);
      }
    }
  }
  if (truncated) {
    d.code = KIT_BAD_DATA;
    return d;
  }
  if (!h.rgb) {
    const uint32_t colors = 1u << (h.bits * h.planes);
    p.palette.assign(size_t{colors} * 4, 0);
    if (colors == 256) {
      // The 256-colour palette closes the file, after the byte 12.
      if (f.size() < 128 + 769 || f[f.size() - 769] != 0x0C) {
        GreyPalette(&p, 256);
      } else {
        for (uint32_t i = 0; i < 256; ++i)
          for (int k = 0; k < 3; ++k) p.palette[i * 4 + 2 - k] = f[f.size() - 768 + i * 3 + k];
      }
    } else if (colors == 2 && Le32(&f[16]) == 0 && Le16(&f[20]) == 0) {
      GreyPalette(&p, 2);  // monochrome files often leave the header palette empty
    } else {
      // The header has room for 16 colours, in bytes 16 to 63. They are stored R, G, B, and 2 - k
      // turns them into the picture's B, G, R order.
      for (uint32_t i = 0; i < colors && i < 16; ++i)
        for (int k = 0; k < 3; ++k) p.palette[i * 4 + 2 - k] = f[16 + i * 3 + k];
    }
  }
  return d;
}

namespace {

// Takes the longest repeat at each position, up to the 63 that six count bits can hold: 100 bytes
// of 05 become FF 05 E5 05. A single byte goes out bare unless its top two bits are set; it would
// then read back as a count, so C8 is written as C1 C8.
void PutRuns(const uint8_t* s, size_t n, std::vector<uint8_t>* out) {
  for (size_t i = 0; i < n;) {
    size_t k = 1;
    while (i + k < n && k < 63 && s[i + k] == s[i]) ++k;
    if (k > 1 || (s[i] & 0xC0) == 0xC0) out->push_back(static_cast<uint8_t>(0xC0 | k));
    out->push_back(s[i]);
    i += k;
  }
}

}  // namespace

int32_t PcxEncode(const Picture& p, std::vector<uint8_t>* out) {
  if (p.bits != 8 && p.bits != 24) return KIT_BAD_BITS;
  if (p.width > 65535 || p.height > 65535) return KIT_BAD_RANGE;
  const uint32_t planes = p.bits == 24 ? 3 : 1;
  const uint32_t line_bytes = (p.width + 1) & ~1u;  // even, as the format asks
  out->assign(128, 0);
  // This pointer is good only until out grows, so the whole header is filled in before the first
  // PutRuns call.
  uint8_t* h = out->data();
  h[0] = 0x0A;
  h[1] = 5;
  h[2] = 1;
  h[3] = 8;
  h[8] = static_cast<uint8_t>(p.width - 1), h[9] = static_cast<uint8_t>((p.width - 1) >> 8);
  h[10] = static_cast<uint8_t>(p.height - 1), h[11] = static_cast<uint8_t>((p.height - 1) >> 8);
  h[12] = h[14] = 72;
  h[65] = static_cast<uint8_t>(planes);
  h[66] = static_cast<uint8_t>(line_bytes), h[67] = static_cast<uint8_t>(line_bytes >> 8);
  h[68] = 1;
  // Pixels overwrite only the first p.width bytes, so for an odd width the padding byte stays zero
  // in every row.
  std::vector<uint8_t> line(line_bytes, 0);
  for (uint32_t y = 0; y < p.height; ++y) {
    const uint8_t* r = p.row(y);
    for (uint32_t k = 0; k < planes; ++k) {
      for (uint32_t x = 0; x < p.width; ++x) line[x] = planes == 1 ? r[x] : r[x * 3 + 2 - k];
      PutRuns(line.data(), line_bytes, out);
    }
  }
  if (planes == 1) {
    out->push_back(0x0C);
    // All 256 entries are written, black where the palette is shorter, because readers find the
    // marker by counting 769 bytes back from the end.
    for (uint32_t i = 0; i < 256; ++i)
      for (int k = 2; k >= 0; --k) out->push_back(i * 4 + 3 < p.palette.size() ? p.palette[i * 4 + k] : 0);
  }
  return KIT_OK;
}

}  // namespace jex::kit
