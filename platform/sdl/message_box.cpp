/*
 * Shows messages and questions in SDL boxes, falling back to stderr when no box can be shown. The
 * environment is checked first; then SDL's video is started if it isn't running, and stopped again
 * only by the call that started it.
 */
#include "platform/sdl/message_box.h"

#include <SDL.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace jex {
namespace {

// Looks only at the environment and starts nothing: an empty variable counts as unset, and the
// dummy driver overrides a named display.
bool DisplayNamed() {
  const char* x = std::getenv("DISPLAY");
  const char* w = std::getenv("WAYLAND_DISPLAY");
  const char* driver = std::getenv("SDL_VIDEODRIVER");
  if (driver && std::strcmp(driver, "dummy") == 0) return false;
  return (x && *x) || (w && *w);
}

}  // namespace

bool HaveDisplay() {
  if (!DisplayNamed()) return false;
  if (SDL_WasInit(SDL_INIT_VIDEO)) return true;
  if (SDL_InitSubSystem(SDL_INIT_VIDEO) != 0) return false;
  // The start was just a trial, so it is undone.
  SDL_QuitSubSystem(SDL_INIT_VIDEO);
  return true;
}

void ShowMessageBox(const std::string& caption, const std::string& text, MessageIcon icon) {
  bool shown = false;
  if (DisplayNamed()) {
    const bool started = !SDL_WasInit(SDL_INIT_VIDEO);
    if (!started || SDL_InitSubSystem(SDL_INIT_VIDEO) == 0) {
      Uint32 flags = SDL_MESSAGEBOX_INFORMATION;
      if (icon == MessageIcon::kWarning) flags = SDL_MESSAGEBOX_WARNING;
      if (icon == MessageIcon::kError) flags = SDL_MESSAGEBOX_ERROR;
      shown = SDL_ShowSimpleMessageBox(flags, caption.c_str(), text.c_str(), nullptr) == 0;
      if (started) SDL_QuitSubSystem(SDL_INIT_VIDEO);
    }
  }
  // Also reached when video started but the box itself failed.
  if (!shown) std::fprintf(stderr, "%s: %s\n", caption.c_str(), text.c_str());
}

bool AskYesNo(const std::string& caption, const std::string& text) {
  if (DisplayNamed()) {
    const bool started = !SDL_WasInit(SDL_INIT_VIDEO);
    if (!started || SDL_InitSubSystem(SDL_INIT_VIDEO) == 0) {
      const SDL_MessageBoxButtonData buttons[] = {
          {SDL_MESSAGEBOX_BUTTON_ESCAPEKEY_DEFAULT, 0, "No"},
          {SDL_MESSAGEBOX_BUTTON_RETURNKEY_DEFAULT, 1, "Yes"},
      };
      SDL_MessageBoxData box{SDL_MESSAGEBOX_INFORMATION, nullptr, caption.c_str(), text.c_str(), 2, buttons, nullptr};
      int chosen = 0;
      const bool shown = SDL_ShowMessageBox(&box, &chosen) == 0;
      if (started) SDL_QuitSubSystem(SDL_INIT_VIDEO);
      // Return gives 1 and Escape 0; a box that failed to show falls through to the stderr answer.
      if (shown) return chosen == 1;
    }
  }
  std::fprintf(stderr, "%s: %s (answered No)\n", caption.c_str(), text.c_str());
  return false;
}

}  // namespace jex
