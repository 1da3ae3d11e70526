// SDL2 back-end of platform/display.h: one renderer per window (the window's own when it
// already has one; SDL's software renderer where OpenGL is a software rasterizer), streaming
// textures for every surface, and a target texture per window that keeps what was drawn, as
// a screen would, so that partial updates persist. The software
// renderer draws into the window's own pixels, which keep what was drawn: there a memory
// bitmap shown whole and unscaled is written in place, and what is written into it may show
// from the window's next present on. Those pixels reach the screen the window system's own way
// (not through an OpenGL texture), whether the software renderer was chosen or named.
#pragma once

#include <SDL2/SDL.h>

#include <functional>
#include <string>

#include "platform/display.h"

namespace jex {

inline DisplayWindow SdlDisplayWindow(SDL_Window* window) { return window; }

// Called while a window's picture is put on the screen, after the surfaces were drawn and
// before the renderer presents (the player's own drawing, e.g. a statistics line); returns the
// rectangle it drew into (empty when none). An empty function removes it.
using SdlDrawHook = std::function<SDL_Rect(SDL_Renderer*)>;
void SetSdlWindowDrawHook(SDL_Window* window, SdlDrawHook hook);

// The window's renderer lost what it drew (SDL_RENDER_TARGETS_RESET) or, with device_lost,
// its textures as well (SDL_RENDER_DEVICE_RESET): surfaces then report themselves lost on
// their next lock and are restored there. The caller presents the whole picture again.
void NotifySdlRenderReset(SDL_Window* window, bool device_lost);

// Whether an OpenGL whose GL_RENDERER reads so draws in software (Mesa's llvmpipe, softpipe,
// swrast). The back-end then draws with SDL's software renderer instead, unless the user named
// a renderer (SDL_RENDER_DRIVER).
bool GlRendererIsSoftware(const std::string& gl_renderer);

// What draws a window: SDL's renderer name ("software", "opengl", ...) and, for OpenGL, the
// GL_RENDERER text; both empty when the window has no renderer.
struct SdlRendererChoice {
  std::string sdl_name, gl_renderer;
};
SdlRendererChoice SdlRendererOf(SDL_Window* window);

// The SDL format of a pixel format; SDL_PIXELFORMAT_UNKNOWN when SDL has none.
uint32_t SdlFormatFor(const DisplayPixelFormat& format);
// The pixel format of an SDL format, with the bit count taken as bytes per pixel x 8.
DisplayPixelFormat FormatFromSdl(uint32_t sdl_format);

}  // namespace jex
