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
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "platform/option_block.h"
#include "tests/support/run_program.h"

namespace {

namespace fs = std::filesystem;
using jex::test::RunResult;
const auto Slurp = jex::test::ReadWholeFile;

class PlayLoop : public testing::Test {
 protected:
  void SetUp() override {
    const char* bin = std::getenv("JEX_BINARY_DIR");
    ASSERT_NE(nullptr, bin);
    player_ = fs::path(bin) / "vorn" / "vornplay";
    fs::path maker = fs::path(bin) / "examples" / "make_demo_movie";
    ASSERT_TRUE(fs::exists(player_));
    ASSERT_TRUE(fs::exists(maker));
    dir_ = fs::temp_directory_path() / ("vornplay_loop_" + std::to_string(getpid()));
    fs::create_directories(dir_);
    movie_ = shared_dir_ / "demo.vrn";
    if (!fs::exists(movie_)) {
      fs::create_directories(shared_dir_);
      RunResult made = Run({maker.string(), (shared_dir_ / "making.vrn").string()}, {});
      ASSERT_EQ(0, made.code) << made.err;
      fs::rename(shared_dir_ / "making.vrn", movie_);
    }
  }
  void TearDown() override { fs::remove_all(dir_); }

  // Runs argv[0] with the environment changed by `env` ("" removes a variable), in the test's
  // folder, with a private profile; gives up after the timeout.
  RunResult Run(std::vector<std::string> argv, std::map<std::string, std::string> env, int timeout_s = 120) {
    env["JEXVIDEO_PROFILE"] = (dir_ / "profile.ini").string();
    const std::string program = argv[0];
    return jex::test::RunProgram(program, std::move(argv), env, dir_, timeout_s);
  }

  // The demo movie is made once: compressing it is the slow part.
  static void SetUpTestSuite() { shared_dir_ = fs::temp_directory_path() / ("vornplay_demo_" + std::to_string(getpid())); }
  static void TearDownTestSuite() { fs::remove_all(shared_dir_); }

  fs::path player_, dir_, movie_;
  static inline fs::path shared_dir_;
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

class PlayLoopXvfb : public PlayLoop {
 protected:
  void SetUp() override {
    if (!Have("xvfb-run") || !Have("Xvfb") || !Have("xauth") || !Have("xwd"))
      GTEST_SKIP() << "Xvfb, xauth or xwd is not installed";
    PlayLoop::SetUp();
  }

