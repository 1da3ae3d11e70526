// The SDL2 back-end under SDL's dummy video driver: its formats agree with the pixel types,
// and every blitting style takes a copied frame and shows it in the window.
#include <gtest/gtest.h>

#include <SDL2/SDL.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "platform/sdl/display_sdl.h"
#include "tests/support/blit_reference.h"
#include "vorn/playback/blit/copy_surface.h"
#include "vorn/playback/output/display_layer.h"
#include "vorn/playback/output/surface.h"

namespace {

// Checks both directions, so FormatFromSdl and SdlFormatFor have to stay inverses for these
// formats. SDL names the 24-bit formats by byte order but the packed ones from the high bits down,
// which is why SDL_PIXELFORMAT_BGR24 is type 1 while SDL_PIXELFORMAT_RGB888 is type 3, blue first
// in little-endian memory.
TEST(SdlFormats, AgreeWithThePixelTypes) {
  struct Case {
    uint32_t sdl;
    int type;
  } cases[] = {
      {SDL_PIXELFORMAT_BGR24, 1},    {SDL_PIXELFORMAT_RGB24, 2},    {SDL_PIXELFORMAT_RGB888, 3},
      {SDL_PIXELFORMAT_BGR888, 4},   {SDL_PIXELFORMAT_ARGB8888, 5}, {SDL_PIXELFORMAT_ABGR8888, 6},
      {SDL_PIXELFORMAT_ARGB4444, 7}, {SDL_PIXELFORMAT_ARGB1555, 8}, {SDL_PIXELFORMAT_RGB555, 9},
      {SDL_PIXELFORMAT_RGB565, 10},  {SDL_PIXELFORMAT_YUY2, 13},    {SDL_PIXELFORMAT_UYVY, 14},
      {SDL_PIXELFORMAT_YV12, 15},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(SDL_GetPixelFormatName(c.sdl));
    jex::DisplayPixelFormat f = jex::FormatFromSdl(c.sdl);
    EXPECT_EQ(PixelTypeFromFormat(f), c.type);
    EXPECT_EQ(jex::SdlFormatFor(f), c.sdl);
    // Only masked formats have a bit count to compare here: RGB555 uses 15 bits for colour but
    // occupies 2 bytes, so 16 is expected.
    if (!f.fourcc) {
      EXPECT_EQ(f.bits, SDL_BYTESPERPIXEL(c.sdl) * 8u) << "padding bits count";
    }
  }
  // The layouts 655 and 664 have pixel types of their own, 11 and 12, but no SDL format, so the
  // answer must be unknown rather than the nearest 16-bit match.
  jex::DisplayPixelFormat f655;
  f655.bits = 16, f655.red_mask = 0xFC00, f655.green_mask = 0x03E0, f655.blue_mask = 0x001F;
  EXPECT_EQ(jex::SdlFormatFor(f655), uint32_t(SDL_PIXELFORMAT_UNKNOWN));
  jex::DisplayPixelFormat f664 = f655;
  f664.green_mask = 0x03F0, f664.blue_mask = 0x000F;
  EXPECT_EQ(jex::SdlFormatFor(f664), uint32_t(SDL_PIXELFORMAT_UNKNOWN));
}

constexpr uint32_t kPitch = 64, kHeight = 48, kWidth = 60, kRows = 44;

// Holds a real SDL window, random planes and the view that hands them to the copy. The view keeps
// pointers into map, planes and state, so none of these may be resized or replaced without setting
// the view again, as NewFrame does for the luma.
class SdlSurfaces : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(SDL_InitSubSystem(SDL_INIT_VIDEO), 0) << SDL_GetError();
    window = SDL_CreateWindow("surface test", 10, 20, 96, 64, SDL_WINDOW_SHOWN);
    ASSERT_NE(window, nullptr) << SDL_GetError();
    SetDisplayBackend(nullptr);
    NewFrame(7);
    view.output_width = view.decoded_width = kWidth;
    view.output_height = view.decoded_height = kRows;
    view.plane_pitch = kPitch;
    view.plane_height = kHeight;
    view.change_map = map.data();
    view.map_pitch = 4;
    view.quarter_blocks = 3;
    view.frames_decoded = 1;
    view.state = &state;
  }
  void TearDown() override {
    SetDisplayBackend(nullptr);
    // TearDown also runs when an assertion stopped SetUp, so the window may be null.
    if (window) SDL_DestroyWindow(window);
    SDL_QuitSubSystem(SDL_INIT_VIDEO);
  }
  // Colours inside the gamut: SDL's own YUV conversion wraps outside it.
  void NewFrame(uint32_t seed) {
    planes = blitref::RandomPlanes(kPitch, kHeight, false, seed);
    const size_t luma = size_t(kPitch) * kHeight;
    // Luma 0 to 255 becomes 40 to 200, and chroma becomes 108 to 148, at most 20 from the neutral
    // 128.
    for (size_t i = 0; i < planes.data.size(); ++i) {
      uint32_t v = planes.data[i];
      planes.data[i] = uint8_t(i < luma ? 40 + v * 160 / 255 : 108 + v * 40 / 255);
    }
    view.luma = planes.luma();
    ++view.frames_decoded;
    vorn::blit::CopyNoteFrameDecoded(state);
  }
  // The window's pixels as B, G, R, A bytes.
  std::vector<uint8_t> WindowPixels() {
    // Reads from the renderer attached to the window, so it is called while a surface is open.
    // ARGB8888 is a packed value, which little-endian memory stores blue first. Pixel x, y starts
    // at (y * 96 + x) * 4.
    std::vector<uint8_t> out(96 * 64 * 4);
    SDL_Renderer* r = SDL_GetRenderer(window);
    EXPECT_NE(r, nullptr);
    if (r) {
      EXPECT_EQ(SDL_RenderReadPixels(r, nullptr, SDL_PIXELFORMAT_ARGB8888, out.data(), 96 * 4), 0) << SDL_GetError();
    }
    return out;
  }

  SDL_Window* window = nullptr;
  blitref::Planes planes;
  // One entry per 16 by 16 block of the 64 by 48 planes, 4 by 3, all marked changed.
  std::vector<uint8_t> map = std::vector<uint8_t>(4 * 3, 1);
  vorn::blit::CopyState state;
  vorn::blit::CopyMovieView view;
};

