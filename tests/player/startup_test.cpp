/*
 * Runs the player's whole startup path through RunPlayer, with a fake host in place of the desktop
 * and a fake backend in place of playback. Each test sets the fakes' fields, calls Run with
 * arguments and an optional stored option block, then reads the exit code and what the fakes
 * recorded. The fakes live in the fixture, so their records and the profile carry over from one
 * Run to the next within a test. The saver tests use the same path and differ only in the program
 * name.
 */
#include "programs/vornplay/startup.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "programs/vornplay/flags.h"
#include "programs/vornplay/help.h"

namespace vornplay {
namespace {

namespace fs = std::filesystem;

struct Box {
  std::string caption, text;
  BoxIcon icon;
};

// Answers come from the public fields, which a test sets before Run; message boxes, opened
// addresses and profile writes are kept for checking afterwards.
class FakeHost : public PlayerHost {
 public:
  std::vector<Box> boxes;
  std::map<std::string, std::string> profile;
  // A fixed date makes two runs in one test fall on the same day, whatever the real calendar says.
  LocalDate today{2026, 3, 10};
  std::string site;
  bool answer_yes = false;
  std::vector<std::string> urls;
  bool preview_ok = true;
  uint64_t preview_asked = 0;

  void ShowMessage(const char* caption, const std::string& text, BoxIcon icon) override {
    boxes.push_back({caption, text, icon});
  }
  uint32_t TimerRead() override { return 1000; }
  bool PreviewClientSize(uint64_t window, uint32_t* w, uint32_t* h) override {
    // Recorded before the result is returned, so the number asked for can be checked even when
    // preview_ok makes the call fail.
    preview_asked = window;
    *w = 160, *h = 120;
    return preview_ok;
  }
  LocalDate Today() override { return today; }
  std::optional<std::string> ReadProfile(const char* key) override {
    auto it = profile.find(key);
    // An absent key is reported as no value, which the caller can tell from a stored empty string.
    if (it == profile.end()) return std::nullopt;
    return it->second;
  }
  void WriteProfile(const char* key, const std::string& value) override { profile[key] = value; }
  bool AskYesNo(const char*, const char*) override { return answer_yes; }
  std::string SiteAddress() override { return site; }
  bool OpenUrl(const std::string& url) override {
    urls.push_back(url);
    return true;
  }
  void SleepMs(int) override {}
  void DestroyOwner() override {}
};

// Plays every file at once and remembers what it was asked to play.
class FakeBackend : public PlayerBackend {
 public:
  // Values are copied at the time of each PlayFile call, because the session is shared by the
  // whole list and may change between files.
  struct Played {
    MovieName name;
    int32_t loop_count;
    long handle_position;  // -1 without a handle
    int32_t pending_rate;  // the before-open rate at the open
  };
  std::vector<Played> played;
  PlayerOptions options;
  PlayerState state;
  bool window_ok = true;
  // Zero-based position in the order of play, as is quit_at; -1 matches no file.
  int fail_at = -1;
  int quit_at = -1;
  bool destroyed = false;
  bool finished = false;

  // The options are captured here only, so backend_.options shows them as they stood when the
  // window was made, while state is refreshed by each PlayFile.
  bool CreatePlayerWindow(PlayerSession& s) override {
    options = s.options;
    state = s.state;
    return window_ok;
  }
  FileOutcome PlayFile(PlayerSession& s, const MovieName& name, MovieHandle handle) override {
    state = s.state;
    // Seeking by 0 from the current position reads the offset without moving it, which shows where
    // the caller left the handle.
    played.push_back({name, s.options.loop_count, handle.is_open() ? long(lseek(handle.fd(), 0, SEEK_CUR)) : -1,
                      PendingFrameRate.num});
    // The reset makes a leftover value visible: with /F15 the second file records 15 only if
    // startup sets the rate again before that file.
    PendingFrameRate.num = -1;  // as every open does
    // The file was already added above, so its index is the size less 1, and a file that fails or
    // quits still counts as played: fail_at = 1 leaves two entries.
    if (int(played.size()) - 1 == fail_at) return {FileOutcome::kFailed, "Not a Vorn file."};
    if (int(played.size()) - 1 == quit_at) return {FileOutcome::kQuit, ""};
    return {};
  }
  void DestroyPlayerWindow(PlayerSession&) override { destroyed = true; }
  int Finish(PlayerSession&) override {
    finished = true;
    return 0;
  }
  std::vector<std::string> Paths() const {
    std::vector<std::string> p;
    for (const Played& x : played) p.push_back(x.name.path);
    return p;
  }
};

class Startup : public testing::Test {
 protected:
  void SetUp() override {
    // The process id keeps test processes running at the same time out of each other's directory.
    dir_ = fs::temp_directory_path() / ("vornplay_startup_" + std::to_string(getpid()));
    fs::create_directories(dir_);
    command_.program_name = "vornplay";
    command_.executable_path = (dir_ / "vornplay").string();
  }
  void TearDown() override { fs::remove_all(dir_); }

