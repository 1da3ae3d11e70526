/*
 * Checks the path from a switch text to the settings a movie is opened and shown with.
 * ParseSwitches takes the switches it knows out of the text and records them in a PlayerOptions;
 * the text it leaves, together with its outcome, decides whether help is needed. PlanOutputSize
 * turns the recorded sizes into output and movie sizes with stretch flags, and
 * SetBeforeOpenSettings hands other fields on to the global Pending values. Those globals outlive
 * a test, so the test that uses them resets them before, between and after its steps.
 */
#include "programs/vornplay/options.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "programs/vornplay/flags.h"

namespace vornplay {
namespace {

// Every case states the whole record it expects: the defaults changed by `expect`.
struct SwitchCase {
  const char* text;
  // Edits a default PlayerOptions into the wanted one, so a switch that also changes an unrelated
  // field fails its case.
  std::function<void(PlayerOptions&)> expect;
  // Compared after blanks are trimmed at both ends. Inner blanks stay, so taking /L2 out from
  // between two names leaves two blanks there.
  const char* rest;  // text left for the file list
};

// Rates are kept as fractions: /F29.97 gives 2997/100, and /F30;1.001 gives 30000/1001 by scaling
// both parts by 1000. A bare /F stores 0/0 but still sets the override flag, which tells it apart
// from no /F at all.
const SwitchCase kSwitchCases[] = {
    {"", [](PlayerOptions&) {}, ""},
    {"/L", [](PlayerOptions& o) { o.loop_count = 0; }, ""},
    {"/L3", [](PlayerOptions& o) { o.loop_count = 3; }, ""},
    {"/l5", [](PlayerOptions& o) { o.loop_count = 5; }, ""},
    {"/#4711", [](PlayerOptions& o) { o.parent_window = 4711; }, ""},
    {"/F", [](PlayerOptions& o) { o.rate_num = 0, o.rate_den = 0, o.open_flags = MOVIE_OPEN_RATE_OVERRIDE; }, ""},
    {"/F15", [](PlayerOptions& o) { o.rate_num = 15, o.rate_den = 1, o.open_flags = MOVIE_OPEN_RATE_OVERRIDE; }, ""},
    {"/f29.97", [](PlayerOptions& o) { o.rate_num = 2997, o.rate_den = 100, o.open_flags = MOVIE_OPEN_RATE_OVERRIDE; }, ""},
    {"/F30;1.001", [](PlayerOptions& o) { o.rate_num = 30000, o.rate_den = 1001, o.open_flags = MOVIE_OPEN_RATE_OVERRIDE; }, ""},
    {"/F-5", [](PlayerOptions&) {}, ""},  // a negative rate sets nothing
    {"/T2", [](PlayerOptions& o) { o.track_id = 2, o.open_flags = MOVIE_OPEN_TRACK_LIST; }, ""},
    {"/T0", [](PlayerOptions&) {}, ""},
    {"/M150000", [](PlayerOptions& o) { o.read_rate = 150000, o.open_flags = MOVIE_OPEN_THROTTLE_READS; }, ""},
    {"/E-1", [](PlayerOptions&) {}, ""},
    {"/E65536", [](PlayerOptions& o) { o.read_buffer_size = 65536, o.open_flags = MOVIE_OPEN_READ_BUFFER_SIZE; }, ""},
    {"/E0", [](PlayerOptions& o) { o.read_buffer_size = 0, o.open_flags = MOVIE_OPEN_READ_BUFFER_SIZE; }, ""},
    {"/U5", [](PlayerOptions& o) { o.disabled_keys = 5; }, ""},
    {"/I102", [](PlayerOptions& o) { o.always_on_top = 1, o.window_style = 2; }, ""},
    {"/I1", [](PlayerOptions& o) { o.window_style = 1; }, ""},
    {"/I1 /R", [](PlayerOptions& o) { o.window_style = 2, o.black_background = true; }, ""},
    {"/Z/S/Q/J/C",
     [](PlayerOptions& o) {
       o.use_wave_out = o.show_summary = o.show_statistics = o.keep_playing_unfocused = o.hide_cursor = true;
     },
     ""},
    {"/N /G /P /K",
     [](PlayerOptions& o) {
       o.open_flags = MOVIE_OPEN_SHOW_ALL_FRAMES | MOVIE_OPEN_SKIP_PREFILL | MOVIE_OPEN_LOAD_ALL |
                      MOVIE_OPEN_NO_BACKGROUND_READ;
     },
     ""},
    {"/A1000", [](PlayerOptions& o) { o.open_flags = MOVIE_OPEN_DECODE_ALPHA, o.extra_copy_flags = 0x100800; }, ""},
    {"/A1105",
     [](PlayerOptions& o) {
       // The number is read by decimal places: 1105 is 1000 for alpha decoding, 100 for luma only,
       // and 5, which lands in the top bits as 5 << 28 = 0x50000000.
       o.open_flags = MOVIE_OPEN_DECODE_ALPHA | MOVIE_OPEN_LUMA_ONLY | 0x50000000;
       o.extra_copy_flags = 0x100800;
     },
     ""},
    {"/A104", [](PlayerOptions& o) { o.open_flags = MOVIE_OPEN_LUMA_ONLY | 0x40000000; }, ""},
    {"/A9", [](PlayerOptions& o) { o.open_flags = 0x70000000; }, ""},
    {"/A-1", [](PlayerOptions&) {}, ""},  // would reach bit 31: ignored
    {"/X10 /Y-20", [](PlayerOptions& o) { o.x = 10, o.y = -20; }, ""},
    {"/W-2 /H1.5", [](PlayerOptions& o) { o.width_num = -2, o.width_den = 1, o.height_num = 3, o.height_den = 2; }, ""},
    {"/D8",
     [](PlayerOptions& o) {
       o.display_mode = {640, 480, 16}, o.screen_width = 640, o.screen_height = 480;
       o.surface_open_flags = SURFACE_CHANGE_MODE;
     },
     ""},
    {"/D213",
     [](PlayerOptions& o) {
       // The last two digits choose the size and the hundreds the depth: 213 is size 13, 1280 x
       // 1024, with depth choice 2, 32 bits. /D8 above has no hundreds and gets 16 bits.
       o.display_mode = {1280, 1024, 32}, o.screen_width = 1280, o.screen_height = 1024;
       o.surface_open_flags = SURFACE_CHANGE_MODE;
     },
     ""},
    {"/D601",
     [](PlayerOptions& o) {
       o.display_mode = {320, 200, 3}, o.screen_width = 320, o.screen_height = 200;
       o.surface_open_flags = SURFACE_CHANGE_MODE;
     },
     ""},
    {"/D14", [](PlayerOptions&) {}, ""},   // no such size
    {"/D700", [](PlayerOptions&) {}, ""},  // no such depth, no size
    {"/D708", [](PlayerOptions&) {}, ""},  // no such depth
    {"/D-8", [](PlayerOptions&) {}, ""},
    {"/B2", [](PlayerOptions& o) { o.surface_open_flags = 2; }, ""},
    {"/B10", [](PlayerOptions& o) { o.surface_open_flags = 10; }, ""},
    {"/B11", [](PlayerOptions&) {}, ""},
    {"/B-1", [](PlayerOptions&) {}, ""},
    // Names and unknown switches stay for the file list and the help check.
    {"\"a.vrn\" /L2 \"b c.vrn\"", [](PlayerOptions& o) { o.loop_count = 2; }, "\"a.vrn\"  \"b c.vrn\""},
    {"\"/tmp/x/a.vrn\" /S", [](PlayerOptions& o) { o.show_summary = true; }, "\"/tmp/x/a.vrn\""},
    {"/V /S", [](PlayerOptions& o) { o.show_summary = true; }, "/V"},
    // Only the first of two switches with a letter is taken.
    {"/L2 /L5", [](PlayerOptions& o) { o.loop_count = 2; }, "/L5"},
};

TEST(ParseSwitches, SwitchTable) {
  for (const SwitchCase& c : kSwitchCases) {
    SCOPED_TRACE(c.text);
    std::string text = c.text;
    PlayerOptions got;
    // A null callback is enough here because no case holds "/!", the switch that asks for the
    // profile text.
    ParseSwitches(text, ScreenSaverMode{}, got, nullptr);
    PlayerOptions want;
    c.expect(want);
    EXPECT_TRUE(got == want);
    // The check above prints no field values, so the flag words are compared again to show which
    // bits differ.
    EXPECT_EQ(want.open_flags, got.open_flags);
    EXPECT_EQ(want.surface_open_flags, got.surface_open_flags);
    std::string rest = text;
    while (!rest.empty() && rest.back() == ' ') rest.pop_back();
    while (!rest.empty() && rest.front() == ' ') rest.erase(0, 1);
    EXPECT_EQ(c.rest, rest);
  }
}

TEST(ParseSwitches, HelpForLeftoversAndEmptyText) {
  // Help is due when nothing is left to play or when an unknown or half-read switch remains, even
  // next to a valid name. A lone ":5120" needs none.
  struct HelpCase {
    const char* text;
    bool help;
  };
  const HelpCase cases[] = {
      {"", true},
      {"   ", true},
      {"/V", true},
      {"\"a.vrn\" /V", true},
      {"/L3.5 \"a.vrn\"", true},  // ".5" would otherwise be opened as a name
      {"/F2x \"a.vrn\"", true},
      {"/S. \"a.vrn\"", true},
      {"/L \"a.vrn\"", false},
      {"/L3 /S \"a.vrn\"", false},
      {"/F29.97/S \"a.vrn\"", false},
      {"\"a.vrn\"", false},
      {"\"dir/with/slashes.vrn\"", false},
      {":5120", false},
  };
  for (const HelpCase& c : cases) {
    SCOPED_TRACE(c.text);
    std::string text = c.text;
    PlayerOptions o;
    ParseOutcome outcome = ParseSwitches(text, ScreenSaverMode{}, o, nullptr);
    EXPECT_EQ(c.help, NeedsHelp(text, outcome));
  }
}

TEST(ParseSwitches, QuickPlayTextIsAddedAndParsed) {
  std::string text = "/! \"a.vrn\"";
  PlayerOptions o;
  int asked = 0;
  ParseOutcome outcome = ParseSwitches(text, ScreenSaverMode{}, o, [&] {
    ++asked;
    return std::string("/L4 /Z");
  });
  EXPECT_EQ(1, asked);
  EXPECT_EQ(4, o.loop_count);
  EXPECT_TRUE(o.use_wave_out);
  EXPECT_FALSE(NeedsHelp(text, outcome));

  // Without "/!" the profile is not read.
  text = "\"a.vrn\"";
  ParseSwitches(text, ScreenSaverMode{}, o, [&] {
    ++asked;
    return std::string();
  });
  EXPECT_EQ(1, asked);

  // Only the first 256 characters count: the /S beyond them is not seen.
  text = "/!";
  // A fresh record is needed, since o already has use_wave_out set by the first parse.
  PlayerOptions cut;
  // 254 blanks plus "/Z" make exactly 256 characters, so /Z is the last switch inside the limit
  // and /S starts right after it.
  ParseSwitches(text, ScreenSaverMode{}, cut, [] { return std::string(254, ' ') + "/Z/S"; });
  EXPECT_TRUE(cut.use_wave_out);
  EXPECT_FALSE(cut.show_summary);
}

TEST(ParseSwitches, ScreenSaverOverrides) {
  const ScreenSaverMode saver{SaverKind::kSaver, 0};
  const ScreenSaverMode preview{SaverKind::kPreview, 99};
  for (const ScreenSaverMode& mode : {saver, preview}) {
    // Each switch here meets an override: both modes set the loop count to 0 and keep surface
    // style 2, while /I1 holds in the preview but becomes 2 in the full saver.
    std::string text = "/L3 /B5 /I1";
    PlayerOptions o;
    ParseSwitches(text, mode, o, nullptr);
    EXPECT_EQ(0, o.loop_count);
    EXPECT_EQ(2u, o.surface_open_flags & SURFACE_STYLE_MASK);  // /B is ignored
    // Although ignored, /B must still leave the text, or it would remain there like an unknown
    // switch.
    EXPECT_EQ(std::string::npos, text.find("/B"));
    bool full = mode.kind == SaverKind::kSaver;
    EXPECT_EQ(full, o.black_background);
    EXPECT_EQ(full, o.hide_cursor);
    EXPECT_EQ(full ? 2 : 1, o.window_style);
  }
}

// Hand-worked sizes: movie m, screen s, width bit 0x10000000.
TEST(ComputeOutputSize, Table) {
  struct SizeCase {
    // A negative ratio scales the movie, so -3/2 of 320 is 480; a positive one is a size in
    // pixels, and 0/0 keeps the movie's size. Exactly -1/1 asks for the screen's size instead.
    int32_t num, den;
    uint32_t movie, screen;
    uint32_t size, flags;
  };
  // Neighbouring bits describe the stretch: b is any size down, b * 2 an integer divisor down, b *
  // 4 any size up and b * 8 an integer multiple up. So 320 to 1024 gives b * 4, as 3.2 is not
  // whole, while 256 to 1024 gives b * 8.
  const uint32_t b = STRETCH_WIDTH_DOWN_ANY;
  const SizeCase cases[] = {
      {0, 0, 320, 1024, 320, 0},
      {-2, 1, 320, 1024, 640, b * 8},    // integer multiple up
      {-1, 1, 320, 1024, 1024, b * 4},   // screen width, any size up
      {-1, 1, 256, 1024, 1024, b * 8},   // screen width, a multiple
      {-1, 1, 320, 0, 320, 0},           // screen size unknown
      {-3, 2, 320, 1024, 480, b * 4},
      {-1, 2, 320, 1024, 160, b * 2},    // integer divisor down
      {160, 1, 320, 1024, 160, b * 2},
      {100, 1, 320, 1024, 100, b},       // any size down
      {500, 1, 320, 1024, 500, b * 4},
      {320, 1, 320, 1024, 320, 0},
      {1, 2, 320, 1024, 320, 0},         // below one pixel: no stretch
      {641, 2, 320, 1024, 320, 0},       // 320.5 truncates to the movie's size
      {-1, 1000, 320, 1024, 320, 0},     // scales to 0
      {-2147483647, 1, 320, 1024, 320, 0},  // beyond any surface
  };
  for (const SizeCase& c : cases) {
    SCOPED_TRACE(testing::Message() << c.num << "/" << c.den << " m=" << c.movie);
    uint32_t flags = 0;
    EXPECT_EQ(c.size, ComputeOutputSize(c.num, c.den, c.movie, c.screen, b, &flags));
    EXPECT_EQ(c.flags, flags);
  }
  uint32_t flags = 0;
  EXPECT_EQ(480u, ComputeOutputSize(-2, 1, 240, 768, STRETCH_HEIGHT_DOWN_ANY, &flags));
  EXPECT_EQ(0x08000000u, flags);
}

TEST(PlanOutputSize, DoublingBecomesTheMovieScaleMode) {
  PlayerOptions o;
  o.width_num = -2, o.width_den = 1, o.height_num = -2, o.height_den = 1;
  OutputPlan p = PlanOutputSize(o, 320, 240, 0);
  EXPECT_EQ(640u, p.width);
  EXPECT_EQ(480u, p.height);
  EXPECT_EQ(640u, p.movie_width);
  EXPECT_EQ(480u, p.movie_height);
  // Doubling is left to the movie's own scaling, here mode 4 for both directions, so the movie
  // size is already the doubled one and the surface gets no stretch bits. Below, mode 1 doubles
  // the height alone and mode 3 the width alone.
  EXPECT_EQ(4u << 28, p.movie_flags & MOVIE_SCALE_MASK);
  EXPECT_EQ(0u, p.surface_open_flags & SURFACE_STRETCH_MASK);

  PlayerOptions h;
  h.height_num = -2, h.height_den = 1;
  p = PlanOutputSize(h, 320, 240, 0);
  EXPECT_EQ(1u << 28, p.movie_flags & MOVIE_SCALE_MASK);
  EXPECT_EQ(320u, p.movie_width);
  EXPECT_EQ(480u, p.movie_height);

  PlayerOptions w;
  w.width_num = -2, w.width_den = 1;
  p = PlanOutputSize(w, 320, 240, 0);
  EXPECT_EQ(3u << 28, p.movie_flags & MOVIE_SCALE_MASK);
  EXPECT_EQ(640u, p.movie_width);
  EXPECT_EQ(240u, p.movie_height);
  EXPECT_EQ(0u, p.surface_open_flags & SURFACE_STRETCH_MASK);

  // A movie that already has a scale mode is stretched instead.
  p = PlanOutputSize(o, 320, 240, 7u << 28);
  EXPECT_EQ(7u << 28, p.movie_flags & MOVIE_SCALE_MASK);
  EXPECT_EQ(320u, p.movie_width);
  EXPECT_EQ(0x88000000u, p.surface_open_flags & SURFACE_STRETCH_MASK);
}

TEST(PlanOutputSize, EachFileOfAListStartsWithoutTheLastStretch) {
  PlayerOptions o;
  o.width_num = 640, o.width_den = 1, o.height_num = 480, o.height_den = 1;
  o.surface_open_flags = 2 | SURFACE_CHANGE_MODE;
  OutputPlan first = PlanOutputSize(o, 320, 200, 0);
  EXPECT_EQ(640u, first.width);
  EXPECT_EQ(480u, first.height);
  // 320 to 640 is a whole multiple, 0x80000000; 200 to 480 is 2.4 times, so any size up,
  // 0x04000000. The style 2 and the mode change pass through.
  EXPECT_EQ(0x84000000u | 2 | SURFACE_CHANGE_MODE, first.surface_open_flags);

  // A second file of the /W /H size needs no stretching; the first file's bits would ask
  // the surface for stretching it cannot skip.
  o.surface_open_flags = first.surface_open_flags;
  OutputPlan second = PlanOutputSize(o, 640, 480, 0);
  EXPECT_EQ(640u, second.width);
  EXPECT_EQ(2u | SURFACE_CHANGE_MODE, second.surface_open_flags);

  PlayerOptions plain;
  // A stretch bit left from before is dropped even when no size was asked for.
  plain.surface_open_flags = 0x80000000u | 3;
  EXPECT_EQ(3u, PlanOutputSize(plain, 320, 240, 0).surface_open_flags);
}

void ResetPending() {
  // A numerator of -1 marks a rate that is not set, which must differ from 0, the value for as
  // fast as possible.
  PendingFrameRate = {-1, 1};
  PendingTrackIds = {1, {0}};
  PendingReadRate = -1;
  PendingReadBufferSize = -1;
}

TEST(BeforeOpenSettings, FromTheSwitches) {
  ResetPending();

  // Nothing asked: nothing set.
  SetBeforeOpenSettings(PlayerOptions{});
  EXPECT_EQ(-1, PendingFrameRate.num);
  EXPECT_EQ(0u, PendingTrackIds.ids[0]);
  EXPECT_EQ(-1, PendingReadRate);
  EXPECT_EQ(-1, PendingReadBufferSize);

  std::string text = "/F /T3 /M2000 /E4096";
  PlayerOptions o;
  ParseSwitches(text, ScreenSaverMode{}, o, nullptr);
  SetBeforeOpenSettings(o);
  EXPECT_EQ(0, PendingFrameRate.num);  // as fast as possible
  EXPECT_EQ(0u, PendingFrameRate.den);
  EXPECT_EQ(1u, PendingTrackIds.count);
  EXPECT_EQ(3u, PendingTrackIds.ids[0]);
  EXPECT_EQ(2000, PendingReadRate);
  EXPECT_EQ(4096, PendingReadBufferSize);

  text = "/F29.97 /M-5 /E-7";
  PlayerOptions p;
  ParseSwitches(text, ScreenSaverMode{}, p, nullptr);
  // Without this reset, the 2000 and 4096 of the first text could still be there when the checks
  // below expect -1.
  ResetPending();
  SetBeforeOpenSettings(p);
  EXPECT_EQ(2997, PendingFrameRate.num);
  EXPECT_EQ(100u, PendingFrameRate.den);
  EXPECT_EQ(-1, PendingReadRate);  // negative values reach the library as unset
  EXPECT_EQ(-1, PendingReadBufferSize);
  ResetPending();
}

}  // namespace
}  // namespace vornplay
