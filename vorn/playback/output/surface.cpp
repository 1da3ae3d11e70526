/*
 * Opens and drives the memory a movie's pictures are copied into: the screen itself, a memory
 * bitmap, an overlay or an off-screen surface. SurfaceOpen tries one named style, or styles 1 to
 * 10 in turn, and keeps the first that works. For each picture the caller locks, writes to the
 * locked pointer, unlocks and then presents the changed rectangles; a moved or restored surface
 * asks for a full copy through COPY_FULL_FRAME. Position and scale decide where presents and
 * overlays land. The last error text and the display state are shared by all surfaces.
 */
#include "vorn/playback/output/surface.h"

#include <algorithm>
#include <cstring>
#include <new>
#include <string>

#include "core/alloc.h"
#include "vorn/playback/output/display_layer.h"

namespace {

// Cleared at the start of each SurfaceOpen. The pointer SurfaceLastError returns is into this
// string, so it should not be kept across another open.
std::string g_last_error;

// Indexed by style number; entry 0 is null because style 0 means automatic choice.
const char* const kStyleNames[11] = {
    nullptr,
    "DirectDraw primary surface",
    "DIB Section",
    "DirectDraw YV12 overlay",
    "DirectDraw YUY2 overlay",
    "DirectDraw UYVY overlay",
    "DirectDraw YV12 off-screen surface",
    "DirectDraw YUY2 off-screen surface",
    "DirectDraw UYVY off-screen surface",
    "DirectDraw RGB off-screen video surface",
    "DirectDraw RGB off-screen system surface",
};

// Indexed by the low four bits of a surface's flags, which hold its pixel type.
constexpr uint32_t kBytesPerType[16] = {1, 3, 3, 4, 4, 4, 4, 2, 2, 2, 2, 2, 2, 2, 2, 1};

// Header block of a memory bitmap: a 40-byte bitmap header and room for 256 colour entries.
constexpr uint32_t kHeaderBytes = 40 + 256 * 4;
constexpr uint32_t kBiRgb = 0, kBiBitfields = 3;

void PutU32(uint8_t* p, uint32_t v) { std::memcpy(p, &v, 4); }
void PutU16(uint8_t* p, uint16_t v) { std::memcpy(p, &v, 2); }

// Where a rectangle of the surface lands when shown at the displayed size.
jex::DisplayRect ScaledRect(const Surface& s, const jex::DisplayRect& r, int32_t origin_x,
                            int32_t origin_y) {
  // A surface 320 wide shown at 640 puts a rectangle at x 16, width 8, origin 100 to x 132, width
  // 16. Products are taken in 64 bits, fractions are dropped, and the surface size must not be
  // zero.
  jex::DisplayRect d;
  d.x = int32_t(int64_t(r.x) * s.displayed_width / s.width) + origin_x;
  d.y = int32_t(int64_t(r.y) * s.displayed_height / s.height) + origin_y;
  d.width = int32_t(int64_t(r.width) * s.displayed_width / s.width);
  d.height = int32_t(int64_t(r.height) * s.displayed_height / s.height);
  return d;
}

// A caller's rectangle cut to the surface; false when nothing is left.
bool ClipToSurface(const Surface& s, const vorn::blit::DirtyRect& in, jex::DisplayRect* out) {
  // Edges are computed in 64 bits so that x plus width cannot overflow. On a surface 320 wide, x
  // -8 with width 24 becomes x 0 with width 16.
  int64_t x0 = std::max<int64_t>(in.x, 0), y0 = std::max<int64_t>(in.y, 0);
  int64_t x1 = std::min<int64_t>(int64_t(in.x) + in.width, s.width);
  int64_t y1 = std::min<int64_t>(int64_t(in.y) + in.height, s.height);
  if (x1 <= x0 || y1 <= y0) return false;
  *out = {int32_t(x0), int32_t(y0), int32_t(x1 - x0), int32_t(y1 - y0)};
  return true;
}

// Fills width x height of memory laid out as the pixel type with black.
void ClearMemory(uint8_t* memory, int32_t pitch, uint32_t type, uint32_t width, uint32_t height) {
  uint32_t bpp = kBytesPerType[type & 0xF];
  switch (type & 0xF) {
    case 13:
    case 14: {
      // In these packed YUV types black is not all zeros: the chroma bytes must be 0x80. Stored
      // little-endian, 0x8000 puts luma first and 0x0080 puts chroma first.
      uint16_t word = (type & 0xF) == 13 ? 0x8000 : 0x0080;
      for (uint32_t y = 0; y < height; ++y) {
        uint8_t* row = memory + int64_t(y) * pitch;
        for (uint32_t x = 0; x < width; ++x) PutU16(row + 2 * x, word);
      }
      return;
    }
    case 15: {
      for (uint32_t y = 0; y < height; ++y) std::memset(memory + int64_t(y) * pitch, 16, width);
      // Both chroma planes follow the luma plane directly, at half its pitch and half its height.
      // At 320x240 with pitch 320 they start at byte 76800 and take 19200 bytes each.
      uint8_t* chroma = memory + int64_t(pitch) * height;
      int32_t half_pitch = pitch / 2;
      for (int plane = 0; plane < 2; ++plane) {
        for (uint32_t y = 0; y < height / 2; ++y)
          std::memset(chroma + int64_t(y) * half_pitch, 128, width / 2);
        chroma += int64_t(half_pitch) * (height / 2);
      }
      return;
    }
    default:
      for (uint32_t y = 0; y < height; ++y) std::memset(memory + int64_t(y) * pitch, 0, size_t(width) * bpp);
      return;
  }
}

// What one SurfaceOpen call has asked for and taken so far. dd and gdi record references that
// GiveBack must return on failure; on success they pass to the surface as holds_dd and
// changed_mode.
struct OpenContext {
  jex::DisplayBackend* backend = nullptr;
  jex::DisplayWindow window = nullptr;
  uint32_t stretch = 0;
  bool change_mode = false;
  bool dd = false;   // a device reference taken by this call
  bool gdi = false;  // a desktop mode user counted by this call
  // True when the caller named a style; TryDib leaves an error text only then.
  bool named = false;
};

bool TryPrimary(OpenContext& c, Surface& s, uint32_t width, uint32_t height) {
  DisplayState& d = Display();
  // The picture is written straight into screen memory, so no stretching is possible here.
  if (c.stretch || !d.primary) return false;
  // Locks refuse a picture that reaches past the screen: one larger than the screen would
  // never be shown.
  if (width > d.screen_width || height > d.screen_height) return false;
  uint8_t* mem = nullptr;
  int32_t pitch = 0;
  jex::DisplayLock r = d.primary->Lock(&mem, &pitch);
  // Only an outright refusal rules the style out. Another failure, such as a lost surface, is let
  // through because SurfaceLock can restore it later.
  if (r == jex::DisplayLock::kCantLock) return false;
  if (r == jex::DisplayLock::kOk) d.primary->Unlock();
  int type = PixelTypeFromFormat(d.primary->Format());
  if (type <= 0) {
    if (type < 0) g_last_error = "Video mode not supported.";
    return false;
  }
  s.flags = uint32_t(type) | SURFACE_NO_PRESENT;
  s.primary = true;
  // Borrowed from the display state: owned_dd stays empty, so closing the surface does not destroy
  // the primary.
  s.dd_surface = d.primary.get();
  s.software_cursor = DetectSoftwareCursor(d.primary.get(), nullptr) != 0;
  return true;
}

bool TryDib(OpenContext& c, Surface& s, uint32_t width, uint32_t height) {
  DisplayState& d = Display();
  // The screen's depth is needed below. Without a device reference a desktop mode user is counted
  // here; if the style then fails, GiveBack releases it.
  if (!c.dd && !c.gdi) c.gdi = ChangeDisplayModeGdi(c.window, c.change_mode) != 0;
  uint32_t bpp = d.screen_bytes;
  auto fail = [&]() {
    if (c.named) g_last_error = bpp < 2 ? "256 color mode not supported." : "Unable to create DIBSection.";
    return false;
  };
  if (bpp < 2 || bpp > 4) return fail();
  jex::DisplayPixelFormat f;
  f.bits = 8 * bpp;
  uint32_t type;
  if (bpp >= 3) {
    f.red_mask = 0xFF0000, f.green_mask = 0xFF00, f.blue_mask = 0xFF;
    type = bpp == 4 ? 3 : 1;
  } else if (c.backend->Screen().format.red_mask == 0xF800) {
    f.red_mask = 0xF800, f.green_mask = 0x07E0, f.blue_mask = 0x001F;
    type = 10;
  } else {
    f.red_mask = 0x7C00, f.green_mask = 0x03E0, f.blue_mask = 0x001F;
    type = 9;
  }
  // Rows are widened to 32 bytes and the bitmap is made that much wider. At 100 pixels of 3 bytes,
  // 300 becomes 320, the header width 106, and the expected pitch 318 rounded up to 320.
  uint64_t row = (uint64_t(width) * bpp + 31) & ~uint64_t(31);
  if (row > 0x7FFFFFFF || height > 0x7FFFFFFF) return fail();
  uint32_t header_width = uint32_t(row / bpp);
  uint8_t* header = static_cast<uint8_t*>(AlignedAlloc(kHeaderBytes));
  if (!header) return fail();
  std::memset(header, 0, kHeaderBytes);
  PutU32(header, 40);
  PutU32(header + 4, header_width);
  PutU32(header + 8, uint32_t(-int32_t(height)));  // top-down
  PutU16(header + 12, 1);
  PutU16(header + 14, uint16_t(8 * bpp));
  // With bitfields the three masks after the 40-byte header define the colours; 24-bit rows use
  // the fixed layout and need none.
  PutU32(header + 16, bpp == 3 ? kBiRgb : kBiBitfields);
  PutU32(header + 40, f.red_mask);
  PutU32(header + 44, f.green_mask);
  PutU32(header + 48, f.blue_mask);
  std::unique_ptr<jex::DisplaySurface> dib = c.backend->CreateBitmap(c.window, header_width, height, f);
  uint8_t* bits = nullptr;
  int32_t pitch = 0;
  if (!dib || dib->Lock(&bits, &pitch) != jex::DisplayLock::kOk) {
    AlignedFree(header);
    return fail();
  }
  dib->Unlock();
  // The row step follows the header width: rows of 4-byte multiples.
  int32_t want_pitch = int32_t((uint64_t(header_width) * bpp + 3) & ~uint64_t(3));
  // A bitmap with any other row step would not match the header, so it is refused. The header must
  // be freed on each failure from here, as the surface does not own it yet.
  if (pitch != want_pitch) {
    AlignedFree(header);
    return fail();
  }
  s.dib = std::move(dib);
  s.dib_bits = bits;
  s.dib_pitch = pitch;
  // Ownership passes to the surface; SurfaceClose frees it.
  s.dib_header = header;
  s.stretch_caps = 0xFF000000;
  s.flags = type | (c.stretch ? SURFACE_PRESENT_WHOLE : 0);
  return true;
}

bool ClearDd(jex::DisplaySurface& dd, uint32_t type, uint32_t width, uint32_t height) {
  uint8_t* mem = nullptr;
  int32_t pitch = 0;
  if (dd.Lock(&mem, &pitch) != jex::DisplayLock::kOk) return false;
  ClearMemory(mem, pitch, type, width, height);
  dd.Unlock();
  return true;
}

// Creates an overlay or off-screen surface, checks its pixel type, clears it and makes it the
// surface's memory. overlay: only the YUV types count.
bool TryDdSurface(OpenContext& c, Surface& s, jex::SurfaceMemory memory, uint32_t fourcc,
                  uint32_t width, uint32_t height, bool overlay) {
  auto dd = c.backend->CreateSurface(memory, width, height, fourcc);
  if (!dd) return false;
  int type = PixelTypeFromFormat(dd->Format());
  // PixelTypeFromFormat gives zero or less for a format that cannot be used. On any return before
  // the move below, the new surface is destroyed with the local pointer.
  if (overlay ? (type < 13 || type > 15) : type <= 0) {
    if (!overlay && type < 0) g_last_error = "Video mode not supported.";
    return false;
  }
  if (!ClearDd(*dd, uint32_t(type), width, height)) return false;
  const DisplayState& d = Display();
  // Overlays need no present to show the picture. Off-screen surfaces do, and a stretched one is
  // flagged to be presented whole.
  s.flags = uint32_t(type) | (overlay ? SURFACE_NO_PRESENT : c.stretch ? SURFACE_PRESENT_WHOLE : 0);
  s.overlay = overlay;
  s.offscreen = !overlay;
  s.stretch_caps = overlay ? d.overlay_caps : d.blit_caps;
  s.owned_dd = std::move(dd);
  s.dd_surface = s.owned_dd.get();
  return true;
}

bool TryOverlay(OpenContext& c, Surface& s, uint32_t style, uint32_t width, uint32_t height) {
  // Each stretch kind asked for must be among those the hardware offers; one missing bit refuses
  // the style.
  if (c.stretch & ~Display().overlay_caps) return false;
  static const uint32_t kFourCC[3] = {jex::kFourCCYV12, jex::kFourCCYUY2, jex::kFourCCUYVY};
  return TryDdSurface(c, s, jex::SurfaceMemory::kOverlay, kFourCC[style - 3], width, height, true);
}

bool TryOffscreen(OpenContext& c, Surface& s, uint32_t style, uint32_t width, uint32_t height) {
  if (c.stretch & ~Display().blit_caps) return false;
  // Styles 6 to 8 ask for a YUV code. Styles 9 and 10 pass 0 and take the format they are given,
  // which is then checked; they differ in video against system memory.
  static const uint32_t kFourCC[5] = {jex::kFourCCYV12, jex::kFourCCYUY2, jex::kFourCCUYVY, 0, 0};
  jex::SurfaceMemory mem = style == 10 ? jex::SurfaceMemory::kOffscreenSystem : jex::SurfaceMemory::kOffscreenVideo;
  return TryDdSurface(c, s, mem, kFourCC[style - 6], width, height, false);
}

bool TryStyle(OpenContext& c, Surface& s, uint32_t style, uint32_t width, uint32_t height) {
  // Set before the attempt, so after success it names the style that worked, which
  // SurfaceStyleName reports.
  s.style = style;
  switch (style) {
    case 1: return TryPrimary(c, s, width, height);
    case 2: return TryDib(c, s, width, height);
    case 3: case 4: case 5: return TryOverlay(c, s, style, width, height);
    case 6: case 7: case 8: case 9: case 10: return TryOffscreen(c, s, style, width, height);
    default: return false;
  }
}

void GiveBack(OpenContext& c) {
  if (c.dd) ReleaseDirectDraw();
  if (c.gdi) ReleaseDisplayModeGdi();
  c.dd = c.gdi = false;
}

jex::DisplayBackend* Backend() { return DisplayBackendInUse(); }

}  // namespace

