/*
 * Keeps one process-wide display record and serves the surfaces from it. A caller either acquires
 * the accelerated device, which creates the primary surface and fills in the capabilities, or
 * counts itself as a user of the desktop mode, which is refused while the device is held. Both
 * routes take the wanted mode from SurfaceDisplayMode and zero it once handled, so a request
 * serves one opening. Each successful call needs its matching release, because the last one closes
 * the device or restores the mode. Nothing here takes a lock.
 */
#include "vorn/playback/output/display_layer.h"

#include <utility>

uint32_t SurfaceDisplayMode[3] = {0, 0, 0};

namespace {

DisplayState g_display;
jex::DisplayBackend* g_backend = nullptr;
std::unique_ptr<jex::DisplayBackend> g_sdl_backend;
// Set before the attempt, so a failed creation is not repeated and later calls return null.
bool g_sdl_tried = false;

bool ModeComplete() { return SurfaceDisplayMode[0] && SurfaceDisplayMode[1] && SurfaceDisplayMode[2]; }

// The depths a mode request tries, in order; n receives their count.
const uint32_t* DepthSequence(uint32_t depth, int* n) {
  static const uint32_t kCode1[] = {16, 32, 24};
  static const uint32_t kCode2[] = {32, 24, 16};
  static const uint32_t kCode3[] = {32, 24};
  // Static so that the returned pointer outlives the call; the next plain depth overwrites it.
  static uint32_t plain[1];
  switch (depth) {
    case 1: *n = 3; return kCode1;
    case 2: *n = 3; return kCode2;
    case 3: *n = 2; return kCode3;
    default: plain[0] = depth; *n = 1; return plain;
  }
}

void ClearMode() { SurfaceDisplayMode[0] = SurfaceDisplayMode[1] = SurfaceDisplayMode[2] = 0; }

// Needs the primary surface to exist already, since pixel size and colour key come from its
// format.
void ReadDisplayCaps(jex::DisplayBackend& b) {
  DisplayState& d = g_display;
  uint32_t fx = b.FxCaps();
  d.overlay_caps = OverlayStretchCaps(fx);
  d.blit_caps = BlitStretchCaps(fx);
  jex::ScreenInfo screen = b.Screen();
  jex::DisplayPixelFormat pf = d.primary->Format();
  d.screen_bytes = pf.bits / 8;
  d.screen_width = screen.width;
  d.screen_height = screen.height;
  d.screen_bits = screen.depth;
  d.overlay_key = OverlayColourKey(pf);
}

}  // namespace

jex::DisplayBackend* DisplayBackendInUse() {
  if (g_backend) return g_backend;
  if (!g_sdl_tried) {
    g_sdl_tried = true;
    g_sdl_backend = jex::CreateSdlDisplayBackend();
  }
  return g_sdl_backend.get();
}

void SetDisplayBackend(jex::DisplayBackend* backend) {
  // The old primary goes before the back-end is switched. The fresh state also puts module back to
  // 0, so the next acquire asks the new back-end to load.
  g_display.primary.reset();
  g_display = DisplayState{};
  g_backend = backend;
}

DisplayState& Display() { return g_display; }

void ReadScreenMetrics() {
  jex::DisplayBackend* b = DisplayBackendInUse();
  if (!b) return;
  jex::ScreenInfo s = b->Screen();
  g_display.screen_width = s.width;
  g_display.screen_height = s.height;
  g_display.screen_bits = s.depth;
  // Falls back to the depth when the format gives no bit count; 16 bits make 2 bytes.
  g_display.screen_bytes = (s.format.bits ? s.format.bits : s.depth) / 8;
}

// The overlay's effects flags are the blit's moved up by nine bits.
static_assert(jex::kFxOverlayShrinkX == jex::kFxBltShrinkX << 9 &&
              jex::kFxOverlayShrinkXN == jex::kFxBltShrinkXN << 9 &&
              jex::kFxOverlayShrinkY == jex::kFxBltShrinkY << 9 &&
              jex::kFxOverlayShrinkYN == jex::kFxBltShrinkYN << 9 &&
              jex::kFxOverlayStretchX == jex::kFxBltStretchX << 9 &&
              jex::kFxOverlayStretchXN == jex::kFxBltStretchXN << 9 &&
              jex::kFxOverlayStretchY == jex::kFxBltStretchY << 9 &&
              jex::kFxOverlayStretchYN == jex::kFxBltStretchYN << 9);

