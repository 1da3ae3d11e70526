// A display back-end for tests: a screen and window of the test's choosing, surfaces in plain
// memory, and a log of every drawing and mode call.
#pragma once

#include <cstdint>
#include <deque>
#include <set>
#include <string>
#include <tuple>
#include <vector>

#include "platform/display.h"

namespace fakedisplay {

// Builds an RGB format from its bit count and channel masks; a mask of 0 means the channel has no
// bits of its own.
inline jex::DisplayPixelFormat Rgb(uint32_t bits, uint32_t r, uint32_t g, uint32_t b, uint32_t a = 0) {
  jex::DisplayPixelFormat f;
  f.bits = bits, f.red_mask = r, f.green_mask = g, f.blue_mask = b, f.alpha_mask = a;
  return f;
}
// The top eight bits belong to no mask.
inline jex::DisplayPixelFormat Xrgb8888() { return Rgb(32, 0xFF0000, 0xFF00, 0xFF); }
inline jex::DisplayPixelFormat Rgb565() { return Rgb(16, 0xF800, 0x07E0, 0x001F); }
inline jex::DisplayPixelFormat Rgb555() { return Rgb(16, 0x7C00, 0x03E0, 0x001F); }
inline jex::DisplayPixelFormat Bgr24() { return Rgb(24, 0xFF0000, 0xFF00, 0xFF); }
// Pixels are palette indexes, so there are no masks.
inline jex::DisplayPixelFormat Indexed8() { return Rgb(8, 0, 0, 0); }

// Declared early because the display lists its surfaces while each surface points back to its
// display.
class FakeSurface;

// The first group of members is set by the test and decides what the calls answer; the second
// group records what the code under test did. All of it is public, so a test can change an answer
// between two calls.
class FakeDisplay final : public jex::DisplayBackend {
 public:
  // The test's machine.
  jex::ScreenInfo screen{1024, 768, 32, Xrgb8888()};
  jex::WindowGeometry geometry{{100, 50, 328, 290}, 104, 80, 320, 256, false, true};
  bool accelerated = true;        // the accelerated layer exists
  // When false, OpenDevice still logs the attempt and then fails.
  bool device_opens = true;
  // When false, CreatePrimary returns null.
  bool primary_creates = true;
  // The answer to each lock of a primary surface whose own lock_results queue is empty. It is read
  // at lock time, so changing it affects surfaces that already exist.
  jex::DisplayLock primary_lock = jex::DisplayLock::kOk;
  uint32_t fx_caps = 0;
  std::set<uint32_t> overlay_fourccs;    // overlays the hardware makes
  std::set<uint32_t> offscreen_fourccs;  // YUV off-screen surfaces it makes
  bool offscreen_rgb = true;             // RGB off-screen surfaces in the screen's format
  // When false, CreateBitmap logs the request and returns null.
  bool bitmaps = true;
  // Modes the display accepts, and the depth the desktop then reports for each.
  struct Mode {
    // A request is matched on depth, while reported_depth sets the screen's new depth and format.
    // With {640, 480, 32, 24}, asking for 32 bits leaves a 24-bit screen.
    uint32_t width, height, depth, reported_depth;
  };
  // While this is empty every mode change is refused.
  std::vector<Mode> modes;
  int cursor_x = 0, cursor_y = 0;

  // What happened.
  std::vector<std::string> log;
  // Loads and flushes are counted here and do not appear in the log.
  int load_calls = 0;
  int flushes = 0;
  // Goes up by one for each show and down by one for each hide, so it can become negative.
  int cursor_count = 0;
  bool device_open = false;
  // Set by a successful ChangeMode or SetDeviceMode and cleared by RestoreMode; CloseDevice leaves
  // it as it is.
  bool mode_changed = false;
  // Surfaces that exist now, in order of creation. The pointers do not own them; a test can check
  // that the list is empty after a shutdown.
  std::vector<FakeSurface*> live;

