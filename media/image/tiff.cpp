// TIFF through libtiff over memory. Strip images of 1 to 8 bits in one grey or palette
// sample load as 8-bit pictures; grey, grey-alpha, RGB and RGBA strips of 8 or 16 bits
// are read sample by sample (alpha kept unmultiplied); every other layout libtiff knows
// (tiles, YCbCr, CMYK, ...) goes through its RGBA reader. libtiff's errors and warnings
// go to per-file handlers that only record them.
#include <tiffio.h>

#include <algorithm>
#include <cstring>
#include <memory>

#include "media/image/kit.h"

namespace jex::kit {

namespace {

// Decoding checks the first bytes, opens a TIFF handle whose I/O callbacks work on a MemFile,
// reads the tags into a Layout and from that picks one of three decoders, which fill a Picture
// with BGR pixels or palette indexes. Encoding runs the same callbacks over a growing vector.
// Callbacks and error handler share the MemFile, so it has to outlive the handle. Its error flag
// is looked at last, since libtiff can report a problem and still return success.
struct MemFile {
  std::vector<uint8_t>* out = nullptr;  // writing
  Bytes in;                             // reading
  uint64_t pos = 0;
  bool error = false;                   // set by the handlers
  uint64_t size() const { return out ? out->size() : in.size(); }
};

// Copies at most what is left and returns the short count: with 10 bytes left, a request for 16
// gives 10. While encoding it reads the output vector, because libtiff may read back what it has
// written.
tmsize_t ReadProc(thandle_t h, void* buf, tmsize_t n) {
  auto* m = static_cast<MemFile*>(h);
  if (n < 0 || m->pos >= m->size()) return 0;
  const uint64_t k = std::min<uint64_t>(static_cast<uint64_t>(n), m->size() - m->pos);
  const uint8_t* src = m->out ? m->out->data() : m->in.data();
  std::memcpy(buf, src + m->pos, k);
  m->pos += k;
  return static_cast<tmsize_t>(k);
}

// Grows the vector to the end of the write; after a seek past the end, resize fills the gap with
// zeros. An end beyond 4 GiB fails before memory is asked for.
tmsize_t WriteProc(thandle_t h, void* buf, tmsize_t n) {
  auto* m = static_cast<MemFile*>(h);
  if (!m->out || n < 0) return -1;
  const uint64_t end = m->pos + static_cast<uint64_t>(n);
  if (end > (uint64_t{1} << 32)) return -1;
  if (end > m->out->size()) m->out->resize(end);
  std::memcpy(m->out->data() + m->pos, buf, static_cast<size_t>(n));
  m->pos = end;
  return n;
}

toff_t SeekProc(thandle_t h, toff_t off, int whence) {
  auto* m = static_cast<MemFile*>(h);
  // The cast of off back to signed lets libtiff pass a negative distance: size 100, SEEK_END and
  // -8 give 92. A position past the end is allowed, since reads there return 0.
  int64_t base = whence == SEEK_CUR ? static_cast<int64_t>(m->pos) : whence == SEEK_END ? static_cast<int64_t>(m->size()) : 0;
  const int64_t to = base + static_cast<int64_t>(off);
  if (to < 0) return static_cast<toff_t>(-1);
  m->pos = static_cast<uint64_t>(to);
  return m->pos;
}

int CloseProc(thandle_t) { return 0; }
toff_t SizeProc(thandle_t h) { return static_cast<MemFile*>(h)->size(); }
int MapProc(thandle_t, void**, toff_t*) { return 0; }
void UnmapProc(thandle_t, void*, toff_t) {}

// Returning 1 marks the message as handled, which keeps libtiff from passing it on to its global
// handler.
int OnError(TIFF*, void* user, const char*, const char*, va_list) {
  static_cast<MemFile*>(user)->error = true;
  return 1;
}
int OnWarning(TIFF*, void*, const char*, const char*, va_list) { return 1; }

struct TiffCloser {
  void operator()(TIFF* t) const { TIFFClose(t); }
};
using TiffPtr = std::unique_ptr<TIFF, TiffCloser>;

// m is both the I/O handle and the error handler's user data, so callers declare it before the
// TiffPtr and it is destroyed later. libtiff copies what it needs from the options, so they can be
// freed right after the open.
TiffPtr Open(MemFile* m, const char* mode) {
  TIFFOpenOptions* o = TIFFOpenOptionsAlloc();
  if (!o) return nullptr;
  TIFFOpenOptionsSetErrorHandlerExtR(o, OnError, m);
  TIFFOpenOptionsSetWarningHandlerExtR(o, OnWarning, m);
  TIFF* t = TIFFClientOpenExt("memory", mode, m, ReadProc, WriteProc, SeekProc, CloseProc, SizeProc, MapProc,
                              UnmapProc, o);
  TIFFOpenOptionsFree(o);
  return TiffPtr(t);
}

bool IsTiff(Bytes f) {
  // 42 marks classic TIFF and 43 BigTIFF, stored in the byte order that II or MM announces.
  return f.size() >= 8 && ((f[0] == 'I' && f[1] == 'I' && (f[2] == 42 || f[2] == 43) && f[3] == 0) ||
                           (f[0] == 'M' && f[1] == 'M' && f[2] == 0 && (f[3] == 42 || f[3] == 43)));
}

struct Layout {
  uint32_t width = 0, height = 0;
  uint16_t bps = 1, spp = 1, photometric = 0, planar = PLANARCONFIG_CONTIG, compression = 1;
  uint16_t extra = 0;
  bool tiled = false;
  bool indexed = false;  // loads as an 8-bit picture
  bool direct = false;   // read sample by sample
};

int32_t ReadLayout(TIFF* t, Layout* l) {
  if (!TIFFGetField(t, TIFFTAG_IMAGEWIDTH, &l->width) || !TIFFGetField(t, TIFFTAG_IMAGELENGTH, &l->height))
    return KIT_BAD_DATA;
  TIFFGetFieldDefaulted(t, TIFFTAG_BITSPERSAMPLE, &l->bps);
  TIFFGetFieldDefaulted(t, TIFFTAG_SAMPLESPERPIXEL, &l->spp);
  TIFFGetFieldDefaulted(t, TIFFTAG_PLANARCONFIG, &l->planar);
  TIFFGetFieldDefaulted(t, TIFFTAG_COMPRESSION, &l->compression);
  // A missing photometric tag is guessed from the sample count: RGB from three samples up,
  // otherwise grey with 0 as black.
  if (!TIFFGetField(t, TIFFTAG_PHOTOMETRIC, &l->photometric)) l->photometric = l->spp >= 3 ? PHOTOMETRIC_RGB : 1;
  uint16_t* types = nullptr;
  TIFFGetFieldDefaulted(t, TIFFTAG_EXTRASAMPLES, &l->extra, &types);
  l->tiled = TIFFIsTiled(t);
  if (const int32_t c = CheckSize(l->width, l->height); c != KIT_OK) return c;
  const bool grey = l->photometric == PHOTOMETRIC_MINISBLACK || l->photometric == PHOTOMETRIC_MINISWHITE;
  const bool small = l->bps == 1 || l->bps == 2 || l->bps == 4 || l->bps == 8;
  // Eight-bit grey passes both tests, and TiffDecode then takes the indexed path unless alpha is
  // wanted. Palette images fail the direct test, so with alpha wanted they go to DecodeRgba.
  l->indexed = !l->tiled && l->spp == 1 && small && (grey || l->photometric == PHOTOMETRIC_PALETTE);
  l->direct = !l->tiled && (l->bps == 8 || l->bps == 16) &&
              ((grey && (l->spp == 1 || l->spp == 2)) || (l->photometric == PHOTOMETRIC_RGB && (l->spp == 3 || l->spp == 4)));
  return KIT_OK;
}

// Sample s of pixel x of a decoded scanline, scaled to 8 bits.
uint8_t Sample8(const uint8_t* line, const Layout& l, uint32_t x, uint32_t s, uint32_t per_line_samples) {
  if (l.bps == 16) {
    uint16_t v;
    std::memcpy(&v, line + 2 * (size_t{x} * per_line_samples + s), 2);
    // Rounds v / 257 to the nearest value without a division: 128 gives 0, 129 gives 1 and 65535
    // gives 255.
    return static_cast<uint8_t>((v * 255u + 32895u) >> 16);
  }
  return line[size_t{x} * per_line_samples + s];
}

int32_t DecodeIndexed(TIFF* t, const Layout& l, Picture* p) {
  std::vector<uint8_t> line(static_cast<size_t>(std::max<tmsize_t>(TIFFScanlineSize(t), 1)));
  // A line shorter than the width needs would be read past its end below: 10 pixels of 4 bits need
  // 40 bits, so 5 bytes are required.
  if (uint64_t{line.size()} * 8 < uint64_t{l.width} * l.bps) return KIT_BAD_DATA;
  for (uint32_t y = 0; y < l.height; ++y) {
    if (TIFFReadScanline(t, line.data(), y, 0) < 0) return KIT_BAD_DATA;
    uint8_t* o = p->row(y);
    const uint32_t per = 8 / l.bps, mask = (1u << l.bps) - 1;
    for (uint32_t x = 0; x < l.width; ++x) {
      // Pixels are packed from the high bit down. At 2 bits, pixel 5 is in byte 1 and is shifted
      // right by 8 - 2 * 2 = 4.
      uint32_t v = (line[x / per] >> (8 - l.bps * (x % per + 1))) & mask;
      if (l.photometric != PHOTOMETRIC_PALETTE) {
        // Inverted in the raw range, then scaled: at 4 bits a 5 becomes 10 and then 10 * 255 / 15
        // = 170. Palette pixels skip this, as they are indexes and not brightness.
        if (l.photometric == PHOTOMETRIC_MINISWHITE) v = mask - v;
        v = v * 255 / mask;
      }
      o[x] = static_cast<uint8_t>(v);
    }
  }
  if (l.photometric == PHOTOMETRIC_PALETTE) {
    uint16_t *r, *g, *b;
    if (!TIFFGetField(t, TIFFTAG_COLORMAP, &r, &g, &b)) return KIT_BAD_DATA;
    const uint32_t n = 1u << l.bps;
    // 16-bit maps taken to 8 bits by truncating v * 255 / 65535 (as ImageMagick reads
    // them); some writers put 8-bit values in them.
    bool eight = true;
    for (uint32_t i = 0; i < n; ++i) eight = eight && r[i] < 256 && g[i] < 256 && b[i] < 256;
    p->palette.assign(size_t{n} * 4, 0);
    for (uint32_t i = 0; i < n; ++i) {
      auto c = [eight](uint16_t v) { return static_cast<uint8_t>(eight ? v : v / 257); };
      p->palette[i * 4] = c(b[i]);
      p->palette[i * 4 + 1] = c(g[i]);
      p->palette[i * 4 + 2] = c(r[i]);
    }
  } else {
    GreyPalette(p, 256);
  }
  return KIT_OK;
}

int32_t DecodeDirect(TIFF* t, const Layout& l, Picture* p, bool want_alpha) {
  const bool separate = l.planar == PLANARCONFIG_SEPARATE;
  const uint32_t line_samples = separate ? 1 : l.spp;
  std::vector<uint8_t> line(static_cast<size_t>(std::max<tmsize_t>(TIFFScanlineSize(t), 1)));
  if (line.size() < size_t{l.width} * line_samples * (l.bps / 8)) return KIT_BAD_DATA;
  const bool grey = l.spp <= 2;
  const uint32_t colour = grey ? 1 : 3;
  const bool has_alpha = l.spp > colour;
  if (want_alpha) p->alpha.assign(size_t{l.width} * l.height, 255);
  // With separate planes a scanline carries one sample per pixel, so each plane gets its own pass
  // over the picture and fills one channel. Interleaved data needs a single pass.
  const uint32_t planes = separate ? l.spp : 1;
  for (uint32_t s = 0; s < planes; ++s) {
    for (uint32_t y = 0; y < l.height; ++y) {
      if (TIFFReadScanline(t, line.data(), y, static_cast<uint16_t>(s)) < 0) return KIT_BAD_DATA;
      uint8_t* o = p->row(y);
      for (uint32_t x = 0; x < l.width; ++x) {
        for (uint32_t k = 0; k < line_samples; ++k) {
          const uint32_t sample = separate ? s : k;
          uint8_t v = Sample8(line.data(), l, x, k, line_samples);
          if (sample < colour) {
            if (grey && l.photometric == PHOTOMETRIC_MINISWHITE) v = static_cast<uint8_t>(255 - v);
            if (grey) {
              o[x * 3] = o[x * 3 + 1] = o[x * 3 + 2] = v;
            } else {
              // Red is sample 0 and lands in byte 2, blue is sample 2 and lands in byte 0, which
              // gives BGR.
              o[x * 3 + 2 - sample] = v;
            }
          } else if (sample == colour && has_alpha && want_alpha) {
            p->alpha[size_t{y} * l.width + x] = v;
          }
        }
      }
    }
  }
  return KIT_OK;
}

int32_t DecodeRgba(TIFF* t, const Layout& l, Picture* p, bool want_alpha) {
  char message[1024];
  if (!TIFFRGBAImageOK(t, message)) return KIT_BAD_COMPRESSION;
  std::vector<uint32_t> rgba(size_t{l.width} * l.height);
  // The last argument, 0, lets libtiff go on after a decoding error; the handler still records it,
  // and TiffDecode then returns KIT_BAD_DATA. The orientation puts the top row first in the
  // raster, so no flip is needed below.
  if (!TIFFReadRGBAImageOriented(t, l.width, l.height, rgba.data(), ORIENTATION_TOPLEFT, 0)) return KIT_BAD_DATA;
  if (want_alpha) p->alpha.resize(rgba.size());
  for (size_t i = 0; i < rgba.size(); ++i) {
    const uint32_t v = rgba[i];
    p->pixels[i * 3] = static_cast<uint8_t>(TIFFGetB(v));
    p->pixels[i * 3 + 1] = static_cast<uint8_t>(TIFFGetG(v));
    p->pixels[i * 3 + 2] = static_cast<uint8_t>(TIFFGetR(v));
    if (want_alpha) p->alpha[i] = static_cast<uint8_t>(TIFFGetA(v));
  }
  return KIT_OK;
}

}  // namespace

// Fills info from the tags alone, without decoding pixels, and leaves it untouched on failure.
// bits follows the choice TiffDecode makes when no alpha is wanted.
int32_t TiffInfo(Bytes f, KitImageInfo* info) {
  if (!IsTiff(f)) return KIT_BAD_TYPE;
  MemFile m;
  m.in = f;
  TiffPtr t = Open(&m, "rm");
  if (!t) return KIT_BAD_DATA;
  Layout l;
  if (const int32_t c = ReadLayout(t.get(), &l); c != KIT_OK) return c;
  info->width = static_cast<int32_t>(l.width);
  info->height = static_cast<int32_t>(l.height);
  info->bits = l.indexed ? 8 : 24;
  info->colors = l.indexed ? 1 << l.bps : 0;
  info->bitspersample = l.bps;
  info->compression = l.compression;
  info->samplesperpixel = l.spp;
  info->photometric = l.photometric;
  info->topdown = 1;
  return KIT_OK;
}

Decoded TiffDecode(Bytes f, bool want_alpha) {
  Decoded d;
  if (!IsTiff(f)) {
    d.code = KIT_BAD_TYPE;
    return d;
  }
  MemFile m;
  m.in = f;
  TiffPtr t = Open(&m, "rm");
  if (!t) {
    d.code = KIT_BAD_DATA;
    return d;
  }
  Layout l;
  if ((d.code = ReadLayout(t.get(), &l)) != KIT_OK) return d;
  const bool indexed = l.indexed && !want_alpha;
  // Wanting alpha rules out the indexed path, and both other decoders write three bytes per pixel,
  // so the picture has 24 bits for them.
  if ((d.code = MakePicture(&d.picture, l.width, l.height, indexed ? 8 : 24)) != KIT_OK) return d;
  if (indexed) {
    d.code = DecodeIndexed(t.get(), l, &d.picture);
  } else if (l.direct) {
    d.code = DecodeDirect(t.get(), l, &d.picture, want_alpha);
  } else {
    d.code = DecodeRgba(t.get(), l, &d.picture, want_alpha);
  }
  if (d.code == KIT_OK && m.error) d.code = KIT_BAD_DATA;
  return d;
}

int32_t TiffEncode(const Picture& p, bool lzw, std::vector<uint8_t>* out) {
  if (p.bits != 8 && p.bits != 24) return KIT_BAD_BITS;
  out->clear();
  MemFile m;
  m.out = out;
  {
    TiffPtr t = Open(&m, "w");
    if (!t) return KIT_BAD_MEMORY;
    TIFF* tf = t.get();
    const bool rgb = p.bits == 24;
    TIFFSetField(tf, TIFFTAG_IMAGEWIDTH, p.width);
    TIFFSetField(tf, TIFFTAG_IMAGELENGTH, p.height);
    TIFFSetField(tf, TIFFTAG_BITSPERSAMPLE, 8);
    TIFFSetField(tf, TIFFTAG_SAMPLESPERPIXEL, rgb ? 3 : 1);
    TIFFSetField(tf, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
    TIFFSetField(tf, TIFFTAG_PHOTOMETRIC, rgb ? PHOTOMETRIC_RGB : PHOTOMETRIC_PALETTE);
    TIFFSetField(tf, TIFFTAG_COMPRESSION, lzw ? COMPRESSION_LZW : COMPRESSION_NONE);
    TIFFSetField(tf, TIFFTAG_ORIENTATION, ORIENTATION_TOPLEFT);
    // The default strip size is computed from the line size and compression, so the width, depth,
    // sample and compression tags are set first.
    TIFFSetField(tf, TIFFTAG_ROWSPERSTRIP, TIFFDefaultStripSize(tf, 0));
    if (!rgb) {
      std::vector<uint16_t> r(256), g(256), b(256);
      for (size_t i = 0; i < 256 && i * 4 + 3 < p.palette.size(); ++i) {
        // 257 spreads a byte over 16 bits (255 becomes 65535, 128 becomes 32896), and
        // DecodeIndexed's division by 257 gives the same byte back. Entries missing from a short
        // palette stay black.
        b[i] = static_cast<uint16_t>(p.palette[i * 4] * 257);
        g[i] = static_cast<uint16_t>(p.palette[i * 4 + 1] * 257);
        r[i] = static_cast<uint16_t>(p.palette[i * 4 + 2] * 257);
      }
      TIFFSetField(tf, TIFFTAG_COLORMAP, r.data(), g.data(), b.data());
    }
    std::vector<uint8_t> line(p.row_bytes());
    for (uint32_t y = 0; y < p.height; ++y) {
      const uint8_t* s = p.row(y);
      if (rgb) {
        for (uint32_t x = 0; x < p.width; ++x)
          line[x * 3] = s[x * 3 + 2], line[x * 3 + 1] = s[x * 3 + 1], line[x * 3 + 2] = s[x * 3];
      } else {
        std::copy(s, s + p.row_bytes(), line.begin());
      }
      if (TIFFWriteScanline(tf, line.data(), y, 0) < 0) return KIT_BAD_WRITE;
    }
    if (!TIFFWriteDirectory(tf)) return KIT_BAD_WRITE;
  }
  return m.error ? KIT_BAD_WRITE : KIT_OK;
}

}  // namespace jex::kit