const char* SurfaceLastError() { return g_last_error.c_str(); }

Surface* SurfaceOpen(jex::DisplayWindow window, uint32_t width, uint32_t height, uint32_t flags) {
  g_last_error.clear();
  if (width == 0 || height == 0) return nullptr;
  OpenContext c;
  c.backend = Backend();
  if (!c.backend) {
    g_last_error = "No capable blitting style available.";
    return nullptr;
  }
  c.window = window;
  c.stretch = flags & SURFACE_STRETCH_MASK;
  c.change_mode = (flags & SURFACE_CHANGE_MODE) != 0;
  uint32_t style = flags & SURFACE_STYLE_MASK;
  c.named = style != 0;

  // The bitmap style prefers a plain desktop mode user and falls back to a device reference. The
  // other styles need the device, and only automatic choice goes on without it.
  if (style == 2) {
    c.gdi = ChangeDisplayModeGdi(window, c.change_mode) != 0;
    if (!c.gdi) c.dd = AcquireDirectDraw(window, c.change_mode);
  } else {
    c.dd = AcquireDirectDraw(window, c.change_mode);
    if (!c.dd && style != 0) {
      g_last_error = "DirectDraw is not available";
      return nullptr;
    }
  }

  Surface* s = new (std::nothrow) Surface;
  if (!s) {
    GiveBack(c);
    g_last_error = "No capable blitting style available.";
    return nullptr;
  }
  bool ok = false;
  if (style > 10) {
    ok = false;
  } else if (style == 0 && c.dd) {
    // Styles are tried in ascending order. The error text is cleared each round so that a message
    // from an earlier style does not outlive it.
    for (uint32_t st = 1; st <= 10 && !ok; ++st) {
      g_last_error.clear();
      ok = TryStyle(c, *s, st, width, height);
      if (!ok) {
        Surface fresh;
        // A failed attempt may have set fields such as style, so the next one starts from a
        // default surface.
        std::swap(*s, fresh);
      }
    }
  } else {
    // Automatic choice without a device reference leaves only the memory bitmap.
    ok = TryStyle(c, *s, style == 0 ? 2 : style, width, height);
  }

  if (!ok) {
    // A message left by the style itself is kept; otherwise the screen depth picks the text.
    if (g_last_error.empty()) {
      uint32_t bits = Display().screen_bits;
      g_last_error = (bits >= 1 && bits <= 8) ? "256 color mode not supported." : "No capable blitting style available.";
    }
    if (s->dib_header) AlignedFree(s->dib_header);
    delete s;
    GiveBack(c);
    return nullptr;
  }

  DisplayState& d = Display();
  s->width = width;
  s->height = height;
  s->window = window;
  s->holds_dd = c.dd;
  s->changed_mode = c.gdi;
  s->screen_width = d.screen_width;
  s->screen_height = d.screen_height;
  s->screen_bits = d.screen_bits;
  s->screen_bytes = d.screen_bytes;
  jex::WindowGeometry g;
  if (c.backend->Geometry(window, &g)) {
    // The offset from the window's corner to its client area, and the size of the frame around it.
    // SurfaceAlignPosition and SurfaceSetScale use these to convert between window and client
    // measures.
    s->client_offset_x = g.client_x - g.window.x;
    s->client_offset_y = g.client_y - g.window.y;
    s->nonclient_width = g.window.width - g.client_width;
    s->nonclient_height = g.window.height - g.client_height;
  }
  SurfaceSetPosition(0, s, 0);
  // At the surface's own size both relations are 0, so this first scale is accepted whatever
  // stretch_caps holds.
  SurfaceSetScale(width, s, height);
  return s;
}