  // Plays the movie endlessly with the switches on a screen of the given size, takes a
  // screenshot while it plays, then stops the player.
  Shot Screenshot(const std::string& switches, const std::string& screen) {
    fs::path shot_file = dir_ / "shot.xwd";
    std::string script = "\"$1\" \"$2\" /L " + switches +
                         " & p=$!; sleep 3; xwd -root -silent > \"$3\"; kill $p; wait $p; exit 0";
    RunResult r = Run({"xvfb-run", "-a", "-s", "-screen 0 " + screen + "x24", "sh", "-c", script, "sh",
                       player_.string(), movie_.string(), shot_file.string()},
                      XEnv(),
                      90);
    EXPECT_EQ(0, r.code) << r.err;
    Shot shot;
    EXPECT_TRUE(ReadXwd(Slurp(shot_file), &shot)) << "no usable screenshot; " << r.err;
    return shot;
  }
};

TEST_F(PlayLoopXvfb, WindowShowsThePicture) {
  Shot shot = Screenshot("", "640x480");
  ASSERT_EQ(640u, shot.width);

  // The window: the bounding box of everything that is not the black root.
  uint32_t x0 = shot.width, y0 = shot.height, x1 = 0, y1 = 0;
  for (uint32_t y = 0; y < shot.height; ++y)
    for (uint32_t x = 0; x < shot.width; ++x)
      if (shot.rgb[size_t(y) * shot.width + x] & 0xF0F0F0) {
        x0 = std::min(x0, x), y0 = std::min(y0, y), x1 = std::max(x1, x), y1 = std::max(y1, y);
      }
  ASSERT_LT(x0, x1) << "the screen is blank";
  EXPECT_NEAR(320.0, double(x1 - x0 + 1), 4.0);
  EXPECT_NEAR(240.0, double(y1 - y0 + 1), 4.0);
  // Centred on the screen, x a multiple of 4.
  EXPECT_NEAR(160.0, double(x0), 4.0);
  EXPECT_NEAR(120.0, double(y0), 4.0);

  // The demo's background: red grows from left to right and green from top to bottom. Median
  // over a column or row band keeps the moving shapes out.
  auto channel_median = [&](uint32_t xa, uint32_t xb, uint32_t ya, uint32_t yb, int shift) {
    std::vector<int> v;
    for (uint32_t y = ya; y < yb; ++y)
      for (uint32_t x = xa; x < xb; ++x) v.push_back(int(shot.rgb[size_t(y) * shot.width + x] >> shift & 255));
    std::nth_element(v.begin(), v.begin() + v.size() / 2, v.end());
    return v[v.size() / 2];
  };
  int red_left = channel_median(x0 + 4, x0 + 20, y0 + 4, y1 - 4, 16);
  int red_right = channel_median(x1 - 20, x1 - 4, y0 + 4, y1 - 4, 16);
  int green_top = channel_median(x0 + 4, x1 - 4, y0 + 2, y0 + 14, 8);
  int green_bottom = channel_median(x0 + 4, x1 - 4, y1 - 14, y1 - 2, 8);
  // The compressed colours drift by a few tens; the slopes must stand out clearly.
  EXPECT_GT(red_right - red_left, 80) << red_left << " " << red_right;
  EXPECT_GT(green_bottom - green_top, 80) << green_top << " " << green_bottom;
}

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

TEST_F(PlayLoopXvfb, ClosingClipFollowsTheLastMovieAndTheProgramEnds) {
  // As fast as possible, the movie is over in a moment and the 224 x 252 clip follows for
  // 2250 ms, centred on the screen. Screenshots every half second catch it.
  std::string script =
      "\"$1\" \"$2\" /F & p=$!; i=0; while [ $i -lt 16 ]; do sleep 0.5; xwd -root -silent > \"$3/s$i.xwd\"; "
      "i=$((i+1)); done; wait $p; exit 0";
  RunResult r = Run({"xvfb-run", "-a", "-s", "-screen 0 640x480x24", "sh", "-c", script, "sh", player_.string(),
                     movie_.string(), dir_.string()},
                    XEnv(),
                    90);
  ASSERT_EQ(0, r.code) << r.err;
  bool clip = false, gone = false;
  for (int i = 0; i < 16; ++i) {
    Shot shot;
    std::string name = "s";
    name += std::to_string(i);
    name += ".xwd";
    if (!ReadXwd(Slurp(dir_ / name), &shot)) continue;
    Box b = NonBlack(shot);
    if (b.empty()) {
      gone = clip;  // blank after the clip: the window has closed
      continue;
    }
    if (std::abs(int(b.width()) - 224) <= 4 && std::abs(int(b.height()) - 252) <= 4 &&
        std::abs(int(b.x0) - 208) <= 4 && std::abs(int(b.y0) - 114) <= 4) {
      // The clip's picture: white letters over dark blue.
      uint32_t p = shot.rgb[size_t(b.y0 + 75) * shot.width + b.x0 + 14];
      uint32_t bg = shot.rgb[size_t(b.y0 + 10) * shot.width + b.x0 + 10];
      clip |= (p >> 16 & 255) > 200 && (p & 255) > 200 && (bg & 255) > (bg >> 16 & 255) + 40;
    }
  }
  EXPECT_TRUE(clip) << "no screenshot shows the closing clip";
  EXPECT_TRUE(gone) << "the window did not close after the clip";
}

TEST_F(PlayLoopXvfb, ScreenSaverPreviewDrawsIntoTheGivenWindow) {
  if (!Have("xwininfo")) GTEST_SKIP() << "xwininfo is not installed";
  // A saver reads no names from its command line: the movie is appended to a copy of the
  // player and named in its option block.
  fs::path saver = dir_ / "vorn.scr";
  fs::copy_file(player_, saver);
  uint64_t offset = fs::file_size(saver);
  {
    std::ofstream out(saver, std::ios::binary | std::ios::app);
    out << Slurp(movie_);
  }
  std::string block = ":";
  block += std::to_string(offset);
  ASSERT_TRUE(jex::WriteOptionBlock(saver.string(), block).ok());
  fs::permissions(saver, fs::perms::owner_all);

  // The preview window is the root window of the X server; the picture fills it.
  fs::path shot_file = dir_ / "shot.xwd";
  std::string script =
      "w=$(xwininfo -root | sed -n 's/.*Window id: \\(0x[0-9a-f]*\\).*/\\1/p'); "
      "\"$1\" /p $(printf '%d' $w) & p=$!; sleep 3; xwd -root -silent > \"$2\"; kill $p; wait $p; exit 0";
  RunResult r = Run({"xvfb-run", "-a", "-s", "-screen 0 640x480x24", "sh", "-c", script, "sh", saver.string(),
                     shot_file.string()},
                    XEnv(),
                    90);
  ASSERT_EQ(0, r.code) << r.err;
  Shot shot;
  ASSERT_TRUE(ReadXwd(Slurp(shot_file), &shot)) << r.err;
  Box b = NonBlack(shot);
  ASSERT_FALSE(b.empty()) << "nothing drawn; " << r.err;
  EXPECT_GE(b.width(), 630u);
  EXPECT_GE(b.height(), 470u);

  // A window number that names no window leaves nothing to show: the saver ends with 0
  // rather than through the X library's error exit.
  r = Run({"xvfb-run", "-a", "-s", "-screen 0 640x480x24", "sh", "-c", "\"$1\" /p 12345; echo \"exit $?\"", "sh",
           saver.string()},
          XEnv(), 60);
  EXPECT_NE(std::string::npos, r.out.find("exit 0")) << r.out << r.err;
}

TEST_F(PlayLoopXvfb, StatisticsLineAboveTheCentredVideo) {
  // A 160 pixels wide picture is narrower than the line: the window takes the line's width
  // and the video is centred under it.
  Shot shot = Screenshot("/Q /W160 /H120 /X0 /Y40", "1024x400");
  ASSERT_EQ(1024u, shot.width);
  auto at = [&](uint32_t x, uint32_t y) { return shot.rgb[size_t(y) * shot.width + x]; };
  auto yellow = [](uint32_t p) { return (p >> 16 & 255) > 200 && (p >> 8 & 255) > 200 && (p & 255) < 90; };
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
