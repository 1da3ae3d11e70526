#include "media/frame_path.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

#include "core/alloc.h"
#include "media/filter/adjust.h"
#include "media/filter/halftone.h"
#include "media/filter/palette_reduce.h"
#include "media/filter/resampler.h"
#include "media/gfile_internal.h"

using namespace jexmedia;

namespace jex::media {
namespace {

constexpr uint32_t kCacheBytes = kHistogramBins * 2;
constexpr FilterValues kNeutral{};

uint64_t MulDiv(uint64_t a, uint64_t b, uint64_t c, uint64_t d, uint64_t e) {
  const unsigned __int128 den = static_cast<unsigned __int128>(d) * e;
  if (den == 0) return 0;
  const unsigned __int128 v = static_cast<unsigned __int128>(a) * b * c / den;
  return v > UINT64_MAX ? UINT64_MAX : static_cast<uint64_t>(v);
}

}  // namespace

// Source frame position i in output-rate frames.
uint64_t OutputFrames(const GFile* g, uint64_t i) {
  return MulDiv(i, g->outputRateNum, g->inputRateDen, g->inputRateNum, g->outputRateDen);
}

namespace {

bool KnownDepth(uint32_t d) { return d == 4 || d == 8 || d == 16 || d == 24 || d == 32; }

FrameRef InHand(const GFile* g, uint32_t w, uint32_t h) {
  return {g->frameBase, g->sourcePitch, w, h, g->frameDepth, g->sourcePalette};
}

// Work buffer i, made on first use with room for the larger of the scaled frame and the
// crop window at 32 bits.
uint8_t* Work(GFile* g, int i) {
  if (!g->workBuffer[i]) {
    const uint64_t px = std::max(uint64_t{g->scaledWidth} * g->scaledHeight,
                                 uint64_t{uint32_t(g->outputWidth)} * g->outputHeight);
    g->workBuffer[i] = GFileAllocFrame(px * 4);
  }
  return g->workBuffer[i];
}

// The previous output frame stands in for the frame in hand.
bool Substitute(GFile* g) {
  if (!EnsureOutputBuffer(g)) return false;
  g->copySource = g->frameBase = g->outputBuffer;
  g->sourcePitch = int32_t(g->outputPitch);
  g->frameDepth = g->trueColor ? 32 : 8;
  return true;
}

void FreeStage(void** stage) {
  ResamplerFree(static_cast<Resampler*>(*stage));
  *stage = nullptr;
}

// Makes, keeps or frees the two resampler stages for this frame.
bool SetupScalers(uint32_t smooth, GFile* g, uint32_t deinterlace, ScalerPlan* plan) {
  *plan = PlanScalers(smooth, g->sourceWidth, g->sourceHeight, g->scaledWidth, g->scaledHeight, deinterlace);
  auto update = [g](void** slot, bool wanted, uint32_t iw, uint32_t ih, uint32_t ow, uint32_t oh) {
    if (!wanted) {
      FreeStage(slot);
      return true;
    }
    Resampler* r = static_cast<Resampler*>(*slot);
    const bool ok = ResamplerUpdate(&r, g->scalingType, iw, ih, ow, oh);
    *slot = r;
    return ok;
  };
  const uint32_t sw = plan->smooth ? plan->smooth_w : g->sourceWidth;
  const uint32_t sh = plan->smooth ? plan->smooth_h : g->sourceHeight;
  const uint32_t smooth_out_w = plan->scale ? plan->smooth_w : g->scaledWidth;
  const uint32_t smooth_out_h = plan->scale ? plan->smooth_h : g->scaledHeight;
  return update(&g->smoothStage, plan->smooth, g->sourceWidth, g->sourceHeight, smooth_out_w, smooth_out_h) &&
         update(&g->scaleStage, plan->scale, sw, sh, g->scaledWidth, g->scaledHeight);
}

// The stages after reading: resampling, de-interlace, adjustments, de-noise. False when a
// stage could not be made (the frame in hand is then not of the scaled size).
bool RunStages(GFile* g, const FilterValues& f) {
  uint32_t w = g->sourceWidth, h = g->sourceHeight;
  int next = 0;
  auto stage = [&](uint32_t ow, uint32_t oh, auto&& run) {
    uint8_t* buf = Work(g, next);
    if (!buf) return false;
    if (!run(InHand(g, w, h), FrameOut{buf, ptrdiff_t(ow) * 4})) return false;
    g->frameBase = buf;
    g->sourcePitch = int32_t(ow * 4);
    g->frameDepth = 32;
    w = ow;
    h = oh;
    next ^= 1;
    return true;
  };
  ScalerPlan plan;
  if (!SetupScalers(uint32_t(f.smooth), g, g->deinterlace, &plan)) {
    GFileMessage(g, MEDIA_MSG_ERROR, "Out of memory");
    return false;
  }
  for (void* s : {g->smoothStage, g->scaleStage}) {
    if (!s) continue;
    const Resampler* r = static_cast<const Resampler*>(s);
    if (!stage(r->out_width, r->out_height, [r](const FrameRef& in, const FrameOut& out) {
          return ResamplerApply(r, out, in);
        }))
      return false;
  }
  if (w != g->scaledWidth || h != g->scaledHeight) return false;
  const auto same = [&](auto&& fn) { return stage(w, h, fn); };
  if ((g->deinterlace & 7) && g->scaledHeight > 1 &&
      !same([g](const FrameRef& in, const FrameOut& out) { return FilterDeinterlace(in, g->deinterlace, out); }))
    return false;
  if (std::fabs(f.gamma - 1.0f) > 0.0001f &&
      !same([&](const FrameRef& in, const FrameOut& out) { return FilterGamma(in, out, f.gamma); }))
    return false;
  if (f.black && !same([&](const FrameRef& in, const FrameOut& out) { return FilterBlackClamp(in, out, f.black); }))
    return false;
  if (f.contrast && !same([&](const FrameRef& in, const FrameOut& out) { return FilterContrast(in, out, f.contrast); }))
    return false;
  if (f.brightness != 100 &&
      !same([&](const FrameRef& in, const FrameOut& out) { return FilterBrightness(in, out, f.brightness); }))
    return false;
  if (f.denoise && !same([](const FrameRef& in, const FrameOut& out) { return FilterDenoise(in, out); }))
    return false;
  return true;
}

// Whether the frame the reader gives would be copied as it is into the output buffer: true
// colour, the source size, none of the stages of RunStages or the halftone, and a copy
// area that is the whole output.
bool PlainCopy(const GFile* g, const FilterValues& f) {
  const uint32_t w = g->sourceWidth, h = g->sourceHeight;
  if (!g->trueColor || g->type == GFILE_TYPE_LIST || g->halftone == 1 || g->scaledWidth != w || g->scaledHeight != h)
    return false;
  const ScalerPlan plan = PlanScalers(uint32_t(f.smooth), w, h, w, h, g->deinterlace);
  if (plan.smooth || plan.scale || ((g->deinterlace & 7) && h > 1)) return false;
  if (std::fabs(f.gamma - 1.0f) > 0.0001f || f.black || f.contrast || f.brightness != 100 || f.denoise) return false;
  return g->copyX == 0 && g->copyY == 0 && g->offsetX == 0 && g->offsetY == 0 && g->copyWidth == w &&
         g->copyHeight == h && g->outputWidth == int32_t(w) && g->outputHeight == h;
}

// Whether the copy area covers the whole output in true colour, so that ConvertRows will
// write every pixel of it once a frame is in hand.
bool WillCoverOutput(const GFile* g) {
  return g->trueColor && g->offsetX == 0 && g->offsetY == 0 && g->outputWidth > 0 &&
         g->copyWidth >= uint32_t(g->outputWidth) && g->copyHeight >= g->outputHeight;
}

// Whether ConvertRows writes every pixel of the output for the frame in hand.
bool CopyCoversOutput(const GFile* g) { return g->copySource && WillCoverOutput(g); }

// Halftones the copied area into a work buffer that does not hold the frame in hand.
bool RunHalftone(GFile* g) {
  if (g->frameDepth == 4 || !g->copyWidth || !g->copyHeight) return true;
  const int i = g->frameBase == g->workBuffer[0] ? 1 : 0;
  uint8_t* buf = Work(g, i);
  if (!buf) return false;
  if (!Halftone({g->copySource, g->sourcePitch, g->copyWidth, g->copyHeight, g->frameDepth, g->sourcePalette}, buf,
                ptrdiff_t(g->copyWidth) * 3))
    return false;
  g->copySource = g->frameBase = buf;
  g->sourcePitch = int32_t(g->copyWidth * 3);
  g->frameDepth = 24;
  return true;
}

// The next list entry, opened; on the first read entries (and a remainder) are skipped to
// reach firstFrame. Null when the list gives no entry or it cannot be opened.
GFile* OpenNextEntry(GFile* g) {
  char name[GFILE_NAME_SIZE];
  uint32_t first = 0, last = 0;
  auto next = [&]() {
    name[0] = 0;
    (void)GFileNextListEntry(name, g, &first, &last);
    if (!name[0]) (void)GFileNextListEntry(name, g, &first, &last);  // start the list over
    return name[0] != 0;
  };
  if (!next()) {
    GFileMessage(g, MEDIA_MSG_ERROR, "No files in the list file.");
    return nullptr;
  }
  GFile* e = GFileOpenListEntry(g, name, first, last);
  if (!e || g->seeked) return e;
  uint32_t remaining = g->firstFrame;
  for (uint32_t guard = 0; e && remaining >= e->outputFrameCount; ++guard) {
    remaining -= e->outputFrameCount;
    GFileFreeFramePath(e);
    GFileClose(e);
    e = nullptr;
    if (guard > 1000000 || !next()) break;
    e = GFileOpenListEntry(g, name, first, last);
  }
  if (e && remaining) {
    GFileFreeFramePath(e);
    GFileClose(e);
    const uint64_t s = first ? first : 1;
    e = GFileOpenListEntry(g, name, uint32_t(std::min<uint64_t>(s + remaining, 0xFFFFFFFFu)), last);
  }
  return e;
}

FrameRead ReadListFrame(GFile* g, const FilterValues& f) {
  FrameRead out;
  if (g->listEntry && g->listEntry->atEnd) {
    GFileFreeFramePath(g->listEntry);
    GFileClose(g->listEntry);
    g->listEntry = nullptr;
  }
  bool fresh = false;
  if (!g->listEntry) {
    g->listEntry = OpenNextEntry(g);
    fresh = true;
    g->seeked = 1;
    if (!g->listEntry) {  // the entry vanished: end the stream
      GFileMessage(g, MEDIA_MSG_ERROR, "The list file's next entry could not be opened; the stream ends here.");
      g->frameCount = g->framesRead + 1;  // this read is the last
      g->outputFrameCount = g->framesDelivered + 1;
      g->atEnd = 1;
      out.substitute = Substitute(g);
      return out;
    }
  }
  GFile* e = g->listEntry;
  const uint32_t old_w = g->copyWidth, old_h = g->copyHeight;
  const int32_t old_x = g->offsetX, old_y = g->offsetY;
  GFileComputeCopyArea(g, e->scaledWidth, e->scaledHeight);
  if (g->outputBuffer && (old_w != g->copyWidth || old_h != g->copyHeight || old_x != g->offsetX ||
                          old_y != g->offsetY))
    std::memset(g->outputBuffer, 0, uint64_t{g->outputPitch} * g->outputHeight);  // no stale padding
  e->copyX = g->copyX;
  e->copyY = g->copyY;
  const FrameRead r = GFileAdvance(e, f);
  if (r.substitute) {
    out.substitute = Substitute(g);
    return out;
  }
  g->frameDepth = e->frameDepth;
  g->copySource = e->copySource;
  g->frameBase = e->frameBase;
  g->sourcePitch = e->sourcePitch;
  g->framePalette = e->framePalette;
  g->frameBytes = e->frameBytes;
  if (r.palette_changed || fresh) {
    out.palette_changed = std::memcmp(g->sourcePalette, e->sourcePalette, 768) != 0 || r.palette_changed;
    std::memcpy(g->sourcePalette, e->sourcePalette, 768);
  }
  return out;
}

FrameRead ReadSourceFrame(GFile* g) {
  FrameRead out;
  const GFileReader* r = ReaderOf(g);
  if (!g->seeked) {
    g->seeked = 1;
    if (r && r->skip && g->firstFrame) {
      for (uint32_t i = 0; i < g->firstFrame; ++i) {
        GFileMessage(g, i ? MEDIA_MSG_PROGRESS : MEDIA_MSG_PHASE, "Skipping frame %li...",
                     long(MulDiv(i, g->inputRateDen, g->outputRateNum, g->inputRateNum, g->outputRateDen) + 1));
        (void)GFileReadSource(g, ReadStep::kSkip);
      }
      out.palette_changed = 1;
    }
  }
  const ReadResult res = GFileReadSource(g, ReadStep::kRead);
  if (res == ReadResult::kPaletteChanged) out.palette_changed = 1;
  const bool stood_in = res == ReadResult::kMalformed && r && r->substitute_output;
  // Nothing usable in hand (no picture, as after "Out of memory", or a frame the stages
  // cannot read): the previous output frame stands in.
  const bool in_output = g->frameBase == g->outputBuffer && !g->priv->frame_in_output;
  if (stood_in || res == ReadResult::kNoPicture || !g->frameBase || in_output || !KnownDepth(g->frameDepth))
    out.substitute = Substitute(g);
  return out;
}

// The output palette and the row converter's table for this frame. False on a cancel or a
// palette file that cannot be opened.
bool PrepareOutputPalette(GFile* g, const FilterValues& f, uint8_t changed_in, bool* remap, bool* copy) {
  bool changed = changed_in != 0;
  *copy = *remap = false;
  const bool kept = !g->paletteFile[0] && g->paletteMode == 0 && g->frameDepth <= 8 && g->paletteInterval >= 32000;
  // Rotation alternates the halves of rebuilt palettes; a kept palette is the source's own
  // and replaces every entry at once, so it keeps the whole range the caller gave.
  if (kept) {
    std::memcpy(g->outputPalette, g->sourcePalette, 768);
    if (!(g->systemColors == 1 || g->paletteFirst != 0 || g->paletteCountGiven != 256)) {
      *copy = true;
      return true;
    }
  } else if (g->paletteCountdown-- == 0) {
    if (g->framesRead == 1) {
      std::memcpy(g->outputPalette, g->sourcePalette, 768);
    } else {
      const uint64_t lo = std::min<uint64_t>(g->paletteFirstGiven, 256);
      const uint64_t hi = std::min<uint64_t>(uint64_t{g->paletteFirstGiven} + g->paletteCountGiven, 256);
      std::memcpy(g->outputPalette, g->sourcePalette, 3 * lo);
      std::memcpy(g->outputPalette + 3 * hi, g->sourcePalette + 3 * hi, 3 * (256 - hi));
    }
    if (g->systemColors == 1) WriteWindowsColors(g->outputPalette);
    g->paletteChanged = 1;
    if (!g->paletteSource) {
      GFile* s;
      if (g->paletteFile[0] && g->plainPaletteFile) {
        s = GFileOpen(g->paletteFile, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0x10000, 0, 256, 0, 2, 2, nullptr,
                      "Analyzing colors in", g->message);
      } else if (g->paletteFile[0]) {
        s = GFileOpen(g->paletteFile, 1, g->forceRateNum, g->forceRateDen, g->adjustRateNum, g->adjustRateDen, 0,
                      0, 0, 0, 0, 0, 0, 0, g->paletteInterval, g->paletteFirstGiven, g->paletteCountGiven, 0,
                      g->systemColors, 2, nullptr, "Analyzing colors in", g->message);
      } else {
        // The scaled size itself, so that halving (which the entry flags do not carry) gives
        // the palette source the frame this GFile delivers; a List passes its requests and
        // its halving on, as it does to its entries.
        const bool list = g->type == GFILE_TYPE_LIST;
        s = GFileOpen(g->name, g->entryFlags | (list ? g->priv->halving : 0), g->forceRateNum, g->forceRateDen,
                      g->adjustRateNum, g->adjustRateDen, list ? g->requestedWidth : int32_t(g->scaledWidth),
                      list ? g->requestedHeight : int32_t(g->scaledHeight), g->copyX, g->copyY, uint32_t(g->outputWidth),
                      g->outputHeight, g->firstFrame + 1, g->firstFrame + g->frameCount, g->paletteInterval,
                      g->paletteFirstGiven, g->paletteCountGiven, 0, g->systemColors, g->halftone, nullptr,
                      "Analyzing colors in", g->message);
      }
      g->paletteFromFile = g->paletteFile[0] ? 1 : 0;
      if (!s) {
        GFileMessage(g, MEDIA_MSG_ERROR, "Error opening palette graphics file.");
        return false;
      }
      g->paletteSource = s;
    }
    GFile* s = g->paletteSource;
    uint8_t saved[768];
    std::memcpy(saved, g->outputPalette, 768);
    if (g->paletteCount != g->paletteCountGiven && !g->plainPaletteFile) {
      g->paletteFirst = g->paletteFirstGiven + (g->rotatePhase ? g->paletteRotate : 0);
      s->paletteFirst = s->paletteFirstGiven + (g->rotatePhase ? g->paletteRotate : 0);
      s->paletteCount = g->paletteCount;
      g->rotatePhase ^= 1;
    }
    const FilterValues& fv = g->paletteFromFile ? kNeutral : f;
    const uint32_t n = GFileBestPalette(s, g->outputPalette, g->outputBuffer, uint32_t(g->outputWidth),
                                        g->outputHeight, g->outputPitch, g->offsetX, g->offsetY, g->padRight,
                                        g->padBottom, fv.denoise, fv.smooth, fv.contrast, fv.brightness, fv.gamma,
                                        fv.black);
    if (n == 0) return false;  // cancelled
    g->paletteCountdown = int32_t(n - 1);
    if (uint32_t(n - 1) >= 0x8000) {
      GFileFreeFramePath(s);
      GFileClose(s);
      g->paletteSource = nullptr;
    }
    const uint32_t f2 = std::min<uint32_t>(g->paletteFirst, 255);
    const uint32_t c2 = std::min<uint32_t>(g->paletteCount, 256 - f2);
    if (std::memcmp(saved + 3 * f2, g->outputPalette + 3 * f2, 3 * c2) != 0) changed = true;
  }
  const uint32_t pf = std::min<uint32_t>(g->paletteFirst, 255);
  const uint32_t pc = std::min<uint32_t>(kept ? g->paletteCountGiven : g->paletteCount, 256 - pf);
  if (g->frameDepth <= 8) {
    AlignedFree(g->colorCache);
    g->colorCache = nullptr;
    if (changed || !g->remapTable) {
      if (!g->remapTable && !(g->remapTable = GFileAllocFrame(256))) return false;
      if (g->systemColors == 1) WriteWindowsColors(g->outputPalette);
      BuildRemapTable(g->remapTable, g->outputPalette, g->sourcePalette, pf, pc);
    }
    *remap = true;
  } else {
    AlignedFree(g->remapTable);
    g->remapTable = nullptr;
    if (!g->colorCache) {
      if (!(g->colorCache = GFileAllocFrame(kCacheBytes))) return false;
    } else if (changed) {
      std::memset(g->colorCache, 0, kCacheBytes);
    }
  }
  return true;
}

// n pixels of 24 or 32 bits as words, masked.
void CopyToWords(uint32_t* out, const uint8_t* in, uint32_t n, uint32_t depth, uint32_t mask) {
  if (depth == 32) {
    for (uint32_t x = 0; x < n; ++x) {
      uint32_t v;
      std::memcpy(&v, in + 4 * uint64_t{x}, 4);
      out[x] = v & mask;
    }
    return;
  }
  // Four pixels from two 8-byte loads at 0 and 6, while both stay within the row.
  uint32_t x = 0;
  for (; x + 5 <= n; x += 4) {
    uint64_t a, b;
    std::memcpy(&a, in + 3 * uint64_t{x}, 8);
    std::memcpy(&b, in + 3 * uint64_t{x} + 6, 8);
    out[x] = uint32_t(a) & 0xFFFFFFu & mask;
    out[x + 1] = uint32_t(a >> 24) & 0xFFFFFFu & mask;
    out[x + 2] = uint32_t(b) & 0xFFFFFFu & mask;
    out[x + 3] = uint32_t(b >> 24) & 0xFFFFFFu & mask;
  }
  for (; x < n; ++x) {
    const uint8_t* p = in + 3 * uint64_t{x};
    out[x] = (uint32_t{p[0]} | uint32_t{p[1]} << 8 | uint32_t{p[2]} << 16) & mask;
  }
}

// Converts copyHeight rows of copyWidth pixels from copySource into the output buffer.
void ConvertRows(GFile* g, bool remap, bool copy) {
  const uint32_t bpp = g->trueColor ? 4 : 1;
  const uint64_t ox = uint64_t(-int64_t{std::min(g->offsetX, 0)}), oy = uint64_t(-int64_t{std::min(g->offsetY, 0)});
  const uint64_t ow = uint32_t(std::max(g->outputWidth, 0)), oh = g->outputHeight;
  if (ox >= ow || oy >= oh || !g->copySource) return;
  const uint32_t cols = uint32_t(std::min<uint64_t>(g->copyWidth, ow - ox));
  const uint32_t rows = uint32_t(std::min<uint64_t>(g->copyHeight, oh - oy));
  uint8_t* dst = g->outputBuffer + oy * g->outputPitch + ox * bpp;
  const FrameRef src{g->copySource, g->sourcePitch, cols, rows, g->frameDepth, g->sourcePalette};
  const NearestColor nc{g->outputPalette, std::min<uint32_t>(g->paletteFirst, 255),
                        std::min<uint32_t>(g->paletteCount, 256 - std::min<uint32_t>(g->paletteFirst, 255)),
                        reinterpret_cast<uint16_t*>(g->colorCache)};
  const uint8_t* table = g->remapTable;
  for (uint32_t y = 0; y < rows; ++y, dst += g->outputPitch) {
    const uint8_t* s = src.Row(y);
    if (g->trueColor) {
      uint32_t* d = reinterpret_cast<uint32_t*>(dst);
      const uint32_t mask = (g->frameDepth == 32 && g->keepAlpha) ? 0xFFFFFFFFu : 0x00FFFFFFu;
      if (g->frameDepth == 32 || g->frameDepth == 24) {  // plain loops the compiler widens
        CopyToWords(d, s, cols, g->frameDepth, mask);
        continue;
      }
      WithFetcher(src, [&](auto fetch) {
        for (uint32_t x = 0; x < cols; ++x) d[x] = fetch(s, x, g->sourcePalette) & mask;
      });
    } else if (g->frameDepth <= 8) {
      for (uint32_t x = 0; x < cols; ++x) {
        const uint8_t i = g->frameDepth == 4 ? ((x & 1) ? s[x >> 1] >> 4 : s[x >> 1] & 15) : s[x];
        dst[x] = (copy || !remap || !table) ? i : table[i];
      }
    } else {
      WithFetcher(src, [&](auto fetch) {
        for (uint32_t x = 0; x < cols; ++x)
          dst[x] = uint8_t(NearestPaletteIndex(nc, Color18(fetch(s, x, g->sourcePalette))));
      });
    }
  }
}

}  // namespace

bool UpdatePalette(const uint8_t* quads, uint32_t count, uint8_t* source_palette) {
  bool changed = false;
  count = std::min<uint32_t>(count, 256);
  for (uint32_t i = 0; i < count; ++i) {
    const uint8_t rgb[3] = {quads[4 * i + 2], quads[4 * i + 1], quads[4 * i]};
    if (std::memcmp(source_palette + 3 * i, rgb, 3) != 0) {
      std::memcpy(source_palette + 3 * i, rgb, 3);
      changed = true;
    }
  }
  return changed;
}

void GFileFreeFramePath(GFile* g) {
  if (!g) return;
  FreeStage(&g->smoothStage);
  FreeStage(&g->scaleStage);
}

FrameRead GFileReadFrame(GFile* g, const FilterValues& f) {
  const bool list = g->type == GFILE_TYPE_LIST;
  FrameRead r = list ? ReadListFrame(g, f) : ReadSourceFrame(g);
  ++g->framesRead;
  if (g->framesRead >= g->frameCount) g->atEnd = 1;
  if (r.substitute || (!list && g->priv->frame_in_output)) return r;
  if (!list && !RunStages(g, f)) {
    r.substitute = Substitute(g);
    return r;
  }
  if (!list) GFileSetCopySource(g);
  const bool palettized = !g->trueColor;
  if (g->halftone == 1 || (palettized && g->halftone == 0 && g->frameDepth > 8 && g->frameCount >= 10)) {
    if (!RunHalftone(g)) r.substitute = Substitute(g);
  }
  return r;
}

FrameRead GFileAdvance(GFile* g, const FilterValues& f) {
  FrameRead r;
  auto read = [&]() {
    const FrameRead one = GFileReadFrame(g, f);
    r.palette_changed = std::max(r.palette_changed, one.palette_changed);
    r.substitute = one.substitute;
  };
  if (g->framesRead == 0) {
    read();
  } else if (!g->atEnd) {
    const uint64_t want = MulDiv(g->framesDelivered, g->inputRateNum, g->outputRateDen, g->inputRateDen,
                                 g->outputRateNum) + 1;
    while (g->framesRead < g->frameCount && g->framesRead < want && !g->atEnd) read();
  }
  ++g->framesDelivered;
  g->atEnd = g->framesDelivered >= g->outputFrameCount;
  return r;
}

}  // namespace jex::media