void SurfaceClose(Surface* s) {
  if (!s || s->width == 0) return;
  if (s->overlay && s->dd_surface) {
    if (jex::DisplayBackend* b = Backend()) {
      // The overlay is taken off the screen while its surface still exists.
      b->UpdateOverlay(*s->dd_surface, nullptr, nullptr, false);
      b->Flush(s->window);
    }
  }
  s->dd_surface = nullptr;
  s->owned_dd.reset();
  s->dib.reset();
  if (s->dib_header) AlignedFree(s->dib_header);
  s->dib_header = nullptr;
  // Released only after the surfaces above are gone, since they were made while these references
  // were held.
  if (s->holds_dd) ReleaseDirectDraw();
  if (s->changed_mode) ReleaseDisplayModeGdi();
  delete s;
}

int SurfaceLock(Surface* s) {
  if (!s) return 0;
  if (s->dib) {
    // The bitmap's memory may be the texture it is drawn from: locked for each copy.
    uint8_t* bits = nullptr;
    int32_t pitch = 0;
    jex::DisplayLock r = s->dib->Lock(&bits, &pitch);
    // A lost bitmap is restored and locked once more. Its content is gone, so it is blacked, a
    // full copy is requested, and restored makes the next present cover the whole surface.
    if (r == jex::DisplayLock::kLost && s->dib->Restore()) {
      r = s->dib->Lock(&bits, &pitch);
      if (r == jex::DisplayLock::kOk) {
        ClearMemory(bits, pitch, s->flags & 0xF, s->width, s->height);
        s->flags |= COPY_FULL_FRAME;
        s->restored = true;
      }
    }
    // Callers rely on the row step found at open. If it changed, the lock is given up and reported
    // as failed.
    if (r != jex::DisplayLock::kOk || pitch != s->dib_pitch) {
      if (r == jex::DisplayLock::kOk) s->dib->Unlock();
      return 0;
    }
    s->dib_bits = bits;
    s->dib_memory_locked = true;
    s->locked = bits;
    s->locked_pitch = pitch;
    return 1;
  }
  if (!s->dd_surface || s->minimized) return 0;
  if (s->primary) {
    // The copy writes the whole picture at the screen position: refuse what would reach
    // outside the screen's memory.
    if (s->screen_x < 0 || s->screen_y < 0 || int64_t(s->screen_x) + s->width > int64_t(s->screen_width) ||
        int64_t(s->screen_y) + s->height > int64_t(s->screen_height))
      return 0;
  }
  // Done before the lock so the software cursor is not drawn into memory being written.
  // cursor_hides counts the hides, to be matched by as many shows on failure here or in
  // SurfaceUnlock.
  if (s->software_cursor) s->cursor_hides = HideCursorOverRect(s->screen_x, s->screen_y, int32_t(s->width), int32_t(s->height));
  uint8_t* mem = nullptr;
  int32_t pitch = 0;
  jex::DisplayLock r = s->dd_surface->Lock(&mem, &pitch);
  if (r != jex::DisplayLock::kOk) {
    // Set even when the retry fails, so the request for a full copy is still there at the next
    // attempt.
    s->flags |= COPY_FULL_FRAME;
    bool ok = r == jex::DisplayLock::kLost && s->dd_surface->Restore() &&
              s->dd_surface->Lock(&mem, &pitch) == jex::DisplayLock::kOk;
    // The primary is not cleared: its memory begins at the screen's corner, so this would black
    // out whatever else is shown there.
    if (ok && !s->primary) {
      // A restored surface lost its content; black until the full copy lands.
      ClearMemory(mem, pitch, s->flags & 0xF, s->width, s->height);
      s->restored = true;
    }
    if (!ok) {
      jex::DisplayBackend* b = Backend();
      for (; s->cursor_hides > 0; --s->cursor_hides) b->ShowCursor(true);
      return 0;
    }
  }
  s->dd_memory = mem;
  s->dd_pitch = pitch;
  // The primary's pointer is moved to the picture's corner. At position 100, 50 with 4 bytes per
  // pixel and pitch 4096 the offset is 400 + 204800 = 205200 bytes.
  if (s->primary)
    s->locked = mem + int64_t(s->screen_x) * s->screen_bytes + int64_t(s->screen_y) * pitch;
  else
    s->locked = mem;
  s->locked_pitch = pitch;
  return 1;
}