  // Nothing recorded is cleared here, so a test that calls this twice must empty boxes or played
  // itself before counting again.
  int Run(std::vector<std::string> args, std::string block = "") {
    command_.args = std::move(args);
    command_.block_text = std::move(block);
    return RunPlayer(command_, host_, backend_);
  }
  void ExpectHelp() {
    ASSERT_EQ(1u, host_.boxes.size());
    EXPECT_EQ("Vorn Video Player Help", host_.boxes[0].caption);
    EXPECT_EQ(HelpText(), host_.boxes[0].text);
    EXPECT_EQ(int(BoxIcon::kInformation), int(host_.boxes[0].icon));
    EXPECT_TRUE(backend_.played.empty());
  }

  fs::path dir_;
  PlayerCommand command_;
  FakeHost host_;
  FakeBackend backend_;
};

// A bad switch brings up the help even when a file is named, as in "a" with "/V". A lone "/L" is
// valid in itself, as a later test shows, but leaves nothing to play.
TEST_F(Startup, HelpWhenNothingOrAnUnknownSwitchIsGiven) {
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{}, {"/V"}, {"/?"}, {"a", "/V"}, {"/L3.5", "a"}, {"/L"}}) {
    SCOPED_TRACE(args.empty() ? "(none)" : args[0]);
    // ExpectHelp wants exactly one box, so those of the previous row have to go.
    host_.boxes.clear();
    EXPECT_EQ(1, Run(args));
    ExpectHelp();
  }
}

// With a single file the loop count is handed to the backend, which is called once and does the
// repeating.
TEST_F(Startup, OneFileLoopsItself) {
  EXPECT_EQ(0, Run({"clip", "/L3"}));
  ASSERT_EQ(1u, backend_.played.size());
  EXPECT_EQ("clip.vrn", backend_.played[0].name.path);
  EXPECT_EQ(3, backend_.played[0].loop_count);
  EXPECT_FALSE(backend_.state.list_mode);
  EXPECT_TRUE(backend_.finished);
  EXPECT_TRUE(host_.boxes.empty());
}

// With several files startup does the repeating: two names and /L2 make four calls, each with a
// loop count of 1 so that no file repeats by itself.
TEST_F(Startup, AListPlaysEachFileOncePerRound) {
  EXPECT_EQ(0, Run({"a", "b.vrn", "/L2"}));
  EXPECT_EQ((std::vector<std::string>{"a.vrn", "b.vrn", "a.vrn", "b.vrn"}), backend_.Paths());
  for (const FakeBackend::Played& p : backend_.played) EXPECT_EQ(1, p.loop_count);
  EXPECT_TRUE(backend_.state.list_mode);
}

TEST_F(Startup, EveryFileGetsTheBeforeOpenSettings) {
  EXPECT_EQ(0, Run({"a", "b", "/F15"}));
  ASSERT_EQ(2u, backend_.played.size());
  EXPECT_EQ(15, backend_.played[0].pending_rate);
  EXPECT_EQ(15, backend_.played[1].pending_rate);
}

// A quit stops the remaining files and rounds, yet it is a normal end: the exit code is 0 and
// Finish is called.
TEST_F(Startup, AQuitEndsTheList) {
  backend_.quit_at = 0;
  EXPECT_EQ(0, Run({"a", "b", "/L2"}));
  EXPECT_EQ(1u, backend_.played.size());
  EXPECT_TRUE(backend_.finished);
}

// The second file fails, so the third is not tried. The window is destroyed, but Finish is skipped
// and the exit code is 1.
TEST_F(Startup, AFailedOpenShowsTheErrorAndEnds) {
  backend_.fail_at = 1;
  EXPECT_EQ(1, Run({"a", "b", "c"}));
  EXPECT_EQ(2u, backend_.played.size());
  ASSERT_EQ(1u, host_.boxes.size());
  EXPECT_EQ("Vorn Error", host_.boxes[0].caption);
  EXPECT_EQ("Not a Vorn file.", host_.boxes[0].text);
  EXPECT_EQ(int(BoxIcon::kError), int(host_.boxes[0].icon));
  EXPECT_TRUE(backend_.destroyed);
  EXPECT_FALSE(backend_.finished);
}

