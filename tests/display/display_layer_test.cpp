// The display layer over a fake back-end: device sharing, display-mode sequences, pixel-type
// identification, stretch capabilities, the overlay key and cursor hiding.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/support/fake_display.h"
#include "vorn/playback/output/display_layer.h"

namespace {

using fakedisplay::FakeDisplay;
using fakedisplay::Rgb;

jex::DisplayWindow const kWindow = reinterpret_cast<jex::DisplayWindow>(0x1234);

// The back-end pointer, the counts in Display() and the SurfaceDisplayMode words outlive a test,
// so each one starts with its own fake and a cleared request and must leave no users behind for
// the next.
class DisplayLayer : public ::testing::Test {
 protected:
  void SetUp() override {
    SetDisplayBackend(&fake);
    SurfaceDisplayMode[0] = SurfaceDisplayMode[1] = SurfaceDisplayMode[2] = 0;
  }
  // The releases can call into the back-end, for example to restore a mode, so they come while the
  // fake is still installed. It is detached before the fixture destroys it.
  void TearDown() override {
    while (Display().refs) ReleaseDirectDraw();
    while (Display().mode_users) ReleaseDisplayModeGdi();
    SetDisplayBackend(nullptr);
    SurfaceDisplayMode[0] = SurfaceDisplayMode[1] = SurfaceDisplayMode[2] = 0;
  }
  // Stores a request as width, height and depth, which the layer takes up when a call passes true.
  // Depths 1, 2 and 3 are codes for a sequence of depths, not bit counts.
  void AskMode(uint32_t w, uint32_t h, uint32_t depth) {
    SurfaceDisplayMode[0] = w, SurfaceDisplayMode[1] = h, SurfaceDisplayMode[2] = depth;
  }
  bool ModeCleared() const { return !SurfaceDisplayMode[0] && !SurfaceDisplayMode[1] && !SurfaceDisplayMode[2]; }
  FakeDisplay fake;
};

TEST(PixelTypeFromFormat, KnownLayouts) {
  auto fourcc = [](uint32_t f) {
    jex::DisplayPixelFormat p;
    p.fourcc = f;
    return p;
  };
  // A type of -1 means not recognised. The names give the byte order in little-endian memory: a
  // red mask of 0xFF0000 puts blue in the first byte, hence BGR. The last two rows are near
  // misses: 565 with red and blue exchanged, and the 555 masks with 15 bits instead of 16, since
  // the padding bit must be counted.
  struct Case {
    const char* what;
    jex::DisplayPixelFormat format;
    int type;
  } cases[] = {
      {"UYVY", fourcc(jex::kFourCCUYVY), 14},
      {"YV12", fourcc(jex::kFourCCYV12), 15},
      {"YUY2", fourcc(jex::kFourCCYUY2), 13},
      {"other FourCC", fourcc(jex::DisplayFourCC('I', '4', '2', '0')), -1},
      {"8-bit", Rgb(8, 0, 0, 0), 0},
      {"24 BGR", Rgb(24, 0xFF0000, 0xFF00, 0xFF), 1},
      {"24 RGB", Rgb(24, 0xFF, 0xFF00, 0xFF0000), 2},
      {"32 BGR0", Rgb(32, 0xFF0000, 0xFF00, 0xFF), 3},
      {"32 RGB0", Rgb(32, 0xFF, 0xFF00, 0xFF0000), 4},
      {"32 BGRA", Rgb(32, 0xFF0000, 0xFF00, 0xFF, 0xFF000000), 5},
      {"32 RGBA", Rgb(32, 0xFF, 0xFF00, 0xFF0000, 0xFF000000), 6},
      {"565", Rgb(16, 0xF800, 0x07E0, 0x001F), 10},
      {"1555", Rgb(16, 0x7C00, 0x03E0, 0x001F, 0x8000), 8},
      {"555", Rgb(16, 0x7C00, 0x03E0, 0x001F), 9},
      {"655", Rgb(16, 0xFC00, 0x03E0, 0x001F), 11},
      {"664", Rgb(16, 0xFC00, 0x03F0, 0x000F), 12},
      {"4444", Rgb(16, 0x0F00, 0x00F0, 0x000F, 0xF000), 7},
      {"16 unknown", Rgb(16, 0x001F, 0x07E0, 0xF800), -1},
      {"15 bits", Rgb(15, 0x7C00, 0x03E0, 0x001F), -1},
  };
  for (const Case& c : cases) EXPECT_EQ(PixelTypeFromFormat(c.format), c.type) << c.what;
}

// For masked formats the key is the lowest red bit plus the lowest blue bit: in 565 these are
// 0x0800 and 0x0001, giving 0x0801. An 8-bit screen has palette indices instead of masks, so a
// fixed index is expected.
TEST(OverlayColourKey, NearBlackMagentaOfTheScreen) {
  EXPECT_EQ(OverlayColourKey(fakedisplay::Rgb565()), 0x0801u);
  EXPECT_EQ(OverlayColourKey(fakedisplay::Rgb555()), 0x0401u);
  EXPECT_EQ(OverlayColourKey(fakedisplay::Xrgb8888()), 0x00010001u);
  EXPECT_EQ(OverlayColourKey(fakedisplay::Indexed8()), 253u);
}

TEST(StretchCaps, EffectsBitsMapToTheCapabilityWord) {
  // The word's top byte holds four bit pairs, from the top: stretch X, shrink X, stretch Y, shrink
  // Y. A plain effect sets both bits of its pair, the N form only the upper one: shrink X is
  // 0x30000000, its N form 0x20000000.
  struct Case {
    uint32_t fx, overlay, blit;
  } cases[] = {
      {jex::kFxOverlayStretchX, 0xC0000000, 0},
      {jex::kFxOverlayStretchXN, 0x80000000, 0},
      {jex::kFxOverlayShrinkX, 0x30000000, 0},
      {jex::kFxOverlayShrinkXN, 0x20000000, 0},
      {jex::kFxOverlayStretchY, 0x0C000000, 0},
      {jex::kFxOverlayStretchYN, 0x08000000, 0},
      {jex::kFxOverlayShrinkY, 0x03000000, 0},
      {jex::kFxOverlayShrinkYN, 0x02000000, 0},
      {jex::kFxBltStretchX, 0, 0xC0000000},
      {jex::kFxBltStretchXN, 0, 0x80000000},
      {jex::kFxBltShrinkX, 0, 0x30000000},
      {jex::kFxBltShrinkXN, 0, 0x20000000},
      {jex::kFxBltStretchY, 0, 0x0C000000},
      {jex::kFxBltStretchYN, 0, 0x08000000},
      {jex::kFxBltShrinkY, 0, 0x03000000},
      {jex::kFxBltShrinkYN, 0, 0x02000000},
      {jex::kFxOverlayStretchXN | jex::kFxBltShrinkYN, 0x80000000, 0x02000000},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(OverlayStretchCaps(c.fx), c.overlay) << std::hex << c.fx;
    EXPECT_EQ(BlitStretchCaps(c.fx), c.blit) << std::hex << c.fx;
  }
}

TEST_F(DisplayLayer, MissingAcceleratedLayerIsRememberedAndDesktopModesStillWork) {
  fake.accelerated = false;
  EXPECT_FALSE(AcquireDirectDraw(kWindow, false));
  EXPECT_FALSE(AcquireDirectDraw(kWindow, false));
  // Two attempts, one load: the first failure is kept, and the second attempt returns without
  // asking the back-end again.
  EXPECT_EQ(fake.load_calls, 1);
  EXPECT_TRUE(fake.Calls("OpenDevice").empty());

  fake.modes = {{640, 480, 16, 16}};
  AskMode(640, 480, 16);
  EXPECT_EQ(ChangeDisplayModeGdi(kWindow, true), 1);
  EXPECT_EQ(fake.Calls("ChangeMode"), std::vector<std::string>{"ChangeMode 640x480x16"});
  EXPECT_EQ(Display().screen_bits, 16u);
  EXPECT_EQ(Display().screen_width, 640u);
}

TEST_F(DisplayLayer, DeviceIsSharedAndReadsTheScreen) {
  fake.screen = {800, 600, 16, fakedisplay::Rgb565()};
  fake.fx_caps = jex::kFxOverlayStretchX | jex::kFxBltShrinkXN;
  ASSERT_TRUE(AcquireDirectDraw(kWindow, false));
  ASSERT_TRUE(AcquireDirectDraw(kWindow, false));
  EXPECT_EQ(fake.Calls("OpenDevice"), std::vector<std::string>{"OpenDevice normal"});
  EXPECT_EQ(Display().screen_bytes, 2u);
  EXPECT_EQ(Display().screen_width, 800u);
  EXPECT_EQ(Display().overlay_key, 0x0801u);
  EXPECT_EQ(Display().overlay_caps, 0xC0000000u);
  EXPECT_EQ(Display().blit_caps, 0x20000000u);
  EXPECT_EQ(ChangeDisplayModeGdi(kWindow, true), 0) << "desktop modes wait while the device is in use";
  ReleaseDirectDraw();
  EXPECT_TRUE(fake.device_open);
  ReleaseDirectDraw();
  EXPECT_FALSE(fake.device_open);
  EXPECT_EQ(fake.live.size(), 0u) << "the primary surface goes with the device";
}

TEST_F(DisplayLayer, FailedDeviceStepsGiveEverythingBack) {
  fake.primary_creates = false;
  EXPECT_FALSE(AcquireDirectDraw(kWindow, false));
  EXPECT_FALSE(fake.device_open);
  EXPECT_EQ(Display().refs, 0u);

  fake.primary_creates = true;
  fake.device_opens = false;
  AskMode(640, 480, 16);
  EXPECT_FALSE(AcquireDirectDraw(kWindow, true));
  EXPECT_FALSE(ModeCleared()) << "the mode is only taken by a device that was made";
  fake.device_opens = true;
  EXPECT_TRUE(AcquireDirectDraw(kWindow, true));
}

TEST_F(DisplayLayer, IncompleteModeChangesNothing) {
  fake.modes = {{640, 480, 16, 16}};
  AskMode(0, 480, 16);
  EXPECT_EQ(ChangeDisplayModeGdi(kWindow, true), 1);
  EXPECT_TRUE(fake.Calls("ChangeMode").empty());
  EXPECT_EQ(SurfaceDisplayMode[1], 480u) << "the desktop path leaves an unused mode in place";
  // Pairs with the call above that returned 1: a call that changed no mode is still matched by a
  // release.
  ReleaseDisplayModeGdi();

  // The request is still 0 by 480 by 16 here. With no width the device opens in normal rather than
  // exclusive mode.
  ASSERT_TRUE(AcquireDirectDraw(kWindow, true));
  EXPECT_EQ(fake.Calls("OpenDevice"), std::vector<std::string>{"OpenDevice normal"});
  EXPECT_TRUE(fake.Calls("SetDeviceMode").empty());
  EXPECT_TRUE(ModeCleared()) << "the device consumes the mode even when it changes none";
}

// Which depths each path tries, given which modes the display takes and what depth it then
// reports.
TEST_F(DisplayLayer, DepthSequences) {
  // The device flag picks the path, and calls is the expected log without OpenDevice. In the first
  // row the display accepts 16 bits but reports 32, so the layer goes on to 32, which reads back
  // right, and 24 is not tried. The desktop path undoes a mismatch before its next attempt, and
  // falls back to depth 0, which accepts any depth of that size.
  struct Case {
    const char* what;
    bool device;
    uint32_t depth;
    std::vector<FakeDisplay::Mode> modes;
    std::vector<std::string> calls;
    bool mode_set;
  } cases[] = {
      {"code 1 stops at the first depth that reads back", true, 1,
       {{640, 480, 16, 32}, {640, 480, 32, 32}, {640, 480, 24, 24}},
       {"SetDeviceMode 640x480x16", "SetDeviceMode 640x480x32"}, true},
      {"code 2 order", true, 2, {}, {"SetDeviceMode 640x480x32", "SetDeviceMode 640x480x24", "SetDeviceMode 640x480x16"},
       false},
      {"code 3 order", true, 3, {{640, 480, 24, 24}}, {"SetDeviceMode 640x480x32", "SetDeviceMode 640x480x24"}, true},
      {"plain depth once", true, 16, {}, {"SetDeviceMode 640x480x16"}, false},
      {"desktop: mismatch is undone, next depth kept", false, 1,
       {{640, 480, 16, 15}, {640, 480, 32, 32}},
       {"ChangeMode 640x480x16", "RestoreMode", "ChangeMode 640x480x32"}, true},
      {"desktop: exhausted sequence tries the size at any depth", false, 3, {{640, 480, 16, 16}},
       {"ChangeMode 640x480x32", "ChangeMode 640x480x24", "ChangeMode 640x480x0"}, true},
      {"desktop: nothing fits", false, 32, {},
       {"ChangeMode 640x480x32", "ChangeMode 640x480x0"}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    FakeDisplay f;
    f.modes = c.modes;
    SetDisplayBackend(&f);
    AskMode(640, 480, c.depth);
    if (c.device) {
      ASSERT_TRUE(AcquireDirectDraw(kWindow, true));
      EXPECT_EQ(f.Calls("OpenDevice"), std::vector<std::string>{"OpenDevice exclusive"});
    } else {
      ASSERT_EQ(ChangeDisplayModeGdi(kWindow, true), 1);
    }
    std::vector<std::string> calls;
    for (const std::string& s : f.log)
      if (s.rfind("OpenDevice", 0) != 0) calls.push_back(s);
    EXPECT_EQ(calls, c.calls);
    EXPECT_EQ(f.mode_changed, c.mode_set);
    EXPECT_TRUE(ModeCleared());
    if (c.device) {
      ReleaseDirectDraw();
    } else {
      ReleaseDisplayModeGdi();
      // Without a set mode the last entry stays the failed ChangeMode with depth 0, so the release
      // must add nothing.
      EXPECT_EQ(f.log.back() == "RestoreMode", c.mode_set) << "the last user gives a set mode back";
    }
    // Puts the fixture's fake back before f goes out of scope, since the layer would otherwise
    // keep a pointer to a dead object.
    SetDisplayBackend(&fake);
  }
}

TEST_F(DisplayLayer, LastDesktopModeUserRestoresTheMode) {
  fake.modes = {{640, 480, 16, 16}};
  AskMode(640, 480, 16);
  ASSERT_EQ(ChangeDisplayModeGdi(kWindow, true), 1);
  // Passing false joins as a second user without asking for a mode, so the first release must
  // leave the mode alone.
  ASSERT_EQ(ChangeDisplayModeGdi(kWindow, false), 1);
  ReleaseDisplayModeGdi();
  EXPECT_TRUE(fake.Calls("RestoreMode").empty());
  ReleaseDisplayModeGdi();
  EXPECT_EQ(fake.Calls("RestoreMode").size(), 1u);
  ReleaseDisplayModeGdi();  // one too many: ignored
  EXPECT_EQ(fake.Calls("RestoreMode").size(), 1u);
}

TEST_F(DisplayLayer, CursorIsHiddenOnlyWhereItOverlaps) {
  // The cursor covers 90 to 121 in both directions, so a rectangle starting at x 122 is its
  // neighbour.
  fake.cursor_x = 90, fake.cursor_y = 90;  // 32x32 from here
  EXPECT_EQ(HideCursorOverRect(122, 90, 10, 10), 0) << "touching edges do not overlap";
  EXPECT_EQ(fake.cursor_count, 0);
  EXPECT_EQ(HideCursorOverRect(100, 100, 10, 10), 1);
  EXPECT_EQ(fake.cursor_count, -1);
  // The return value is the number of times the cursor was hidden: from 2 it takes three steps to
  // reach -1, the first count at which it is invisible.
  fake.cursor_count = 2;  // shown three times over
  EXPECT_EQ(HideCursorOverRect(0, 0, 100, 100), 3);
  EXPECT_EQ(fake.cursor_count, -1);
  EXPECT_EQ(DetectSoftwareCursor(nullptr, nullptr), 0);
}

}  // namespace