int SurfaceUnlock(Surface* s) {
  if (!s) return 0;
  if (s->dib && s->dib_memory_locked) {
    s->dib->Unlock();
    s->dib_memory_locked = false;
  }
  if (!s->dib && s->dd_surface && s->dd_memory) {
    s->dd_surface->Unlock();
    s->dd_memory = nullptr;
    jex::DisplayBackend* b = Backend();
    for (; s->cursor_hides > 0; --s->cursor_hides) b->ShowCursor(true);
    // Action 2 turns the overlay on, so it first appears once a picture has been written.
    if (s->overlay) UpdateOverlayPlacement(s, 2);
    // What is written into the screen or an overlay shows without presenting.
    if (s->primary || s->overlay) b->Flush(s->window);
    s->shown_on_unlock = s->primary;
  }
  s->locked = nullptr;
  s->locked_pitch = 0;
  // The flag has served the copy just finished. SurfaceLock and SurfaceSetPosition set it again
  // when another full copy is needed.
  s->flags &= ~COPY_FULL_FRAME;
  return 1;
}

// Places the overlay at the surface's position, cut to the screen. Action 1 hides it, 2 shows it,
// and 0 moves it and keeps the current choice. A hidden or minimized window, or nothing left on
// screen, removes it without changing overlay_shown, so a later call with action 0 can bring it
// back.
void UpdateOverlayPlacement(Surface* s, int action) {
  if (!s || !s->overlay || !s->dd_surface) return;
  jex::DisplayBackend* b = Backend();
  jex::WindowGeometry g;
  bool visible = b->Geometry(s->window, &g) && g.visible && !g.minimized;
  jex::DisplayRect dst{s->screen_x, s->screen_y, int32_t(s->displayed_width), int32_t(s->displayed_height)};
  jex::DisplayRect src{0, 0, int32_t(s->width), int32_t(s->height)};
  // The source loses what the destination loses past a screen edge, at the source's scale.
  auto source_part = [](int64_t cut, uint32_t surface, uint32_t displayed) {
    return displayed ? int32_t(cut * surface / displayed) : 0;
  };
  if (dst.x < 0) {
    // With a surface 320 wide shown at 640 and x at -40, the destination loses 40 and keeps 600,
    // while the source starts at 20 and keeps 300. The scale of the visible part is unchanged.
    int32_t cut = -dst.x;
    int32_t sc = source_part(cut, s->width, s->displayed_width);
    dst.x = 0, dst.width -= cut;
    src.x += sc, src.width -= sc;
  }
  if (dst.y < 0) {
    int32_t cut = -dst.y;
    int32_t sc = source_part(cut, s->height, s->displayed_height);
    dst.y = 0, dst.height -= cut;
    src.y += sc, src.height -= sc;
  }
  // The right and bottom edges shorten both rectangles but leave their origins alone. At x 800,
  // width 640 on a screen 1024 wide, 416 is cut from the destination and 208 from a source 320
  // wide.
  int64_t over_x = int64_t(dst.x) + dst.width - int64_t(s->screen_width);
  if (over_x > 0) {
    int32_t sc = source_part(over_x, s->width, s->displayed_width);
    dst.width -= int32_t(over_x);
    src.width -= sc;
  }
  int64_t over_y = int64_t(dst.y) + dst.height - int64_t(s->screen_height);
  if (over_y > 0) {
    int32_t sc = source_part(over_y, s->height, s->displayed_height);
    dst.height -= int32_t(over_y);
    src.height -= sc;
  }
  if (visible && dst.width > 0 && dst.height > 0 && src.width > 0 && src.height > 0) {
    if (action == 1) s->overlay_shown = false;
    if (action == 2) s->overlay_shown = true;
    b->UpdateOverlay(*s->dd_surface, &src, &dst, s->overlay_shown);
  } else {
    b->UpdateOverlay(*s->dd_surface, nullptr, nullptr, false);
  }
}

