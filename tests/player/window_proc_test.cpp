// The window procedure's rules, driven by sequences of events against a recording host.
#include "programs/vornplay/window_proc.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace vornplay {
namespace {

using M = WindowMessage;

// Keeps the last pause state, records the other calls and lets a test choose the surface,
// alignment and site. The user's own pause is not here but in PlayerState::paused, so the two can
// be compared.
struct FakeHost : WindowHost {
  bool movie_paused = false;
  int summaries = 0;
  int paints = 0;
  int quits_posted = 0;
  bool has_surface = true;
  int align_step = 0;  // the surface moves positions up to a multiple of this
  std::vector<std::pair<int32_t, int32_t>> positions;
  std::string site = "https://vorn.example/play";
  std::vector<std::string> urls;

  // Keeps only the last call, so a pause followed by a resume reads as not paused.
  void PauseMovie(bool on) override { movie_paused = on; }
  void SaveSummary() override { ++summaries; }
  void Paint() override { ++paints; }
  bool HasSurface() override { return has_surface; }
  void AlignPosition(int32_t* x, int32_t* y) override {
    // Rounds up with whole-number division: with a step of 8, 104 gives 111 / 8 * 8 = 104 and 105
    // gives 112 / 8 * 8 = 112. A step of 0 has to skip this, as it would divide by zero.
    if (align_step) *x = (*x + align_step - 1) / align_step * align_step;
    (void)y;
  }
  void SetVideoPosition(int32_t x, int32_t y) override { positions.push_back({x, y}); }
  std::string SiteAddress() override { return site; }
  void OpenUrl(const std::string& url) override { urls.push_back(url); }
  void PostQuit() override { ++quits_posted; }
};

// The cast through uint8_t keeps a character above 127 from being sign-extended into a huge 32-bit
// code where char is signed.
WindowEvent Char(char c) { return {M::kChar, uint32_t(uint8_t(c))}; }
WindowEvent Msg(M m, uint32_t w = 0) { return {m, w}; }
WindowEvent Move(int x, int y) { return {M::kMouseMove, 0, x, y}; }

// Starting conditions of a case. The table fills them by position and leaves off trailing members,
// so a new member belongs at the end, with a default that keeps the existing cases unchanged.
struct Setup {
  SaverKind saver = SaverKind::kNotSaver;
  // Bits, as the table uses them: 1 turns off Space and Enter, 2 the dot and 4 Escape, so 7 turns
  // off all of these.
  int32_t disabled_keys = 0;
  bool clip = false;
  // When set, losing the focus does not pause the movie.
  bool keep_unfocused = false;
};

// State after the last event. movie_paused is what the host was last told and user_paused is the
// player's own flag. They differ when the focus is lost (true, false) and when Enter steps a frame
// or Escape quits during a pause (false, true).
struct Expect {
  bool movie_paused;
  bool user_paused;
  // 0 is no request, 1 a quit that still leaves room for the closing clip, 2 a close at once
  // because the clip is already running.
  int advance_request;
  // Set by the dot, which ends the movie without a quit request, so advance_request stays 0.
  bool movie_ended;
  int summaries;  // the quit saves the summary once outside the clip
};

struct Case {
  // Also becomes the test's name, so it must be unique in the table and hold only letters, digits
  // and underscores.
  const char* name;
  Setup setup;
  std::vector<WindowEvent> events;
  Expect expect;
};

class WindowProcTable : public testing::TestWithParam<Case> {};

// The events of a case go through one state and one host in order and only the outcome is
// compared, so a case can show how earlier events affect later ones. The returned answers are left
// to the tests below.
TEST_P(WindowProcTable, EndState) {
  const Case& c = GetParam();
  PlayerOptions opts;
  opts.disabled_keys = c.setup.disabled_keys;
  opts.keep_playing_unfocused = c.setup.keep_unfocused;
  PlayerState state;
  state.saver.kind = c.setup.saver;
  state.clip_active = c.setup.clip;
  FakeHost host;
  for (const WindowEvent& e : c.events) PlayerWindowProc(e, opts, state, host);
  EXPECT_EQ(c.expect.movie_paused, host.movie_paused);
  EXPECT_EQ(c.expect.user_paused, state.paused);
  EXPECT_EQ(c.expect.advance_request, state.advance_request);
  EXPECT_EQ(c.expect.movie_ended, state.movie_ended);
  EXPECT_EQ(c.expect.summaries, host.summaries);
  // A quit request of either kind must also set no_more_files, and without one it must stay false:
  // the dot ends a movie but does not set it.
  EXPECT_EQ(c.expect.advance_request != 0, state.no_more_files);
}

const Setup kNormal{};
// 15 includes the three key bits used in the table, yet the run mode cases still expect a key or a
// click to quit, so disabled keys must not block that rule.
const Setup kSaverS{SaverKind::kSaver, 15};
const Setup kSaverRun{SaverKind::kRun, 15};
const Setup kPreview{SaverKind::kPreview};

// Saver moves count only when the position changes, the first one included, and the sixth quits.
// Positions are compared by their low 16 bits: 65537 is 65536 + 1, so going from x 1 to x 65537
// does not count and that case ends at five moves instead of six. Escape after Space must resume
// the movie although the user's pause stays set, since the end is reached only by playing on.
INSTANTIATE_TEST_SUITE_P(
    Rules, WindowProcTable,
    testing::Values(
        // Keys in a normal window.
        Case{"KeyDownNeitherPausesNorEnds", kNormal, {Msg(M::kKeyDown), Msg(M::kLButtonDown)}, {false, false, 0, false, 0}},
        Case{"KeyDownKeepsTheUsersPause", kNormal, {Char(' '), Msg(M::kKeyDown)}, {true, true, 0, false, 0}},
        Case{"SpacePauses", kNormal, {Char(' ')}, {true, true, 0, false, 0}},
        Case{"EnterStepsOneFrameWhilePaused", kNormal, {Char(' '), Char('\r')}, {false, true, 0, false, 0}},
        Case{"SpaceAgainResumes", kNormal, {Char(' '), Char('\r'), Char(' ')}, {false, false, 0, false, 0}},
        Case{"EscapeQuits", kNormal, {Char(27)}, {false, false, 1, false, 1}},
        Case{"EscapeWhilePausedResumesToReachTheEnd", kNormal, {Char(' '), Char(27)}, {false, true, 1, false, 1}},
        Case{"DotEndsTheMovie", kNormal, {Char('.')}, {false, false, 0, true, 0}},
        Case{"OtherCharactersDoNothing", kNormal, {Char('q'), Char('x')}, {false, false, 0, false, 0}},
        // Disabled keys.
        Case{"U7NoKeyActs", {SaverKind::kNotSaver, 7}, {Char(' '), Char('.'), Char(27), Char('\r')}, {false, false, 0, false, 0}},
        Case{"U4EscapeDoesNothingOthersWork", {SaverKind::kNotSaver, 4}, {Char(27), Char(' ')}, {true, true, 0, false, 0}},
        Case{"U4DotStillWorks", {SaverKind::kNotSaver, 4}, {Char(27), Char('.')}, {false, false, 0, true, 0}},
        Case{"U1SpaceAndEnterDisabled", {SaverKind::kNotSaver, 1}, {Char(' '), Char('\r')}, {false, false, 0, false, 0}},
        Case{"U2DotDisabled", {SaverKind::kNotSaver, 2}, {Char('.')}, {false, false, 0, false, 0}},
        Case{"U4ClicksStillDoNothingHarmful", {SaverKind::kNotSaver, 4}, {Msg(M::kLButtonDown)}, {false, false, 0, false, 0}},
        // The closing clip.
        Case{"DotDuringClipDoesNothing", {SaverKind::kNotSaver, 0, true}, {Char('.')}, {false, false, 0, false, 0}},
        Case{"EscapeDuringClipClosesAtOnce", {SaverKind::kNotSaver, 0, true}, {Char(27)}, {false, false, 2, false, 0}},
        // Focus.
        Case{"LosingFocusPauses", kNormal, {Msg(M::kSetFocus), Msg(M::kKillFocus)}, {true, false, 0, false, 0}},
        Case{"FocusBackResumes", kNormal, {Msg(M::kKillFocus), Msg(M::kSetFocus)}, {false, false, 0, false, 0}},
        Case{"FocusBackKeepsTheUsersPause", kNormal, {Char(' '), Msg(M::kKillFocus), Msg(M::kSetFocus)}, {true, true, 0, false, 0}},
        Case{"WithJFocusChangesNothing", {SaverKind::kNotSaver, 0, false, true}, {Msg(M::kKillFocus)}, {false, false, 0, false, 0}},
        // Screen saver run modes.
        Case{"SaverKeyQuits", kSaverS, {Msg(M::kKeyDown)}, {false, false, 1, false, 1}},
        Case{"SaverClickQuits", kSaverRun, {Msg(M::kRButtonDown)}, {false, false, 1, false, 1}},
        Case{"SaverDeactivationQuits", kSaverS, {Msg(M::kActivateApp, 0)}, {false, false, 1, false, 1}},
        Case{"SaverActivationDoesNot", kSaverS, {Msg(M::kActivateApp, 1)}, {false, false, 0, false, 0}},
        Case{"SaverSuspendRequestQuits", kSaverRun, {Msg(M::kPowerBroadcast, PBT_APMQUERYSUSPEND)}, {false, false, 1, false, 0 + 1}},
        Case{"SaverOtherPowerEventsDoNot", kSaverRun, {Msg(M::kPowerBroadcast, 7)}, {false, false, 0, false, 0}},
        Case{"SaverFiveMovesDoNothing", kSaverS, {Move(1, 1), Move(2, 1), Move(3, 1), Move(4, 1), Move(5, 1)}, {false, false, 0, false, 0}},
        Case{"SaverSixthMoveQuits", kSaverS, {Move(1, 1), Move(2, 1), Move(3, 1), Move(4, 1), Move(5, 1), Move(6, 1)}, {false, false, 1, false, 1}},
        Case{"SaverSamePositionNotCounted", kSaverS, {Move(1, 1), Move(1, 1), Move(2, 1), Move(2, 1), Move(3, 1), Move(4, 1), Move(5, 1), Move(5, 1)}, {false, false, 0, false, 0}},
        Case{"SaverPositionsCompareAs16Bit", kSaverS, {Move(1, 1), Move(65537, 1), Move(2, 1), Move(3, 1), Move(4, 1), Move(5, 1)}, {false, false, 0, false, 0}},
        // The preview is no run mode: keys act as in a window, mouse moves do nothing.
        Case{"PreviewKeyDoesNotQuit", kPreview, {Msg(M::kKeyDown)}, {false, false, 0, false, 0}},
        Case{"PreviewMovesDoNotQuit", kPreview, {Move(1, 1), Move(2, 1), Move(3, 1), Move(4, 1), Move(5, 1), Move(6, 1), Move(7, 1)}, {false, false, 0, false, 0}},
        Case{"PreviewDeactivationDoesNotQuit", kPreview, {Msg(M::kActivateApp, 0)}, {false, false, 0, false, 0}}),
    [](const testing::TestParamInfo<Case>& i) { return std::string(i.param.name); });

TEST(WindowProc, AnswersAndDefaultHandling) {
  PlayerOptions opts;
  PlayerState state;
  FakeHost host;
  // A character is answered with 1 and kept from the default handling even when it has no action.
  EXPECT_EQ(1, PlayerWindowProc(Char('x'), opts, state, host).value);
  EXPECT_FALSE(PlayerWindowProc(Char('x'), opts, state, host).default_handling);
  // As with WM_ERASEBKGND in Windows, a nonzero answer says the background needs no further
  // erasing.
  EXPECT_EQ(1, PlayerWindowProc(Msg(M::kEraseBackground), opts, state, host).value);
  EXPECT_EQ(0, PlayerWindowProc(Msg(M::kPaint), opts, state, host).value);
  // Exactly one: the characters and the erase request before it must not paint.
  EXPECT_EQ(1, host.paints);
  // A close command in a normal window is the system's: the window goes (and the program ends).
  EXPECT_TRUE(PlayerWindowProc(Msg(M::kSysCommand, SC_CLOSE), opts, state, host).default_handling);
  WindowAnswer destroy = PlayerWindowProc(Msg(M::kDestroy), opts, state, host);
  EXPECT_FALSE(destroy.default_handling);
  EXPECT_EQ(1, host.quits_posted);
  EXPECT_EQ(0, state.advance_request);  // no quit request: no closing clip follows
}

// In both run modes the four listed commands are answered with 0 and kept from the system, while
// another command still passes. The preview is not a run mode, so its close command gets the
// default handling.
TEST(WindowProc, SaverSwallowsSwitchingAndClosingCommands) {
  PlayerOptions opts;
  FakeHost host;
  for (SaverKind kind : {SaverKind::kRun, SaverKind::kSaver}) {
    PlayerState state;
    state.saver.kind = kind;
    for (uint32_t cmd : {SC_NEXTWINDOW, SC_PREVWINDOW, SC_CLOSE, SC_SCREENSAVE}) {
      WindowAnswer a = PlayerWindowProc(Msg(M::kSysCommand, cmd), opts, state, host);
      EXPECT_FALSE(a.default_handling) << cmd;
      EXPECT_EQ(0, a.value);
    }
    EXPECT_TRUE(PlayerWindowProc(Msg(M::kSysCommand, 0xF020), opts, state, host).default_handling);
  }
  PlayerState preview;
  preview.saver.kind = SaverKind::kPreview;
  EXPECT_TRUE(PlayerWindowProc(Msg(M::kSysCommand, SC_CLOSE), opts, preview, host).default_handling);
}

TEST(WindowProc, SaverPasswordIsAskedOnceAndRemembered) {
  PlayerOptions opts;
  PlayerState state;
  state.saver.kind = SaverKind::kSaver;
  FakeHost host;
  // A single key in a run mode marks the password as verified, requests the quit and saves the
  // summary.
  PlayerWindowProc(Msg(M::kKeyDown), opts, state, host);
  EXPECT_TRUE(state.password_verified);
  EXPECT_EQ(1, state.advance_request);
  // A second request during the clip closes at once without saving the summary again.
  state.clip_active = true;
  PlayerWindowProc(Msg(M::kKeyDown), opts, state, host);
  EXPECT_EQ(2, state.advance_request);
  // Still 1 from the first key: the summary is saved when the request goes from 0 to 1, not when
  // it goes on to 2.
  EXPECT_EQ(1, host.summaries);
}

TEST(WindowProc, ClickOnTheClipOpensTheSiteOnlyOutsideSaversAndOnlyHttps) {
  PlayerOptions opts;
  // A page opens only if the clip is running, the player is neither saver nor preview, and the
  // site is https with something after the prefix. Each row after the first breaks one of these
  // conditions.
  struct {
    const char* site;
    bool clip;
    SaverKind saver;
    const char* url;  // null: nothing opened
  } cases[] = {
      {"https://vorn.example/play", true, SaverKind::kNotSaver, "https://vorn.example/play?from=vornplay&ver=1.7c"},
      {"https://vorn.example/play", false, SaverKind::kNotSaver, nullptr},
      {"https://vorn.example/play", true, SaverKind::kSaver, nullptr},
      {"https://vorn.example/play", true, SaverKind::kPreview, nullptr},
      {"http://vorn.example/play", true, SaverKind::kNotSaver, nullptr},
      {"", true, SaverKind::kNotSaver, nullptr},
      {"https://", true, SaverKind::kNotSaver, nullptr},
  };
  for (const auto& c : cases) {
    PlayerState state;
    state.clip_active = c.clip;
    state.saver.kind = c.saver;
    FakeHost host;
    host.site = c.site;
    // The release of the button opens the page; a press in a normal window does nothing, as the
    // table above checks.
    WindowAnswer a = PlayerWindowProc(Msg(M::kLButtonUp), opts, state, host);
    // The click goes on to the default handling even when a page was opened.
    EXPECT_TRUE(a.default_handling);
    EXPECT_EQ(0, state.advance_request);  // the clip goes on to its end
    if (c.url) {
      ASSERT_EQ(1u, host.urls.size()) << c.site;
      EXPECT_EQ(c.url, host.urls[0]);
    } else {
      EXPECT_TRUE(host.urls.empty()) << c.site << " clip " << c.clip;
    }
  }
}

TEST(WindowProc, MovesAlignTheVideoAndPlaceTheSurface) {
  PlayerOptions opts;
  PlayerState state;
  // Offset of the video inside the window. The sum of window position and offset is what gets
  // aligned, so the offset has to be taken off the result again.
  state.video_x = 3;
  state.video_y = 20;
  FakeHost host;
  host.align_step = 8;
  // Video at 101 + 3 = 104 is aligned already; at 102 + 3 = 105 it moves to 112: window to 109.
  WindowEvent e{M::kWindowPosChanging, 0, 101, 50, true};
  WindowAnswer a = PlayerWindowProc(e, opts, state, host);
  EXPECT_EQ(101, a.x);
  e.x = 102;
  a = PlayerWindowProc(e, opts, state, host);
  EXPECT_EQ(109, a.x);
  // The fake aligns only x, so y comes back as it was: 50 + 20 - 20.
  EXPECT_EQ(50, a.y);
  // A size change without a move, or no surface, is left alone.
  e.moved = false;
  // The event still holds 102, as the aligned 109 came back only in the answer.
  EXPECT_EQ(102, PlayerWindowProc(e, opts, state, host).x);
  e.moved = true;
  host.has_surface = false;
  EXPECT_EQ(102, PlayerWindowProc(e, opts, state, host).x);

  // The surface is still off here, so there is nothing to place and no position is recorded.
  PlayerWindowProc(Msg(M::kWindowPosChanged), opts, state, host);
  EXPECT_TRUE(host.positions.empty());
  host.has_surface = true;
  PlayerWindowProc(Msg(M::kWindowPosChanged), opts, state, host);
  ASSERT_EQ(1u, host.positions.size());
  // The surface gets the video's offset within the window, not a screen position: the event
  // carried no coordinates, so the values come from the state.
  EXPECT_EQ(std::make_pair(3, 20), host.positions[0]);
}

}  // namespace
}  // namespace vornplay
