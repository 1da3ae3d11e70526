// The imaging kit's exported calls: images, files, and the bridge between an imagedesc
// and the format codecs' pictures.
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <new>
#include <string>

#include "core/alloc.h"
#include "media/image/jpeg_shim.h"
#include "media/image/kit.h"
#include "media/image/png_shim.h"
#include "platform/file_util.h"

namespace jex::kit {

namespace {

// Files larger than this are not stills the kit reads.
constexpr uint64_t kMaxFileBytes = uint64_t{1} << 30;

// Bytes per row, rounded up to a multiple of 4 as in a Windows bitmap: 5 pixels of 24 bits are 120
// bits, so (120 + 31) / 32 = 4 words, or 16 bytes.
uint32_t RowBytes(uint32_t width, uint32_t bits) { return ((width * bits + 31) / 32) * 4; }

// Gate for StoreInImage and TakeFromImage, whose row and column arithmetic relies on these checks.
// The depth itself is not judged here; both callers do that.
bool ImageValid(const imagedesc* im) {
  if (!im || !im->ibuff || !im->bmh) return false;
  const KitBitmapHeader& h = *im->bmh;
  if (h.biWidth <= 0 || h.biHeight <= 0) return false;
  const uint32_t w = static_cast<uint32_t>(h.biWidth), hh = static_cast<uint32_t>(h.biHeight);
  // The area of interest includes its end column and row, so endx may be at most width - 1 and stx
  // may equal endx.
  if (im->endx < im->stx || im->endx >= w || im->endy < im->sty || im->endy >= hh) return false;
  if (im->buffwidth < RowBytes(w, h.biBitCount)) return false;
  if (h.biBitCount <= 8 && (!im->palette || im->colors <= 0 || im->colors > 256)) return false;
  return true;
}

// Rows are stored bottom-up while pictures run top-down: in an image 100 rows high, top_row 0 lies
// at stored row 99. top_row must be below the height.
uint8_t* ImageRow(const imagedesc* im, uint32_t top_row) {
  const uint32_t h = static_cast<uint32_t>(im->bmh->biHeight);
  return im->ibuff + size_t{h - 1 - top_row} * im->buffwidth;
}

}  // namespace

// Zero or negative sides give KIT_BAD_DATA, sides or areas too large KIT_BAD_MEMORY; allocimage
// relies on that difference. Both sides are bounded before they are multiplied.
int32_t CheckSize(int64_t width, int64_t height) {
  if (width <= 0 || height <= 0) return KIT_BAD_DATA;
  if (width > KIT_MAX_SIDE || height > KIT_MAX_SIDE) return KIT_BAD_MEMORY;
  if (width * height > int64_t{KIT_MAX_PIXELS}) return KIT_BAD_MEMORY;
  return KIT_OK;
}

// Sets the size, depth and pixels only. The palette and alpha keep what they held, so an 8-bit
// picture still needs its palette filled in afterwards.
int32_t MakePicture(Picture* p, uint32_t width, uint32_t height, uint32_t bits) {
  if (const int32_t c = CheckSize(width, height); c != KIT_OK) return c;
  if (bits != 8 && bits != 24) return KIT_BAD_BITS;
  p->width = width;
  p->height = height;
  p->bits = bits;
  p->pixels.assign(size_t{width} * height * (bits / 8), 0);
  return KIT_OK;
}

void GreyPalette(Picture* p, uint32_t colors) {
  p->palette.assign(size_t{colors} * 4, 0);
  for (uint32_t i = 0; i < colors; ++i) {
    // Spreads the levels from 0 to 255: 256 colours give v = i, 16 give steps of 17, and 2 give 0
    // and 255. A single colour is set to 0 because the formula would divide by zero. The fourth
    // byte of each quad stays 0.
    const uint8_t v = colors > 1 ? static_cast<uint8_t>(i * 255 / (colors - 1)) : 0;
    p->palette[i * 4] = p->palette[i * 4 + 1] = p->palette[i * 4 + 2] = v;
  }
}

// Does nothing to a picture that is not 8-bit, so callers need not test the depth first.
void ExpandToRgb(Picture* p) {
  if (p->bits != 8) return;
  std::vector<uint8_t> rgb(size_t{p->width} * p->height * 3);
  const size_t colors = p->palette.size() / 4;
  for (size_t i = 0; i < size_t{p->width} * p->height; ++i) {
    const size_t v = p->pixels[i];
    // The first three bytes of a palette quad are already in the B, G, R order of a 24-bit pixel.
    // An index past the palette leaves the zeros that rgb was created with.
    if (v < colors) std::memcpy(&rgb[i * 3], &p->palette[v * 4], 3);
  }
  p->pixels.swap(rgb);
  p->bits = 24;
  p->palette.clear();
}

int32_t ReadFile(const char* name, std::vector<uint8_t>* out) {
  if (!name) return KIT_BAD_OPEN;
  const int fd = OpenRegularFile(name, 0);
  if (fd < 0) return KIT_BAD_OPEN;
  int32_t code = KIT_OK;
  const int64_t size = lseek(fd, 0, SEEK_END);
  // The limit is tested before the buffer is sized, so a huge file costs no memory.
  if (size < 0 || static_cast<uint64_t>(size) > kMaxFileBytes) {
    code = size < 0 ? KIT_BAD_OPEN : KIT_BAD_MEMORY;
  } else {
    out->resize(static_cast<size_t>(size));
    // A short read counts as a failure, for instance when the file shrank after its size was
    // taken; out then keeps the full size.
    if (size > 0 && ReadFullAt(fd, out->data(), out->size(), 0) != size) code = KIT_BAD_OPEN;
  }
  close(fd);
  return code;
}

// size is set only after a complete read, so after a failure it is 0 even if data holds a buffer.
int32_t RawFile::Read(const char* name, uint64_t most) {
  data.reset();
  size = 0;
  if (!name) return KIT_BAD_OPEN;
  const int fd = OpenRegularFile(name, 0);
  if (fd < 0) return KIT_BAD_OPEN;
  int32_t code = KIT_OK;
  const int64_t total = lseek(fd, 0, SEEK_END);
  if (total < 0 || static_cast<uint64_t>(total) > kMaxFileBytes) {
    code = total < 0 ? KIT_BAD_OPEN : KIT_BAD_MEMORY;
  } else {
    // A file of exactly `most` bytes counts as whole.
    whole = static_cast<uint64_t>(total) <= most;
    const size_t n = static_cast<size_t>(std::min<uint64_t>(static_cast<uint64_t>(total), most));
    // An empty file still gets one byte, so that a null pointer means only that the allocation
    // failed. Plain new leaves the bytes unset, which saves clearing a buffer about to be
    // overwritten.
    data.reset(new (std::nothrow) uint8_t[n ? n : 1]);
    if (!data) {
      code = KIT_BAD_MEMORY;
    } else if (n > 0 && ReadFullAt(fd, data.get(), n, 0) != static_cast<int64_t>(n)) {
      code = KIT_BAD_OPEN;
    } else {
      size = n;
    }
  }
  close(fd);
  return code;
}

int32_t WriteFile(const char* name, const std::vector<uint8_t>& bytes) {
  if (!name || !*name) return KIT_BAD_OPEN;
  const Status s =
      WriteFileAtomic(name, std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
  return s.ok() ? KIT_OK : KIT_BAD_WRITE;
}

int32_t DecodeStill24(const char* name, bool png, uint32_t width, uint32_t height, uint8_t* out, size_t pitch) {
  // The arguments are checked before the file is opened. A pitch below three bytes per pixel would
  // make rows overlap.
  if (!out || CheckSize(width, height) != KIT_OK || pitch < size_t{width} * 3) return KIT_BAD_RANGE;
  RawFile file;
  if (const int32_t c = file.Read(name); c != KIT_OK) return c;
  const Bytes bytes(file.data.get(), file.size);
  if (png) {
    JexPngHeader h;
    if (bytes.size() < 8 || bytes[0] != 0x89 || bytes[1] != 'P') return KIT_BAD_TYPE;
    if (jex_png_read_header(bytes.data(), bytes.size(), KIT_MAX_SIDE, &h) != 0) return KIT_BAD_DATA;
    // Colour type 3 is palette and 0 is grey. Grey of 16 bits passes and is decoded to B, G, R.
    if (h.color_type == 3 || (h.color_type == 0 && h.bit_depth <= 8)) return KIT_BAD_BITS;
    return jex_png_decode_sized(bytes.data(), bytes.size(), KIT_MAX_SIDE, 1, width, height, out, pitch) == 0
               ? KIT_OK
               : KIT_BAD_DATA;
  }
  JexJpegHeader h;
  if (bytes.size() < 4 || bytes[0] != 0xFF || bytes[1] != 0xD8 || bytes[2] != 0xFF) return KIT_BAD_TYPE;
  if (jex_jpeg_read_header(bytes.data(), bytes.size(), &h) != 0) return KIT_BAD_DATA;
  // JpegDecode gives an 8-bit picture for one component, so such a file is not of the 24-bit kind.
  if (h.components == 1) return KIT_BAD_BITS;
  return jex_jpeg_decode_sized(bytes.data(), bytes.size(), width, height, out, pitch) == 0 ? KIT_OK : KIT_BAD_DATA;
}

// Copies the picture to the top left of the area of interest. An 8-bit picture can go into a
// 24-bit image through its palette, but a 24-bit one is refused by an 8-bit image, as no colours
// are reduced here.
int32_t StoreInImage(const Picture& p, imagedesc* image) {
  if (!ImageValid(image)) return KIT_BAD_IMAGE;
  const uint32_t bits = image->bmh->biBitCount;
  if (bits != 8 && bits != 24) return KIT_BAD_BITS;
  if (bits == 8 && p.bits != 8) return KIT_BAD_BITS;
  Picture rgb;
  const Picture* src = &p;
  if (bits == 24 && p.bits == 8) {
    rgb = p;
    ExpandToRgb(&rgb);
    src = &rgb;
  }
  // The ends are inclusive, hence the + 1: stx 10 and endx 109 take up to 100 columns. A picture
  // 80 wide fills the first 80 and leaves the other 20 as they were.
  const uint32_t w = std::min(src->width, image->endx - image->stx + 1);
  const uint32_t h = std::min(src->height, image->endy - image->sty + 1);
  const uint32_t bpp = bits / 8;
  for (uint32_t y = 0; y < h; ++y)
    std::memcpy(ImageRow(image, image->sty + y) + size_t{image->stx} * bpp, src->row(y), size_t{w} * bpp);
  if (bits == 8) {
    // The image holds 256 entries (allocimage); the file's colours replace the first ones.
    const uint32_t colors = static_cast<uint32_t>(std::min<size_t>(p.palette.size() / 4, 256));
    std::memset(image->palette, 0, 256 * 4);
    if (colors) std::memcpy(image->palette, p.palette.data(), size_t{colors} * 4);
    // A picture without a palette leaves all 256 entries black and in use, which keeps colors in
    // the range ImageValid accepts.
    image->colors = colors ? static_cast<int32_t>(colors) : 256;
    image->bmh->biClrUsed = static_cast<uint32_t>(image->colors);
  }
  return KIT_OK;
}

// Copies the area of interest into a packed picture, top row first. Depths of 1 and 8 become 8-bit
// with the image's palette; 16 and 24 become 24-bit.
int32_t TakeFromImage(const imagedesc* image, Picture* p) {
  if (!ImageValid(image)) return KIT_BAD_IMAGE;
  const uint32_t bits = image->bmh->biBitCount;
  const uint32_t w = image->endx - image->stx + 1, h = image->endy - image->sty + 1;
  const uint32_t out_bits = bits <= 8 ? 8 : 24;
  if (const int32_t c = MakePicture(p, w, h, out_bits); c != KIT_OK) return c;
  for (uint32_t y = 0; y < h; ++y) {
    const uint8_t* s = ImageRow(image, image->sty + y);
    uint8_t* d = p->row(y);
    for (uint32_t x = 0; x < w; ++x) {
      const uint32_t sx = image->stx + x;
      switch (bits) {
        // The leftmost pixel is the top bit of its byte: sx = 10 reads byte 1 shifted right by 5.
        // The result, 0 or 1, is a palette index.
        case 1: d[x] = (s[sx / 8] >> (7 - sx % 8)) & 1; break;
        case 8: d[x] = s[sx]; break;
        case 16: {
          // A 16-bit pixel is little-endian with five bits per channel: red in bits 10 to 14,
          // green in 5 to 9, blue in 0 to 4. Bit 15 is ignored.
          const uint32_t v = s[sx * 2] | s[sx * 2 + 1] << 8;
          const uint32_t r = (v >> 10) & 31, g = (v >> 5) & 31, b = v & 31;
          // Repeating the top three bits in the low ones stretches 0..31 over the whole of 0..255:
          // 31 gives 248 | 7 = 255, and 16 gives 128 | 4 = 132.
          d[x * 3] = static_cast<uint8_t>(b << 3 | b >> 2);
          d[x * 3 + 1] = static_cast<uint8_t>(g << 3 | g >> 2);
          d[x * 3 + 2] = static_cast<uint8_t>(r << 3 | r >> 2);
          break;
        }
        case 24: std::memcpy(d + x * 3, s + sx * 3, 3); break;
        // Depths such as 4 or 32 pass ImageValid and are turned away here, at the first pixel.
        default: return KIT_BAD_BITS;
      }
    }
  }
  if (out_bits == 8) p->palette.assign(image->palette, image->palette + static_cast<size_t>(image->colors) * 4);
  return KIT_OK;
}

}  // namespace jex::kit

using namespace jex::kit;

namespace {

// Runs a format's information call on a local struct and copies it out only on success, so a
// failure leaves the caller's info untouched. ctype starts at -1 for the formats that do not set
// it.
template <typename InfoFn>
int32_t InfoFromFile(const char* name, KitImageInfo* info, InfoFn fn) {
  if (!info) return KIT_BAD_RANGE;
  std::vector<uint8_t> bytes;
  if (const int32_t c = ReadFile(name, &bytes); c != KIT_OK) return c;
  KitImageInfo i{};
  i.ctype = -1;
  const int32_t c = fn(Bytes(bytes), &i);
  if (c == KIT_OK) *info = i;
  return c;
}

// PNG and JPEG headers end before the pixels: the information of the file's first bytes is
// the whole file's whenever it is complete (a JPEG's coding type found); anything else is
// read again from the whole file.
template <typename InfoFn>
int32_t InfoFromHead(const char* name, KitImageInfo* info, InfoFn fn, bool jpeg) {
  if (!info) return KIT_BAD_RANGE;
  constexpr uint64_t kHead = 256 * 1024;
  RawFile head;
  if (const int32_t c = head.Read(name, kHead); c != KIT_OK) return c;
  KitImageInfo i{};
  i.ctype = -1;
  const int32_t c = fn(Bytes(head.data.get(), head.size), &i);
  // When the head is the whole file, its answer is final, even an error. Otherwise an error may
  // only mean that the header runs past 256 KiB, for example behind large metadata segments in a
  // JPEG, so the full read below decides.
  if (head.whole || (c == KIT_OK && (!jpeg || i.ctype != -1))) {
    if (c == KIT_OK) *info = i;
    return c;
  }
  return InfoFromFile(name, info, fn);
}

// Reads, decodes and stores. The image is not touched until decoding has succeeded, and it must
// already have been set up, as by allocimage, since StoreInImage never allocates it.
template <typename DecodeFn>
int32_t LoadFromFile(const char* name, imagedesc* image, DecodeFn fn) {
  if (!image) return KIT_BAD_IMAGE;
  std::vector<uint8_t> bytes;
  if (const int32_t c = ReadFile(name, &bytes); c != KIT_OK) return c;
  Decoded d = fn(Bytes(bytes));
  if (d.code != KIT_OK) return d.code;
  return StoreInImage(d.picture, image);
}

int32_t LoadWithAlpha(const char* name, imagedesc* image, imagedesc* alpha, bool tga) {
  if (!image || !alpha) return KIT_BAD_IMAGE;
  std::vector<uint8_t> bytes;
  if (const int32_t c = ReadFile(name, &bytes); c != KIT_OK) return c;
  Decoded d = tga ? TgaDecode(Bytes(bytes), true) : TiffDecode(Bytes(bytes), true);
  if (d.code != KIT_OK) return d.code;
  // StoreInImage would accept a 24-bit target by expanding the mask, so the depth is tested here,
  // before either image is written. A null bmh is left for StoreInImage to refuse.
  if (alpha->bmh && alpha->bmh->biBitCount != 8) return KIT_BAD_BITS;
  Picture a;
  if (const int32_t c = MakePicture(&a, d.picture.width, d.picture.height, 8); c != KIT_OK) return c;
  // The sizes match only when the decoder delivered alpha for each pixel. A file without alpha
  // gets a mask of 255 throughout.
  if (d.picture.alpha.size() == a.pixels.size()) {
    a.pixels = d.picture.alpha;
  } else {
    std::fill(a.pixels.begin(), a.pixels.end(), 255);
  }
  GreyPalette(&a, 256);
  if (const int32_t c = StoreInImage(d.picture, image); c != KIT_OK) return c;
  return StoreInImage(a, alpha);
}

// The picture is a local copy passed as non-const, so an encoder callback may change it, as
// KitWriteJpeg does, without altering the image. The file is written only once encoding has
// succeeded.
template <typename EncodeFn>
int32_t SaveToFile(const char* name, const imagedesc* image, EncodeFn fn) {
  Picture p;
  if (const int32_t c = TakeFromImage(image, &p); c != KIT_OK) return c;
  std::vector<uint8_t> out;
  if (const int32_t c = fn(p, &out); c != KIT_OK) return c;
  return WriteFile(name, out);
}

}  // namespace

extern "C" {

// Puts header, palette and pixels, in that order, into one zeroed block. The descriptor is
// overwritten without freeing what it held, so an image in use needs freeimage first.
int32_t allocimage(imagedesc* image, int32_t width, int32_t height, int32_t bits) {
  if (!image) return KIT_BAD_IMAGE;
  // A request for 4 bits gets an 8-bit image with 256 colours.
  if (bits == 4) bits = 8;
  if (bits != 1 && bits != 8 && bits != 16 && bits != 24) return KIT_BAD_BITS;
  // Here the size comes from the caller and not from a file, so a zero or negative side is
  // reported as a range error.
  if (const int32_t c = CheckSize(width, height); c != KIT_OK) return c == KIT_BAD_DATA ? KIT_BAD_RANGE : c;
  const uint32_t w = static_cast<uint32_t>(width), h = static_cast<uint32_t>(height);
  const uint32_t row = RowBytes(w, static_cast<uint32_t>(bits));
  const uint32_t colors = bits < 16 ? 1u << bits : 0;
  // Header and palette are each padded to a multiple of 32 bytes, so the palette and pixels start
  // at such offsets. Two colours take 8 bytes, padded to 32; 256 colours take 1024, which needs
  // none.
  const uint64_t header = (sizeof(KitBitmapHeader) + 31) & ~uint64_t{31};
  const uint64_t pal = (uint64_t{colors} * 4 + 31) & ~uint64_t{31};
  const uint64_t pixels = uint64_t{row} * h;
  auto* block = static_cast<uint8_t*>(AlignedAlloc(header + pal + pixels));
  if (!block) return KIT_BAD_MEMORY;
  std::memset(block, 0, header + pal + pixels);
  auto* bmh = reinterpret_cast<KitBitmapHeader*>(block);
  bmh->biSize = 40;
  bmh->biWidth = width;
  bmh->biHeight = height;
  bmh->biPlanes = 1;
  bmh->biBitCount = static_cast<uint16_t>(bits);
  bmh->biSizeImage = static_cast<uint32_t>(pixels);
  bmh->biClrUsed = colors;
  uint8_t* palette = colors ? block + header : nullptr;
  for (uint32_t i = 0; i < colors; ++i) {
    // The default palette is a grey ramp: black and white for 1 bit, v = i for 8 bits. colors is
    // at least 2 here, so the division is sound.
    const uint8_t v = static_cast<uint8_t>(i * 255 / (colors - 1));
    palette[i * 4] = palette[i * 4 + 1] = palette[i * 4 + 2] = v;
  }
  *image = imagedesc{};
  image->ibuff = block + header + pal;
  // The area of interest starts as the whole image; stx and sty are expected at 0 from the reset
  // above.
  image->endx = w - 1;
  image->endy = h - 1;
  image->buffwidth = row;
  image->palette = palette;
  image->colors = static_cast<int32_t>(colors);
  image->bmh = bmh;
  return KIT_OK;
}

void freeimage(imagedesc* image) {
  if (!image || !image->ibuff) return;
  // The header sits at the start of the block, so freeing bmh releases the palette and pixels too.
  // The reset after it makes a second call return early.
  AlignedFree(image->bmh);
  *image = imagedesc{};
}

int32_t bmpinfo(const char* name, KitImageInfo* info) { return InfoFromFile(name, info, BmpInfo); }
int32_t pcxinfo(const char* name, KitImageInfo* info) { return InfoFromFile(name, info, PcxInfo); }
int32_t tgainfo(const char* name, KitImageInfo* info) { return InfoFromFile(name, info, TgaInfo); }
int32_t tiffinfo(const char* name, KitImageInfo* info) { return InfoFromFile(name, info, TiffInfo); }
int32_t jpeginfo(const char* name, KitImageInfo* info) { return InfoFromHead(name, info, JpegInfo, true); }
int32_t KitReadPngHeader(const char* name, KitImageInfo* info) { return InfoFromHead(name, info, PngInfo, false); }
int32_t gifinfo(const char* name, KitImageInfo* info) {
  // The null count lets a file that breaks off between records after its first image still give
  // its information.
  return InfoFromFile(name, info, [](Bytes b, KitImageInfo* i) { return GifInfo(b, i, nullptr); });
}

int32_t KitGifImageCount(const char* name, int32_t* count) {
  if (!count) return KIT_BAD_RANGE;
  std::vector<uint8_t> bytes;
  if (const int32_t c = ReadFile(name, &bytes); c != KIT_OK) return c;
  KitImageInfo i{};
  // i only receives the first image's information and is dropped. With a count wanted, the walk
  // has to reach the terminator record.
  return GifInfo(Bytes(bytes), &i, count);
}

int32_t loadbmp(const char* name, imagedesc* image) { return LoadFromFile(name, image, BmpDecode); }
int32_t loadpcx(const char* name, imagedesc* image) { return LoadFromFile(name, image, PcxDecode); }
int32_t loadtga(const char* name, imagedesc* image) {
  return LoadFromFile(name, image, [](Bytes b) { return TgaDecode(b, false); });
}
int32_t loadtif(const char* name, imagedesc* image) {
  return LoadFromFile(name, image, [](Bytes b) { return TiffDecode(b, false); });
}
int32_t loadjpg(const char* name, imagedesc* image) { return LoadFromFile(name, image, JpegDecode); }
int32_t loadgif(const char* name, imagedesc* image) { return LoadFromFile(name, image, GifDecode); }
int32_t KitReadPng(const char* name, imagedesc* image) { return LoadFromFile(name, image, PngDecode); }

int32_t KitReadTgaWithAlpha(const char* name, imagedesc* image, imagedesc* alpha) {
  return LoadWithAlpha(name, image, alpha, true);
}
int32_t KitReadTiffWithAlpha(const char* name, imagedesc* image, imagedesc* alpha) {
  return LoadWithAlpha(name, image, alpha, false);
}

int32_t KitWriteBmp(const char* name, const imagedesc* image, int32_t compression) {
  if (compression != 0) return KIT_BAD_COMPRESSION;
  return SaveToFile(name, image, BmpEncode);
}
int32_t KitWriteJpeg(const char* name, const imagedesc* image, int32_t quality) {
  if (quality < 1 || quality > 100) return KIT_BAD_RANGE;
  // JpegEncode takes 24-bit pictures only, so 1-bit and 8-bit images are expanded through their
  // palettes first.
  return SaveToFile(name, image, [quality](Picture& p, std::vector<uint8_t>* out) {
    ExpandToRgb(&p);
    return JpegEncode(p, quality, out);
  });
}
int32_t KitWriteTga(const char* name, const imagedesc* image, int32_t rle) {
  return SaveToFile(name, image, [rle](const Picture& p, std::vector<uint8_t>* out) { return TgaEncode(p, rle != 0, out); });
}
int32_t KitWriteTiff(const char* name, const imagedesc* image, int32_t compression) {
  return SaveToFile(name, image,
                    [compression](const Picture& p, std::vector<uint8_t>* out) { return TiffEncode(p, compression != 0, out); });
}
int32_t KitWritePcx(const char* name, const imagedesc* image) { return SaveToFile(name, image, PcxEncode); }
// GifEncode takes 8-bit pictures only, so a 16-bit or 24-bit image ends in KIT_BAD_BITS, while a
// 1-bit one is written with its palette.
int32_t KitWriteGif(const char* name, const imagedesc* image) { return SaveToFile(name, image, GifEncode); }
int32_t KitWritePng(const char* name, const imagedesc* image, int32_t interlace) {
  if (interlace != 0) return KIT_BAD_RANGE;
  return SaveToFile(name, image, PngEncode);
}

}  // extern "C"
