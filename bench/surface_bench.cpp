// One frame through a surface under SDL's dummy video driver: lock, copy, unlock and present,
// presenting the whole picture or only a changed block.
#include <benchmark/benchmark.h>

#include <SDL2/SDL.h>

#include <cstdlib>
#include <vector>

#include "tests/support/blit_reference.h"
#include "vorn/playback/blit/copy_surface.h"
#include "vorn/playback/output/display_layer.h"
#include "vorn/playback/output/surface.h"

namespace {

// Measures a frame's way to the screen with no decoder involved: a Scene holds random planes and a
// hand-made change map, and its view points at both. Each Frame call notes a new decoded frame,
// copies the planes into the locked surface and presents it after unlocking. Opening and closing
// the surface stay outside the timed loop. Because view points into its own Scene, a Scene must
// not be copied or moved.
constexpr uint32_t kWidth = 640, kHeight = 480;

struct Scene {
  SDL_Window* window = nullptr;
  Surface* surface = nullptr;
  blitref::Planes planes = blitref::RandomPlanes(kWidth, kHeight, false, 3);
  std::vector<uint8_t> map = std::vector<uint8_t>((kWidth / 16) * (kHeight / 16), 0);
  vorn::blit::CopyState state;
  vorn::blit::CopyMovieView view;

  explicit Scene(uint32_t style) {
    // Has to precede the SDL start-up below, which picks the driver. The final 0 keeps a driver
    // already set in the environment.
    setenv("SDL_VIDEODRIVER", "dummy", 0);
    SDL_InitSubSystem(SDL_INIT_VIDEO);
    window = SDL_CreateWindow("bench", 0, 0, int(kWidth), int(kHeight), SDL_WINDOW_SHOWN);
    surface = SurfaceOpen(window, kWidth, kHeight, style);
    map[0] = 1;  // one changed block
    view.output_width = view.decoded_width = kWidth;
    view.output_height = view.decoded_height = kHeight;
    view.plane_pitch = kWidth;
    view.plane_height = kHeight;
    view.luma = planes.luma();
    view.change_map = map.data();
    view.map_pitch = kWidth / 16;
    view.unchanged_blocks = uint32_t(map.size() - 1);
    view.quarter_blocks = uint32_t(map.size() / 4);
    view.state = &state;
  }
  ~Scene() {
    SurfaceClose(surface);
    if (window) SDL_DestroyWindow(window);
    SetDisplayBackend(nullptr);
    SDL_QuitSubSystem(SDL_INIT_VIDEO);
  }
  void Frame(bool whole) {
    ++view.frames_decoded;
    vorn::blit::CopyNoteFrameDecoded(state);
    if (!SurfaceLock(surface)) return;
    vorn::blit::CopyToSurface(view, surface->locked, surface->locked_pitch, int32_t(kHeight), 0, 0, 0, 0, kWidth,
                              kHeight, surface->flags);
    SurfaceUnlock(surface);
    if (whole) {
      SurfacePresent(surface, nullptr, 1);
    } else {
      // The returned count says how many entries of state.dirty the present call takes.
      int n = vorn::blit::GetDirtyRects(surface->flags, view);
      SurfacePresent(surface, state.dirty, n);
    }
  }
};

void BM_Frame(benchmark::State& st) {
  Scene scene(uint32_t(st.range(0)));
  if (!scene.surface) {
    st.SkipWithError("no surface");
    return;
  }
  const bool whole = st.range(1) != 0;
  for (auto _ : st) scene.Frame(whole);
  st.SetLabel(SurfaceStyleName(scene.surface));
  st.SetItemsProcessed(int64_t(st.iterations()));
}
// Styles: memory bitmap, YUY2 overlay, RGB off-screen; whole picture or changed blocks.
BENCHMARK(BM_Frame)->ArgsProduct({{2, 4, 9}, {1, 0}})->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
