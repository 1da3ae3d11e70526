// vornplay playing the demo movie from start to end: under SDL's dummy video driver with the
// disk audio driver (every frame, the movie's sound in the file, the summary), and in a real
// X server (Xvfb) where a screenshot must show the movie's picture in the window.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "platform/option_block.h"
#include "include/vornmake.h"
#include "tests/support/run_program.h"
#include "programs/vornplay/player_icon.h"
#include "programs/vornplay/stats_text.h"

namespace {

namespace fs = std::filesystem;
using jex::test::KillChild;
using jex::test::OnXServer;
using jex::test::RunResult;
const auto Slurp = jex::test::ReadWholeFile;

class PlayLoop : public testing::Test {
 protected:
  void SetUp() override {
    const char* bin = std::getenv("JEX_BINARY_DIR");
    ASSERT_NE(nullptr, bin);
    player_ = fs::path(bin) / "bin" / "vornplay";
    fs::path maker = fs::path(bin) / "examples" / "make_demo_movie";
    ASSERT_TRUE(fs::exists(player_));
    ASSERT_TRUE(fs::exists(maker));
    dir_ = fs::temp_directory_path() / ("vornplay_loop_" + std::to_string(getpid()));
    fs::create_directories(dir_);
    movie_ = shared_dir_ / "demo.vrn";
    if (!fs::exists(movie_)) {
      fs::create_directories(shared_dir_);
      // Compressing is slow under the sanitizers on a busy machine: a generous bound.
      RunResult made = Run({maker.string(), (shared_dir_ / "making.vrn").string()}, {}, 900);
      ASSERT_EQ(0, made.code) << made.err;
      fs::rename(shared_dir_ / "making.vrn", movie_);
    }
  }
  void TearDown() override { fs::remove_all(dir_); }

  // Runs argv[0] with the environment changed by `env` ("" removes a variable), in the test's
  // folder, with a private profile; gives up after the timeout.
  RunResult Run(std::vector<std::string> argv, std::map<std::string, std::string> env, int timeout_s = 120,
                const std::function<void(int)>& watch = {}) {
    env["JEXVIDEO_PROFILE"] = (dir_ / "profile.ini").string();
    const std::string program = argv[0];
    return jex::test::RunProgram(program, std::move(argv), env, dir_, timeout_s, watch);
  }

  // A screen saver: a copy of the player with the demo movie appended and named in its block
  // (a saver reads no names from its command line).
  fs::path MakeSaver() {
    fs::path saver = dir_ / "vorn.scr";
    fs::copy_file(player_, saver, fs::copy_options::overwrite_existing);
    uint64_t offset = fs::file_size(saver);
    {
      std::ofstream out(saver, std::ios::binary | std::ios::app);
      out << Slurp(movie_);
    }
    std::string block = ":";
    block += std::to_string(offset);
    EXPECT_TRUE(jex::WriteOptionBlock(saver.string(), block).ok());
    fs::permissions(saver, fs::perms::owner_all);
    return saver;
  }

  // The demo movie is made once for all suites of the program (compressing it is the slow
  // part) and removed at its end.
  static void SetUpTestSuite() { shared_dir_ = fs::temp_directory_path() / ("vornplay_demo_" + std::to_string(getpid())); }
  struct RemoveAtExit {
    ~RemoveAtExit() {
      std::error_code ec;
      if (!shared_dir_.empty()) fs::remove_all(shared_dir_, ec);
    }
  };