  jex::ScreenInfo Screen() override { return screen; }
  bool Geometry(jex::DisplayWindow, jex::WindowGeometry* out) override {
    *out = geometry;
    return true;
  }
  bool MousePresent() override { return true; }
  bool ChangeMode(jex::DisplayWindow, uint32_t width, uint32_t height, uint32_t depth) override;
  void RestoreMode(jex::DisplayWindow) override;
  std::unique_ptr<jex::DisplaySurface> CreateBitmap(jex::DisplayWindow, uint32_t width, uint32_t height,
                                                    const jex::DisplayPixelFormat& format) override;
  bool StretchBitmap(jex::DisplayWindow, jex::DisplaySurface& bitmap, const jex::DisplayRect& source,
                     const jex::DisplayRect& dest) override;
  bool LoadAccelerated() override {
    ++load_calls;
    return accelerated;
  }
  bool OpenDevice(jex::DisplayWindow, bool exclusive) override;
  void CloseDevice() override;
  bool SetDeviceMode(uint32_t width, uint32_t height, uint32_t depth) override;
  uint32_t FxCaps() override { return fx_caps; }
  std::unique_ptr<jex::DisplaySurface> CreatePrimary() override;
  std::unique_ptr<jex::DisplaySurface> CreateSurface(jex::SurfaceMemory memory, uint32_t width, uint32_t height,
                                                     uint32_t fourcc) override;
  bool Blit(jex::DisplayWindow, jex::DisplaySurface& source, const jex::DisplayRect& source_rect,
            const jex::DisplayRect& screen_rect) override;
  bool Fill(jex::DisplayWindow, const jex::DisplayRect& screen_rect, uint32_t colour) override;
  bool UpdateOverlay(jex::DisplaySurface& overlay, const jex::DisplayRect* source,
                     const jex::DisplayRect* screen_rect, bool show) override;
  void Flush(jex::DisplayWindow) override { ++flushes; }
  bool CursorRect(jex::DisplayRect* out) override {
    *out = {cursor_x, cursor_y, 32, 32};
    return true;
  }
  // Returns the count after the change.
  int ShowCursor(bool show) override { return cursor_count += show ? 1 : -1; }

  // Log entries that start with `prefix`.
  std::vector<std::string> Calls(const std::string& prefix) const;

 private:
  // Shared by ChangeMode and SetDeviceMode; `what` is the name that goes into the log.
  bool SetMode(uint32_t width, uint32_t height, uint32_t depth, const char* what);
};

// A surface in ordinary memory that counts its locks, unlocks and restores, so that a test can
// check that they balance.
class FakeSurface final : public jex::DisplaySurface {
 public:
  FakeSurface(FakeDisplay* owner, std::string kind, uint32_t width, uint32_t height,
              const jex::DisplayPixelFormat& format);
  ~FakeSurface() override;
  jex::DisplayPixelFormat Format() const override { return format; }
  jex::DisplayLock Lock(uint8_t** memory, int32_t* pitch) override;
  void Unlock() override { ++unlocks; }
  bool Restore() override {
    ++restores;
    return restorable;
  }

  // Used by the constructor, Lock and the destructor, so it must stay valid for the surface's
  // whole life.
  FakeDisplay* owner;
  // "primary" makes Lock consult the display's primary_lock; the other names only tell a test what
  // was made.
  std::string kind;
  uint32_t width, height;
  jex::DisplayPixelFormat format;
  int32_t pitch;
  // Lock hands out a pointer into this buffer, so resizing it would invalidate pointers already
  // given.
  std::vector<uint8_t> memory;
  std::deque<jex::DisplayLock> lock_results;  // consumed one per lock; kOk once empty
  // What Restore answers. Restoring does not change the queued lock results.
  bool restorable = true;
  // Failed locks are counted too, so locks can exceed unlocks in correct code.
  int locks = 0, unlocks = 0, restores = 0;
  // The overlay's placement as last set.
  bool shown = false;
  jex::DisplayRect overlay_source, overlay_dest;
};

std::string RectText(const jex::DisplayRect& r);

}  // namespace fakedisplay