TEST_F(SdlSurfaces, EveryStyleShowsACopiedFrame) {
  for (uint32_t style = 0; style <= 10; ++style) {
    SCOPED_TRACE("style " + std::to_string(style));
    // A new frame each time, so that a style that shows nothing cannot pass on the last
    // style's picture.
    NewFrame(100 + style);
    Surface* s = SurfaceOpen(window, kWidth, kRows, style);
    ASSERT_NE(s, nullptr) << SurfaceLastError();
    ASSERT_EQ(SurfaceLock(s), 1);
    ASSERT_NE(s->locked, nullptr);
    EXPECT_EQ(vorn::blit::CopyToSurface(view, s->locked, s->locked_pitch, int32_t(s->height), 0, 0, 0, 0, kWidth,
                                        kRows, s->flags),
              0);
    ASSERT_EQ(SurfaceUnlock(s), 1);
    // Fills state.dirty, which the present below reads. Styles with SURFACE_NO_PRESENT report no
    // rectangles, yet their picture is checked the same way, so it must reach the window without
    // them.
    int n = vorn::blit::GetDirtyRects(s->flags, view);
    if (s->flags & SURFACE_NO_PRESENT) {
      EXPECT_EQ(n, 0);
    } else {
      EXPECT_GT(n, 0);
    }
    SurfacePresent(s, state.dirty, n);

    // Every picture pixel against the conversion formulas: RGB styles to the rounding of
    // the arithmetic, YUV styles to the precision of SDL's own conversion.
    const bool yuv = (s->flags & 0xF) >= 13;
    // The low four bits of the flags are the pixel type; 13 and up are YUY2, UYVY and YV12.
    const int tolerance = yuv ? 8 : 1;
    std::vector<uint8_t> px = WindowPixels();
    int worst = 0;
    for (uint32_t y = 0; y < kRows; ++y)
      for (uint32_t x = 0; x < kWidth; ++x) {
        // The model is asked for type 3, whose bytes B, G, R line up with what WindowPixels
        // returns. Chroma has half the resolution both ways, hence x / 2 and y / 2. The alpha byte
        // is not compared.
        auto want = blitref::PixelBytes(3, false, blitref::Arith::kMmx, false, planes.y(x, y),
                                        planes.second(x / 2, y / 2), planes.first(x / 2, y / 2), 0, false);
        for (int c = 0; c < 3; ++c) worst = std::max(worst, std::abs(int(px[(y * 96 + x) * 4 + c]) - int(want[c])));
      }
    EXPECT_LE(worst, tolerance) << SurfaceStyleName(s);
    SurfaceClose(s);
  }
}

