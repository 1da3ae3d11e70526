// The imaging kit's inner interface. Each format has an information call and a decoder
// over a file held in memory, and an encoder into memory; the exported C calls of
// jex_image.h (kit_api.cpp) read and write files around them and move pixels between a
// Picture and an imagedesc. Library errors (libpng, libjpeg, libtiff, giflib) end as a
// KIT_ code here; nothing throws.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "jex_image.h"

namespace jex::kit {

// A decoded still, top row first. bits 8: one palette index per byte; bits 24: blue,
// green, red bytes. Rows are packed (width x bytes per pixel, no padding).
struct Picture {
  uint32_t width = 0;
  uint32_t height = 0;
  uint32_t bits = 0;
  std::vector<uint8_t> pixels;
  std::vector<uint8_t> palette;  // BGRA quads, colours x 4 bytes (8-bit pictures)
  std::vector<uint8_t> alpha;    // width x height, or empty
  size_t row_bytes() const { return size_t{width} * (bits / 8); }
  uint8_t* row(uint32_t y) { return pixels.data() + y * row_bytes(); }
  const uint8_t* row(uint32_t y) const { return pixels.data() + y * row_bytes(); }
};

// A decoder's answer: KIT_OK with the picture, or a KIT_ code.
struct Decoded {
  int32_t code = KIT_OK;
  Picture picture;
};

using Bytes = std::span<const uint8_t>;

// Information and decoding. want_alpha keeps the alpha of 32-bit TGA and RGBA or grey-
// alpha TIFF in Picture::alpha (the colour is then 24-bit).
int32_t BmpInfo(Bytes file, KitImageInfo* info);
Decoded BmpDecode(Bytes file);
int32_t PcxInfo(Bytes file, KitImageInfo* info);
Decoded PcxDecode(Bytes file);
int32_t TgaInfo(Bytes file, KitImageInfo* info);
Decoded TgaDecode(Bytes file, bool want_alpha);
int32_t GifInfo(Bytes file, KitImageInfo* info, int32_t* image_count);
Decoded GifDecode(Bytes file);
int32_t TiffInfo(Bytes file, KitImageInfo* info);
Decoded TiffDecode(Bytes file, bool want_alpha);
int32_t JpegInfo(Bytes file, KitImageInfo* info);
Decoded JpegDecode(Bytes file);
int32_t PngInfo(Bytes file, KitImageInfo* info);
Decoded PngDecode(Bytes file);

// Encoding of a picture (8-bit with a palette, or 24-bit) into file bytes.
int32_t BmpEncode(const Picture& p, std::vector<uint8_t>* out);
int32_t PcxEncode(const Picture& p, std::vector<uint8_t>* out);
int32_t TgaEncode(const Picture& p, bool rle, std::vector<uint8_t>* out);
int32_t GifEncode(const Picture& p, std::vector<uint8_t>* out);
int32_t TiffEncode(const Picture& p, bool lzw, std::vector<uint8_t>* out);
int32_t JpegEncode(const Picture& p, int quality, std::vector<uint8_t>* out);
int32_t PngEncode(const Picture& p, std::vector<uint8_t>* out);

// KIT_OK when width x height is a size the kit takes (KIT_MAX_SIDE, KIT_MAX_PIXELS).
int32_t CheckSize(int64_t width, int64_t height);
// Allocates the picture's pixels (zeroed); KIT_BAD_MEMORY when the size is refused.
int32_t MakePicture(Picture* p, uint32_t width, uint32_t height, uint32_t bits);
// An 8-bit picture's palette of `colors` grey levels.
void GreyPalette(Picture* p, uint32_t colors);
// 8-bit picture to 24-bit through its palette (indices beyond the palette give black).
void ExpandToRgb(Picture* p);

// A whole file in memory; KIT_BAD_OPEN when it cannot be read.
int32_t ReadFile(const char* name, std::vector<uint8_t>* out);
// A file's first `most` bytes (all of it when shorter) in a buffer not cleared first.
struct RawFile {
  std::unique_ptr<uint8_t[]> data;
  size_t size = 0;
  bool whole = false;  // the file ends within the bytes read
  int32_t Read(const char* name, uint64_t most = ~uint64_t{0});
};
// Writes bytes to a temporary file beside the target and moves it into place.
int32_t WriteFile(const char* name, const std::vector<uint8_t>& bytes);

// A PNG or JPEG file of a 24-bit kind (neither palette nor grey of 8 bits or fewer) decoded
// straight into `height` rows of B, G, R bytes, top row first, `pitch` bytes apart: the
// pixels of the 24-bit picture the loaders give, without the picture and its copy. Not
// KIT_OK for any other file, another size or a failure; `out` may then hold part of a picture.
int32_t DecodeStill24(const char* name, bool png, uint32_t width, uint32_t height, uint8_t* out, size_t pitch);

// Picture into an imagedesc made by allocimage (clipped to its area of interest), and
// the area of interest of an imagedesc into a picture.
int32_t StoreInImage(const Picture& p, imagedesc* image);
int32_t TakeFromImage(const imagedesc* image, Picture* p);

}  // namespace jex::kit
