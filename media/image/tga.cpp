// TGA: colour-mapped (8-bit indices), true-colour (15, 16, 24 and 32 bits) and grey
// images, plain or run-length coded, with any origin corner. Written as 8-bit colour-
// mapped or 24-bit true colour, plain or run-length coded, bottom-left origin.
#include "media/image/byte_io.h"
#include "media/image/kit.h"

namespace jex::kit {

namespace {

// Reads TGA data into a Picture and writes one back. TgaInfo and TgaDecode share ParseHeader,
// which settles the image kind and checks sizes before pixel memory is requested. The decoder then
// walks the file in its fixed order of header, id field, colour map and pixels, placing each pixel
// by the origin bits, with Colour expanding map entries and true-colour pixels alike. TgaEncode
// writes the same order, last picture row first.
struct TgaHeader {
  uint32_t id_length = 0, map_type = 0, type = 0;
  uint32_t map_first = 0, map_length = 0, map_bits = 0;
  uint32_t width = 0, height = 0, depth = 0, descriptor = 0;
  bool rle = false, mapped = false, grey = false;
};

int32_t ParseHeader(Bytes f, TgaHeader* h) {
  if (f.size() < 18) return KIT_BAD_TYPE;
  h->id_length = f[0];
  h->map_type = f[1];
  h->type = f[2];
  h->map_first = Le16(&f[3]);
  h->map_length = Le16(&f[5]);
  h->map_bits = f[7];
  h->width = Le16(&f[12]);
  h->height = Le16(&f[14]);
  h->depth = f[16];
  h->descriptor = f[17];
  if (h->map_type > 1) return KIT_BAD_TYPE;
  const uint32_t base = h->type & 7;
  // The low three bits give the kind, 1 to 3, and bit 3 marks run-length coding, so 1, 2, 3, 9, 10
  // and 11 pass. Type 10 is 8 + 2, coded true colour.
  if ((h->type & ~8u) == 0 || base > 3 || (h->type >> 4) != 0) return KIT_BAD_TYPE;
  h->rle = h->type & 8;
  h->mapped = base == 1;
  h->grey = base == 3;
  if (h->mapped) {
    if (h->map_type != 1 || h->depth != 8) return KIT_BAD_BITS;
    if (h->map_bits != 15 && h->map_bits != 16 && h->map_bits != 24 && h->map_bits != 32) return KIT_BAD_BITS;
    // Keeps every map entry inside the decoder's 256-entry palette: first 16 with length 240
    // passes, length 241 does not.
    if (h->map_first + h->map_length > 256 || h->map_length == 0) return KIT_BAD_DATA;
  } else if (h->grey) {
    if (h->depth != 8) return KIT_BAD_BITS;
  } else if (h->depth != 15 && h->depth != 16 && h->depth != 24 && h->depth != 32) {
    return KIT_BAD_BITS;
  }
  if (const int32_t c = CheckSize(h->width, h->height); c != KIT_OK) return c;
  // A picture its file cannot fill is refused before anything is made for it: plain pixels
  // take their bytes each, and a run packet of 1 + pixel bytes gives at most 128 pixels.
  const uint64_t bpp = h->depth == 15 ? 2 : h->depth / 8;
  // A true-colour or grey file may carry a map as well; its bytes lie ahead of the pixels and have
  // to be counted.
  const uint64_t map = h->map_type == 1 ? uint64_t{h->map_length} * ((h->map_bits + 7) / 8) : 0;
  const uint64_t at = 18 + uint64_t{h->id_length} + map;
  if (at > f.size()) return KIT_BAD_DATA;
  const uint64_t data = f.size() - at;
  const uint64_t pixels = uint64_t{h->width} * h->height;
  // The packet count is rounded up, so a cut-off last packet still counts. With 3-byte pixels, 10
  // bytes give (10 + 3) / 4 = 3 packets, or at most 384 pixels.
  if (pixels > (h->rle ? (data + bpp) / (1 + bpp) * 128 : data / bpp)) return KIT_BAD_DATA;
  return KIT_OK;
}

// One colour of 15/16, 24 or 32 bits into B, G, R (and alpha).
void Colour(const uint8_t* s, uint32_t bits, uint8_t* bgr, uint8_t* alpha) {
  if (bits <= 16) {
    const uint32_t v = Le16(s);
    const uint32_t r = (v >> 10) & 31, g = (v >> 5) & 31, b = v & 31;
    // Repeating the top bits in the low ones stretches 5 bits over the full range: 31 becomes 255
    // and 16 becomes 128 + 4 = 132.
    bgr[0] = static_cast<uint8_t>(b << 3 | b >> 2);
    bgr[1] = static_cast<uint8_t>(g << 3 | g >> 2);
    bgr[2] = static_cast<uint8_t>(r << 3 | r >> 2);
    *alpha = 255;
  } else {
    bgr[0] = s[0], bgr[1] = s[1], bgr[2] = s[2];
    *alpha = bits == 32 ? s[3] : 255;
  }
}

}  // namespace

int32_t TgaInfo(Bytes f, KitImageInfo* info) {
  TgaHeader h;
  if (const int32_t c = ParseHeader(f, &h); c != KIT_OK) return c;
  info->width = static_cast<int32_t>(h.width);
  info->height = static_cast<int32_t>(h.height);
  info->bits = h.mapped || h.grey ? 8 : 24;
  // Pixel values index the palette directly, so the unused entries below map_first count too:
  // first 16 and length 16 report 32.
  info->colors = h.mapped ? static_cast<int32_t>(h.map_first + h.map_length) : h.grey ? 256 : 0;
  info->attrbits = static_cast<int32_t>(h.descriptor & 15);
  info->compression = h.rle;
  info->topdown = (h.descriptor >> 5) & 1;
  return KIT_OK;
}

Decoded TgaDecode(Bytes f, bool want_alpha) {
  Decoded d;
  TgaHeader h;
  if ((d.code = ParseHeader(f, &h)) != KIT_OK) return d;
  Picture& p = d.picture;
  const bool indexed = h.mapped || h.grey;
  if ((d.code = MakePicture(&p, h.width, h.height, indexed ? 8 : 24)) != KIT_OK) return d;
  ByteReader r(f, 18);
  r.Skip(h.id_length);
  if (h.map_type == 1) {
    const uint32_t entry = (h.map_bits + 7) / 8;
    // The map is read even when the image does not use it, so that the reader ends up at the first
    // pixel.
    std::vector<uint8_t> map(size_t{h.map_length} * entry);
    if (!r.Take(map.data(), map.size())) {
      d.code = KIT_BAD_DATA;
      return d;
    }
    if (h.mapped) {
      // All 256 entries exist, zero outside the map, so no 8-bit index can fall beyond the
      // palette.
      p.palette.assign(256 * 4, 0);
      for (uint32_t i = 0; i < h.map_length; ++i) {
        uint8_t a;
        Colour(&map[size_t{i} * entry], h.map_bits, &p.palette[(h.map_first + i) * 4], &a);
      }
    }
  }
  if (h.grey) GreyPalette(&p, 256);
  const bool alpha = want_alpha && h.depth == 32;
  // Starts out opaque, so pixels not reached in a short file keep 255.
  if (alpha) p.alpha.assign(size_t{h.width} * h.height, 255);
  const uint32_t bpp = h.depth == 15 ? 2 : h.depth / 8;
  const bool right_left = h.descriptor & 0x10, top_down = h.descriptor & 0x20;
  const uint64_t total = uint64_t{h.width} * h.height;
  uint8_t px[4] = {};
  uint32_t run = 0;
  bool repeat = false;
  for (uint64_t i = 0; i < total; ++i) {
    // A packet byte of 82 repeats one pixel three times, and 02 is followed by three separate
    // pixels. For a repeat, px is read once here and kept until run is used up. Since i counts
    // over the whole picture, a packet may cross from one row to the next.
    if (h.rle && run == 0) {
      const uint32_t c = r.U8();
      run = (c & 0x7F) + 1;
      repeat = c & 0x80;
      if (repeat && !r.Take(px, bpp)) break;
    }
    if (!h.rle || !repeat) {
      if (!r.Take(px, bpp)) break;
    }
    if (h.rle) --run;
    // i counts pixels in file order, and the origin bits mirror it into place. At width 4 and
    // height 3, i = 5 is file column 1, row 1; from a bottom-right origin it lands at x = 2, y =
    // 1.
    const uint32_t fx = static_cast<uint32_t>(i % h.width), fy = static_cast<uint32_t>(i / h.width);
    const uint32_t x = right_left ? h.width - 1 - fx : fx;
    const uint32_t y = top_down ? fy : h.height - 1 - fy;
    if (indexed) {
      p.row(y)[x] = px[0];
    } else {
      uint8_t a;
      Colour(px, h.depth, p.row(y) + size_t{x} * 3, &a);
      if (alpha) p.alpha[size_t{y} * h.width + x] = a;
    }
  }
  // The breaks above set no code themselves; pixels decoded before one stay in the picture.
  if (r.short_read()) d.code = KIT_BAD_DATA;
  return d;
}

int32_t TgaEncode(const Picture& p, bool rle, std::vector<uint8_t>* out) {
  if (p.bits != 8 && p.bits != 24) return KIT_BAD_BITS;
  if (p.width > 65535 || p.height > 65535) return KIT_BAD_RANGE;
  const bool mapped = p.bits == 8;
  out->assign(18, 0);
  uint8_t* h = out->data();
  h[1] = mapped;
  h[2] = static_cast<uint8_t>((mapped ? 1 : 2) | (rle ? 8 : 0));
  // The map length takes bytes 5 and 6, low byte first, so a 1 in byte 6 means 256.
  if (mapped) h[6] = 1, h[7] = 24;  // 256 entries of 24 bits
  h[12] = static_cast<uint8_t>(p.width), h[13] = static_cast<uint8_t>(p.width >> 8);
  h[14] = static_cast<uint8_t>(p.height), h[15] = static_cast<uint8_t>(p.height >> 8);
  h[16] = static_cast<uint8_t>(p.bits);
  if (mapped)
    for (uint32_t i = 0; i < 256; ++i)
      for (int k = 0; k < 3; ++k) out->push_back(i * 4 + 3 < p.palette.size() ? p.palette[i * 4 + k] : 0);
  const uint32_t bpp = p.bits / 8;
  // The zero descriptor means a bottom-left origin, so the last row goes first. Testing before the
  // decrement lets the unsigned y reach row 0 and stop there.
  for (uint32_t y = p.height; y-- > 0;) {
    const uint8_t* row = p.row(y);
    if (!rle) {
      out->insert(out->end(), row, row + p.row_bytes());
      continue;
    }
    // Packets stay within a row, as the format recommends.
    auto same = [&](uint32_t a, uint32_t b) { return std::memcmp(row + a * bpp, row + b * bpp, bpp) == 0; };
    for (uint32_t x = 0; x < p.width;) {
      uint32_t n = 1;
      while (x + n < p.width && n < 128 && same(x, x + n)) ++n;
      if (n > 1) {
        // The low seven bits hold the count less one, so the longest repeat, 128 pixels, is
        // written as FF.
        out->push_back(static_cast<uint8_t>(0x80 | (n - 1)));
        out->insert(out->end(), row + x * bpp, row + (x + 1) * bpp);
        x += n;
        continue;
      }
      // A literal packet stops before a pixel that equals its successor, leaving that pair to
      // start a repeat. A B C C becomes 01 A B, then 81 C.
      n = 1;
      while (x + n < p.width && n < 128 && !(x + n + 1 < p.width && same(x + n, x + n + 1))) ++n;
      out->push_back(static_cast<uint8_t>(n - 1));
      out->insert(out->end(), row + x * bpp, row + (x + n) * bpp);
      x += n;
    }
  }
  return KIT_OK;
}

}  // namespace jex::kit