// After the shift the mask keeps bits 10 to 17 only, so other effects bits cannot pass for blit
// flags.
uint32_t OverlayStretchCaps(uint32_t fx) { return BlitStretchCaps((fx >> 9) & 0x3FC00); }

// Each direction owns two bits, from the top: stretch X, shrink X, stretch Y, shrink Y. The plain
// flag sets both, the N flag only the upper one. StretchX with ShrinkYN gives 0xC2000000.
uint32_t BlitStretchCaps(uint32_t fx) {
  uint32_t w = 0;
  if (fx & jex::kFxBltStretchX) w |= 0xC0000000;
  if (fx & jex::kFxBltStretchXN) w |= 0x80000000;
  if (fx & jex::kFxBltShrinkX) w |= 0x30000000;
  if (fx & jex::kFxBltShrinkXN) w |= 0x20000000;
  if (fx & jex::kFxBltStretchY) w |= 0x0C000000;
  if (fx & jex::kFxBltStretchYN) w |= 0x08000000;
  if (fx & jex::kFxBltShrinkY) w |= 0x03000000;
  if (fx & jex::kFxBltShrinkYN) w |= 0x02000000;
  return w;
}

// A mask ANDed with its own negation leaves its lowest set bit: red 0xF800 gives 0x0800 and blue
// 0x001F gives 1, so the key is 0x0801.
uint32_t OverlayColourKey(const jex::DisplayPixelFormat& f) {
  if (f.bits <= 8) return 253;
  // A near-black magenta: the lowest bit of red plus the lowest bit of blue.
  return (f.red_mask & (0u - f.red_mask)) + (f.blue_mask & (0u - f.blue_mask));
}

bool AcquireDirectDraw(jex::DisplayWindow window, bool change_mode) {
  DisplayState& d = g_display;
  // Later callers only add a reference; their window and mode request are not looked at.
  if (d.refs) {
    ++d.refs;
    return true;
  }
  jex::DisplayBackend* b = DisplayBackendInUse();
  // The result is remembered, failure included, until the back-end is replaced. A null back-end
  // also ends as -1, so b is valid past the next check.
  if (d.module == 0) d.module = (b && b->LoadAccelerated()) ? 1 : -1;
  if (d.module < 0) return false;
  bool change = change_mode && ModeComplete();
  if (!b->OpenDevice(window, change)) return false;
  if (change) {
    int n = 0;
    const uint32_t* depths = DepthSequence(SurfaceDisplayMode[2], &n);
    // A depth counts only when the screen then reports it; if none does, opening continues in the
    // current mode.
    for (int i = 0; i < n; ++i) {
      if (b->SetDeviceMode(SurfaceDisplayMode[0], SurfaceDisplayMode[1], depths[i]) &&
          b->Screen().depth == depths[i])
        break;
    }
  }
  ClearMode();
  d.primary = b->CreatePrimary();
  if (!d.primary) {
    b->CloseDevice();
    return false;
  }
  d.device_window = window;
  ReadDisplayCaps(*b);
  // Counted last, so a failed opening leaves refs at 0 and the next call starts over.
  d.refs = 1;
  return true;
}

void ReleaseDirectDraw() {
  DisplayState& d = g_display;
  // A surplus release is ignored instead of wrapping the unsigned count.
  if (!d.refs || --d.refs) return;
  d.primary.reset();
  if (jex::DisplayBackend* b = DisplayBackendInUse()) b->CloseDevice();
  d.device_window = nullptr;
  ReadScreenMetrics();
}