void SurfacePresent(Surface* s, const vorn::blit::DirtyRect* rects, int count) {
  if (!s || (count <= 0 && !s->restored)) return;
  jex::DisplayBackend* b = Backend();
  vorn::blit::DirtyRect whole{0, 0, int32_t(s->width), int32_t(s->height)};
  // A restored surface ignores the caller's rectangles, because everything outside them is black.
  // The count must be positive even when rects is null, unless the surface was restored.
  if (!rects || s->restored) {
    s->restored = false;
    rects = &whole;
    count = 1;
  }
  if (s->primary) {
    // After a copy the unlock has shown it; a present asked for as such (no rectangles, or a
    // restored surface) always shows.
    const bool shown = s->shown_on_unlock && rects != &whole;
    s->shown_on_unlock = false;
    if (!shown) b->Flush(s->window);
    return;
  }
  for (int i = 0; i < count; ++i) {
    jex::DisplayRect r;
    if (!ClipToSurface(*s, rects[i], &r)) continue;
    if (s->overlay) {
      jex::DisplayRect key{r.x + s->screen_x, r.y + s->screen_y, r.width, r.height};
      if (rects == &whole) key.width = int32_t(s->displayed_width), key.height = int32_t(s->displayed_height);
      // The overlay shows where the window is painted in the key colour, so presenting means
      // painting the key and not copying pixels.
      b->Fill(s->window, key, Display().overlay_key);
    } else if (s->offscreen) {
      // Off-screen surfaces are placed in screen coordinates, bitmaps in the window's client
      // coordinates.
      b->Blit(s->window, *s->dd_surface, r, ScaledRect(*s, r, s->screen_x, s->screen_y));
    } else if (s->dib) {
      b->StretchBitmap(s->window, *s->dib, r, ScaledRect(*s, r, s->client_x, s->client_y));
    }
  }
  b->Flush(s->window);
}

