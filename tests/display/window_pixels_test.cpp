// What the SDL back-end puts in a window against a model of a screen: a memory bitmap's
// presented rectangles show exactly the bytes written into it, the rest keeps what was drawn
// before, and the bitmap's memory keeps the picture between locks whatever else is drawn
// into the window (a fill, the draw hook, a move, a new window size). Read back from the
// software renderer of SDL's dummy video driver, in a window as wide as the bitmap (whose
// pixels can hold the picture) and in a wider one.
#include <gtest/gtest.h>

#include <SDL2/SDL.h>

#include <cstring>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "platform/display.h"
#include "platform/sdl/display_sdl.h"

namespace {

constexpr int kWindowH = 80;
constexpr uint32_t kBitmapW = 64, kBitmapH = 48;

struct Rect {
  int x, y, w, h;
};

class WindowPixels : public ::testing::TestWithParam<int> {
 protected:
  void SetUp() override {
    window_w = GetParam();
    ASSERT_EQ(SDL_InitSubSystem(SDL_INIT_VIDEO), 0) << SDL_GetError();
    backend = jex::CreateSdlDisplayBackend();
    ASSERT_NE(backend, nullptr);
    window = SDL_CreateWindow("window pixels", 0, 0, window_w, kWindowH, SDL_WINDOW_SHOWN);
    ASSERT_NE(window, nullptr) << SDL_GetError();
    jex::DisplayPixelFormat f;
    f.bits = 32, f.red_mask = 0xFF0000, f.green_mask = 0xFF00, f.blue_mask = 0xFF;
    bitmap = backend->CreateBitmap(window, kBitmapW, kBitmapH, f);
    ASSERT_NE(bitmap, nullptr);
    screen.assign(size_t(window_w) * kWindowH, 0);
    picture.assign(size_t(kBitmapW) * kBitmapH, 0);
  }
  void TearDown() override {
    jex::SetSdlWindowDrawHook(window, {});
    bitmap.reset();
    backend.reset();
    if (window) SDL_DestroyWindow(window);
    SDL_QuitSubSystem(SDL_INIT_VIDEO);
  }

  // Writes new random pixels into a rectangle of the bitmap (and of the test's own copy). A
  // bitmap that says it lost its memory is written whole and presented whole next, as the
  // surfaces above the back-end do.
  void Write(const Rect& r) {
    uint8_t* memory = nullptr;
    int32_t pitch = 0;
    jex::DisplayLock lock = bitmap->Lock(&memory, &pitch);
    if (lock == jex::DisplayLock::kLost) {
      ++losses;
      ASSERT_TRUE(bitmap->Restore());
      lock = bitmap->Lock(&memory, &pitch);
      ASSERT_EQ(lock, jex::DisplayLock::kOk);
      for (uint32_t y = 0; y < kBitmapH; ++y) std::memcpy(memory + int64_t(y) * pitch, &picture[y * kBitmapW], kBitmapW * 4);
      present_whole = true;
    }
    ASSERT_EQ(lock, jex::DisplayLock::kOk);
    ASSERT_EQ(pitch, int32_t(kBitmapW * 4));
    for (int y = r.y; y < r.y + r.h; ++y)
      for (int x = r.x; x < r.x + r.w; ++x) {
        uint32_t v = uint32_t(rng()) & 0xFFFFFF;
        picture[size_t(y) * kBitmapW + x] = v;
        std::memcpy(memory + int64_t(y) * pitch + x * 4, &v, 4);
      }
    bitmap->Unlock();
  }
  // The bitmap's memory holds the whole picture written so far.
  void ExpectMemoryHoldsThePicture() {
    uint8_t* memory = nullptr;
    int32_t pitch = 0;
    ASSERT_EQ(bitmap->Lock(&memory, &pitch), jex::DisplayLock::kOk);
    int wrong = 0;
    for (uint32_t y = 0; y < kBitmapH; ++y)
      for (uint32_t x = 0; x < kBitmapW; ++x) {
        uint32_t v;
        std::memcpy(&v, memory + int64_t(y) * pitch + x * 4, 4);
        wrong += (v & 0xFFFFFF) != picture[size_t(y) * kBitmapW + x];
      }
    bitmap->Unlock();
    EXPECT_EQ(wrong, 0) << "pixels of the bitmap's memory lost";
  }
  // Shows a rectangle of the bitmap unscaled with its top-left corner at (at_x, at_y).
  void Present(Rect r, int at_x, int at_y) {
    if (present_whole) r = {0, 0, int(kBitmapW), int(kBitmapH)};
    present_whole = false;
    ASSERT_TRUE(backend->StretchBitmap(window, *bitmap, {r.x, r.y, r.w, r.h}, {at_x + r.x, at_y + r.y, r.w, r.h}));
    for (int y = r.y; y < r.y + r.h; ++y)
      for (int x = r.x; x < r.x + r.w; ++x)
        if (at_x + x < window_w && at_y + y < kWindowH)
          screen[size_t(at_y + y) * window_w + at_x + x] = picture[size_t(y) * kBitmapW + x];
    backend->Flush(window);
  }
  // Fills a rectangle of the window black (screen coordinates are the back-end's).
  void Fill(const Rect& r) {
    jex::WindowGeometry g;
    ASSERT_TRUE(backend->Geometry(window, &g));
    ASSERT_TRUE(backend->Fill(window, {g.client_x + r.x, g.client_y + r.y, r.w, r.h}, 0));
    Model(r, 0);
  }
  void Model(const Rect& r, uint32_t colour) {
    for (int y = r.y; y < r.y + r.h; ++y)
      for (int x = r.x; x < r.x + r.w; ++x) screen[size_t(y) * window_w + x] = colour;
  }
  void ExpectWindowShowsTheModel(const char* step) {
    SCOPED_TRACE(step);
    SDL_Renderer* r = SDL_GetRenderer(window);
    ASSERT_NE(r, nullptr);
    std::vector<uint32_t> px(size_t(window_w) * kWindowH);
    ASSERT_EQ(SDL_RenderReadPixels(r, nullptr, SDL_PIXELFORMAT_RGB888, px.data(), window_w * 4), 0) << SDL_GetError();
    int wrong = 0, first = -1;
    for (size_t i = 0; i < px.size(); ++i)
      if (screen[i] != kAny && (px[i] & 0xFFFFFF) != screen[i]) {
        if (first < 0) first = int(i);
        ++wrong;
      }
    EXPECT_EQ(wrong, 0) << "first at x " << first % window_w << ", y " << first / window_w;
  }

