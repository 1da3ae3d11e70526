// BMP: Windows and OS/2 bitmaps of 1, 4, 8, 16, 24 and 32 bits, bottom-up or top-down,
// uncompressed, RLE8, RLE4 or with bit-field masks; written uncompressed.
#include <bit>

#include "media/image/byte_io.h"
#include "media/image/kit.h"

namespace jex::kit {

namespace {

// Turns bitmap files into pictures and back. ParseHeader reads and checks the header for both
// BmpInfo and BmpDecode, and refuses files too small for the size they claim. BmpDecode relies on
// that: its loop over uncompressed rows has no bounds checks of its own, while DecodeRle checks
// its input as it goes. Depths up to 8 bits become 8-bit indices with a palette, and deeper ones
// become 24-bit blue, green, red. BmpEncode writes those two forms, bottom row first.
constexpr uint32_t kRgb = 0, kRle8 = 1, kRle4 = 2, kBitFields = 3, kAlphaBitFields = 6;

struct BmpHeader {
  uint32_t data_offset = 0;
  uint32_t header_size = 0;
  // 64 bits wide so that negating the lowest 32-bit height cannot overflow.
  int64_t width = 0, height = 0;
  bool top_down = false;
  uint32_t bits = 0;
  uint32_t compression = 0;
  uint32_t colors = 0;       // palette entries read
  size_t palette_pos = 0;
  uint32_t palette_entry = 4;  // bytes per palette entry (3 for OS/2 1.x)
  // In the order red, green, blue; they stay zero for palette depths.
  uint32_t masks[3] = {};
};

int32_t ParseHeader(Bytes f, BmpHeader* h) {
  if (f.size() < 26 || f[0] != 'B' || f[1] != 'M') return KIT_BAD_TYPE;
  h->data_offset = Le32(&f[10]);
  h->header_size = Le32(&f[14]);
  const uint32_t hs = h->header_size;
  // This short header has unsigned 16-bit sizes and no compression or colour count, so those two
  // keep their zero defaults: uncompressed, with a full palette.
  if (hs == 12) {
    h->width = Le16(&f[18]);
    h->height = Le16(&f[20]);
    h->bits = Le16(&f[24]);
    h->palette_entry = 3;
  } else if (hs >= 40 && hs <= 124) {
    // With hs at least 40, this also covers the fixed-offset reads below, which end at byte 49.
    if (f.size() < 14 + size_t{hs}) return KIT_BAD_DATA;
    h->width = static_cast<int32_t>(Le32(&f[18]));
    h->height = static_cast<int32_t>(Le32(&f[22]));
    h->bits = Le16(&f[28]);
    h->compression = Le32(&f[30]);
    h->colors = Le32(&f[46]);
  } else {
    return KIT_BAD_TYPE;
  }
  // A negative height marks rows stored top first; from here on height is positive and top_down
  // carries the order.
  if (h->height < 0) {
    h->top_down = true;
    h->height = -h->height;
  }
  if (const int32_t c = CheckSize(h->width, h->height); c != KIT_OK) return c;
  switch (h->bits) {
    case 1: case 4: case 8: case 16: case 24: case 32: break;
    default: return KIT_BAD_BITS;
  }
  h->palette_pos = 14 + size_t{hs};
  if (h->bits <= 8) {
    const uint32_t full = 1u << h->bits;
    // Zero means a full palette, and larger claims are cut to what the depth can index: at 4 bits,
    // both 0 and 300 give 16.
    if (h->colors == 0 || h->colors > full) h->colors = full;
  } else {
    h->colors = 0;
  }
  switch (h->compression) {
    case kRgb:
      if (h->bits == 16) h->masks[0] = 0x7C00, h->masks[1] = 0x03E0, h->masks[2] = 0x001F;
      if (h->bits >= 24) h->masks[0] = 0xFF0000, h->masks[1] = 0xFF00, h->masks[2] = 0xFF;
      break;
    case kRle8:
      // Run codes are refused for top-down files because DecodeRle places rows from the bottom up.
      if (h->bits != 8 || h->top_down) return KIT_BAD_COMPRESSION;
      break;
    case kRle4:
      if (h->bits != 4 || h->top_down) return KIT_BAD_COMPRESSION;
      break;
    case kBitFields:
    case kAlphaBitFields: {
      if (h->bits != 16 && h->bits != 32) return KIT_BAD_COMPRESSION;
      size_t at = 14 + 40;  // masks follow a 40-byte header, or sit inside a longer one
      if (f.size() < at + 12) return KIT_BAD_DATA;
      for (int i = 0; i < 3; ++i) h->masks[i] = Le32(&f[at + 4 * i]);
      if (hs == 40) h->palette_pos += h->compression == kAlphaBitFields ? 16 : 12;
      // Channel shifts by the mask's trailing zero count, which for a zero mask would be 32, an
      // undefined shift.
      for (uint32_t m : h->masks)
        if (m == 0) return KIT_BAD_DATA;
      break;
    }
    default:
      return KIT_BAD_COMPRESSION;
  }
  // A picture its file cannot fill is refused before anything is made for it: plain rows
  // take their stride each, and a run code of 2 bytes gives at most 255 pixels.
  if (h->data_offset > f.size()) return KIT_BAD_DATA;
  // Cannot wrap, as the offset was just checked. Dividing by the stride below avoids multiplying
  // it by the height: a 24-bit row of 5 pixels is 120 bits, rounded up to 16 bytes, so 100 data
  // bytes hold at most 6 rows.
  const uint64_t data = f.size() - h->data_offset;
  const uint64_t width = static_cast<uint64_t>(h->width), height = static_cast<uint64_t>(h->height);
  if (h->compression == kRle8 || h->compression == kRle4) {
    if (width * height > (data + 1) / 2 * 255) return KIT_BAD_DATA;
  } else if (data / (((width * h->bits + 31) / 32) * 4) < height) {
    return KIT_BAD_DATA;
  }
  return KIT_OK;
}

// A channel of a masked pixel scaled to 8 bits by repeating its high bits.
uint8_t Channel(uint32_t v, uint32_t mask) {
  const int shift = std::countr_zero(mask);
  uint32_t c = (v & mask) >> shift;
  int n = std::popcount(mask >> shift);
  // Wide channels lose their low bits: a 10-bit 1023 becomes 255.
  if (n >= 8) return static_cast<uint8_t>(c >> (n - 8));
  if (n == 0) return 0;
  // Copies of the value are joined until there are at least 8 bits, then the surplus is shifted
  // out. For 5 bits, 16 becomes 10000 10000, ten bits in total, and dropping two gives 132; 31
  // gives 255, so full intensity stays full.
  uint32_t out = 0;
  for (int have = 0; have < 8; have += n) out = out << n | c;
  const int total = ((8 + n - 1) / n) * n;
  return static_cast<uint8_t>(out >> (total - 8));
}

// RLE8 and RLE4 into an 8-bit picture (rows bottom-up in the file). Pixels the codes
// leave out stay index 0; data that stops early leaves the rest as it is.
int32_t DecodeRle(Bytes f, const BmpHeader& h, Picture* p) {
  ByteReader r(f, h.data_offset);
  const bool four = h.compression == kRle4;
  const uint32_t w = p->width, height = p->height;
  uint32_t x = 0, y = 0;  // y counts rows from the bottom
  // Pixels beyond the row's end are dropped, not wrapped into the next row, though x still
  // advances.
  auto put = [&](uint32_t v) {
    if (x < w && y < height) p->row(height - 1 - y)[x] = static_cast<uint8_t>(v);
    ++x;
  };
  while (y < height) {
    // Pixels decoded so far stay in the picture although the code reports bad data.
    if (!r.Has(2)) return KIT_BAD_DATA;
    const uint32_t n = r.U8(), v = r.U8();
    if (n > 0) {
      // In RLE4 the two halves of v alternate, high half first: count 5 with 0x3A gives 3, 10, 3,
      // 10, 3.
      for (uint32_t i = 0; i < n; ++i) put(four ? (i & 1 ? v & 15 : v >> 4) : v);
      continue;
    }
    // A zero count is an escape: 0 ends the row, 1 ends the picture, 2 moves right and up by the
    // next two bytes, and 3 or more is the number of literal pixels that follow.
    if (v == 0) {
      x = 0;
      ++y;
    } else if (v == 1) {
      return KIT_OK;
    } else if (v == 2) {
      if (!r.Has(2)) return KIT_BAD_DATA;
      x += r.U8();
      y += r.U8();
    } else {
      const uint32_t bytes = four ? (v + 1) / 2 : v;
      if (!r.Has(bytes)) return KIT_BAD_DATA;
      uint32_t b = 0;
      for (uint32_t i = 0; i < v; ++i) {
        if (!four || i % 2 == 0) b = r.U8();
        put(four ? (i & 1 ? b & 15 : b >> 4) : b);
      }
      // Literal data is padded to an even length: five 4-bit pixels take 3 bytes plus one of
      // padding.
      r.Skip(bytes & 1);
    }
  }
  return KIT_OK;
}

}  // namespace

// Applies the same checks as decoding, so a file refused there for its header is refused here too,
// with info left untouched.
int32_t BmpInfo(Bytes f, KitImageInfo* info) {
  BmpHeader h;
  if (const int32_t c = ParseHeader(f, &h); c != KIT_OK) return c;
  info->width = static_cast<int32_t>(h.width);
  info->height = static_cast<int32_t>(h.height);
  info->bits = static_cast<int32_t>(h.bits);
  info->colors = static_cast<int32_t>(h.colors);
  info->compression = static_cast<int32_t>(h.compression);
  info->topdown = h.top_down;
  return KIT_OK;
}

Decoded BmpDecode(Bytes f) {
  Decoded d;
  BmpHeader h;
  if ((d.code = ParseHeader(f, &h)) != KIT_OK) return d;
  Picture& p = d.picture;
  const uint32_t w = static_cast<uint32_t>(h.width), height = static_cast<uint32_t>(h.height);
  // Palette depths are unpacked to one index per byte; 16 and 32 bits are reduced to 24, without
  // any alpha.
  if ((d.code = MakePicture(&p, w, height, h.bits <= 8 ? 8 : 24)) != KIT_OK) return d;
  if (h.bits <= 8) {
    p.palette.assign(size_t{h.colors} * 4, 0);
    for (uint32_t i = 0; i < h.colors; ++i) {
      const size_t at = h.palette_pos + size_t{i} * h.palette_entry;
      if (at + 3 > f.size()) break;  // a short palette leaves black entries
      p.palette[i * 4] = f[at];
      p.palette[i * 4 + 1] = f[at + 1];
      p.palette[i * 4 + 2] = f[at + 2];
    }
  }
  if (h.compression == kRle8 || h.compression == kRle4) {
    d.code = DecodeRle(f, h, &p);
    return d;
  }
  const uint64_t stride = ((uint64_t{w} * h.bits + 31) / 32) * 4;  // the rows fit (ParseHeader)
  for (uint32_t fy = 0; fy < height; ++fy) {
    const uint8_t* s = f.data() + h.data_offset + fy * stride;
    uint8_t* o = p.row(h.top_down ? fy : height - 1 - fy);
    for (uint32_t x = 0; x < w; ++x) {
      switch (h.bits) {
        // The leftmost pixel sits in the highest bit: x = 10 is byte 1 shifted right by 5.
        case 1: o[x] = (s[x / 8] >> (7 - x % 8)) & 1; break;
        case 4: o[x] = x & 1 ? s[x / 2] & 15 : s[x / 2] >> 4; break;
        case 8: o[x] = s[x]; break;
        case 24: o[x * 3] = s[x * 3], o[x * 3 + 1] = s[x * 3 + 1], o[x * 3 + 2] = s[x * 3 + 2]; break;
        default: {
          const uint32_t v = h.bits == 16 ? Le16(s + x * 2) : Le32(s + x * 4);
          o[x * 3] = Channel(v, h.masks[2]);
          o[x * 3 + 1] = Channel(v, h.masks[1]);
          o[x * 3 + 2] = Channel(v, h.masks[0]);
        }
      }
    }
  }
  return d;
}

int32_t BmpEncode(const Picture& p, std::vector<uint8_t>* out) {
  if (p.bits != 8 && p.bits != 24) return KIT_BAD_BITS;
  // The full 256 entries are written whatever the picture holds, putting 8-bit pixel data at 14 +
  // 40 + 1024 = 1078. Entries the palette lacks are written black.
  const uint32_t colors = p.bits == 8 ? 256 : 0;
  const uint64_t stride = ((uint64_t{p.width} * p.bits + 31) / 32) * 4;
  const uint64_t data = 14 + 40 + uint64_t{colors} * 4;
  const uint64_t total = data + stride * p.height;
  // The file size field has 32 bits; the test comes before clear, so out is unchanged on refusal.
  if (total > 0xFFFFFFFFu) return KIT_BAD_MEMORY;
  out->clear();
  out->reserve(total);
  out->push_back('B');
  out->push_back('M');
  PutLe32(out, static_cast<uint32_t>(total));
  PutLe32(out, 0);
  PutLe32(out, static_cast<uint32_t>(data));
  PutLe32(out, 40);
  PutLe32(out, p.width);
  PutLe32(out, p.height);
  PutLe16(out, 1);
  PutLe16(out, p.bits);
  PutLe32(out, kRgb);
  PutLe32(out, static_cast<uint32_t>(stride * p.height));
  PutLe32(out, 2835);
  PutLe32(out, 2835);
  PutLe32(out, colors);
  PutLe32(out, 0);
  for (uint32_t i = 0; i < colors; ++i) {
    for (int k = 0; k < 3; ++k) out->push_back(i * 4 + 3 < p.palette.size() ? p.palette[i * 4 + k] : 0);
    out->push_back(0);
  }
  for (uint32_t y = p.height; y-- > 0;) {
    const uint8_t* r = p.row(y);
    out->insert(out->end(), r, r + p.row_bytes());
    // Zeros fill the row up to its 4-byte boundary: 5 pixels at 24 bits are 15 bytes plus one.
    out->resize(out->size() + (stride - p.row_bytes()), 0);
  }
  return KIT_OK;
}

}  // namespace jex::kit
