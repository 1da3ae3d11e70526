// End to end on an X server (Xvfb): jexvideo shows the folder of a movie made by our
// compressor, Play starts the real vornplay whose window shows the picture (of the movie file,
// then of the same movie held by a copy of the player), and closing both leaves the profile
// written with the front end's keys.
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <QPushButton>
#include <QTest>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <thread>

#include "platform/option_block.h"
#include "platform/profile.h"
#include "tests/frontend/qt_test_env.h"
#include "tests/frontend/temp_folder.h"
#include "tests/support/run_program.h"
#include "programs/jexvideo/ui/main_window.h"

namespace jexvideo {
namespace {

namespace fs = std::filesystem;
using jex::test::RunResult;

bool Have(const char* tool) {
  const std::string cmd = std::string("command -v ") + tool + " >/dev/null 2>&1";
  return std::system(cmd.c_str()) == 0;
}

// XWD screenshot of a 24/32-bit TrueColor root, as 0xRRGGBB pixels.
struct Shot {
  uint32_t width = 0, height = 0;
  std::vector<uint32_t> rgb;
};
bool ReadXwd(const std::string& d, Shot* shot) {
  auto be = [&](size_t at) {
    return uint32_t(uint8_t(d[at])) << 24 | uint32_t(uint8_t(d[at + 1])) << 16 | uint32_t(uint8_t(d[at + 2])) << 8 |
           uint32_t(uint8_t(d[at + 3]));
  };
  if (d.size() < 100) return false;
  const uint32_t header = be(0), version = be(4), width = be(16), height = be(20), order = be(28), bpp = be(44),
                 line = be(48), red = be(56), green = be(60), blue = be(64), ncolors = be(76);
  if (version != 7 || (bpp != 24 && bpp != 32) || red != 0xFF0000 || green != 0xFF00 || blue != 0xFF || width == 0)
    return false;
  const uint32_t step = bpp / 8;
  const uint64_t start = uint64_t(header) + uint64_t(ncolors) * 12;
  if (start + uint64_t(line) * height > d.size() || line < uint64_t(width) * step) return false;
  shot->width = width;
  shot->height = height;
  shot->rgb.resize(size_t(width) * height);
  for (uint32_t y = 0; y < height; ++y)
    for (uint32_t x = 0; x < width; ++x) {
      const uint8_t* p = reinterpret_cast<const uint8_t*>(d.data() + start + uint64_t(y) * line + x * step);
      const uint8_t* q = p + step - 3;
      shot->rgb[size_t(y) * width + x] = order == 0 ? (uint32_t(p[2]) << 16 | uint32_t(p[1]) << 8 | p[0])
                                                    : (uint32_t(q[0]) << 16 | uint32_t(q[1]) << 8 | q[2]);
    }
  return true;
}

// The demo's picture in the screen area right of the front end's window: a box of about
// 320 x 240 whose red grows to the right and green downwards.
bool ShowsThePicture(const Shot& s, uint32_t from_x, std::string* why) {
  uint32_t x0 = s.width, y0 = s.height, x1 = 0, y1 = 0;
  for (uint32_t y = 0; y < s.height; ++y)
    for (uint32_t x = from_x; x < s.width; ++x)
      if (s.rgb[size_t(y) * s.width + x] & 0xF0F0F0)
        x0 = std::min(x0, x), y0 = std::min(y0, y), x1 = std::max(x1, x), y1 = std::max(y1, y);
  if (x0 >= x1 || y0 >= y1) return *why = "nothing right of the window", false;
  const uint32_t w = x1 - x0 + 1, h = y1 - y0 + 1;
  *why = "box " + std::to_string(w) + "x" + std::to_string(h);
  if (w < 316 || w > 324 || h < 236 || h > 244) return false;
  auto median = [&](uint32_t xa, uint32_t xb, uint32_t ya, uint32_t yb, int shift) {
    std::vector<int> v;
    for (uint32_t y = ya; y < yb; ++y)
      for (uint32_t x = xa; x < xb; ++x) v.push_back(int(s.rgb[size_t(y) * s.width + x] >> shift & 255));
    std::nth_element(v.begin(), v.begin() + v.size() / 2, v.end());
    return v[v.size() / 2];
  };
  const int red_left = median(x0 + 4, x0 + 20, y0 + 4, y1 - 4, 16), red_right = median(x1 - 20, x1 - 4, y0 + 4, y1 - 4, 16);
  const int green_top = median(x0 + 4, x1 - 4, y0 + 2, y0 + 14, 8),
            green_bottom = median(x0 + 4, x1 - 4, y1 - 14, y1 - 2, 8);
  *why += " red " + std::to_string(red_left) + "->" + std::to_string(red_right) + " green " + std::to_string(green_top) +
          "->" + std::to_string(green_bottom);
  return red_right - red_left > 80 && green_bottom - green_top > 80;
}

TEST(JexvideoOnX, ShowsTheMovieFolderPlaysItAndKeepsTheProfile) {
  if (std::getenv("JEX_FRONTEND_X")) GTEST_SKIP() << "the outer run";
  if (!Have("Xvfb") || !Have("xwd"))
    GTEST_SKIP() << "Xvfb or xwd is not installed";
  const char* bin = std::getenv("JEX_BINARY_DIR");
  ASSERT_NE(nullptr, bin);
  const fs::path player = fs::path(bin) / "bin" / "vornplay", maker = fs::path(bin) / "examples" / "make_demo_movie";
  ASSERT_TRUE(fs::exists(player));
  ASSERT_TRUE(fs::exists(maker));
  test::TempFolder media, programs, home;
  RunResult made = jex::test::RunProgram(maker.string(), {maker.string(), media / "demo movie.vrn"}, {}, home.path());
  ASSERT_EQ(0, made.code) << made.err;
  // The same movie held by a player, named as a user might name it: known by its content.
  ASSERT_TRUE(jex::WritePlayerWithMovie(player.string(), media / "demo movie.vrn", media / "demo show", "").ok());
  // The built player, found by its name in the front end's program folder.
  fs::create_symlink(player, programs / "vornplay");
  // The front end's window on the left of the screen, out of the player's way.
  const std::string profile = home / "profile.ini";
  std::ofstream(profile) << "[Jex Video Tools]\nX=0\nY=0\nW=330\nH=700\n";

  char self[4096];
  const ssize_t n = ::readlink("/proc/self/exe", self, sizeof self - 1);
  ASSERT_GT(n, 0);
  self[n] = 0;
  RunResult r = jex::test::RunProgram(
      "sh", jex::test::OnXServer("2048x1024", {self, "--gtest_filter=JexvideoOnX.Inner"}),
      {{"JEX_FRONTEND_X", "1"}, {"JEX_E2E_MEDIA", media.path()}, {"JEX_E2E_PROGRAMS", programs.path()},
       {"JEXVIDEO_PROFILE", profile}, {"JEX_LINK_DIR", home / "link"}, {"QT_QPA_PLATFORM", ""},
       {"SDL_VIDEODRIVER", ""}, {"SDL_AUDIODRIVER", "dummy"}, {"WAYLAND_DISPLAY", ""},
       {"ASAN_OPTIONS", jex::test::AsanOptionsForX()}},
      home.path(), 300);
  ASSERT_EQ(0, r.code) << r.out << r.err;
  EXPECT_NE(std::string::npos, r.out.find("[  PASSED  ] 1 test")) << r.out;

  // Written once, at the end, with the front end's keys and nothing twice.
  const std::string ini = jex::test::ReadWholeFile(profile);
  for (const char* key : {"Path=", "VornComp=", "VornMix=", "FlimbComp=", "FlimbMix=", "VornPlay=", "FlimbPlay=",
                          "VornConv=", "X=", "Y=", "W=", "H="}) {
    size_t count = 0;
    for (size_t at = ini.find(std::string("\n") + key); at != std::string::npos;
         at = ini.find(std::string("\n") + key, at + 1))
      ++count;
    EXPECT_EQ(1u, count) << key << " in\n" << ini;
  }
  EXPECT_NE(std::string::npos, ini.find("\nPath=" + media.path() + "\n")) << ini;
  EXPECT_NE(std::string::npos, ini.find("\nFlimbComp=/l104\n")) << ini;
}

// Runs inside the X server started by the test above.
TEST(JexvideoOnX, Inner) {
  if (!std::getenv("JEX_FRONTEND_X")) GTEST_SKIP() << "runs inside Xvfb only";
  const std::string media = std::getenv("JEX_E2E_MEDIA"), programs = std::getenv("JEX_E2E_PROGRAMS");
  // The player's X client libraries keep memory to the end; its leak check is not ours.
  setenv("ASAN_OPTIONS", "detect_leaks=0", 1);
  test::App();
  ASSERT_EQ("xcb", QGuiApplication::platformName().toStdString());
  MainWindow w(programs, media);
  int64_t player_pid = 0;
  w.services().started_hook = [&](const Command& c, int64_t pid) {
    if (c.program == programs + "/vornplay") player_pid = pid;
  };
  std::vector<std::string> notices;
  w.services().notice_hook = [&](const std::string& t) { notices.push_back(t); };
  w.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&w));
  EXPECT_EQ(media, w.path());
  EXPECT_EQ(static_cast<uint64_t>(w.winId()), w.front_end().owner);

