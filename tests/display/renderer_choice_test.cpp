// Which SDL renderer draws the surfaces: OpenGL where hardware draws, SDL's software renderer
// where OpenGL is itself a software rasterizer (an X server without GPU acceleration). Checked
// by name, and under Xvfb in a child process of this program.
#include <gtest/gtest.h>
#include <unistd.h>

#include <SDL2/SDL.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "platform/sdl/display_sdl.h"
#include "tests/support/run_program.h"
#include "vorn/playback/output/display_layer.h"
#include "vorn/playback/output/surface.h"

namespace {

namespace fs = std::filesystem;

TEST(GlRendererNames, SoftwareRasterizersAreKnown) {
  struct Case {
    const char* gl_renderer;
    bool software;
  } cases[] = {
      {"llvmpipe (LLVM 15.0.6, 256 bits)", true},
      {"softpipe", true},
      {"Software Rasterizer", true},
      {"Mesa X11 swrast", true},
      {"LLVMPIPE (LLVM 11.0.1, 128 bits)", true},
      // Hardware, some with LLVM in the text (the AMD shader compiler is no rasterizer).
      {"AMD Radeon RX 580 Series (polaris10, LLVM 15.0.6, DRM 3.49, 6.1.0-13-amd64)", false},
      {"Mesa Intel(R) UHD Graphics 620 (KBL GT2)", false},
      {"NVIDIA GeForce GTX 1080/PCIe/SSE2", false},
      {"virgl (ANGLE (NVIDIA, NVIDIA GeForce RTX 3060))", false},
      {"", false},
  };
  for (const Case& c : cases) EXPECT_EQ(jex::GlRendererIsSoftware(c.gl_renderer), c.software) << c.gl_renderer;
}

// The child: what OpenGL this X server has (from a context of its own) and which renderer the
// display back-end then chose for a surface's window.
TEST(RendererChoice, Probe) {
  if (!std::getenv("JEX_RENDERER_PROBE")) GTEST_SKIP() << "runs as the child of ChosenByWhatDraws";
  ASSERT_EQ(SDL_InitSubSystem(SDL_INIT_VIDEO), 0) << SDL_GetError();
  std::string gl;
  if (SDL_Window* probe = SDL_CreateWindow("gl probe", 0, 0, 16, 16, SDL_WINDOW_OPENGL | SDL_WINDOW_HIDDEN)) {
    if (SDL_GLContext c = SDL_GL_CreateContext(probe)) {
      using GetString = const unsigned char* (*)(unsigned int);
      auto get = reinterpret_cast<GetString>(SDL_GL_GetProcAddress("glGetString"));
      const unsigned char* text = get ? get(0x1F01) : nullptr;  // GL_RENDERER
      if (text) gl = reinterpret_cast<const char*>(text);
      SDL_GL_DeleteContext(c);
    }
    SDL_DestroyWindow(probe);
  }
  SDL_Window* w = SDL_CreateWindow("renderer choice", 0, 0, 96, 64, SDL_WINDOW_HIDDEN);
  ASSERT_NE(w, nullptr) << SDL_GetError();
  SetDisplayBackend(nullptr);
  Surface* s = SurfaceOpen(jex::SdlDisplayWindow(w), 64, 48, 0);
  ASSERT_NE(s, nullptr) << SurfaceLastError();
  const jex::SdlRendererChoice chosen = jex::SdlRendererOf(w);
  // SDL keeps this record on a window whose pixels it puts on the screen through a texture of
  // an accelerated renderer of its own, rather than the X server's shared memory.
  const bool texture_framebuffer = SDL_GetWindowData(w, "_SDL_WindowTextureData") != nullptr;
  SurfaceClose(s);
  std::printf("probe-gl=%s\nprobe-chosen=%s\nprobe-chosen-gl=%s\nprobe-texture-framebuffer=%d\n", gl.c_str(),
              chosen.sdl_name.c_str(), chosen.gl_renderer.c_str(), texture_framebuffer ? 1 : 0);
  std::fflush(stdout);
  SDL_DestroyWindow(w);
}

std::string Field(const std::string& out, const std::string& key) {
  const std::string k = "probe-" + key + "=";
  size_t at = out.find(k);
  if (at == std::string::npos) return "(missing)";
  at += k.size();
  return out.substr(at, out.find('\n', at) - at);
}

TEST(RendererChoice, ChosenByWhatDraws) {
  if (!jex::test::OnPath("Xvfb")) GTEST_SKIP() << "no Xvfb here";
  const fs::path dir = fs::temp_directory_path() / ("renderer_choice_" + std::to_string(getpid()));
  fs::create_directories(dir);
  const std::string self = fs::read_symlink("/proc/self/exe").string();
  struct Case {
    const char* name;
    const char* render_driver;  // SDL_RENDER_DRIVER ("" unset)
  } cases[] = {{"SDL's first choice", ""}, {"OpenGL asked for by name", "opengl"},
               {"software asked for by name", "software"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string asan = jex::test::AsanOptionsForX() + ":detect_leaks=0";  // Mesa's own allocations
    jex::test::RunResult r = jex::test::RunProgram(
        "sh", jex::test::OnXServer("640x480", {self, "--gtest_filter=RendererChoice.Probe"}),
        {{"JEX_RENDERER_PROBE", "1"}, {"SDL_VIDEODRIVER", "x11"}, {"SDL_RENDER_DRIVER", c.render_driver},
         {"SDL_FRAMEBUFFER_ACCELERATION", ""}, {"ASAN_OPTIONS", asan}},
        dir, 120);
    ASSERT_EQ(r.code, 0) << r.out << r.err;
    const std::string gl = Field(r.out, "gl"), chosen = Field(r.out, "chosen");
    if (gl.empty()) GTEST_SKIP() << "no OpenGL on this X server";
    // The software renderer, named or chosen, draws into the window's pixels: they go to the
    // screen the X server's own way, not through an OpenGL texture that redraws them.
    if (chosen == "software") {
      EXPECT_EQ(Field(r.out, "texture-framebuffer"), "0") << "the window's pixels go through OpenGL: " << r.out;
    }
    if (*c.render_driver) {
      EXPECT_EQ(chosen, c.render_driver) << "the user's choice was overruled: " << r.out;
      continue;
    }
    if (jex::GlRendererIsSoftware(gl))
      EXPECT_EQ(chosen, "software") << "OpenGL drawn by " << gl << " was kept: " << r.out;
    else
      EXPECT_EQ(chosen.rfind("opengl", 0), 0u) << "hardware OpenGL (" << gl << ") was not used: " << r.out;
  }
  fs::remove_all(dir);
}

}  // namespace