  fs::path player_, dir_, movie_;
  static inline fs::path shared_dir_;
  static inline RemoveAtExit remove_at_exit_;  // after the path it removes
};

// Crossings of zero per second of one channel of interleaved 16-bit stereo: twice the pitch.
double Pitch(const std::vector<int16_t>& s, int channel, size_t first_frame, size_t frames, int rate) {
  size_t crossings = 0;
  for (size_t i = first_frame + 1; i < first_frame + frames; ++i)
    if ((s[2 * (i - 1) + channel] < 0) != (s[2 * i + channel] < 0)) ++crossings;
  return crossings / 2.0 / (double(frames) / rate);
}

TEST_F(PlayLoop, DummyDriversPlayEveryFrameWriteTheSoundAndPrintTheSummary) {
  fs::path sound = dir_ / "sound.raw";
  RunResult r = Run({player_.string(), movie_.string(), "/S"},
                    {{"SDL_VIDEODRIVER", "dummy"}, {"SDL_AUDIODRIVER", "disk"}, {"SDL_DISKAUDIOFILE", sound.string()},
                     {"SDL_DISKAUDIODELAY", ""}, {"DISPLAY", ""}, {"WAYLAND_DISPLAY", ""}});
  ASSERT_EQ(0, r.code) << r.err;

  // The summary: all 100 frames of the 320 x 240 movie at 25 frames per second.
  EXPECT_NE(std::string::npos, r.err.find("Vorn Playback Summary: Video: 320 x 240 at 25.0 frames/sec\n")) << r.err;
  EXPECT_NE(std::string::npos, r.err.find("Total frames: 100\n")) << r.err;
  EXPECT_NE(std::string::npos, r.err.find("Total frames played: 100\n")) << r.err;
  EXPECT_NE(std::string::npos, r.err.find("Frame rate played: 25.0 frames/sec\n")) << r.err;
  // 100 frames at 25 per second: 4 s, give or take the first frame's wait.
  const bool about_4s = r.err.find("Total playback time: 3 seconds\n") != std::string::npos ||
                        r.err.find("Total playback time: 4 seconds\n") != std::string::npos;
  EXPECT_TRUE(about_4s) << r.err;

  // The sound: the demo's 4 s of 44.1 kHz stereo, a 440 Hz tone on the left and a rising
  // sweep (200 Hz to 2 kHz) on the right.
  std::string bytes = Slurp(sound);
  const int rate = 44100;
  ASSERT_GE(bytes.size(), size_t(rate) * 4 * 38 / 10) << "sound ends early";
  EXPECT_LE(bytes.size(), size_t(rate) * 4 * 6) << "more sound than the movie has";
  std::vector<int16_t> s(bytes.size() / 2);
  std::memcpy(s.data(), bytes.data(), s.size() * 2);
  EXPECT_NEAR(440.0, Pitch(s, 0, rate, rate, rate), 15.0);
  double early = Pitch(s, 1, rate / 2, rate / 2, rate), late = Pitch(s, 1, rate * 3, rate / 2, rate);
  EXPECT_GT(late, early + 600) << early << " " << late;
  int peak = 0;
  for (size_t i = size_t(rate) * 2; i < size_t(rate) * 3; ++i) peak = std::max(peak, std::abs(int(s[2 * i])));
  EXPECT_NEAR(6000, peak, 600);
}

TEST_F(PlayLoop, QuitWithoutSummaryWhenNoneWasAsked) {
  // /F plays as fast as it can; without /S nothing is printed and the program ends with 0.
  RunResult r = Run({player_.string(), movie_.string(), "/F"},
                    {{"SDL_VIDEODRIVER", "dummy"}, {"SDL_AUDIODRIVER", "dummy"}, {"DISPLAY", ""}, {"WAYLAND_DISPLAY", ""}});
  EXPECT_EQ(0, r.code) << r.err;
  EXPECT_EQ(std::string::npos, r.err.find("Summary")) << r.err;
  EXPECT_EQ(std::string::npos, r.err.find("No display")) << "the dummy driver was asked for; " << r.err;
}


TEST_F(PlayLoop, TerminationSignalsEndEveryMode) {
  // A screen-saver manager stops a saver with SIGTERM; a terminal's Ctrl-C sends SIGINT. Each
  // ends the program at once (exit status 128 + the signal), in every mode, once the movie's
  // sound has begun.
  const fs::path saver = MakeSaver();
  const fs::path sound = dir_ / "sound.raw";
  struct Case {
    const char* what;
    std::vector<std::string> argv;
  } cases[] = {
      {"a movie played endlessly", {player_.string(), movie_.string(), "/L"}},
      {"a movie with the summary asked for", {player_.string(), movie_.string(), "/L", "/S"}},
      {"the screen saver", {saver.string(), "/s"}},
      {"the screen saver started without a switch", {saver.string()}},
  };
  for (const Case& c : cases) {
    for (int sig : {SIGTERM, SIGINT}) {
      SCOPED_TRACE(std::string(c.what) + ", signal " + std::to_string(sig));
      fs::remove(sound);
      bool sent = false;
      RunResult r = Run(c.argv,
                        {{"SDL_VIDEODRIVER", "dummy"}, {"SDL_AUDIODRIVER", "disk"}, {"SDL_DISKAUDIOFILE", sound.string()},
                         {"DISPLAY", ""}, {"WAYLAND_DISPLAY", ""}},
                        60, [&](int pid) {
                          std::error_code ec;
                          if (!sent && fs::file_size(sound, ec) > 0 && !ec) sent = kill(pid, sig) == 0;
                        });
      EXPECT_TRUE(sent) << "the sound never began; " << r.err;
      EXPECT_EQ(128 + sig, r.code) << r.err;
      EXPECT_EQ(std::string::npos, r.err.find("Summary")) << r.err;
    }
  }
}

// XWD screenshot: the header (big-endian words) and the pixels of a 24/32-bit TrueColor root.
struct Shot {
  uint32_t width = 0, height = 0;
  std::vector<uint32_t> rgb;  // 0xRRGGBB
};

bool ReadXwd(const std::string& d, Shot* shot) {
  auto be = [&](size_t at) {
    return uint32_t(uint8_t(d[at])) << 24 | uint32_t(uint8_t(d[at + 1])) << 16 | uint32_t(uint8_t(d[at + 2])) << 8 |
           uint32_t(uint8_t(d[at + 3]));
  };
  if (d.size() < 100) return false;
  uint32_t header = be(0), version = be(4), width = be(16), height = be(20), order = be(28), bpp = be(44),
           line = be(48), red = be(56), green = be(60), blue = be(64), ncolors = be(76);
  if (version != 7 || (bpp != 24 && bpp != 32) || red != 0xFF0000 || green != 0xFF00 || blue != 0xFF || width == 0)
    return false;
  // Pixels of 3 or 4 bytes; rows may be padded beyond them.
  const uint32_t step = bpp / 8;
  uint64_t start = uint64_t(header) + uint64_t(ncolors) * 12;
  if (start + uint64_t(line) * height > d.size() || line < uint64_t(width) * step) return false;
  shot->width = width;
  shot->height = height;
  shot->rgb.resize(size_t(width) * height);
  for (uint32_t y = 0; y < height; ++y)
    for (uint32_t x = 0; x < width; ++x) {
      const uint8_t* p = reinterpret_cast<const uint8_t*>(d.data() + start + uint64_t(y) * line + x * step);
      const uint8_t* q = p + step - 3;  // most significant end first
      shot->rgb[size_t(y) * width + x] = order == 0 ? (uint32_t(p[2]) << 16 | uint32_t(p[1]) << 8 | p[0])
                                                    : (uint32_t(q[0]) << 16 | uint32_t(q[1]) << 8 | q[2]);
    }
  return true;
}

// The environment of a run on the X server. The X and D-Bus client libraries keep memory to
// the end of the process, which a sanitizer build would report as leaks and turn into exit 1.
std::map<std::string, std::string> XEnv() {
  const char* asan = std::getenv("ASAN_OPTIONS");
  return {{"SDL_VIDEODRIVER", ""},
          {"SDL_AUDIODRIVER", "dummy"},
          {"DISPLAY", ""},
          {"WAYLAND_DISPLAY", ""},
          {"ASAN_OPTIONS", std::string(asan && *asan ? asan : "") + (asan && *asan ? ":" : "") + "detect_leaks=0"}};
}

bool Have(const char* tool) {
  std::string cmd = std::string("command -v ") + tool + " >/dev/null 2>&1";
  return std::system(cmd.c_str()) == 0;
}

TEST_F(PlayLoop, WithoutAnyDisplayItSaysThatNoPictureCanBeShown) {
  RunResult r = Run({player_.string(), movie_.string(), "/F"},
                    XEnv());  // no driver named, no display
  EXPECT_EQ(0, r.code) << r.err;
  EXPECT_NE(std::string::npos, r.err.find("No display was found: the picture cannot be shown (the sound still plays)."))
      << r.err;
}

class PlayLoopXvfb : public PlayLoop {
 protected:
  void SetUp() override {
    if (!Have("Xvfb") || !Have("xwd")) GTEST_SKIP() << "Xvfb or xwd is not installed";
    PlayLoop::SetUp();
  }