namespace {

// Classifies the step from size have to size want. From 320, a want of 640 is a multiple, 480 is
// any enlargement, 160 is a divisor and 200 is any reduction. Neither size may be zero, as both
// serve as divisors.
uint32_t Relation(uint32_t want, uint32_t have) {
  if (want == have) return 0;
  if (want > have) return want % have == 0 ? STRETCH_UP_MULTIPLE : STRETCH_UP_ANY;
  return have % want == 0 ? STRETCH_DOWN_DIVISOR : STRETCH_DOWN_ANY;
}

}  // namespace

int SurfaceSetScale(uint32_t w, Surface* s, uint32_t h) {
  if (!s || s->width == 0 || s->height == 0) return 0;
  // Zero asks for the full screen size. The test of w and h below still guards Relation if the
  // screen size is zero too.
  if (w == 0) w = s->screen_width;
  if (h == 0) h = s->screen_height;
  int accepted = 0;
  // Width and height are judged separately: a refused one keeps its former value while the other
  // may change. The result is 1 only when both were accepted.
  if (w && (Relation(w, s->width) & ~s->stretch_caps) == 0) {
    s->displayed_width = w;
    ++accepted;
  }
  // The height's relation is shifted down four bits, so it is tested against different bits of
  // stretch_caps than the width's.
  if (h && (((Relation(h, s->height) >> 4)) & ~s->stretch_caps) == 0) {
    s->displayed_height = h;
    ++accepted;
  }
  s->window_width = s->displayed_width + uint32_t(s->nonclient_width);
  s->window_height = s->displayed_height + uint32_t(s->nonclient_height);
  if (s->overlay) UpdateOverlayPlacement(s, 0);
  return accepted == 2;
}

