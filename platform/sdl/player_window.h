// The player's window on SDL2: creation, placement, the events the player's window procedure
// needs, and one line of text drawn over the picture (a monospace font found through
// fontconfig, rendered with SDL2_ttf).
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "platform/display.h"

namespace jex {

struct PlayerWindowStyle {
  const char* title = "";
  bool caption = true;  // false: no frame and no caption
  bool always_on_top = false;
  bool hide_cursor = false;
  // Non-zero: show the picture in this existing window of another program (a screen saver's
  // preview), which the player neither moves, sizes, hides nor destroys.
  uint64_t foreign_window = 0;
  // Non-zero: the X window of the program that started the player (its owner): the player's
  // window is made transient for it. A number that names no window is ignored.
  uint64_t owner_window = 0;
};

struct UiEvent {
  enum Kind {
    kNone,
    kClose,         // the user closes the window (system menu, window manager)
    kFocusGained,
    kFocusLost,
    kMoved,         // x, y: the window's outer position
    kPlaced,        // minimized or restored: the placement changed without a move
    kExposed,       // the window needs painting
    kKeyDown,       // code: the key's character (13 Enter, 27 Escape, 32 space, ...) or 0
    kButtonDown,    // code: 1 left, 2 middle, 3 right
    kButtonUp,
    kMouseMove,     // x, y: position in the client area
    kActivated,     // the application became active (code 1) or inactive (code 0)
  };
  Kind kind = kNone;
  int32_t code = 0;
  int32_t x = 0, y = 0;
};

class PlayerWindow {
 public:
  // A hidden window of 32 x 32 pixels, or null when SDL's video cannot start.
  static std::unique_ptr<PlayerWindow> Create(const PlayerWindowStyle& style, std::string* error);
  ~PlayerWindow();

  DisplayWindow handle() const;
  // Whether SDL fell back to a video driver that shows nothing (no display to be found); a
  // driver the user named in SDL_VIDEODRIVER counts as wanted.
  bool ShowsNothingUnasked() const;
  // Takes the next waiting event; false when none is waiting.
  bool Poll(UiEvent* event);
  // Sleeps until an event waits, `wake_fd` (unless -1) is readable or `timeout_ms` passed
  // (-1: no limit). Under a video driver whose events it cannot watch it wakes every 10 ms.
  void WaitForEvent(int32_t timeout_ms, int wake_fd);

  // The window's icon: `size` x `size` pixels of 0xAARRGGBB, rows from the top.
  void SetIcon(const uint32_t* pixels, int size);

  // Outer rectangle of the window (frame included).
  void Place(int32_t x, int32_t y, int32_t width, int32_t height);
  void OuterPosition(int32_t* x, int32_t* y) const;
  void Show();
  void Hide();
  void Destroy();

  // The statistics text: measured with the window's font, drawn yellow on black, centred at
  // the top of the rectangle (client coordinates) every time the picture is shown.
  bool MeasureText(const std::string& text, int32_t* width, int32_t* height);
  void SetOverlayText(int32_t left, int32_t top, int32_t right, int32_t bottom, const std::string& text);
  void ClearOverlayText();

  PlayerWindow(const PlayerWindow&) = delete;
  PlayerWindow& operator=(const PlayerWindow&) = delete;

  struct Impl;

 private:
  explicit PlayerWindow(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

// Keeps SDL from handling SIGINT and SIGTERM itself (it would turn them into quit events
// that a message box never reads): the program takes them. Call before SDL starts.
void LeaveTerminationSignalsToTheProgram();

// Client size of an existing window of another program; false when it cannot be used.
bool ForeignWindowClientSize(uint64_t window, uint32_t* width, uint32_t* height);

// The file of the system's monospace font, or "" when fontconfig finds none.
std::string FindMonospaceFont();

}  // namespace jex