  int window_w = 0;
  std::unique_ptr<jex::DisplayBackend> backend;
  SDL_Window* window = nullptr;
  std::unique_ptr<jex::DisplaySurface> bitmap;
  static constexpr uint32_t kAny = 0xFF000000;  // a model pixel that is not compared
  int losses = 0;  // locks that reported the memory lost
  bool present_whole = false;
  std::mt19937 rng;
  std::vector<uint32_t> screen;   // what the window should show, 0x00RRGGBB, or kAny
  std::vector<uint32_t> picture;  // what was written into the bitmap
};

const Rect kWhole{0, 0, int(kBitmapW), int(kBitmapH)};

TEST_P(WindowPixels, PresentedRectanglesShowTheBitmapsBytes) {
  rng.seed(11);
  backend->Flush(window);
  ExpectWindowShowsTheModel("a new window is black");
  Write(kWhole);
  Present(kWhole, 0, 16);
  ExpectWindowShowsTheModel("whole");
  // Frames that change a few blocks and present only those.
  for (int frame = 0; frame < 4; ++frame) {
    Rect block{16 * (frame % 4), 16 * (frame % 3), 16, 16};
    Write(block);
    // Written but not presented: shown from the next present on at the latest.
    if (frame == 2) {
      Write({0, 32, 16, 16});
      Model({0, 16 + 32, 16, 16}, kAny);
    }
    Present(block, 0, 16);
    ExpectWindowShowsTheModel(("changed block " + std::to_string(frame)).c_str());
  }
  ExpectMemoryHoldsThePicture();
}

TEST_P(WindowPixels, DrawingOverThePictureKeepsTheBitmapsMemory) {
  rng.seed(12);
  Write(kWhole);
  Present(kWhole, 0, 0);
  Write({16, 16, 16, 16});
  Present({16, 16, 16, 16}, 0, 0);
  // A fill over part of the picture (the overlay key, the player's black fill) shows on the
  // screen; the bitmap still holds every pixel, and a later block shows from it.
  Fill({10, 10, 40, 30});
  backend->Flush(window);
  ExpectWindowShowsTheModel("fill over the picture");
  ExpectMemoryHoldsThePicture();
  Write({32, 16, 16, 16});
  Present({32, 16, 16, 16}, 0, 0);
  ExpectWindowShowsTheModel("block after the fill");
  Present(kWhole, 0, 0);
  ExpectWindowShowsTheModel("whole after the fill");

  // Shown somewhere else: the old place keeps what it showed, as a screen does.
  Write({48, 32, 16, 16});
  Present(kWhole, 0, 20);
  ExpectWindowShowsTheModel("moved");
  ExpectMemoryHoldsThePicture();
  Write({0, 0, 16, 16});
  Present({0, 0, 16, 16}, 0, 20);
  ExpectWindowShowsTheModel("block at the new place");
}

TEST_P(WindowPixels, TheDrawHookIsDrawnOverThePictureAtEveryPresent) {
  rng.seed(13);
  const SDL_Rect mark{4, 4, 20, 6};
  jex::SetSdlWindowDrawHook(window, [&](SDL_Renderer* r) {
    SDL_SetRenderDrawColor(r, 0x12, 0x34, 0x56, 255);
    SDL_RenderFillRect(r, &mark);
    return mark;
  });
  auto mark_model = [&] { Model({mark.x, mark.y, mark.w, mark.h}, 0x123456); };
  Write(kWhole);
  Present(kWhole, 0, 0);
  mark_model();
  ExpectWindowShowsTheModel("hook over the picture");
  // The hook draws into the picture's place: the memory may be lost once, not at every frame.
  for (int frame = 0; frame < 4; ++frame) {
    Rect block{16 * frame, 32, 16, 16};
    Write(block);
    Present(block, 0, 0);
    mark_model();
    ExpectWindowShowsTheModel(("block with the hook " + std::to_string(frame)).c_str());
  }
  EXPECT_LE(losses, 1);
  ExpectMemoryHoldsThePicture();
}

TEST_P(WindowPixels, ANewWindowSizeLosesNothingUnsaid) {
  rng.seed(14);
  Write(kWhole);
  Present(kWhole, 0, 0);
  SDL_SetWindowSize(window, window_w, kWindowH + 8);
  SDL_PumpEvents();
  SDL_SetWindowSize(window, window_w, kWindowH);
  SDL_PumpEvents();
  // The window's pixels are new and black: the bitmap holds its picture still or says it lost
  // it; a block shows either way (with the whole picture after a loss).
  std::fill(screen.begin(), screen.end(), 0);
  Write({16, 16, 16, 16});
  Present({16, 16, 16, 16}, 0, 0);
  ExpectWindowShowsTheModel("block at the first size again");
  ExpectMemoryHoldsThePicture();
}

TEST_P(WindowPixels, AnOverlayOpenOnTheWindowIsDrawnOverThePictureOnlyWhileShown) {
  rng.seed(15);
  ASSERT_TRUE(backend->OpenDevice(window, false));
  Write(kWhole);
  Present(kWhole, 0, 0);
  ExpectWindowShowsTheModel("before the overlay");
  std::unique_ptr<jex::DisplaySurface> overlay =
      backend->CreateSurface(jex::SurfaceMemory::kOverlay, 16, 16, jex::kFourCCYUY2);
  ASSERT_NE(overlay, nullptr);
  uint8_t* memory = nullptr;
  int32_t pitch = 0;
  ASSERT_EQ(overlay->Lock(&memory, &pitch), jex::DisplayLock::kOk);
  for (int y = 0; y < 16; ++y)
    for (int x = 0; x < 16; x += 2) std::memcpy(memory + y * pitch + x * 2, "\xEB\x80\xEB\x80", 4);  // white
  overlay->Unlock();
  jex::WindowGeometry g;
  ASSERT_TRUE(backend->Geometry(window, &g));
  const jex::DisplayRect source{0, 0, 16, 16}, place{g.client_x + 40, g.client_y + 56, 16, 16};
  ASSERT_TRUE(backend->UpdateOverlay(*overlay, &source, &place, true));
  // The window's picture is drawn again whole with the overlay shown.
  std::fill(screen.begin(), screen.end(), 0);
  Present(kWhole, 0, 0);
  Model({40, 56, 16, 16}, kAny);  // SDL's own YUV conversion
  ExpectWindowShowsTheModel("overlay shown");
  ASSERT_TRUE(backend->UpdateOverlay(*overlay, nullptr, nullptr, false));
  backend->Flush(window);
  Model({40, 56, 16, 16}, 0);
  ExpectWindowShowsTheModel("overlay hidden");
  ExpectMemoryHoldsThePicture();
  overlay.reset();
  backend->CloseDevice();
}

INSTANTIATE_TEST_SUITE_P(WindowWidths, WindowPixels, ::testing::Values(int(kBitmapW), 96));

}  // namespace