int ChangeDisplayModeGdi(jex::DisplayWindow window, bool change_mode) {
  DisplayState& d = g_display;
  if (d.refs) return 0;
  jex::DisplayBackend* b = DisplayBackendInUse();
  if (b && change_mode && ModeComplete()) {
    int n = 0;
    const uint32_t* depths = DepthSequence(SurfaceDisplayMode[2], &n);
    bool done = false;
    for (int i = 0; i < n && !done; ++i) {
      if (!b->ChangeMode(window, SurfaceDisplayMode[0], SurfaceDisplayMode[1], depths[i])) continue;
      if (b->Screen().depth == depths[i]) {
        done = true;
      } else {
        // The mode was accepted but the screen reports another depth, so it is undone before the
        // next depth is tried.
        b->RestoreMode(window);
      }
    }
    // Last resort with depth 0, taken without comparing the reported depth.
    if (!done) done = b->ChangeMode(window, SurfaceDisplayMode[0], SurfaceDisplayMode[1], 0);
    if (done) {
      d.mode_set = true;
      d.mode_window = window;
    }
    ClearMode();
  }
  ReadScreenMetrics();
  // Counted even when no mode was changed, so every return of 1 needs one ReleaseDisplayModeGdi.
  ++d.mode_users;
  return 1;
}

void ReleaseDisplayModeGdi() {
  DisplayState& d = g_display;
  if (!d.mode_users || --d.mode_users) return;
  if (d.mode_set) {
    if (jex::DisplayBackend* b = DisplayBackendInUse()) b->RestoreMode(d.mode_window);
    d.mode_set = false;
    d.mode_window = nullptr;
    ReadScreenMetrics();
  }
}

int PixelTypeFromFormat(const jex::DisplayPixelFormat& f) {
  // A fourcc decides alone; the masks are not consulted, and an unlisted code gives -1.
  if (f.fourcc) {
    if (f.fourcc == jex::kFourCCUYVY) return 14;
    if (f.fourcc == jex::kFourCCYV12) return 15;
    if (f.fourcc == jex::kFourCCYUY2) return 13;
    return -1;
  }
  const uint32_t r = f.red_mask, g = f.green_mask, b = f.blue_mask, a = f.alpha_mask;
  switch (f.bits) {
    case 8: return 0;
    case 24: return r == 0xFF0000 ? 1 : 2;
    case 32:
      if (a) return r == 0xFF0000 ? 5 : 6;
      return r == 0xFF0000 ? 3 : 4;
    case 16:
      if (r == 0xF800 && g == 0x07E0 && b == 0x001F) return 10;
      // The same colour masks give 8 when alpha is 0x8000 and 9 otherwise.
      if (r == 0x7C00 && g == 0x03E0 && b == 0x001F) return a == 0x8000 ? 8 : 9;
      if (r == 0xFC00 && g == 0x03E0 && b == 0x001F) return 11;
      if (r == 0xFC00 && g == 0x03F0 && b == 0x000F) return 12;
      if (a == 0xF000 && r == 0x0F00 && g == 0x00F0 && b == 0x000F) return 7;
      return -1;
    default: return -1;
  }
}

int DetectSoftwareCursor(jex::DisplaySurface*, const void*) { return 0; }

int HideCursorOverRect(int32_t x, int32_t y, int32_t width, int32_t height) {
  jex::DisplayBackend* b = DisplayBackendInUse();
  jex::DisplayRect c;
  if (!b || !b->CursorRect(&c)) return 0;
  // Summed in 64 bits so that a position near the int32 limit cannot overflow.
  int64_t cx1 = int64_t(c.x) + c.width, cy1 = int64_t(c.y) + c.height;
  int64_t rx1 = int64_t(x) + width, ry1 = int64_t(y) + height;
  // Edges are exclusive: a rectangle at x 68 of width 32 ends at 100 and does not overlap a cursor
  // starting at 100.
  if (c.x >= rx1 || x >= cx1 || c.y >= ry1 || y >= cy1) return 0;
  int steps = 0;
  // Bounded: a back-end whose count never drops must not hang the player.
  while (steps < 64) {
    ++steps;
    // Stops once the returned count is negative; if the first call gives -1, the result is 1.
    if (b->ShowCursor(false) < 0) break;
  }
  return steps;
}
