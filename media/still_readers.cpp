// The still-image readers of GFile over the imaging kit: BMP, PCX, TGA, GIF, TIFF, JPEG
// and PNG, one frame each.
#include <unistd.h>

#include <cstring>

#include "jex_image.h"
#include "core/alloc.h"
#include "core/switches.h"
#include "media/image/jpeg_shim.h"
#include "media/image/kit.h"
#include "media/readers.h"
#include "platform/file_util.h"

namespace jex::media {
namespace {

using InfoFn = int32_t (*)(const char*, KitImageInfo*);
using LoadFn = int32_t (*)(const char*, imagedesc*);
using AlphaLoadFn = int32_t (*)(const char*, imagedesc*, imagedesc*);

constexpr int32_t kMaxStillSide = 4096;
constexpr uint64_t kMaxJpegBytes = 1500000;

// Zero and negative sides fail too, so the casts to unsigned in Accept and the row arithmetic of
// StillRead start from sides of 1 to 4096.
bool SideOk(int32_t v) { return v > 0 && v <= kMaxStillSide; }

std::string WithExtension(const std::string& name, const char* ext) {
  return HasExtension(name) == std::string::npos ? name + ext : name;
}

bool ExtensionIs(const std::string& name, const char* ext) {
  const size_t dot = HasExtension(name);
  return dot != std::string::npos && StrCompareNoCase(name.c_str() + dot, ext) == 0;
}

// The first bytes of a file: at most 16, fewer when it is shorter, none when it cannot be read.
struct Head {
  uint8_t b[16] = {};
  size_t n = 0;
  // n stays 0 when the file cannot be opened or read, and the Not tests below then answer false,
  // because each asks for at least two bytes first.
  explicit Head(const std::string& name) {
    const int fd = OpenRegularFile(name, 0);
    if (fd < 0) return;
    const int64_t got = ReadFullAt(fd, b, sizeof b, 0);
    n = got > 0 ? size_t(got) : 0;
    close(fd);
  }
};

// Each format's first test of the information call on the leading bytes, so that a file
// of another format is refused without reading all of it. A head too short to tell leaves
// the decision to the information call.
bool NotBmp(const Head& h) { return h.n >= 2 && !(h.b[0] == 'B' && h.b[1] == 'M'); }
bool NotPcx(const Head& h) { return h.n >= 3 && (h.b[0] != 0x0A || h.b[1] > 5 || h.b[2] > 1); }
// Bit 3 of the type byte marks run-length packing, so the types let through are 1, 2, 3 and 9, 10,
// 11. Type 10 passes as 10 & ~8 = 2 and 10 & 7 = 2; type 8 fails because nothing is left once bit
// 3 is cleared.
bool NotTga(const Head& h) {
  return h.n >= 3 && (h.b[1] > 1 || (h.b[2] & ~8u) == 0 || (h.b[2] & 7) > 3 || (h.b[2] >> 4) != 0);
}
bool NotGif(const Head& h) { return h.n >= 4 && std::memcmp(h.b, "GIF8", 4) != 0; }
// Either byte order passes, with the number 42 of classic TIFF or 43 of BigTIFF.
bool NotTiff(const Head& h) {
  return h.n >= 4 && !((h.b[0] == 'I' && h.b[1] == 'I' && (h.b[2] == 42 || h.b[2] == 43) && h.b[3] == 0) ||
                       (h.b[0] == 'M' && h.b[1] == 'M' && h.b[2] == 0 && (h.b[3] == 42 || h.b[3] == 43)));
}
bool NotJpeg(const Head& h) { return h.n >= 3 && !(h.b[0] == 0xFF && h.b[1] == 0xD8 && h.b[2] == 0xFF); }
bool NotPng(const Head& h) { return h.n >= 2 && !(h.b[0] == 0x89 && h.b[1] == 'P'); }

// What every still does once its format's tests have passed.
DetectResult Accept(GFile* g, const std::string& name, uint32_t type, const char* type_name, const KitImageInfo& info,
                    LoadFn load, AlphaLoadFn alpha_load = nullptr) {
  // The length is tested before anything is written, so a refusal leaves g as it was, and the copy
  // below has room for the terminator.
  if (name.size() >= GFILE_NAME_SIZE) return {Detect::kRefused};
  std::strcpy(g->name, name.c_str());
  g->type = type;
  std::snprintf(g->typeName, sizeof g->typeName, "%s", type_name);
  g->sourceWidth = uint32_t(info.width);
  g->sourceHeight = uint32_t(info.height);
  g->readerDepth = uint32_t(info.bits);
  g->sourceFrameCount = 1;
  // The two loaders have different signatures and are kept as plain pointers; StillRead must cast
  // each back to the type it had here.
  g->stillLoader = reinterpret_cast<void*>(load);
  g->stillAlphaLoader = reinterpret_cast<void*>(alpha_load);
  g->hasAlpha = alpha_load ? 1 : 0;
  return {Detect::kAccepted};
}

DetectResult BmpOpen(GFile* g, const std::string& name, const GFileOpenArgs&) {
  JexVICInit();
  const std::string n = WithExtension(name, ".bmp");
  // The order matters: the name must be a regular file before Head opens it, and the information
  // call runs only once the leading bytes have not ruled the format out. The other openers follow
  // the same steps.
  if (!IsRegularFile(n) || NotBmp(Head(n))) return {Detect::kRefused};
  KitImageInfo info{};
  if (bmpinfo(n.c_str(), &info) != KIT_OK || !SideOk(info.width) || !SideOk(info.height)) return {Detect::kRefused};
  return Accept(g, n, GFILE_TYPE_BMP, "BMP still image", info, loadbmp);
}

DetectResult PcxOpen(GFile* g, const std::string& name, const GFileOpenArgs&) {
  const std::string n = WithExtension(name, ".pcx");
  if (!IsRegularFile(n) || NotPcx(Head(n))) return {Detect::kRefused};
  KitImageInfo info{};
  if (pcxinfo(n.c_str(), &info) != KIT_OK || !SideOk(info.width) || !SideOk(info.height)) return {Detect::kRefused};
  return Accept(g, n, GFILE_TYPE_PCX, "PCX still image", info, loadpcx);
}

DetectResult TgaOpen(GFile* g, const std::string& name, const GFileOpenArgs&) {
  const std::string n = WithExtension(name, ".tga");
  if (!IsRegularFile(n) || NotTga(Head(n))) return {Detect::kRefused};
  KitImageInfo info{};
  if (tgainfo(n.c_str(), &info) != KIT_OK || !SideOk(info.width) || !SideOk(info.height)) return {Detect::kRefused};
  // Only 24 colour bits with 8 attribute bits count as colour plus alpha; other layouts are
  // accepted without an alpha loader.
  const bool alpha = info.bits == 24 && info.attrbits == 8;
  return Accept(g, n, GFILE_TYPE_TGA, "TGA still image", info, loadtga, alpha ? KitReadTgaWithAlpha : nullptr);
}

DetectResult GifOpen(GFile* g, const std::string& name, const GFileOpenArgs&) {
  const std::string n = WithExtension(name, ".gif");
  if (!IsRegularFile(n) || NotGif(Head(n))) return {Detect::kRefused};
  KitImageInfo info{};
  int32_t images = 0;
  // The images are counted only after the header and the sides have passed. A GIF with two or more
  // images is refused here, since this reader gives one frame.
  if (gifinfo(n.c_str(), &info) != KIT_OK || !SideOk(info.width) || !SideOk(info.height) ||
      KitGifImageCount(n.c_str(), &images) != KIT_OK || images != 1)
    return {Detect::kRefused};
  return Accept(g, n, GFILE_TYPE_GIF, "GIF still image", info, loadgif);
}

DetectResult TiffOpen(GFile* g, const std::string& name, const GFileOpenArgs&) {
  const std::string n = WithExtension(name, ".tif");
  if (!IsRegularFile(n) || NotTiff(Head(n))) return {Detect::kRefused};
  KitImageInfo info{};
  if (tiffinfo(n.c_str(), &info) != KIT_OK || info.bitspersample >= 16 || !SideOk(info.width) ||
      !SideOk(info.height))
    return {Detect::kRefused};
  // Alpha means one sample more than the colour needs: 4 samples with photometric 2 (RGB), or 2
  // samples with photometric 0 or 1 (grey). Files with 16 or more bits per sample were already
  // refused above.
  const bool alpha = info.bits == 24 && ((info.samplesperpixel == 4 && info.photometric == 2) ||
                                         (info.samplesperpixel == 2 && (info.photometric == 0 || info.photometric == 1)));
  return Accept(g, n, GFILE_TYPE_TIFF, "TIF still image", info, loadtif, alpha ? KitReadTiffWithAlpha : nullptr);
}

DetectResult JpegOpen(GFile* g, const std::string& name, const GFileOpenArgs&) {
  const std::string n = WithExtension(name, ".jpg");
  if (!IsRegularFile(n) || NotJpeg(Head(n))) return {Detect::kRefused};
  KitImageInfo info{};
  if (jpeginfo(n.c_str(), &info) != KIT_OK || !SideOk(info.width) || !SideOk(info.height) || info.ctype == -1 ||
      jexfilesize(n.c_str()) >= kMaxJpegBytes || ExtensionIs(n, ".mov") || ExtensionIs(n, ".qt"))
    return {Detect::kRefused};
  return Accept(g, n, GFILE_TYPE_JPEG, "JPEG still image", info, loadjpg);
}

DetectResult PngOpen(GFile* g, const std::string& name, const GFileOpenArgs&) {
  const std::string n = WithExtension(name, ".png");
  if (!IsRegularFile(n) || NotPng(Head(n))) return {Detect::kRefused};
  KitImageInfo info{};
  if (KitReadPngHeader(n.c_str(), &info) != KIT_OK || !SideOk(info.width) || !SideOk(info.height))
    return {Detect::kRefused};
  return Accept(g, n, GFILE_TYPE_PNG, "PNG still image", info, KitReadPng);
}

void FreeImages(GFile* g) {
  if (g->imageDesc.ibuff) freeimage(&g->imageDesc);
  if (g->alphaImageDesc.ibuff) freeimage(&g->alphaImageDesc);
}

// A still with an alpha image: one top-down 32-bit frame, colour and alpha together.
void BuildAlphaFrame(GFile* g) {
  const uint32_t w = g->sourceWidth, h = g->sourceHeight;
  const imagedesc& c = g->imageDesc;
  const imagedesc& a = g->alphaImageDesc;
  for (uint32_t y = 0; y < h; ++y) {
    // Kit images are stored bottom row first: with h of 480, output row 0 comes from stored row
    // 479. Each image steps by its own buffwidth, because the colour image is allocated one pixel
    // wider than the alpha image.
    const uint8_t* crow = c.ibuff + uint64_t(h - 1 - y) * c.buffwidth;
    const uint8_t* arow = a.ibuff + uint64_t(h - 1 - y) * a.buffwidth;
    uint8_t* out = g->stillBuffer + uint64_t(y) * w * 4;
    for (uint32_t x = 0; x < w; ++x) {
      out[4 * x] = crow[3 * x];
      out[4 * x + 1] = crow[3 * x + 1];
      out[4 * x + 2] = crow[3 * x + 2];
      out[4 * x + 3] = arow[x];
    }
  }
}

// A JPEG still of 24 bits whose frame goes into the output buffer as it is, decoded there
// directly; false (the output buffer black again) leaves the other paths to try.
bool ReadIntoOutput(GFile* g) {
  if (!g->priv->direct_output || g->type != GFILE_TYPE_JPEG || g->readerDepth != 24) return false;
  jex::kit::RawFile file;
  if (file.Read(g->name) != KIT_OK) return false;
  uint8_t* out = GFileDirectOutput(g);
  if (!out) return false;
  if (jex_jpeg_decode_bgr0(file.data.get(), file.size, g->sourceWidth, g->sourceHeight, out, g->outputPitch) != 0) {
    // The decoder may have written part of the picture by now, so the output has to be handed back
    // as failed before another path is tried.
    GFileDirectOutputFailed(g);
    return false;
  }
  GFileDirectOutputDone(g);
  return true;
}

// PNG and JPEG stills of 24 bits are decoded straight into one top-down frame, kept for the
// next read; false leaves the kit image path to try.
bool ReadStraight(GFile* g) {
  const uint32_t w = g->sourceWidth, h = g->sourceHeight;
  if (!(g->type == GFILE_TYPE_PNG || g->type == GFILE_TYPE_JPEG) || g->readerDepth != 24) return false;
  const uint64_t pitch = uint64_t{w} * 3;
  // This buffer holds 3 bytes a pixel, while the alpha path of StillRead needs 4 in the same
  // field. The two cannot meet: only PNG and JPEG come here, and their openers set no alpha
  // loader.
  if (!g->stillBuffer) {
    // Not cleared: the decoder writes every pixel before the frame is used.
    if (!(g->stillBuffer = static_cast<uint8_t*>(AlignedAlloc(pitch * h + 4)))) return false;
    std::memset(g->stillBuffer + pitch * h, 0, 4);
  }
  // A failed decode keeps the buffer for the next read or StillClose; the frame fields below are
  // not set, so the kit path can fill them.
  if (jex::kit::DecodeStill24(g->name, g->type == GFILE_TYPE_PNG, w, h, g->stillBuffer, pitch) != KIT_OK) return false;
  g->frameBase = g->stillBuffer;
  g->sourcePitch = int32_t(pitch);
  g->frameDepth = 24;
  GFileSetCopySource(g);
  return true;
}

ReadResult StillRead(GFile* g) {
  // The kit images of the previous read go first, since the allocations below reuse their
  // descriptors. frameBase may have pointed into one, so a frame taken from a kit image lasts only
  // until the next read.
  FreeImages(g);
  const uint32_t w = g->sourceWidth, h = g->sourceHeight, depth = g->readerDepth;
  const bool with_alpha = g->keepAlpha && g->stillAlphaLoader && depth == 24;
  g->frameBytes = g->sourceFrameCount ? uint32_t(g->fileSize / g->sourceFrameCount) : 0;
  // Direct output is tried before the kept frame, and each returns false for a format or depth it
  // does not take. With alpha neither is tried, because colour and alpha must be merged first.
  if (!with_alpha && (ReadIntoOutput(g) || ReadStraight(g))) return ReadResult::kOk;
  // The kit image is one pixel wider than the still (the frame path reads only the still).
  if (allocimage(&g->imageDesc, int32_t(w + 1), int32_t(h), int32_t(depth)) != KIT_OK ||
      (with_alpha && allocimage(&g->alphaImageDesc, int32_t(w), int32_t(h), 8) != KIT_OK) ||
      (with_alpha && !g->stillBuffer && !(g->stillBuffer = GFileAllocFrame(uint64_t{w} * h * 4)))) {
    FreeImages(g);
    GFileMessage(g, MEDIA_MSG_ERROR, "Out of memory");
    return ReadResult::kNoPicture;
  }
  const int32_t r = with_alpha
                        ? reinterpret_cast<AlphaLoadFn>(g->stillAlphaLoader)(g->name, &g->imageDesc, &g->alphaImageDesc)
                        : reinterpret_cast<LoadFn>(g->stillLoader)(g->name, &g->imageDesc);
  if (r != KIT_OK) return ReadResult::kMalformed;
  bool changed = false;
  if (with_alpha) {
    BuildAlphaFrame(g);
    g->frameBase = g->stillBuffer;
    g->sourcePitch = int32_t(w * 4);
    g->frameDepth = 32;
  } else {
    const imagedesc& c = g->imageDesc;
    // The last stored row is the top of the picture, so the frame starts there and walks with a
    // negative pitch. With h of 100 and a buffwidth of 304 the base is 99 * 304 = 30096 bytes in
    // and the pitch is -304.
    g->frameBase = c.ibuff + uint64_t(h - 1) * c.buffwidth;
    g->sourcePitch = -int32_t(c.buffwidth);
    g->frameDepth = depth;
    if (depth <= 8 && c.palette) {
      g->framePalette = c.palette;
      const uint32_t n = std::min<uint32_t>(uint32_t(std::max(c.colors, 0)), 256);
      for (uint32_t i = 0; i < n; ++i) {
        // The kit palette has four bytes an entry, blue first; sourcePalette has three, red first.
        // The comparison comes before the copy so that changed tells whether a colour differs from
        // what sourcePalette held.
        const uint8_t rgb[3] = {c.palette[4 * i + 2], c.palette[4 * i + 1], c.palette[4 * i]};
        changed |= std::memcmp(g->sourcePalette + 3 * i, rgb, 3) != 0;
        std::memcpy(g->sourcePalette + 3 * i, rgb, 3);
      }
    }
  }
  GFileSetCopySource(g);
  return changed ? ReadResult::kPaletteChanged : ReadResult::kOk;
}

void StillClose(GFile* g) {
  FreeImages(g);
  AlignedFree(g->stillBuffer);
  g->stillBuffer = nullptr;
}

constexpr const char* kStillWarning =
    "Crashed while reading this file (possibly corrupted)!!\n\nThe Jex Video Tools will attempt to work around the "
    "crash.";

}  // namespace

// The seven readers share StillRead and StillClose; what differs is the opener, which chooses the
// loader that StillRead calls through g.
const GFileReader kBmpReader{"BMP", GFILE_TYPE_BMP, BmpOpen, StillRead, nullptr, nullptr, StillClose, kStillWarning, true};
const GFileReader kPcxReader{"PCX", GFILE_TYPE_PCX, PcxOpen, StillRead, nullptr, nullptr, StillClose, kStillWarning, true};
const GFileReader kTgaReader{"TGA", GFILE_TYPE_TGA, TgaOpen, StillRead, nullptr, nullptr, StillClose, kStillWarning, true};
const GFileReader kGifReader{"GIF", GFILE_TYPE_GIF, GifOpen, StillRead, nullptr, nullptr, StillClose, kStillWarning, true};
const GFileReader kTiffReader{"TIFF", GFILE_TYPE_TIFF, TiffOpen, StillRead, nullptr, nullptr, StillClose, kStillWarning,
                              true};
const GFileReader kJpegReader{"JPEG", GFILE_TYPE_JPEG, JpegOpen, StillRead, nullptr, nullptr, StillClose, kStillWarning,
                              true};
const GFileReader kPngReader{"PNG", GFILE_TYPE_PNG, PngOpen, StillRead, nullptr, nullptr, StillClose, kStillWarning, true};

bool IsStillByLeadingBytes(const std::string& name) {
  const Head h(name);
  // Four bytes are asked for because a shorter head can slip past the Not tests, which answer
  // false when they cannot tell. PCX and TGA are not asked about, so such a file gives false here.
  return h.n >= 4 && !(NotBmp(h) && NotGif(h) && NotTiff(h) && NotJpeg(h) && NotPng(h));
}

}  // namespace jex::media
