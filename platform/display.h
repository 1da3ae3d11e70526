// The display back-end under the surfaces: screen and window geometry, display modes, the
// accelerated layer (device, primary surface, overlays, off-screen surfaces, blits), memory
// bitmaps stretched into a window, and the cursor. The SDL2 implementation lives in
// platform/sdl/; tests supply a fake.
#pragma once

#include <cstdint>
#include <memory>

namespace jex {

// The window the picture is shown in: an SDL_Window* for the SDL back-end.
using DisplayWindow = void*;

constexpr uint32_t DisplayFourCC(char a, char b, char c, char d) {
  return uint32_t(uint8_t(a)) | uint32_t(uint8_t(b)) << 8 | uint32_t(uint8_t(c)) << 16 |
         uint32_t(uint8_t(d)) << 24;
}
inline constexpr uint32_t kFourCCYUY2 = DisplayFourCC('Y', 'U', 'Y', '2');
inline constexpr uint32_t kFourCCUYVY = DisplayFourCC('U', 'Y', 'V', 'Y');
inline constexpr uint32_t kFourCCYV12 = DisplayFourCC('Y', 'V', '1', '2');

// A pixel format: a FourCC, or RGB with its bit count (always bytes per pixel x 8) and masks.
struct DisplayPixelFormat {
  uint32_t fourcc = 0;
  uint32_t bits = 0;
  uint32_t red_mask = 0, green_mask = 0, blue_mask = 0, alpha_mask = 0;
  bool operator==(const DisplayPixelFormat&) const = default;
};

struct DisplayRect {
  int32_t x = 0, y = 0, width = 0, height = 0;
  bool operator==(const DisplayRect&) const = default;
};

struct ScreenInfo {
  uint32_t width = 0, height = 0;
  uint32_t depth = 0;  // bits per pixel as the desktop reports them (bytes x 8)
  DisplayPixelFormat format;
};

struct WindowGeometry {
  DisplayRect window;                  // outer rectangle on the screen
  int32_t client_x = 0, client_y = 0;  // client area origin on the screen
  int32_t client_width = 0, client_height = 0;
  bool minimized = false;
  bool visible = true;
};

// Effects capabilities of the accelerated layer (what the hardware can stretch).
inline constexpr uint32_t kFxBltShrinkX = 0x400, kFxBltShrinkXN = 0x800;
inline constexpr uint32_t kFxBltShrinkY = 0x1000, kFxBltShrinkYN = 0x2000;
inline constexpr uint32_t kFxBltStretchX = 0x4000, kFxBltStretchXN = 0x8000;
inline constexpr uint32_t kFxBltStretchY = 0x10000, kFxBltStretchYN = 0x20000;
inline constexpr uint32_t kFxOverlayShrinkX = 0x00080000, kFxOverlayShrinkXN = 0x00100000;
inline constexpr uint32_t kFxOverlayShrinkY = 0x00200000, kFxOverlayShrinkYN = 0x00400000;
inline constexpr uint32_t kFxOverlayStretchX = 0x00800000, kFxOverlayStretchXN = 0x01000000;
inline constexpr uint32_t kFxOverlayStretchY = 0x02000000, kFxOverlayStretchYN = 0x04000000;

enum class DisplayLock { kOk, kLost, kCantLock, kFailed };

// Memory the copy writes into. Its content stays between locks (never a write-only mapping),
// so a copy of only the changed blocks finds the previous picture in place.
class DisplaySurface {
 public:
  virtual ~DisplaySurface() = default;
  virtual DisplayPixelFormat Format() const = 0;
  virtual DisplayLock Lock(uint8_t** memory, int32_t* pitch) = 0;
  virtual void Unlock() = 0;
  // Brings back a lost surface (its content is gone); false when it cannot.
  virtual bool Restore() = 0;
};

enum class SurfaceMemory { kOverlay, kOffscreenVideo, kOffscreenSystem };

class DisplayBackend {
 public:
  virtual ~DisplayBackend() = default;

  // Screen and windows.
  virtual ScreenInfo Screen() = 0;
  virtual bool Geometry(DisplayWindow window, WindowGeometry* out) = 0;
  virtual bool MousePresent() = 0;

  // Desktop display modes for memory bitmaps; depth 0 keeps the depth. Restore returns to the
  // user's own mode.
  virtual bool ChangeMode(DisplayWindow window, uint32_t width, uint32_t height, uint32_t depth) = 0;
  virtual void RestoreMode(DisplayWindow window) = 0;

  // Memory bitmaps: `width` pixels a row (already rounded by the caller), top-down.
  virtual std::unique_ptr<DisplaySurface> CreateBitmap(DisplayWindow window, uint32_t width,
                                                       uint32_t height,
                                                       const DisplayPixelFormat& format) = 0;
  // Stretches `source` of the bitmap onto `dest` in the window's client area.
  virtual bool StretchBitmap(DisplayWindow window, DisplaySurface& bitmap, const DisplayRect& source,
                             const DisplayRect& dest) = 0;

  // The accelerated layer. LoadAccelerated tells whether it exists at all; OpenDevice binds
  // it to a window (exclusive: it may change the display mode); CloseDevice ends it and any
  // mode it set.
  virtual bool LoadAccelerated() = 0;
  virtual bool OpenDevice(DisplayWindow window, bool exclusive) = 0;
  virtual void CloseDevice() = 0;
  virtual bool SetDeviceMode(uint32_t width, uint32_t height, uint32_t depth) = 0;
  virtual uint32_t FxCaps() = 0;
  virtual std::unique_ptr<DisplaySurface> CreatePrimary() = 0;
  // fourcc 0: the screen's RGB format.
  virtual std::unique_ptr<DisplaySurface> CreateSurface(SurfaceMemory memory, uint32_t width,
                                                        uint32_t height, uint32_t fourcc) = 0;
  // Off-screen surface to the screen, clipped to the window's client area; screen coordinates.
  virtual bool Blit(DisplayWindow clip, DisplaySurface& source, const DisplayRect& source_rect,
                    const DisplayRect& screen_rect) = 0;
  // Fills a screen rectangle inside the window with a colour (the overlay key).
  virtual bool Fill(DisplayWindow clip, const DisplayRect& screen_rect, uint32_t colour) = 0;
  // Shows `source` of an overlay at `screen_rect`, or hides it (null rectangles with hide).
  virtual bool UpdateOverlay(DisplaySurface& overlay, const DisplayRect* source,
                             const DisplayRect* screen_rect, bool show) = 0;

  // Puts what was drawn into the window on the screen.
  virtual void Flush(DisplayWindow window) = 0;

  // Cursor: its rectangle on the screen and a display count (shown while >= 0).
  virtual bool CursorRect(DisplayRect* out) = 0;
  virtual int ShowCursor(bool show) = 0;
};

// The SDL2 back-end (SDL's video subsystem is started for its lifetime); null when SDL video
// cannot start.
std::unique_ptr<DisplayBackend> CreateSdlDisplayBackend();

}  // namespace jex
