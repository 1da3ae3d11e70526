// The player window's procedure: keys, mouse, focus, moves, painting and the screen saver's
// quit rules, as plain logic over an event. The window system's events are turned into
// WindowEvents by the platform layer; the effects go through WindowHost.
#pragma once

#include <cstdint>
#include <string>

#include "programs/vornplay/options.h"
#include "programs/vornplay/startup.h"

namespace vornplay {

enum class WindowMessage {
  kDestroy,
  kSetFocus,
  kKillFocus,
  kPaint,
  kEraseBackground,
  kActivateApp,         // wparam: 1 activated, 0 deactivated
  kWindowPosChanging,   // x, y: the intended window position; moved: the position changes
  kWindowPosChanged,
  kKeyDown,
  kLButtonDown,
  kRButtonDown,
  kMButtonDown,
  kChar,                // wparam: the character
  kSysCommand,          // wparam: the command
  kMouseMove,           // x, y: the position in the client area
  kLButtonUp,
  kPowerBroadcast,      // wparam: the power event
};

inline constexpr uint32_t SC_NEXTWINDOW = 0xF040;
inline constexpr uint32_t SC_PREVWINDOW = 0xF050;
inline constexpr uint32_t SC_CLOSE = 0xF060;
inline constexpr uint32_t SC_SCREENSAVE = 0xF140;
inline constexpr uint32_t PBT_APMQUERYSUSPEND = 4;

inline constexpr uint32_t kDisablePauseKeys = 1;
inline constexpr uint32_t kDisableSkipKey = 2;
inline constexpr uint32_t kDisableQuitKey = 4;

inline constexpr char kSiteQuery[] = "?from=vornplay&ver=1.7c";

struct WindowEvent {
  WindowMessage message = WindowMessage::kPaint;
  uint32_t wparam = 0;
  int32_t x = 0, y = 0;
  bool moved = false;
};

// What the procedure answers: a value, or the default handling of the window system (for a
// close command: the window is destroyed).
struct WindowAnswer {
  bool default_handling = false;
  int64_t value = 0;
  // kWindowPosChanging: the corrected window position.
  int32_t x = 0, y = 0;
};

// The effects of the procedure on the movie, the surface and the system.
class WindowHost {
 public:
  virtual ~WindowHost() = default;
  // MoviePause on the current movie (nothing without one).
  virtual void PauseMovie(bool on) = 0;
  // MovieGetSummary of the current movie into the state's saved summary.
  virtual void SaveSummary() = 0;
  virtual void Paint() = 0;
  virtual bool HasSurface() = 0;
  // SurfaceAlignPosition on a screen position of the video.
  virtual void AlignPosition(int32_t* x, int32_t* y) = 0;
  // SurfaceSetPosition with the video position.
  virtual void SetVideoPosition(int32_t x, int32_t y) = 0;
  // The maker's site (a setting); empty when none is set.
  virtual std::string SiteAddress() = 0;
  virtual void OpenUrl(const std::string& url) = 0;
  virtual void PostQuit() = 0;
};

// The screen saver's password check: there is none on this system, so the first request lets
// the saver end and every later one does too.
bool VerifyScreenSaverPassword(PlayerState& state);

// The common quit: no more files, advance request 1 (2 during the closing clip); outside the
// clip the movie's summary is saved and the movie resumed so the loop reaches its end handling.
void QuitPlayer(PlayerState& state, WindowHost& host);

WindowAnswer PlayerWindowProc(const WindowEvent& event, const PlayerOptions& opts, PlayerState& state,
                              WindowHost& host);

}  // namespace vornplay