  auto* model = static_cast<QFileSystemModel*>(w.view()->model());
  const auto until = [](auto f, int seconds) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    while (!f()) {
      if (std::chrono::steady_clock::now() > end) return false;
      QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return true;
  };
  for (const std::string name : {"demo movie.vrn", "demo show"}) {
    SCOPED_TRACE(name);
    QModelIndex movie;
    ASSERT_TRUE(until(
        [&] {
          movie = model->index(QString::fromStdString(media + "/" + name));
          return movie.isValid() && !w.view()->visualRect(movie).isEmpty();
        },
        30));
    w.view()->selectionModel()->select(movie, QItemSelectionModel::ClearAndSelect);
    EXPECT_EQ(name, w.Selection());
    player_pid = 0;
    QTest::mouseClick(w.findChild<QPushButton*>("play"), Qt::LeftButton);
    ASSERT_NE(0, player_pid) << (notices.empty() ? "" : notices[0]);

    // Screenshots until the player's window shows the picture.
    const std::string shot_file = media + "/shot.xwd";
    std::string why;
    const bool seen = until(
        [&] {
          const std::string cmd = "xwd -root -silent > '" + shot_file + "'";
          if (std::system(cmd.c_str()) != 0) return false;
          Shot shot;
          const uint32_t right_of_window = static_cast<uint32_t>(std::max(0, w.frameGeometry().right() + 8));
          return ReadXwd(jex::test::ReadWholeFile(shot_file), &shot) && ShowsThePicture(shot, right_of_window, &why);
        },
        60);
    EXPECT_TRUE(seen) << why;
    EXPECT_TRUE(w.isVisible());  // Play never closes the window

    // The movie ends, the closing clip plays and the player ends by itself.
    // The player was started detached: once it ends, its pid may soon name another program,
    // so it is known by its command line.
    const auto player_runs = [&] {
      const std::string cmdline = jex::test::ReadWholeFile("/proc/" + std::to_string(player_pid) + "/cmdline");
      return cmdline.rfind(programs + "/vornplay", 0) == 0;
    };
    EXPECT_TRUE(until([&] { return !player_runs(); }, 90));
    if (player_runs()) ::kill(static_cast<pid_t>(player_pid), SIGKILL);
  }
  w.close();
  EXPECT_TRUE(notices.empty()) << notices[0];
}

}  // namespace
}  // namespace jexvideo