using namespace jex::media;

JEX_API int32_t GFileGet(GFile* g, int32_t denoise, int32_t smooth, int32_t contrast, int32_t brightness,
                         float gamma, int32_t blackClamp) {
  if (!g) return 0;
  InitColorDistance();
  const FilterValues f{denoise, smooth, std::min(contrast, 128), brightness, gamma, blackClamp};
  if (g->message &&
      GFileMessage(g, MEDIA_MSG_PROGRESS, "%s frame %li of %li...", g->prefix,
                   long(OutputFrames(g, uint64_t{g->firstFrame} + g->framesRead) + 1),
                   long(OutputFrames(g, uint64_t{g->firstFrame} + g->frameCount))))
    return 0;
  // The output buffer comes first: when it cannot be made, nothing has been read and a
  // later call starts from the same frame. A buffer whose every pixel the copy will write
  // is not cleared; it is cleared below when the copy does not happen after all.
  const bool covered = !g->outputBuffer && WillCoverOutput(g);
  if (!EnsureOutputBuffer(g, !covered)) {
    GFileMessage(g, MEDIA_MSG_ERROR, "Out of memory");
    return 0;
  }
  // A still's reader may decode its first frame straight into the output buffer.
  g->priv->direct_output = g->framesDelivered == 0 && PlainCopy(g, f);
  const FrameRead r = GFileAdvance(g, f);
  g->priv->direct_output = false;
  if (covered && !g->priv->frame_in_output && (r.substitute || !CopyCoversOutput(g)))
    std::memset(g->outputBuffer, 0, uint64_t{g->outputPitch} * g->outputHeight);
  if (r.substitute) return 1;  // the previous output frame is delivered again
  if (g->priv->frame_in_output) return 1;  // the reader wrote it there
  bool remap = false, copy = false;
  if (!g->trueColor && !PrepareOutputPalette(g, f, r.palette_changed, &remap, &copy)) return 0;
  ConvertRows(g, remap, copy);
  return 1;
}
