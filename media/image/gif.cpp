// GIF through giflib over memory: the first image is drawn on the logical screen (filled
// with the background colour) and loads as an 8-bit picture; images are counted without
// decoding them. Written as one 8-bit image with a 256-colour global map.
#include <gif_lib.h>

#include <algorithm>
#include <cstring>
#include <memory>

#include "media/image/kit.h"

namespace jex::kit {

namespace {

// Read cursor over the file's bytes. ReadFn moves pos on and keeps it at or below data.size(), so
// the subtraction there cannot wrap.
struct Source {
  Bytes data;
  size_t pos = 0;
};

// Read callback for giflib, which keeps the Source in UserData. At the end of the bytes it returns
// a short count or 0, which giflib takes as a failed read.
int ReadFn(GifFileType* g, GifByteType* buf, int n) {
  auto* s = static_cast<Source*>(g->UserData);
  if (n <= 0) return 0;
  const size_t k = std::min<size_t>(static_cast<size_t>(n), s->data.size() - s->pos);
  std::memcpy(buf, s->data.data() + s->pos, k);
  s->pos += k;
  return static_cast<int>(k);
}

struct GifCloser {
  void operator()(GifFileType* g) const {
    int err;
    DGifCloseFile(g, &err);
  }
};
using GifPtr = std::unique_ptr<GifFileType, GifCloser>;

// Four bytes are compared, so GIF87a and GIF89a both pass; six is the length of the full
// signature.
bool IsGif(Bytes f) { return f.size() >= 6 && std::memcmp(f.data(), "GIF8", 4) == 0; }

// Walks the records: counts the images and, when `first` is given, decodes the first
// one onto the screen canvas.
int32_t Walk(Bytes f, int32_t* count, Picture* first, KitImageInfo* info) {
  if (!IsGif(f)) return KIT_BAD_TYPE;
  // giflib keeps the address of src, so src is declared before g and outlives it on every return.
  Source src{f, 0};
  int err = 0;
  GifPtr g(DGifOpen(&src, ReadFn, &err));
  if (!g) return KIT_BAD_DATA;
  int32_t images = 0;
  bool first_seen = false;
  for (;;) {
    GifRecordType type;
    // When the records break off after the first image, a caller that wants no count still gets
    // KIT_OK; a count would be incomplete, so it fails.
    if (DGifGetRecordType(g.get(), &type) == GIF_ERROR) return first_seen && !count ? KIT_OK : KIT_BAD_DATA;
    if (type == TERMINATE_RECORD_TYPE) break;
    if (type == EXTENSION_RECORD_TYPE) {
      int code;
      GifByteType* ext;
      if (DGifGetExtension(g.get(), &code, &ext) == GIF_ERROR) return KIT_BAD_DATA;
      // giflib sets ext to null after the last sub-block. All of them must be read before the next
      // record type can be.
      while (ext)
        if (DGifGetExtensionNext(g.get(), &ext) == GIF_ERROR) return KIT_BAD_DATA;
      continue;
    }
    if (type != IMAGE_DESC_RECORD_TYPE) return KIT_BAD_DATA;
    if (DGifGetImageDesc(g.get()) == GIF_ERROR) return KIT_BAD_DATA;
    ++images;
    const GifImageDesc& im = g->Image;
    if (!first_seen) {
      first_seen = true;
      // The canvas grows to hold an image that reaches past the logical screen: screen width 100,
      // Left 80 and Width 50 give 130. The row copies below rely on this to stay inside the
      // picture.
      const int64_t w = std::max<int64_t>(g->SWidth, int64_t{im.Left} + im.Width);
      const int64_t h = std::max<int64_t>(g->SHeight, int64_t{im.Top} + im.Height);
      if (const int32_t c = CheckSize(w, h); c != KIT_OK) return c;
      if (im.Width <= 0 || im.Height <= 0) return KIT_BAD_DATA;
      if (info) {
        info->width = static_cast<int32_t>(w);
        info->height = static_cast<int32_t>(h);
        info->bits = 8;
        // The image's own map wins over the global one. With neither, 256 matches the grey palette
        // that decoding supplies.
        const ColorMapObject* map = im.ColorMap ? im.ColorMap : g->SColorMap;
        info->colors = map ? map->ColorCount : 256;
        info->topdown = 1;
      }
      if (first) {
        Picture& p = *first;
        if (const int32_t c = MakePicture(&p, static_cast<uint32_t>(w), static_cast<uint32_t>(h), 8); c != KIT_OK)
          return c;
        const ColorMapObject* map = im.ColorMap ? im.ColorMap : g->SColorMap;
        if (map && map->ColorCount > 0 && map->ColorCount <= 256) {
          p.palette.assign(size_t(map->ColorCount) * 4, 0);
          for (int i = 0; i < map->ColorCount; ++i) {
            p.palette[i * 4] = map->Colors[i].Blue;
            p.palette[i * 4 + 1] = map->Colors[i].Green;
            p.palette[i * 4 + 2] = map->Colors[i].Red;
          }
        } else {
          GreyPalette(&p, 256);
        }
        std::fill(p.pixels.begin(), p.pixels.end(), static_cast<uint8_t>(g->SBackGroundColor));
        std::vector<GifPixelType> line(static_cast<size_t>(im.Width));
        // Interlaced images come in four passes.
        static const int kStart[4] = {0, 4, 2, 1}, kStep[4] = {8, 8, 4, 2};
        const int passes = im.Interlace ? 4 : 1;
        for (int pass = 0; pass < passes; ++pass) {
          // Lines arrive in pass order. With Height 10 the passes fill rows 0 8, then 4, then 2 6,
          // then 1 3 5 7 9; a start at or past Height gives no rows.
          for (int y = im.Interlace ? kStart[pass] : 0; y < im.Height; y += im.Interlace ? kStep[pass] : 1) {
            if (DGifGetLine(g.get(), line.data(), im.Width) == GIF_ERROR) return KIT_BAD_DATA;
            std::memcpy(p.row(static_cast<uint32_t>(im.Top + y)) + im.Left, line.data(), line.size());
          }
        }
        if (!count) return KIT_OK;
        // DGifGetLine has already used up this image's data, so the skipping code below must not
        // run for it.
        continue;
      }
    }
    // Skip the image's data without decoding it.
    int code_size;
    GifByteType* block;
    // giflib hands out the compressed blocks as stored, ending with null; the next record can be
    // read only after them.
    if (DGifGetCode(g.get(), &code_size, &block) == GIF_ERROR) return KIT_BAD_DATA;
    while (block)
      if (DGifGetCodeNext(g.get(), &block) == GIF_ERROR) return KIT_BAD_DATA;
  }
  if (!first_seen) return KIT_BAD_DATA;
  if (count) *count = images;
  return KIT_OK;
}

int WriteFn(GifFileType* g, const GifByteType* buf, int n) {
  auto* out = static_cast<std::vector<uint8_t>*>(g->UserData);
  out->insert(out->end(), buf, buf + n);
  return n;
}

}  // namespace

int32_t GifInfo(Bytes f, KitImageInfo* info, int32_t* image_count) { return Walk(f, image_count, nullptr, info); }

// A null count makes Walk return right after the first image, so later images are neither read nor
// checked.
Decoded GifDecode(Bytes f) {
  Decoded d;
  d.code = Walk(f, nullptr, &d.picture, nullptr);
  return d;
}

int32_t GifEncode(const Picture& p, std::vector<uint8_t>* out) {
  if (p.bits != 8) return KIT_BAD_BITS;
  // GIF stores widths and heights in 16 bits.
  if (p.width > 65535 || p.height > 65535) return KIT_BAD_RANGE;
  out->clear();
  int err = 0;
  GifFileType* g = EGifOpen(out, WriteFn, &err);
  if (!g) return KIT_BAD_MEMORY;
  GifColorType colors[256] = {};
  // Takes whole BGRA quads only: a 64-byte palette fills entries 0 to 15, and the rest stay black.
  for (size_t i = 0; i < 256 && i * 4 + 3 < p.palette.size(); ++i) {
    colors[i].Blue = p.palette[i * 4];
    colors[i].Green = p.palette[i * 4 + 1];
    colors[i].Red = p.palette[i * 4 + 2];
  }
  ColorMapObject* map = GifMakeMapObject(256, colors);
  bool ok = map && EGifPutScreenDesc(g, static_cast<int>(p.width), static_cast<int>(p.height), 8, 0, map) != GIF_ERROR &&
            EGifPutImageDesc(g, 0, 0, static_cast<int>(p.width), static_cast<int>(p.height), false, nullptr) != GIF_ERROR;
  std::vector<GifPixelType> line(p.width);
  for (uint32_t y = 0; ok && y < p.height; ++y) {
    // EGifPutLine wants a non-const buffer, so each row of the const picture is copied first.
    std::memcpy(line.data(), p.row(y), p.width);
    ok = EGifPutLine(g, line.data(), static_cast<int>(p.width)) != GIF_ERROR;
  }
  GifFreeMapObject(map);
  // Closing writes the trailer and releases g, so it runs after a failure too, and its own error
  // fails the encoding.
  if (EGifCloseFile(g, &err) == GIF_ERROR) ok = false;
  return ok ? KIT_OK : KIT_BAD_MEMORY;
}

}  // namespace jex::kit