int SurfaceSetPosition(int32_t x, Surface* s, int32_t y) {
  if (!s) return 0;
  jex::WindowGeometry g;
  bool have = Backend()->Geometry(s->window, &g);
  // A minimized window has no useful position, so the old one is kept. The flag makes SurfaceLock
  // refuse device surfaces until a call here finds the window open again.
  if (have && g.minimized) {
    s->minimized = true;
    return 1;
  }
  s->minimized = false;
  s->screen_x = (have ? g.client_x : 0) + x;
  s->screen_y = (have ? g.client_y : 0) + y;
  s->client_x = x;
  s->client_y = y;
  // The picture now lands elsewhere, so a copy of only the changed parts would leave it
  // incomplete.
  s->flags |= COPY_FULL_FRAME;
  UpdateOverlayPlacement(s, 0);
  return 1;
}

void SurfaceAlignPosition(int32_t* x, Surface* s, int32_t* y) {
  if (!s) return;
  if (x) {
    // The position is that of the window, but the picture starts at its client area, so the offset
    // is added for the calculation and taken off at the end.
    int64_t cx = int64_t(*x) + s->client_offset_x;
    if (s->primary) cx = std::max<int64_t>(std::min<int64_t>(cx, int64_t(s->screen_width) - s->width), 0);
    // The step in pixels makes the byte offset a multiple of 8 at 2 and 4 bytes per pixel, and of
    // 24 at 3.
    int64_t m = s->screen_bytes == 4 ? 2 : s->screen_bytes == 3 ? 8 : 4;
    // Rounds upward for either sign: with a step of 4, 5 becomes 8 and -5 becomes -4. For x 10 and
    // a client offset of 3, 13 becomes 16 and the caller gets 13 back.
    cx = cx >= 0 ? (cx + m - 1) / m * m : -((-cx) / m * m);
    *x = int32_t(cx - s->client_offset_x);
  }
  if (y) {
    // Rows need no alignment, so y is only held inside the screen for the primary.
    int64_t cy = int64_t(*y) + s->client_offset_y;
    if (s->primary) cy = std::max<int64_t>(std::min<int64_t>(cy, int64_t(s->screen_height) - s->height), 0);
    *y = int32_t(cy - s->client_offset_y);
  }
}

// Blacks the picture through the normal lock and unlock. It does not present, so a bitmap or
// off-screen surface shows the black only at the next SurfacePresent.
int SurfaceClear(Surface* s) {
  if (!SurfaceLock(s)) return 0;
  ClearMemory(s->locked, s->locked_pitch, s->flags & 0xF, s->width, s->height);
  SurfaceUnlock(s);
  return 1;
}

const char* SurfaceStyleName(const Surface* s) {
  if (!s) return nullptr;
  return s->style >= 1 && s->style <= 10 ? kStyleNames[s->style] : nullptr;
}
