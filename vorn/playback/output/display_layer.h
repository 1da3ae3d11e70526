// The process-wide display layer under the surfaces: the accelerated device and its primary
// surface, the stretch capabilities, the overlay colour key, display-mode changes, pixel-type
// identification and cursor hiding.
#pragma once

#include <cstdint>
#include <memory>

#include "platform/display.h"

// Width, height and depth the player asks for (depth 8, 16, 24, 32, or the codes 1-3 of a
// sequence of depths). A mode is only changed when all three are non-zero.
extern uint32_t SurfaceDisplayMode[3];

struct DisplayState {
  int module = 0;  // accelerated layer: 0 not tried, 1 loaded, -1 missing
  jex::DisplayWindow device_window = nullptr;
  std::unique_ptr<jex::DisplaySurface> primary;
  uint32_t refs = 0;
  uint32_t overlay_caps = 0, blit_caps = 0;
  uint32_t overlay_key = 0;
  uint32_t screen_width = 0, screen_height = 0, screen_bits = 0, screen_bytes = 0;
  uint32_t mode_users = 0;  // surfaces that counted as users of a desktop mode change
  bool mode_set = false;
  jex::DisplayWindow mode_window = nullptr;
};

// The back-end every surface uses. The SDL back-end is created on first use unless tests set
// another; setting one resets the display state (no surface may be open).
jex::DisplayBackend* DisplayBackendInUse();
void SetDisplayBackend(jex::DisplayBackend* backend);
DisplayState& Display();

bool AcquireDirectDraw(jex::DisplayWindow window, bool change_mode);
void ReleaseDirectDraw();
// 1 after handling the desktop mode (one more mode user), 0 while the device is in use.
int ChangeDisplayModeGdi(jex::DisplayWindow window, bool change_mode);
// Gives back one mode user; the last restores the user's mode when one was set.
void ReleaseDisplayModeGdi();

int PixelTypeFromFormat(const jex::DisplayPixelFormat& format);
// The cursor is never drawn into the picture here: always 0.
int DetectSoftwareCursor(jex::DisplaySurface* primary, const void* cursor);
// Hides the cursor while it overlaps the screen rectangle; returns the hide steps taken.
int HideCursorOverRect(int32_t x, int32_t y, int32_t width, int32_t height);

// Stretch capability words from the effects capabilities.
uint32_t OverlayStretchCaps(uint32_t fx);
uint32_t BlitStretchCaps(uint32_t fx);
uint32_t OverlayColourKey(const jex::DisplayPixelFormat& screen);
// Rereads the screen size, depth and bytes per pixel.
void ReadScreenMetrics();