TEST_F(Startup, NoPlaybackBackendReportsAMissingFile) {
  NoPlaybackBackend none;
  command_.args = {(dir_ / "missing").string()};
  EXPECT_EQ(1, RunPlayer(command_, host_, none));
  ASSERT_EQ(1u, host_.boxes.size());
  EXPECT_EQ("Vorn Error", host_.boxes[0].caption);
  EXPECT_EQ("Error opening file.", host_.boxes[0].text);
}

// This error has its own caption, "Windows", and comes before any file is tried.
TEST_F(Startup, WindowFailure) {
  backend_.window_ok = false;
  EXPECT_EQ(1, Run({"a"}));
  ASSERT_EQ(1u, host_.boxes.size());
  EXPECT_EQ("Windows", host_.boxes[0].caption);
  EXPECT_EQ("Error creating window.", host_.boxes[0].text);
  EXPECT_TRUE(backend_.played.empty());
}

TEST_F(Startup, StoredOptionsComeFirstAndCanBeWithdrawn) {
  // The block holds an embedded movie and /L3; the command line cancels /L and adds /S.
  EXPECT_EQ(0, Run({"/-L", "/S"}, ":5120 /L3"));
  ASSERT_EQ(1u, backend_.played.size());
  EXPECT_EQ(int(NameForm::kEmbedded), int(backend_.played[0].name.form));
  EXPECT_EQ(5120, backend_.played[0].handle_position);
  // The withdrawn /L3 would have left 3 here, and a bare /L would give 0.
  EXPECT_EQ(1, backend_.played[0].loop_count);
  EXPECT_TRUE(backend_.options.show_summary);
}

TEST_F(Startup, BlockAndCommandLineDoNotRunTogether) {
  // Without a blank between them the block's "/L" would take the name as "/La.vrn".
  EXPECT_EQ(0, Run({"a"}, "/L"));
  ASSERT_EQ(1u, backend_.played.size());
  EXPECT_EQ("a.vrn", backend_.played[0].name.path);
  EXPECT_EQ(0, backend_.played[0].loop_count);
}

// The /! switch brings in the options stored under VornQuickPlay, which then act as if they had
// been typed.
TEST_F(Startup, QuickPlayOptionsFromTheProfile) {
  host_.profile["VornQuickPlay"] = "/L4 /Q";
  EXPECT_EQ(0, Run({"/!", "a"}));
  EXPECT_EQ(4, backend_.played.at(0).loop_count);
  EXPECT_TRUE(backend_.options.show_statistics);
}

TEST_F(Startup, NameThatCannotBeQuoted) {
  EXPECT_EQ(1, Run({"a\"b"}));
  ASSERT_EQ(1u, host_.boxes.size());
  EXPECT_EQ("Vorn Error", host_.boxes[0].caption);
  EXPECT_TRUE(backend_.played.empty());
}

// The file has 100 bytes, so offset 40 lies inside it and 400 past its end. A plain seek would
// accept 400, so the refusal needs a check of its own, made before the backend is called.
TEST_F(Startup, OffsetFormOpensTheFileAtTheOffset) {
  std::ofstream(dir_ / "host.bin") << std::string(100, 'x');
  EXPECT_EQ(0, Run({(dir_ / "host.bin").string() + "|40"}));
  ASSERT_EQ(1u, backend_.played.size());
  EXPECT_EQ(40, backend_.played[0].handle_position);

  host_.boxes.clear();
  backend_.played.clear();
  EXPECT_EQ(1, Run({(dir_ / "host.bin").string() + "|400"}));
  EXPECT_TRUE(backend_.played.empty());
  ASSERT_EQ(1u, host_.boxes.size());
  EXPECT_EQ("Error opening file.", host_.boxes[0].text);
}

class SaverStartup : public Startup {
 protected:
  void SetUp() override {
    Startup::SetUp();
    command_.program_name = "/usr/lib/holiday.scr";
  }
};

// Both runs end with 0. Only /c shows a box, and since played is not cleared in between, the last
// check covers both.
TEST_F(SaverStartup, ConfigureAndPreviewWithoutWindowEndAtOnce) {
  EXPECT_EQ(0, Run({"/c"}, ":5120"));
  ASSERT_EQ(1u, host_.boxes.size());
  EXPECT_EQ("Vorn Video Player", host_.boxes[0].caption);
  EXPECT_EQ("There are no settings for this screensaver.", host_.boxes[0].text);

  host_.boxes.clear();
  EXPECT_EQ(0, Run({"/p"}, ":5120"));
  EXPECT_TRUE(host_.boxes.empty());
  EXPECT_TRUE(backend_.played.empty());
}

