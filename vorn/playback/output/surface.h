// Display surfaces: memory the copy writes a frame into, and the way it reaches the window.
// Ten blitting styles over the display back-end, tried in a fixed order.
#pragma once

#include <cstdint>
#include <memory>

#include "platform/display.h"
#include "vorn/playback/blit/copy_surface.h"

// SurfaceOpen flags: style in bits 0-4 (0 tries them all), a mode change, and the stretching
// the caller will ask of SurfaceSetScale.
inline constexpr uint32_t SURFACE_STYLE_MASK = 0x0000001F;
inline constexpr uint32_t SURFACE_CHANGE_MODE = 0x00800000;
inline constexpr uint32_t SURFACE_STRETCH_MASK = 0xFF000000;

// Surface flags word: bits 0-3 the pixel type, and these.
inline constexpr uint32_t SURFACE_NO_PRESENT = vorn::blit::SURFACE_NO_PRESENT;
inline constexpr uint32_t SURFACE_PRESENT_WHOLE = vorn::blit::SURFACE_PRESENT_WHOLE;
inline constexpr uint32_t COPY_FULL_FRAME = 0x80000000;

// Stretch capability bits (width; the height's are these shifted right by 4).
inline constexpr uint32_t STRETCH_UP_MULTIPLE = 0x80000000;
inline constexpr uint32_t STRETCH_UP_ANY = 0x40000000;
inline constexpr uint32_t STRETCH_DOWN_DIVISOR = 0x20000000;
inline constexpr uint32_t STRETCH_DOWN_ANY = 0x10000000;

struct Surface {
  uint32_t width = 0, height = 0;
  uint32_t window_width = 0, window_height = 0;
  uint32_t flags = 0;
  uint8_t* locked = nullptr;
  int32_t locked_pitch = 0;
  int32_t client_offset_x = 0, client_offset_y = 0;
  uint32_t screen_width = 0, screen_height = 0, screen_bits = 0;
  int32_t nonclient_width = 0, nonclient_height = 0;
  uint32_t stretch_caps = 0;
  uint32_t displayed_width = 0, displayed_height = 0;
  jex::DisplaySurface* dd_surface = nullptr;  // primary (shared), overlay or off-screen
  int32_t screen_x = 0, screen_y = 0;
  int32_t client_x = 0, client_y = 0;
  jex::DisplayWindow window = nullptr;
  bool minimized = false;
  bool overlay = false, offscreen = false, overlay_shown = false;
  bool software_cursor = false;
  int32_t cursor_hides = 0;
  uint8_t* dd_memory = nullptr;
  int32_t dd_pitch = 0;
  uint32_t style = 0;
  bool primary = false;
  bool holds_dd = false, changed_mode = false;
  // Memory bitmap: the bitmap, its bits and pitch, and its header block.
  std::unique_ptr<jex::DisplaySurface> dib;
  uint8_t* dib_bits = nullptr;
  int32_t dib_pitch = 0;
  uint8_t* dib_header = nullptr;
  bool dib_memory_locked = false;

  std::unique_ptr<jex::DisplaySurface> owned_dd;  // overlay or off-screen surface
  uint32_t screen_bytes = 0;
  bool restored = false;  // the surface was lost: the next present shows all of it
  // What the last copy wrote into the screen is on it already (the unlock put it there): the
  // present of that copy's rectangles has nothing left to do.
  bool shown_on_unlock = false;
};

// The text of the last SurfaceOpen failure (empty when none).
const char* SurfaceLastError();

Surface* SurfaceOpen(jex::DisplayWindow window, uint32_t width, uint32_t height, uint32_t flags);
void SurfaceClose(Surface* surface);
int SurfaceLock(Surface* surface);
int SurfaceUnlock(Surface* surface);
void SurfacePresent(Surface* surface, const vorn::blit::DirtyRect* rects, int count);
int SurfaceSetScale(uint32_t width, Surface* surface, uint32_t height);
int SurfaceSetPosition(int32_t x, Surface* surface, int32_t y);
void SurfaceAlignPosition(int32_t* x, Surface* surface, int32_t* y);
int SurfaceClear(Surface* surface);
const char* SurfaceStyleName(const Surface* surface);

// Overlay placement: 0 keep, 1 hide, 2 show.
void UpdateOverlayPlacement(Surface* surface, int action);
