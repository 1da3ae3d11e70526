/*
 * Table-driven checks of how a screen saver is recognised by its program name and how its mode is
 * read from the command line. Each row pairs an input with the expected answer, which the loops
 * compare with IsScreenSaverName or GetScreenSaverMode. The last test covers the mode's two
 * predicates, which are independent of each other.
 */
#include "programs/vornplay/screensaver.h"

#include <gtest/gtest.h>

#include <string>

namespace vornplay {
namespace {

TEST(ScreenSaver, NameEndsInScr) {
  struct NameCase {
    std::string name;
    bool saver;
  };
  const NameCase cases[] = {
      {"vorn.scr", true},
      {"Holiday.SCR", true},
      {"movie.Scr\"", true},  // a closing quote after the name
      {"x.scr", true},        // five characters
      {".scr", false},        // not longer than 4
      {"scr", false},
      {"vornplay", false},
      {"vorn.scrx", false},
      {"vornscr", true},  // the ending counts, not an extension
      {std::string(251, 'a') + ".scr", true},
      {std::string(252, 'a') + ".scr", false},  // longer than 255
      {"", false},
  };
  for (const NameCase& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(c.saver, IsScreenSaverName(c.name));
  }
}

// The letter after the first slash or dash picks the mode in either case, and a preview takes the
// first digits that follow: "-p  window 88" gives 88. Zero and a number too large for 64 bits both
// count as no window.
TEST(ScreenSaver, ModeFromTheCommandLine) {
  struct ModeCase {
    const char* line;
    SaverKind kind;
    uint64_t window;
  };
  const ModeCase cases[] = {
      {"", SaverKind::kRun, 0},
      {"movie", SaverKind::kRun, 0},
      {"/s", SaverKind::kSaver, 0},
      {"-S", SaverKind::kSaver, 0},
      {"/c", SaverKind::kConfigure, 0},
      {"/C:1234", SaverKind::kConfigure, 0},
      {"/p 4711", SaverKind::kPreview, 4711},
      {"/P4711", SaverKind::kPreview, 4711},
      {"-p  window 88", SaverKind::kPreview, 88},
      // The preview's window number may be 2 or 3 without being taken for /s or /c.
      {"/p 2", SaverKind::kPreview, 2},
      {"/p 3", SaverKind::kPreview, 3},
      {"/p", SaverKind::kPreviewNoWindow, 0},
      {"/p 0", SaverKind::kPreviewNoWindow, 0},
      {"/p 99999999999999999999999", SaverKind::kPreviewNoWindow, 0},
      {"/x", SaverKind::kRun, 0},
      {"/", SaverKind::kRun, 0},
      {"a-s", SaverKind::kSaver, 0},  // the first "/" or "-" wherever it stands
  };
  for (const ModeCase& c : cases) {
    SCOPED_TRACE(c.line);
    ScreenSaverMode m = GetScreenSaverMode(c.line);
    EXPECT_EQ(int(c.kind), int(m.kind));
    EXPECT_EQ(c.window, m.preview_window);
  }
}

// A preview without a window still counts as a saver mode, and full screen also holds for a plain
// run with no switch.
TEST(ScreenSaver, ModesAreDistinct) {
  EXPECT_FALSE(ScreenSaverMode{}.is_saver());
  EXPECT_TRUE(GetScreenSaverMode("/p").is_saver());
  EXPECT_FALSE(GetScreenSaverMode("/p 7").full_screen());
  EXPECT_TRUE(GetScreenSaverMode("/s").full_screen());
  EXPECT_TRUE(GetScreenSaverMode("").full_screen());
}

}  // namespace
}  // namespace vornplay
