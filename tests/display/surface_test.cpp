// Display surfaces over a fake back-end: style choice and fallback, memory bitmaps, clear
// values, scaling, presenting, positions, locks and overlays.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "tests/support/fake_display.h"
#include "vorn/playback/output/display_layer.h"
#include "vorn/playback/output/surface.h"

namespace {

using fakedisplay::FakeDisplay;
using fakedisplay::FakeSurface;
using vorn::blit::DirtyRect;

// An integer cast to a handle, with no window behind it, so only a fake back-end can be given it.
jex::DisplayWindow const kWindow = reinterpret_cast<jex::DisplayWindow>(0x1234);

// Lets a surface close itself when a failed ASSERT leaves the test early, so its references are
// given back before TearDown counts them.
struct SurfaceDeleter {
  void operator()(Surface* s) const { SurfaceClose(s); }
};
using SurfacePtr = std::unique_ptr<Surface, SurfaceDeleter>;

// The tests keep their surfaces in locals, which are gone by the time TearDown runs, while the
// fake is a member and outlives both. That order is what makes the counts in TearDown meaningful:
// a count above zero then is a reference that closing did not give back.
class Surfaces : public ::testing::Test {
 protected:
  void SetUp() override {
    SetDisplayBackend(&fake);
    // The requested mode is global and two tests below write it, so it is zeroed here to keep one
    // test's request from reaching the next.
    SurfaceDisplayMode[0] = SurfaceDisplayMode[1] = SurfaceDisplayMode[2] = 0;
  }
  void TearDown() override {
    EXPECT_EQ(Display().refs, 0u) << "a surface kept the device";
    EXPECT_EQ(Display().mode_users, 0u) << "a surface kept a mode user";
    // Comes after the counts are read, and before the fake is destroyed with the fixture, so no
    // pointer to a dead fake stays installed.
    SetDisplayBackend(nullptr);
  }
  // The low digit of flags names the style: 0 leaves the choice to the open, 1 is the screen
  // itself, 2 the memory bitmap, 3 to 5 the YV12, YUY2 and UYVY overlays, 9 and 10 RGB surfaces in
  // video and system memory. The high bits carry requests such as stretching. A refused open gives
  // an empty pointer.
  SurfacePtr Open(uint32_t w, uint32_t h, uint32_t flags) { return SurfacePtr(SurfaceOpen(kWindow, w, h, flags)); }
  // Gives the fake behind a surface, whichever of the two places holds it: the bitmap if there is
  // one, otherwise the accelerated surface. The cast holds only while a FakeDisplay is the
  // installed back-end. The pointer is borrowed and ends with the surface.
  FakeSurface* Memory(const Surface* s) {
    return static_cast<FakeSurface*>(s->dib ? s->dib.get() : s->dd_surface);
  }
  FakeDisplay fake;
};

// The style each machine and request ends with, or the error text.
TEST_F(Surfaces, StyleChoiceAndFallback) {
  using jex::kFourCCUYVY;
  using jex::kFourCCYUY2;
  using jex::kFourCCYV12;
  // Each case spoils a default fake through a captureless lambda and then opens a 64x48 surface.
  // The type is what the low four bits of the flags hold after the open. They no longer hold the
  // requested style: request 5 ends as 14, and request 0 on a 32-bit screen ends as 3. For a
  // failing case the type is not looked at.
  struct Case {
    const char* what;
    void (*machine)(FakeDisplay&);
    uint32_t flags;
    const char* style;  // null: the open fails
    const char* error;
    uint32_t type;
  } cases[] = {
      {"no accelerated layer: memory bitmap", [](FakeDisplay& f) { f.accelerated = false; }, 0, "DIB Section", "", 3},
      {"no accelerated layer, named overlay", [](FakeDisplay& f) { f.accelerated = false; }, 4, nullptr,
       "DirectDraw is not available", 0},
      {"first choice is the screen itself", [](FakeDisplay&) {}, 0, "DirectDraw primary surface", "", 3},
      {"stretching never takes the screen", [](FakeDisplay&) {}, 0x80000000 | 0x08000000, "DIB Section", "", 3},
      {"a picture wider than the screen never takes it",
       [](FakeDisplay& f) { f.screen = {60, 480, 32, fakedisplay::Xrgb8888()}; }, 0, "DIB Section", "", 3},
      {"a picture taller than the screen never takes it",
       [](FakeDisplay& f) { f.screen = {640, 40, 32, fakedisplay::Xrgb8888()}; }, 0, "DIB Section", "", 3},
      {"a picture exactly the screen's size takes it",
       [](FakeDisplay& f) { f.screen = {64, 48, 32, fakedisplay::Xrgb8888()}; }, 0, "DirectDraw primary surface", "",
       3},
      {"unlockable screen", [](FakeDisplay& f) { f.primary_lock = jex::DisplayLock::kCantLock; }, 0, "DIB Section",
       "", 3},
      {"a busy screen still counts as lockable", [](FakeDisplay& f) { f.primary_lock = jex::DisplayLock::kFailed; },
       0, "DirectDraw primary surface", "", 3},
      {"after the bitmap: the first overlay the hardware makes",
       [](FakeDisplay& f) {
         // To reach a later choice, a case has to knock out the earlier ones: here the screen
         // cannot be locked and no bitmap can be made.
         f.primary_lock = jex::DisplayLock::kCantLock;
         f.bitmaps = false;
         // UYVY stands first in the fake's list, yet YUY2 is expected, so the order of preference
         // must come from the surface code and not from the hardware's list.
         f.overlay_fourccs = {kFourCCUYVY, kFourCCYUY2};
       },
       0, "DirectDraw YUY2 overlay", "", 13},
      {"then the YUV off-screen surfaces",
       [](FakeDisplay& f) {
         f.primary_lock = jex::DisplayLock::kCantLock;
         f.bitmaps = false;
         // The overlay list stays empty, so every overlay attempt fails before the off-screen
         // formats get their turn.
         f.offscreen_fourccs = {kFourCCYV12};
       },
       0, "DirectDraw YV12 off-screen surface", "", 15},
      {"then RGB in video memory",
       [](FakeDisplay& f) {
         f.primary_lock = jex::DisplayLock::kCantLock;
         f.bitmaps = false;
       },
       0, "DirectDraw RGB off-screen video surface", "", 3},
      {"named overlay", [](FakeDisplay& f) { f.overlay_fourccs = {kFourCCUYVY}; }, 5, "DirectDraw UYVY overlay", "",
       14},
      {"named system-memory surface", [](FakeDisplay&) {}, 10, "DirectDraw RGB off-screen system surface", "", 3},
      {"named overlay the hardware cannot stretch", [](FakeDisplay& f) { f.overlay_fourccs = {kFourCCYV12}; },
       3 | 0x40000000, nullptr, "No capable blitting style available.", 0},
      {"screen in an unknown layout",
       [](FakeDisplay& f) { f.screen.format = fakedisplay::Rgb(16, 0x001F, 0x07E0, 0xF800); }, 1, nullptr,
       "Video mode not supported.", 0},
      {"8-bit screen, nothing else", [](FakeDisplay& f) {
         f.screen = {640, 480, 8, fakedisplay::Indexed8()};
       },
       0, nullptr, "256 color mode not supported.", 0},
      {"8-bit screen without the accelerated layer",
       [](FakeDisplay& f) {
         f.accelerated = false;
         f.screen = {640, 480, 8, fakedisplay::Indexed8()};
       },
       0, nullptr, "256 color mode not supported.", 0},
      {"named bitmap on an 8-bit screen", [](FakeDisplay& f) { f.screen = {640, 480, 8, fakedisplay::Indexed8()}; },
       2, nullptr, "256 color mode not supported.", 0},
      {"named bitmap that cannot be made", [](FakeDisplay& f) { f.bitmaps = false; }, 2, nullptr,
       "Unable to create DIBSection.", 0},
      {"style number out of range", [](FakeDisplay&) {}, 11, nullptr, "No capable blitting style available.", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Declared before the surface, so the surface is destroyed first even when an ASSERT ends the
    // case early. A new fake for each case keeps one machine's settings out of the next.
    FakeDisplay f;
    c.machine(f);
    SetDisplayBackend(&f);
    SurfacePtr s(SurfaceOpen(kWindow, 64, 48, c.flags));
    if (c.style) {
      ASSERT_TRUE(s);
      EXPECT_STREQ(SurfaceStyleName(s.get()), c.style);
      EXPECT_EQ(s->flags & 0xF, c.type);
      // Holds for the fallback cases too: the styles that were tried and failed on the way must
      // leave no error text once a later one succeeds.
      EXPECT_STREQ(SurfaceLastError(), "");
    } else {
      EXPECT_FALSE(s);
      EXPECT_STREQ(SurfaceLastError(), c.error);
    }
    // Closed by hand because the checks below are about what remains of the device and the fake's
    // surfaces afterwards. Where the open failed this does nothing, and the same checks show that
    // the failed open cleaned up after itself.
    s.reset();
    EXPECT_FALSE(f.device_open) << "the device goes with the last surface or the failed open";
    EXPECT_EQ(Display().mode_users, 0u);
    EXPECT_TRUE(f.live.empty()) << "a surface was left behind";
  }
  // The last case's fake went out of scope with the loop, so the fixture's own must be installed
  // again before anything else is opened.
  SetDisplayBackend(&fake);
  EXPECT_EQ(SurfaceStyleName(nullptr), nullptr);
  // A zero width is refused.
  EXPECT_EQ(Open(0, 48, 0), nullptr);
}

TEST_F(Surfaces, PresentingFlagsFollowTheStyle) {
  fake.overlay_fourccs = {jex::kFourCCYUY2};
  // Only the two presenting flags are compared. The screen and the overlays need no presenting
  // even when stretching is asked for, while a bitmap or an off-screen surface goes from partial
  // to whole presents once a high request bit is added.
  struct Case {
    uint32_t flags, want;
  } cases[] = {
      {1, SURFACE_NO_PRESENT},
      {4, SURFACE_NO_PRESENT},
      {4 | 0x80000000, SURFACE_NO_PRESENT},
      {2, 0},
      {2 | 0x10000000, SURFACE_PRESENT_WHOLE},
      {9, 0},
      {9 | 0x01000000, SURFACE_PRESENT_WHOLE},
  };
  // Set before the surfaces are opened, because a named style whose stretching the hardware lacks
  // is refused at the open.
  fake.fx_caps = 0x07FFFC00;
  for (const Case& c : cases) {
    SurfacePtr s = Open(64, 48, c.flags);
    ASSERT_TRUE(s) << std::hex << c.flags;
    EXPECT_EQ(s->flags & (SURFACE_NO_PRESENT | SURFACE_PRESENT_WHOLE), c.want) << std::hex << c.flags;
  }
}

// Memory bitmaps take the screen's layout; rows start at 32-byte multiples of the row size.
TEST_F(Surfaces, MemoryBitmapLayouts) {
  // The bitmap is made as wide as its padded row allows. 10 pixels of 16 bits are 20 bytes, padded
  // to 32, which is 16 pixels. In 24-bit, 11 pixels are 33 bytes, padded to 64, which holds 21
  // whole pixels. Those 63 bytes then come back as a pitch of 64, since the rows of a bitmap are
  // multiples of 4 bytes.
  struct Case {
    const char* what;
    jex::DisplayPixelFormat screen;
    uint32_t width;
    uint32_t type;
    uint32_t bitmap_width;
    int32_t pitch;
  } cases[] = {
      {"565", fakedisplay::Rgb565(), 10, 10, 16, 32},
      {"555", fakedisplay::Rgb555(), 10, 9, 16, 32},
      {"24-bit", fakedisplay::Bgr24(), 10, 1, 10, 32},
      {"24-bit, 11 wide", fakedisplay::Bgr24(), 11, 1, 21, 64},
      {"24-bit, 1 wide", fakedisplay::Bgr24(), 1, 1, 10, 32},
      {"32-bit", fakedisplay::Xrgb8888(), 10, 3, 16, 64},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    fake.screen = {1024, 768, c.screen.bits, c.screen};
    // The log grows over the whole test, so without this the comparison below would also see the
    // bitmaps of earlier cases.
    fake.log.clear();
    SurfacePtr s = Open(c.width, 7, 2);
    ASSERT_TRUE(s);
    EXPECT_EQ(s->flags & 0xF, c.type);
    EXPECT_EQ(fake.Calls("CreateBitmap"),
              std::vector<std::string>{"CreateBitmap " + std::to_string(c.bitmap_width) + "x7 bits " +
                                       std::to_string(c.screen.bits)});
    ASSERT_EQ(SurfaceLock(s.get()), 1);
    EXPECT_EQ(s->locked_pitch, c.pitch);
    int32_t header_height;
    // Byte 8 of a Windows bitmap header is its height, and a negative height puts the top row
    // first. It is copied out because the header is held as plain bytes.
    std::memcpy(&header_height, s->dib_header + 8, 4);
    EXPECT_EQ(header_height, -7) << "top-down";
    EXPECT_EQ(SurfaceUnlock(s.get()), 1);
  }
}

// Black in each layout, written only over the picture's own bytes.
TEST_F(Surfaces, ClearValues) {
  fake.overlay_fourccs = {jex::kFourCCYUY2, jex::kFourCCUYVY, jex::kFourCCYV12};
  // An odd width, so that a packed row ends halfway through a pair of pixels and a chroma row is
  // rounded down, from 2.5 samples to 2.
  const uint32_t w = 5, h = 4;
  // The packed formats take two bytes per pixel, 10 for this width, and differ only in whether
  // luma or chroma comes first. Their black has luma 0 while the planar format's has 16; chroma is
  // 128 in all three.
  struct Case {
    uint32_t style;
    std::vector<uint8_t> luma_row;  // the first row's bytes
  } cases[] = {
      {4, {0x00, 0x80, 0x00, 0x80, 0x00, 0x80, 0x00, 0x80, 0x00, 0x80}},
      {5, {0x80, 0x00, 0x80, 0x00, 0x80, 0x00, 0x80, 0x00, 0x80, 0x00}},
      {3, {16, 16, 16, 16, 16}},
      {2, std::vector<uint8_t>(w * 4, 0)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.style);
    SurfacePtr s = Open(w, h, c.style);
    ASSERT_TRUE(s);
    FakeSurface* m = Memory(s.get());
    // The other styles get no clear here, so the black found in them has to come from the open
    // itself.
    if (c.style == 2) {
      std::fill(m->memory.begin(), m->memory.end(), 0xEE);  // memory bitmaps start uncleared
      ASSERT_EQ(SurfaceClear(s.get()), 1);
    }
    const size_t row = c.luma_row.size();
    for (uint32_t y = 0; y < h; ++y) {
      const uint8_t* p = m->memory.data() + size_t(m->pitch) * y;
      EXPECT_EQ(std::vector<uint8_t>(p, p + row), c.luma_row) << "row " << y;
      // The byte just past the picture must still hold the filler; a clear that wrote the full
      // pitch would fail here.
      EXPECT_EQ(p[row], 0xEE) << "row " << y << " padding written";
    }
    if (c.style == 3) {
      // The two chroma planes follow the luma rows directly, each with half the pitch and half the
      // rows. With h = 4, row 1 of the second plane is (1 * 2 + 1) = 3 half-pitch rows into this
      // area.
      const uint8_t* chroma = m->memory.data() + size_t(m->pitch) * h;
      size_t half = size_t(m->pitch / 2);
      for (int plane = 0; plane < 2; ++plane)
        for (uint32_t y = 0; y < h / 2; ++y) {
          const uint8_t* p = chroma + (plane * (h / 2) + y) * half;
          EXPECT_EQ(std::vector<uint8_t>(p, p + w / 2), std::vector<uint8_t>(w / 2, 128));
          EXPECT_EQ(p[w / 2], 0xEE);
        }
    }
  }
}

TEST_F(Surfaces, ScaleAcceptsWhatTheStyleCanStretch) {
  SurfacePtr dib = Open(64, 48, 2);
  ASSERT_TRUE(dib);
  // The surface stands between width and height in this call, and between x and y in
  // SurfaceSetPosition.
  EXPECT_EQ(SurfaceSetScale(128, dib.get(), 96), 1);
  EXPECT_EQ(dib->displayed_width, 128u);
  EXPECT_EQ(dib->displayed_height, 96u);
  EXPECT_EQ(dib->window_width, 128u + 8);  // the fake's border is 8 wide, 34 high
  EXPECT_EQ(dib->window_height, 96u + 34);
  EXPECT_EQ(SurfaceSetScale(0, dib.get(), 0), 1) << "0 means the screen's size";
  EXPECT_EQ(dib->displayed_width, 1024u);
  EXPECT_EQ(dib->displayed_height, 768u);

  // The axes are judged separately, and the result is 1 only if both are accepted. With just the
  // integer-multiple bit for height, 128x96 returns 0 but still leaves 64x96 displayed: the height
  // took effect and the width kept its old value.
  struct Case {
    uint32_t fx;
    uint32_t w, h;
    int result;
    uint32_t shown_w, shown_h;
  } cases[] = {
      {jex::kFxBltStretchYN, 64, 96, 1, 64, 96},   // needs the height's integer-multiple bit only
      {jex::kFxBltStretchYN, 128, 96, 0, 64, 96},  // the width's stays unaccepted
      {jex::kFxBltShrinkX | jex::kFxBltShrinkY, 128, 96, 0, 64, 48},
      {jex::kFxBltShrinkX | jex::kFxBltShrinkY, 40, 30, 1, 40, 30},
      {jex::kFxBltShrinkXN, 32, 48, 1, 32, 48},  // 64 / 32: a divisor
      {jex::kFxBltShrinkXN, 40, 48, 0, 64, 48},  // not a divisor
      {jex::kFxBltStretchX, 100, 48, 1, 100, 48},
      {jex::kFxBltStretchX, 128, 48, 1, 128, 48},  // any stretch covers multiples too
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.w * 1000 + c.h);
    fake.fx_caps = c.fx;
    // A new surface for each case, so that a refused axis falls back to 64 or 48 and not to the
    // previous case's size.
    SurfacePtr s = Open(64, 48, 9);
    ASSERT_TRUE(s);
    EXPECT_EQ(SurfaceSetScale(c.w, s.get(), c.h), c.result);
    EXPECT_EQ(s->displayed_width, c.shown_w);
    EXPECT_EQ(s->displayed_height, c.shown_h);
  }
  EXPECT_EQ(SurfaceSetScale(64, nullptr, 48), 0);
}

TEST_F(Surfaces, PresentPlacesRectanglesAtTheDisplayedScale) {
  fake.fx_caps = 0x07FFFC00;
  fake.overlay_fourccs = {jex::kFourCCYUY2};
  // Client area at (104, 80) on the screen; the video 10, 6 inside it.
  SurfacePtr dib = Open(64, 48, 2);
  SurfacePtr off = Open(64, 48, 9);
  SurfacePtr ovl = Open(64, 48, 4);
  SurfacePtr prim = Open(64, 48, 1);
  ASSERT_TRUE(off && ovl && prim);
  for (Surface* s : {dib.get(), off.get(), ovl.get()}) {
    ASSERT_EQ(SurfaceSetScale(128, s, 96), 1);
    ASSERT_EQ(SurfaceSetPosition(10, s, 6), 1);
  }
  // Drops whatever the opens, scaling and moves above logged, so that an empty log really means
  // nothing was presented.
  fake.log.clear();
  SurfacePresent(dib.get(), nullptr, 0);
  SurfacePresent(nullptr, nullptr, 1);
  EXPECT_TRUE(fake.log.empty()) << "count 0 and a null surface present nothing";

  // Bitmaps are placed in client coordinates and off-screen surfaces in screen coordinates. At
  // twice the size, 16,0 32x16 becomes 32,0 64x32. Adding the video position 10,6 gives 42,6 for
  // the bitmap, and adding the client origin 104,80 as well gives 146,86 for the blit.
  const DirtyRect rects[2] = {{16, 0, 32, 16}, {0, 32, 64, 16}};
  SurfacePresent(dib.get(), rects, 2);
  // A null list with a count of 1 stands for the whole surface.
  SurfacePresent(dib.get(), nullptr, 1);
  EXPECT_EQ(fake.Calls("StretchBitmap"),
            (std::vector<std::string>{"StretchBitmap 16,0 32x16 -> 42,6 64x32", "StretchBitmap 0,32 64x16 -> 10,70 128x32",
                                      "StretchBitmap 0,0 64x48 -> 10,6 128x96"}));
  SurfacePresent(off.get(), rects, 1);
  EXPECT_EQ(fake.Calls("Blit"), std::vector<std::string>{"Blit 16,0 32x16 -> 146,86 64x32"});
  SurfacePresent(ovl.get(), rects, 1);
  SurfacePresent(ovl.get(), nullptr, 1);
  EXPECT_EQ(fake.Calls("Fill"), (std::vector<std::string>{"Fill 130,86 32x16 key 65537", "Fill 114,86 128x96 key 65537"}));
  fake.log.clear();
  SurfacePresent(prim.get(), rects, 2);
  EXPECT_TRUE(fake.log.empty()) << "the screen itself needs no presenting";

  // The first rectangle reaches past 64x48 and is cut to 4x8, which lands at 60 * 2 + 10 = 130 and
  // 40 * 2 + 6 = 86. The second ends at -40, wholly outside, and must cause no call at all.
  const DirtyRect outside[2] = {{60, 40, 100, 100}, {-50, -50, 10, 10}};
  fake.log.clear();
  SurfacePresent(dib.get(), outside, 2);
  EXPECT_EQ(fake.Calls("StretchBitmap"), std::vector<std::string>{"StretchBitmap 60,40 4x8 -> 130,86 8x16"})
      << "rectangles are cut to the surface";
}

TEST_F(Surfaces, MovingMakesTheNextCopyWhole) {
  SurfacePtr s = Open(64, 48, 9);
  ASSERT_TRUE(s);
  // Unlocking is what drops the full-frame flag, so one lock and unlock gives a known start and
  // the flag seen later can only come from the move.
  ASSERT_EQ(SurfaceLock(s.get()), 1);
  ASSERT_EQ(SurfaceUnlock(s.get()), 1);
  EXPECT_EQ(s->flags & COPY_FULL_FRAME, 0u);
  EXPECT_EQ(SurfaceSetPosition(3, s.get(), 5), 1);
  EXPECT_NE(s->flags & COPY_FULL_FRAME, 0u);
  EXPECT_EQ(s->screen_x, 107);
  EXPECT_EQ(s->screen_y, 85);
  ASSERT_EQ(SurfaceLock(s.get()), 1);
  EXPECT_NE(s->flags & COPY_FULL_FRAME, 0u) << "the copy sees the flag while locked";
  ASSERT_EQ(SurfaceUnlock(s.get()), 1);
  EXPECT_EQ(s->flags & COPY_FULL_FRAME, 0u);
  EXPECT_EQ(s->locked, nullptr);
  EXPECT_EQ(s->locked_pitch, 0);
  EXPECT_EQ(SurfaceSetPosition(0, nullptr, 0), 0);
  EXPECT_EQ(SurfaceUnlock(nullptr), 0);
  EXPECT_EQ(SurfaceLock(nullptr), 0);
}

TEST_F(Surfaces, MinimizedWindowLocksAgainOnceRestored) {
  SurfacePtr s = Open(64, 48, 9);
  SurfacePtr dib = Open(64, 48, 2);
  ASSERT_TRUE(s && dib);
  // The tests follow a change of the fake's window geometry with SurfaceSetPosition, so that the
  // surface takes up the new state. The move itself succeeds even while minimized; it is the lock
  // that then fails.
  fake.geometry.minimized = true;
  EXPECT_EQ(SurfaceSetPosition(0, s.get(), 0), 1);
  EXPECT_EQ(SurfaceSetPosition(0, dib.get(), 0), 1);
  EXPECT_EQ(SurfaceLock(s.get()), 0);
  EXPECT_EQ(SurfaceLock(dib.get()), 1) << "memory bitmaps always lock";
  SurfaceUnlock(dib.get());
  fake.geometry.minimized = false;
  EXPECT_EQ(SurfaceSetPosition(0, s.get(), 0), 1);
  EXPECT_EQ(SurfaceLock(s.get()), 1);
  SurfaceUnlock(s.get());
}

TEST_F(Surfaces, LostSurfaceIsRestoredAndCopiedWhole) {
  SurfacePtr s = Open(64, 48, 9);
  ASSERT_TRUE(s);
  // Gets the flag of a new surface out of the way, so that the one checked below comes from the
  // restore.
  SurfaceLock(s.get());
  SurfaceUnlock(s.get());
  FakeSurface* m = Memory(s.get());
  // One lost result, after which the lock is tried again on the restored surface and succeeds.
  m->lock_results = {jex::DisplayLock::kLost};
  ASSERT_EQ(SurfaceLock(s.get()), 1);
  EXPECT_EQ(m->restores, 1);
  EXPECT_NE(s->flags & COPY_FULL_FRAME, 0u);
  SurfaceUnlock(s.get());
  fake.log.clear();
  // By now the unlock has dropped the full-frame flag, so the need for one whole present has to be
  // remembered apart from it. The first present therefore ignores this small rectangle, and the
  // second one obeys it.
  const DirtyRect changed = {16, 16, 16, 16};
  SurfacePresent(s.get(), &changed, 1);
  SurfacePresent(s.get(), &changed, 1);
  EXPECT_EQ(fake.Calls("Blit"),
            (std::vector<std::string>{"Blit 0,0 64x48 -> 104,80 64x48", "Blit 16,16 16x16 -> 120,96 16x16"}))
      << "what a lost surface showed is gone: the first present after it shows everything";

  // A restore that fails is still counted, which brings the count to 2. The plain failure after it
  // must leave the count there.
  m->lock_results = {jex::DisplayLock::kLost};
  m->restorable = false;
  EXPECT_EQ(SurfaceLock(s.get()), 0);
  m->lock_results = {jex::DisplayLock::kFailed};
  EXPECT_EQ(SurfaceLock(s.get()), 0);
  EXPECT_EQ(m->restores, 2) << "only a lost surface is restored";
  EXPECT_EQ(s->locked, nullptr);
}

TEST_F(Surfaces, ScreenSurfaceLocksAtTheVideoPosition) {
  SurfacePtr s = Open(64, 48, 1);
  ASSERT_TRUE(s);
  ASSERT_EQ(SurfaceLock(s.get()), 1);
  FakeSurface* m = Memory(s.get());
  // The screen has 4 bytes per pixel, so the client origin 104,80 is 104 * 4 bytes into row 80.
  // The pitch stays that of the whole screen.
  EXPECT_EQ(s->locked, m->memory.data() + 104 * 4 + 80 * m->pitch);
  EXPECT_EQ(s->locked_pitch, m->pitch);
  SurfaceUnlock(s.get());
  // A window dragged partly off the screen: the copy would write outside it.
  fake.geometry.client_x = 1000;
  // 1000 + 64 is past the right edge at 1024, and -4 below is past the left one. 1024 - 64 ends
  // exactly at the edge and must lock again.
  SurfaceSetPosition(0, s.get(), 0);
  EXPECT_EQ(SurfaceLock(s.get()), 0);
  fake.geometry.client_x = -4;
  SurfaceSetPosition(0, s.get(), 0);
  EXPECT_EQ(SurfaceLock(s.get()), 0);
  fake.geometry.client_x = 1024 - 64;
  SurfaceSetPosition(0, s.get(), 0);
  EXPECT_EQ(SurfaceLock(s.get()), 1);
  SurfaceUnlock(s.get());
}

// A copy into the screen shows as it is unlocked: its present does not put the window on
// the screen a second time, while a present asked for as such (a repaint) still does.
TEST_F(Surfaces, ScreenCopyIsPresentedOnce) {
  SurfacePtr s = Open(64, 48, 1);
  ASSERT_TRUE(s);
  ASSERT_TRUE(s->primary);
  const vorn::blit::DirtyRect changed{8, 8, 16, 16};
  // Several rounds, because the note that a copy was already shown must be set by each unlock and
  // used up by the present that follows it.
  for (int frame = 0; frame < 3; ++frame) {
    const int before = fake.flushes;
    ASSERT_EQ(SurfaceLock(s.get()), 1);
    SurfaceUnlock(s.get());
    SurfacePresent(s.get(), &changed, 1);
    EXPECT_EQ(fake.flushes - before, 1) << frame;
  }
  int before = fake.flushes;
  SurfacePresent(s.get(), nullptr, 1);
  EXPECT_EQ(fake.flushes - before, 1) << "a repaint was not shown";
  before = fake.flushes;
  // The same rectangle as in the loop but with no lock before it, so the present has to do the
  // showing itself.
  SurfacePresent(s.get(), &changed, 1);
  EXPECT_EQ(fake.flushes - before, 1) << "a present with no copy before it was not shown";
}

TEST_F(Surfaces, AlignPositionRoundsByScreenDepth) {
  // It is the screen position that gets rounded up, not the window's x: 5 plus the client offset 4
  // is 9, which goes to 16 and comes back as 12. The y is only clamped. For the screen style the
  // whole picture must fit, so x ends at 1024 - 64 - 4 at most and at -4 at least, which puts the
  // client area at 0.
  struct Case {
    jex::DisplayPixelFormat screen;
    uint32_t style;
    int32_t x, y, want_x, want_y;
  } cases[] = {
      // The fake's client offset is (4, 30).
      {fakedisplay::Xrgb8888(), 2, 3, 7, 4, 7},    // 7 -> 8
      {fakedisplay::Xrgb8888(), 2, 4, 7, 4, 7},    // 8 stays
      {fakedisplay::Bgr24(), 2, 3, 7, 4, 7},       // 7 -> 8
      {fakedisplay::Bgr24(), 2, 5, 7, 12, 7},      // 9 -> 16
      {fakedisplay::Rgb565(), 2, 3, 7, 4, 7},      // 7 -> 8
      {fakedisplay::Rgb565(), 2, 1, 7, 4, 7},      // 5 -> 8
      {fakedisplay::Xrgb8888(), 1, 2000, 900, 1024 - 64 - 4, 768 - 48 - 30},  // clamped to the screen
      {fakedisplay::Xrgb8888(), 1, -50, -50, -4, -30},
  };
  for (const Case& c : cases) {
    fake.screen = {1024, 768, c.screen.bits, c.screen};
    SurfacePtr s = Open(64, 48, c.style);
    ASSERT_TRUE(s);
    int32_t x = c.x, y = c.y;
    SurfaceAlignPosition(&x, s.get(), &y);
    EXPECT_EQ(x, c.want_x) << c.x;
    EXPECT_EQ(y, c.want_y) << c.y;
    // Null coordinates must be tolerated; there is no result to check beyond getting through the
    // call.
    SurfaceAlignPosition(nullptr, s.get(), nullptr);
  }
}

TEST_F(Surfaces, OverlayIsPlacedOnUnlockAndCutAtScreenEdges) {
  fake.overlay_fourccs = {jex::kFourCCYV12};
  fake.fx_caps = 0x07FFFC00;
  SurfacePtr s = Open(64, 48, 3);
  ASSERT_TRUE(s);
  FakeSurface* m = Memory(s.get());
  // Opening alone does not show the overlay, since it has no picture yet; the first unlock does.
  EXPECT_FALSE(m->shown);
  ASSERT_EQ(SurfaceLock(s.get()), 1);
  ASSERT_EQ(SurfaceUnlock(s.get()), 1);
  EXPECT_TRUE(m->shown);
  EXPECT_EQ(m->overlay_dest, (jex::DisplayRect{104, 80, 64, 48}));

  // What is cut from the destination is taken from the source at the displayed scale. At x = -40
  // and normal size, 40 of 64 columns go and 24 remain in both. At twice the size, 40 of 128 go
  // and 88 remain, which is 20 and 44 in the source.
  struct Case {
    int32_t client_x, client_y;
    uint32_t shown_w, shown_h;
    jex::DisplayRect source, dest;
  } cases[] = {
      {-40, 80, 64, 48, {40, 0, 24, 48}, {0, 80, 24, 48}},
      {104, -10, 64, 48, {0, 10, 64, 38}, {104, 0, 64, 38}},
      {1000, 750, 64, 48, {0, 0, 24, 18}, {1000, 750, 24, 18}},
      {-40, 80, 128, 96, {20, 0, 44, 48}, {0, 80, 88, 96}},  // at twice the size the source loses half
  };
  for (const Case& c : cases) {
    fake.geometry.client_x = c.client_x, fake.geometry.client_y = c.client_y;
    ASSERT_EQ(SurfaceSetScale(c.shown_w, s.get(), c.shown_h), 1);
    SurfaceSetPosition(0, s.get(), 0);
    EXPECT_TRUE(m->shown) << "moving keeps a shown overlay shown";
    EXPECT_EQ(m->overlay_source, c.source) << c.client_x;
    EXPECT_EQ(m->overlay_dest, c.dest) << c.client_x;
  }
  fake.geometry.client_x = -100;  // wholly off the screen
  // Back to normal size first: at the last case's width of 128 the overlay would still reach 28
  // pixels into the screen.
  SurfaceSetScale(64, s.get(), 48);
  SurfaceSetPosition(0, s.get(), 0);
  EXPECT_FALSE(m->shown);
  // Brought back onto the screen, so that the hidden window is the only reason left for the
  // overlay to stay hidden.
  fake.geometry.client_x = 0;
  fake.geometry.visible = false;
  SurfaceSetPosition(0, s.get(), 0);
  EXPECT_FALSE(m->shown);
  fake.log.clear();
  s.reset();
  EXPECT_EQ(fake.Calls("HideOverlay"), std::vector<std::string>{"HideOverlay"}) << "closing hides the overlay";
}

TEST_F(Surfaces, ModeChangesAndTheDeviceEndWithTheirSurfaces) {
  fake.modes = {{640, 480, 16, 16}};
  // Width, height and depth, read when a surface is opened with SURFACE_CHANGE_MODE.
  SurfaceDisplayMode[0] = 640, SurfaceDisplayMode[1] = 480, SurfaceDisplayMode[2] = 16;
  SurfacePtr dib = Open(64, 48, 2 | SURFACE_CHANGE_MODE);
  ASSERT_TRUE(dib);
  EXPECT_EQ(fake.Calls("ChangeMode"), std::vector<std::string>{"ChangeMode 640x480x16"});
  EXPECT_EQ(dib->flags & 0xF, 10u) << "the bitmap follows the new mode";
  EXPECT_EQ(dib->screen_width, 640u);
  // A second file's surface opens before the first closes.
  SurfacePtr next = Open(64, 48, 2);
  ASSERT_TRUE(next);
  dib.reset();
  EXPECT_TRUE(fake.Calls("RestoreMode").empty());
  next.reset();
  EXPECT_EQ(fake.Calls("RestoreMode").size(), 1u);

  SurfacePtr a = Open(64, 48, 9);
  // Left to choose, the open takes the screen itself, so both surfaces hold the device and it must
  // outlast the first close.
  SurfacePtr b = Open(64, 48, 0);
  ASSERT_TRUE(a && b);
  a.reset();
  EXPECT_TRUE(fake.device_open);
  b.reset();
  EXPECT_FALSE(fake.device_open);
}

TEST_F(Surfaces, NamedBitmapUsesTheDeviceWhileItIsOpen) {
  fake.modes = {{640, 480, 32, 32}};
  SurfacePtr a = Open(64, 48, 9);
  ASSERT_TRUE(a);
  SurfaceDisplayMode[0] = 640, SurfaceDisplayMode[1] = 480, SurfaceDisplayMode[2] = 32;
  // The same kind of request changed the mode in the previous test. Here the device is already
  // open for another surface, so the bitmap takes a reference to it and leaves the mode alone.
  SurfacePtr b = Open(64, 48, 2 | SURFACE_CHANGE_MODE);
  ASSERT_TRUE(b);
  EXPECT_TRUE(b->holds_dd);
  EXPECT_FALSE(b->changed_mode);
  EXPECT_TRUE(fake.Calls("ChangeMode").empty());
  // The bitmap's own reference must keep the device open once the surface that opened it is gone.
  a.reset();
  EXPECT_TRUE(fake.device_open);
}

}  // namespace