  // Runs `command` (a shell command line that starts the player in the background as $p,
  // with $1... from `args`) on an X server of the given screen size and takes screenshots
  // while it runs, until `wanted` accepts one or 60 s have passed; then stops the player
  // with SIGTERM. Returns the accepted screenshot, or the last one taken. Screenshots are
  // numbered without gaps: a capture that fails (an X error while a window changes) is retried.
  Shot ShotWhen(const std::string& command, const std::vector<std::string>& args, const std::string& screen,
                const std::function<bool(const Shot&)>& wanted, bool stop_player = true) {
    const fs::path shots = dir_ / "shots";
    fs::remove_all(shots);
    fs::create_directories(shots);
    const std::string script = command +
                               "; t0=$(date +%s); i=0; "
                               "while [ ! -e \"$S/stop\" ] && [ $(($(date +%s) - t0)) -lt 60 ]; do "
                               "xwd -root -silent > \"$S/tmp\" && mv \"$S/tmp\" \"$S/$i.xwd\" && i=$((i+1)); sleep 0.25; "
                               "done; if kill -0 $p 2>/dev/null; then echo running; else echo gone; fi; " +
                               std::string(stop_player ? KillChild("p") + "; " : "") + "wait $p; echo \"exit $?\"";
    std::vector<std::string> shell{"sh", "-c", script, "sh"};
    shell.insert(shell.end(), args.begin(), args.end());
    std::vector<std::string> argv = OnXServer(screen, shell);
    std::map<std::string, std::string> env = XEnv();
    env["S"] = shots.string();
    Shot found;
    bool accepted = false;
    int next = 0;
    RunResult r = Run(argv, env, 150, [&](int) {
      // Each screenshot appears whole under its number.
      while (!accepted && fs::exists(shots / (std::to_string(next) + ".xwd"))) {
        Shot shot;
        if (ReadXwd(Slurp(shots / (std::to_string(next) + ".xwd")), &shot)) {
          accepted = wanted(shot);
          found = std::move(shot);
        }
        ++next;
        if (accepted) std::ofstream(shots / "stop") << "";
      }
    });
    EXPECT_NE(std::string::npos, r.out.find(stop_player ? "exit 143" : "exit 0")) << r.out << r.err;
    EXPECT_TRUE(accepted) << "no screenshot showed what was wanted in " << next << "; " << r.err;
    return found;
  }