TEST_F(SaverStartup, RunsTheEmbeddedMovieFullScreen) {
  // The command line only chooses the mode: a name on it is not played.
  EXPECT_EQ(0, Run({"/s", "other.vrn"}, ":5120 /B5"));
  ASSERT_EQ(1u, backend_.played.size());
  EXPECT_EQ(int(NameForm::kEmbedded), int(backend_.played[0].name.form));
  EXPECT_EQ(0, backend_.played[0].loop_count);
  const PlayerOptions& o = backend_.options;
  EXPECT_EQ(1, o.always_on_top);
  EXPECT_EQ(15, o.disabled_keys);
  EXPECT_TRUE(o.black_background);
  EXPECT_TRUE(o.hide_cursor);
  EXPECT_EQ(2, o.window_style);
  // The style is held twice, in window_style and in the low-level surface flags, and the two must
  // agree.
  EXPECT_EQ(2u, o.surface_open_flags & SURFACE_STYLE_MASK);
  EXPECT_EQ(int(SaverKind::kSaver), int(backend_.state.saver.kind));
}

// The switch and the window number arrive as separate arguments and still form one "/p 77". The
// size is the one PreviewClientSize reports, written as a fraction over 1: 160/1 for the width.
TEST_F(SaverStartup, PreviewPlaysSilentlyInsideItsWindow) {
  EXPECT_EQ(0, Run({"/p", "77"}, ":5120 /D8 /T2"));
  EXPECT_EQ(77u, host_.preview_asked);
  const PlayerOptions& o = backend_.options;
  EXPECT_EQ(-1, o.track_id);
  EXPECT_TRUE(o.open_flags & MOVIE_OPEN_TRACK_LIST);
  EXPECT_EQ(0u, o.surface_open_flags & SURFACE_CHANGE_MODE);
  EXPECT_EQ(160, o.width_num);
  EXPECT_EQ(1, o.width_den);
  EXPECT_EQ(120, o.height_num);
  EXPECT_EQ(0, o.x);
  EXPECT_EQ(0, o.y);
  EXPECT_EQ(77u, o.parent_window);
  EXPECT_FALSE(o.black_background);
  // 1000 is even, so setting the bit gives 1001; a value with that bit set cannot be 0, even when
  // the timer reads 0.
  EXPECT_EQ(1001u, backend_.state.preview_start);  // timer value with bit 0 set
  EXPECT_EQ(0, o.disabled_keys);

  // When the host cannot give the preview window's size, the run ends quietly with 0 and nothing
  // is played.
  host_.preview_ok = false;
  backend_.played.clear();
  EXPECT_EQ(0, Run({"/p", "78"}, ":5120"));
  EXPECT_TRUE(backend_.played.empty());
}

// The front end, a site address and a yes are all in place, so only the saver mode can hold the
// check back. The block names a file because an embedded movie would skip the check in any mode.
TEST_F(SaverStartup, NoVersionCheckInSaverModes) {
  std::ofstream(dir_ / "jexvideo") << "";
  host_.site = "https://example.test";
  host_.answer_yes = true;
  EXPECT_EQ(0, Run({"/s"}, "\"" + (dir_ / "a").string() + "\""));
  EXPECT_EQ(1u, backend_.played.size());
  EXPECT_TRUE(host_.urls.empty());
}

// The steps build on each other: the host, its profile and its date stay the same, and each step
// changes one condition.
TEST_F(Startup, VersionCheckRunsBeforeANamedFile) {
  host_.site = "https://example.test";
  host_.answer_yes = true;

  // Without the front end beside the player there is no check.
  EXPECT_EQ(0, Run({"a"}));
  EXPECT_TRUE(host_.urls.empty());

  std::ofstream(dir_ / "jexvideo") << "";
  // Not for the player's own movie.
  EXPECT_EQ(0, Run({}, ":5120"));
  EXPECT_TRUE(host_.urls.empty());

  // Yes ends the program before the file is opened.
  backend_.played.clear();
  EXPECT_EQ(1, Run({"a"}));
  // The yes opened one address and ended the run with 1.
  EXPECT_EQ(1u, host_.urls.size());
  EXPECT_TRUE(backend_.played.empty());

  // A week has not passed: the file plays.
  EXPECT_EQ(0, Run({"a"}));
  // The answer is still yes, so a second question would have ended this run with 1 and left played
  // empty.
  EXPECT_EQ(1u, backend_.played.size());
}

}  // namespace
}  // namespace vornplay