// The back-end's memory is the copy's: what was written stays for the next copy of only the
// changed blocks, also across a renderer that lost its textures.
TEST_F(SdlSurfaces, SurfaceMemoryOutlivesLocksAndLostTextures) {
  for (uint32_t style : {7u, 9u}) {
    SCOPED_TRACE(style);
    Surface* s = SurfaceOpen(window, kWidth, kRows, style);
    ASSERT_NE(s, nullptr) << SurfaceLastError();
    ASSERT_EQ(SurfaceLock(s), 1);
    EXPECT_EQ(vorn::blit::CopyToSurface(view, s->locked, s->locked_pitch, int32_t(s->height), 0, 0, 0, 0, kWidth,
                                        kRows, s->flags),
              0);
    std::vector<uint8_t> first(s->locked, s->locked + size_t(s->locked_pitch) * s->height);
    SurfaceUnlock(s);
    SurfacePresent(s, nullptr, 1);
    ASSERT_EQ(SurfaceLock(s), 1);
    EXPECT_EQ(std::vector<uint8_t>(s->locked, s->locked + first.size()), first);
    EXPECT_EQ(s->flags & COPY_FULL_FRAME, 0u);
    SurfaceUnlock(s);

    // Plays the part of a renderer that lost its textures. The next lock has to restore the
    // surface and raise COPY_FULL_FRAME, which reaches the copy through s->flags; the flags must
    // therefore be read after the lock.
    jex::NotifySdlRenderReset(window, true);
    ASSERT_EQ(SurfaceLock(s), 1) << "restored on lock";
    EXPECT_NE(s->flags & COPY_FULL_FRAME, 0u);
    EXPECT_EQ(vorn::blit::CopyToSurface(view, s->locked, s->locked_pitch, int32_t(s->height), 0, 0, 0, 0, kWidth,
                                        kRows, s->flags),
              0);
    SurfaceUnlock(s);
    // Only the top left block is reported as changed, but the lost texture held nothing else, so
    // the present has to upload the whole picture.
    const vorn::blit::DirtyRect one_block = {0, 0, 16, 16};
    SurfacePresent(s, &one_block, 1);
    std::vector<uint8_t> px = WindowPixels();
    // The far corner is outside the changed block and still shows the picture.
    uint32_t x = kWidth - 1, y = kRows - 1;
    auto want = blitref::PixelBytes(3, false, blitref::Arith::kMmx, false, planes.y(x, y), planes.second(x / 2, y / 2),
                                    planes.first(x / 2, y / 2), 0, false);
    for (int c = 0; c < 3; ++c) EXPECT_NEAR(px[(y * 96 + x) * 4 + c], want[c], style == 7 ? 8 : 1);
    SurfaceClose(s);
  }
}

TEST_F(SdlSurfaces, ModeChangeMakesTheWindowFullScreenUntilClosed) {
  SDL_DisplayMode desktop{};
  ASSERT_EQ(SDL_GetDesktopDisplayMode(0, &desktop), 0);
  for (uint32_t style : {2u, 9u}) {
    SCOPED_TRACE(style);
    SurfaceDisplayMode[0] = uint32_t(desktop.w), SurfaceDisplayMode[1] = uint32_t(desktop.h);
    SurfaceDisplayMode[2] = 2;  // 32, 24, then 16 bits
    Surface* s = SurfaceOpen(window, kWidth, kRows, style | SURFACE_CHANGE_MODE);
    ASSERT_NE(s, nullptr) << SurfaceLastError();
    EXPECT_EQ(SurfaceDisplayMode[0], 0u) << "the mode was used";
    EXPECT_NE(SDL_GetWindowFlags(window) & SDL_WINDOW_FULLSCREEN, 0u);
    EXPECT_EQ(s->screen_width, uint32_t(desktop.w));
    SurfaceClose(s);
    EXPECT_EQ(SDL_GetWindowFlags(window) & SDL_WINDOW_FULLSCREEN, 0u);
  }
  // A size the display does not have changes nothing.
  SurfaceDisplayMode[0] = 123, SurfaceDisplayMode[1] = 45, SurfaceDisplayMode[2] = 32;
  // Opening still has to succeed, in a window, when the mode is refused.
  Surface* s = SurfaceOpen(window, kWidth, kRows, 2 | SURFACE_CHANGE_MODE);
  ASSERT_NE(s, nullptr);
  EXPECT_EQ(SDL_GetWindowFlags(window) & SDL_WINDOW_FULLSCREEN, 0u);
  SurfaceClose(s);
}

TEST_F(SdlSurfaces, StretchedBitmapFillsTheDisplayedSize) {
  // The surface is 30 by 22 and is shown at 60 by 44, so one source pixel covers 2 by 2 in the
  // window.
  Surface* s = SurfaceOpen(window, kWidth / 2, kRows / 2, 2 | 0xFF000000);
  ASSERT_NE(s, nullptr) << SurfaceLastError();
  ASSERT_EQ(SurfaceSetScale(kWidth, s, kRows), 1);
  ASSERT_EQ(SurfaceLock(s), 1);
  // A white picture.
  for (uint32_t y = 0; y < s->height; ++y)
    std::fill(s->locked + y * s->locked_pitch, s->locked + y * s->locked_pitch + s->width * 4, 0xFF);
  SurfaceUnlock(s);
  SurfacePresent(s, nullptr, 1);
  std::vector<uint8_t> px = WindowPixels();
  // The picture ends at x 59 and y 43; x 60 is the first pixel past it. Blue alone is read, as
  // white has 0xFF and black 0 in it.
  EXPECT_EQ(px[((kRows - 1) * 96 + kWidth - 1) * 4], 0xFF) << "the last displayed pixel is the picture's";
  EXPECT_EQ(px[((kRows - 1) * 96 + kWidth) * 4], 0x00) << "right of the picture stays black";
  EXPECT_EQ(SurfaceClear(s), 1);
  SurfacePresent(s, nullptr, 1);
  px = WindowPixels();
  EXPECT_EQ(px[0], 0x00);
  SurfaceClose(s);
}

}  // namespace