  // Plays the movie endlessly with the switches; the first screenshot with `wanted`.
  Shot Screenshot(const std::string& switches, const std::string& screen, const std::function<bool(const Shot&)>& wanted) {
    return ShotWhen("\"$1\" \"$2\" /L " + switches + " & p=$!", {player_.string(), movie_.string()}, screen, wanted);
  }
};

// Bounding box of everything that is not the black root.
struct Box {
  uint32_t x0, y0, x1, y1;
  bool empty() const { return x0 > x1; }
  uint32_t width() const { return x1 - x0 + 1; }
  uint32_t height() const { return y1 - y0 + 1; }
};
Box NonBlack(const Shot& shot) {
  Box b{shot.width, shot.height, 0, 0};
  for (uint32_t y = 0; y < shot.height; ++y)
    for (uint32_t x = 0; x < shot.width; ++x)
      if (shot.rgb[size_t(y) * shot.width + x] & 0xF0F0F0)
        b.x0 = std::min(b.x0, x), b.y0 = std::min(b.y0, y), b.x1 = std::max(b.x1, x), b.y1 = std::max(b.y1, y);
  return b;
}

// Median of one channel over a rectangle: the moving shapes of the demo stay out of it.
int ChannelMedian(const Shot& shot, uint32_t xa, uint32_t xb, uint32_t ya, uint32_t yb, int shift) {
  std::vector<int> v;
  for (uint32_t y = ya; y < yb; ++y)
    for (uint32_t x = xa; x < xb; ++x) v.push_back(int(shot.rgb[size_t(y) * shot.width + x] >> shift & 255));
  if (v.empty()) return 0;
  std::nth_element(v.begin(), v.begin() + v.size() / 2, v.end());
  return v[v.size() / 2];
}

// The demo's background inside a box: red grows from left to right and green from top to
// bottom (the compressed colours drift by a few tens; the slopes must stand out clearly).
bool ShowsTheDemo(const Shot& shot, const Box& b) {
  if (b.empty() || b.width() < 48 || b.height() < 40) return false;
  int red_left = ChannelMedian(shot, b.x0 + 4, b.x0 + 20, b.y0 + 4, b.y1 - 4, 16);
  int red_right = ChannelMedian(shot, b.x1 - 20, b.x1 - 4, b.y0 + 4, b.y1 - 4, 16);
  int green_top = ChannelMedian(shot, b.x0 + 4, b.x1 - 4, b.y0 + 2, b.y0 + 14, 8);
  int green_bottom = ChannelMedian(shot, b.x0 + 4, b.x1 - 4, b.y1 - 14, b.y1 - 2, 8);
  return red_right - red_left > 80 && green_bottom - green_top > 80;
}

TEST_F(PlayLoopXvfb, WindowShowsThePicture) {
  Shot shot = Screenshot("", "640x480", [](const Shot& s) {
    Box b = NonBlack(s);
    return ShowsTheDemo(s, b) && std::abs(int(b.width()) - 320) <= 4 && std::abs(int(b.height()) - 240) <= 4;
  });
  ASSERT_EQ(640u, shot.width);
  Box b = NonBlack(shot);
  // Centred on the screen, x a multiple of 4.
  EXPECT_NEAR(160.0, double(b.x0), 4.0);
  EXPECT_NEAR(120.0, double(b.y0), 4.0);
}

TEST_F(PlayLoopXvfb, PictureLargerThanTheScreenShowsWithTheDefaultStyle) {
  // A movie wider than the screen, and the demo doubled past a small screen's size: the
  // first style that qualifies must show the picture, not a black window.
  const fs::path wide = dir_ / "wide.vrn";
  {
    const uint32_t w = 1200, h = 240, frames = 10;
    VornMakeJob* job = VornMake(wide.c_str(), int32_t(w * 4), w, h, frames, 10, 0, 10, 1, 0, nullptr, 2, nullptr);
    ASSERT_NE(nullptr, job);
    // The demo's background: red from left to right, green from top to bottom.
    std::vector<uint32_t> px(size_t(w) * h);
    for (uint32_t y = 0; y < h; ++y)
      for (uint32_t x = 0; x < w; ++x) px[size_t(y) * w + x] = 0xFF000000u | (x * 255 / w) << 16 | (y * 255 / h) << 8;
    for (uint32_t n = 0; n < frames; ++n) VornMakePutVideo(job, 2000, 4000, 0, px.data());
    ASSERT_NE(0u, VornMakeClose(job, 0));
  }
  struct Case {
    const char* what;
    std::string movie, switches, screen;
    uint32_t visible_width, visible_height;
  } cases[] = {
      {"1200 x 240 on 1024 x 768", wide.string(), "", "1024x768", 1024, 240},
      {"the demo doubled to 640 x 480 on 600 x 400", movie_.string(), "/W-2 /H-2", "600x400", 600, 400},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ShotWhen("\"$1\" \"$2\" /L " + c.switches + " & p=$!", {player_.string(), c.movie}, c.screen,
             [&](const Shot& s) {
               Box b = NonBlack(s);
               return ShowsTheDemo(s, b) && b.width() + 8 >= c.visible_width && b.height() + 8 >= c.visible_height;
             });
  }
}

TEST_F(PlayLoopXvfb, ClosingClipFollowsTheLastMovieAndTheProgramEnds) {
  // As fast as possible, the movie is over in a moment and the 224 x 252 clip follows for
  // 2250 ms, centred on the screen; then the window closes and the program ends by itself.
  bool clip = false;
  ShotWhen("\"$1\" \"$2\" /F & p=$!", {player_.string(), movie_.string()}, "640x480",
           [&](const Shot& shot) {
             Box b = NonBlack(shot);
             if (b.empty()) return clip;  // blank after the clip: the window has closed
             if (std::abs(int(b.width()) - 224) <= 4 && std::abs(int(b.height()) - 252) <= 4 &&
                 std::abs(int(b.x0) - 208) <= 4 && std::abs(int(b.y0) - 114) <= 4) {
               // The clip's picture: white letters over dark blue.
               uint32_t p = shot.rgb[size_t(b.y0 + 75) * shot.width + b.x0 + 14];
               uint32_t bg = shot.rgb[size_t(b.y0 + 10) * shot.width + b.x0 + 10];
               clip |= (p >> 16 & 255) > 200 && (p & 255) > 200 && (bg & 255) > (bg >> 16 & 255) + 40;
             }
             return false;
           },
           /*stop_player=*/false);
  EXPECT_TRUE(clip) << "no screenshot shows the closing clip";
}

TEST_F(PlayLoopXvfb, ScreenSaverPreviewDrawsIntoTheGivenWindow) {
  if (!Have("xwininfo")) GTEST_SKIP() << "xwininfo is not installed";
  const fs::path saver = MakeSaver();
  // The preview window is the root window of the X server; the picture fills it.
  ShotWhen("w=$(xwininfo -root | sed -n 's/.*Window id: \\(0x[0-9a-f]*\\).*/\\1/p'); "
           "\"$1\" /p $(printf '%d' $w) & p=$!",
           {saver.string()}, "640x480", [](const Shot& s) {
             Box b = NonBlack(s);
             return !b.empty() && b.width() >= 630 && b.height() >= 470;
           });

  // A window number that names no window leaves nothing to show: the saver ends with 0
  // rather than through the X library's error exit.
  RunResult r = Run(OnXServer("640x480", {"sh", "-c", "\"$1\" /p 12345; echo \"exit $?\"", "sh", saver.string()}),
                    XEnv(), 60);
  EXPECT_NE(std::string::npos, r.out.find("exit 0")) << r.out << r.err;
}

TEST_F(PlayLoopXvfb, WindowIsTransientForTheOwnerNamedWithHash) {
  if (!Have("xwininfo") || !Have("xprop") || !Have("xlogo")) GTEST_SKIP() << "xwininfo, xprop or xlogo is not installed";
  // The front end passes its main window with "/#"; xlogo stands in for it. A number that
  // names no window leaves the player's window without an owner and does it no harm.
  const std::string script =
      "xlogo & l=$!; i=0; w=; while [ -z \"$w\" ] && [ $i -lt 300 ]; do i=$((i+1)); sleep 0.1; "
      "w=$(xwininfo -name xlogo 2>/dev/null | sed -n 's/.*Window id: \\(0x[0-9a-f]*\\).*/\\1/p'); done; "
      "for owner in $(printf '%d' \"$w\") 12345; do "
      "\"$1\" \"$2\" /L /#$owner & p=$!; i=0; "
      "until xwininfo -name 'Vorn Video Player' 2>/dev/null | grep -q IsViewable || [ $i -ge 300 ]; do "
      "i=$((i+1)); sleep 0.1; done; "
      // The hint follows the mapping: for the real owner wait for it, for the other look a while.
      "i=0; t=; while ! echo \"$t\" | grep -q \"# $w\" && [ $i -lt 20 ]; do i=$((i+1)); sleep 0.1; "
      "t=$(xprop -name 'Vorn Video Player' WM_TRANSIENT_FOR 2>/dev/null); done; "
      "echo \"owner $owner: $t\"; " + KillChild("p") + "; wait $p; echo \"exit $?\"; done; " + KillChild("l") +
      "; echo \"xlogo $w\"";
  RunResult r = Run(OnXServer("640x480", {"sh", "-c", script, "sh", player_.string(), movie_.string()}),
                    XEnv(), 120);
  size_t at = r.out.find("xlogo 0x");
  ASSERT_NE(std::string::npos, at) << "xlogo did not start; " << r.out << r.err;
  const std::string owner = r.out.substr(at + 6, r.out.find('\n', at) - at - 6);
  const std::string decimal = std::to_string(std::stoul(owner, nullptr, 16));
  EXPECT_NE(std::string::npos, r.out.find("owner " + decimal + ": WM_TRANSIENT_FOR(WINDOW): window id # " + owner))
      << r.out << r.err;
  // Whatever SDL sets by itself, never the number that names nothing.
  size_t other = r.out.find("owner 12345: ");
  ASSERT_NE(std::string::npos, other) << r.out << r.err;
  const std::string other_line = r.out.substr(other, r.out.find('\n', other) - other);
  EXPECT_EQ(std::string::npos, other_line.find("0x3039")) << other_line;
  EXPECT_EQ(std::string::npos, other_line.find(owner)) << other_line;
  // Both runs played until stopped.
  size_t first = r.out.find("exit 143");
  ASSERT_NE(std::string::npos, first) << r.out << r.err;
  EXPECT_NE(std::string::npos, r.out.find("exit 143", first + 1)) << r.out << r.err;
}

TEST_F(PlayLoopXvfb, WindowCarriesThePlayersIcon) {
  if (!Have("xwininfo") || !Have("xprop")) GTEST_SKIP() << "xwininfo or xprop is not installed";
  // The window manager's icon property holds width, height and the pixels as numbers.
  const std::string script =
      "\"$1\" \"$2\" /L & p=$!; i=0; "
      "until xwininfo -name 'Vorn Video Player' 2>/dev/null | grep -q IsViewable || [ $i -ge 300 ]; do "
      "i=$((i+1)); sleep 0.1; done; "
      "xprop -f _NET_WM_ICON 32c ' = $0+\\n' -name 'Vorn Video Player' _NET_WM_ICON; " + KillChild("p") + "; wait $p";
  RunResult r = Run(OnXServer("640x480", {"sh", "-c", script, "sh", player_.string(), movie_.string()}),
                    XEnv(), 120);
  const std::string key = "_NET_WM_ICON(CARDINAL) = ";
  size_t at = r.out.find(key);
  ASSERT_NE(std::string::npos, at) << r.out << r.err;
  std::istringstream in(r.out.substr(at + key.size()));
  std::vector<uint64_t> values;
  for (uint64_t v; in >> v;) {
    values.push_back(v);
    char comma;
    if (!(in >> comma) || comma != ',') break;
  }
  const int n = vornplay::kPlayerIconSize;
  ASSERT_EQ(size_t(2 + n * n), values.size()) << r.out.substr(at, 200);
  EXPECT_EQ(uint64_t(n), values[0]);
  EXPECT_EQ(uint64_t(n), values[1]);
  const uint32_t* icon = vornplay::PlayerIconPixels();
  int differing = 0;
  for (int i = 0; i < n * n; ++i) differing += values[size_t(2 + i)] != icon[i];
  EXPECT_EQ(0, differing);
}

TEST_F(PlayLoopXvfb, SignalEndsTheProgramWhileTheSummaryBoxIsOpen) {
  if (!Have("xwininfo")) GTEST_SKIP() << "xwininfo is not installed";
  // The box waits for the user; a SIGTERM sent while it is open ends the program.
  std::string script = std::string("\"$1\" \"$2\" /F /S & p=$!; i=0; until xwininfo -name \"") + vornplay::kSummaryCaption +
                       "\" >/dev/null 2>&1; do i=$((i+1)); if [ $i -gt 600 ]; then echo no box; break; fi; "
                       "if ! kill -0 $p 2>/dev/null; then echo ended; break; fi; "
                       "sleep 0.1; done; " + KillChild("p") + "; wait $p; echo \"exit $?\"";
  RunResult r = Run(OnXServer("640x480", {"sh", "-c", script, "sh", player_.string(), movie_.string()}),
                    XEnv(), 120);
  // SDL draws its X11 boxes with the server's core fonts (Debian's xfonts-base).
  if (r.out.find("ended") != std::string::npos && r.err.find("Vorn Playback Summary:") != std::string::npos)
    GTEST_SKIP() << "the X server cannot show a message box (no core fonts?)";
  EXPECT_EQ(std::string::npos, r.out.find("no box")) << r.out << r.err;
  EXPECT_NE(std::string::npos, r.out.find("exit 143")) << r.out << r.err;
}

TEST_F(PlayLoopXvfb, StatisticsLineAboveTheCentredVideo) {
  // A 160 pixels wide picture is narrower than the line: the window takes the line's width
  // and the video is centred under it.
  auto yellow = [](uint32_t p) { return (p >> 16 & 255) > 200 && (p >> 8 & 255) > 200 && (p & 255) < 90; };
  auto has_line = [&](const Shot& s) {
    for (uint32_t y = 0; y < 80 && y < s.height; ++y)
      for (uint32_t x = 0; x < s.width; ++x)
        if (yellow(s.rgb[size_t(y) * s.width + x])) return true;
    return false;
  };
  Shot shot = Screenshot("/Q /W160 /H120 /X0 /Y40", "1024x400", [&](const Shot& s) { return has_line(s); });
  ASSERT_EQ(1024u, shot.width);
  auto at = [&](uint32_t x, uint32_t y) { return shot.rgb[size_t(y) * shot.width + x]; };
  // The text: yellow pixels in the rows above the picture.
  uint32_t tx0 = shot.width, tx1 = 0, ty1 = 0;
  for (uint32_t y = 0; y < 80; ++y)
    for (uint32_t x = 0; x < shot.width; ++x)
      if (yellow(at(x, y))) tx0 = std::min(tx0, x), tx1 = std::max(tx1, x), ty1 = std::max(ty1, y);
  ASSERT_LT(tx0, tx1) << "no statistics line";
  EXPECT_GT(tx1 - tx0, 300u);  // a line of about 100 characters
  // The picture: rows holding a long unbroken run of non-black pixels (text has gaps).
  uint32_t vx0 = shot.width, vx1 = 0, vy0 = shot.height, vy1 = 0;
  for (uint32_t y = 0; y < shot.height; ++y) {
    uint32_t best_a = 0, best_len = 0;
    for (uint32_t x = 0; x < shot.width;) {
      if (!(at(x, y) & 0xF0F0F0)) {
        ++x;
        continue;
      }
      uint32_t a = x;
      while (x < shot.width && (at(x, y) & 0xF0F0F0)) ++x;
      if (x - a > best_len) best_len = x - a, best_a = a;
    }
    if (best_len < 120) continue;
    vx0 = std::min(vx0, best_a), vx1 = std::max(vx1, best_a + best_len - 1);
    vy0 = std::min(vy0, y), vy1 = std::max(vy1, y);
  }
  ASSERT_LT(vx0, vx1) << "no picture";
  EXPECT_NEAR(160.0, double(vx1 - vx0 + 1), 4.0);
  EXPECT_NEAR(120.0, double(vy1 - vy0 + 1), 4.0);
  EXPECT_GT(vy0, ty1);      // under the line
  EXPECT_LE(vy0, ty1 + 8);  // right under it
  EXPECT_NEAR((tx0 + tx1) / 2.0, (vx0 + vx1) / 2.0, 12.0);  // centred under it
}

}  // namespace
