// jexvideo's start and end: without a display it says so and ends with 1; on an X server its
// window carries the front end's icon, and closing it ends the program cleanly, leaving no
// socket watched after it was closed.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <QImage>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "platform/qt/icons.h"
#include "programs/jexvideo/ui/main_window.h"
#include "tests/frontend/qt_test_env.h"
#include "tests/frontend/temp_folder.h"
#include "tests/support/run_program.h"
#include "tests/support/wm_icon.h"

namespace {

namespace fs = std::filesystem;
using jex::test::RunProgram;
using jex::test::RunResult;

std::string Jexvideo() {
  const char* bin = std::getenv("JEX_BINARY_DIR");
  return (fs::path(bin ? bin : ".") / "bin" / "jexvideo").string();
}

TEST(JexvideoProcess, WithoutADisplaySaysOneIsNeededAndEndsWith1) {
  const struct {
    const char* what;
    const char* display;
    const char* platform;
  } cases[] = {
      {"no DISPLAY", "", ""},
      {"no DISPLAY, xcb asked for", "", "xcb"},
      {"a DISPLAY no server answers", ":4093", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    jexvideo::test::TempFolder home;
    const RunResult r = RunProgram(Jexvideo(), {Jexvideo()},
                                   {{"DISPLAY", c.display},
                                    {"QT_QPA_PLATFORM", c.platform},
                                    {"WAYLAND_DISPLAY", ""},
                                    {"HOME", home.path()},
                                    {"JEXVIDEO_PROFILE", home / "profile.ini"}},
                                   home.path(), 60);
    EXPECT_EQ(1, r.code) << r.err;
    EXPECT_NE(std::string::npos, r.err.find("jexvideo: a display is needed")) << r.err;
    for (const char* qt : {"qt.qpa", "could not connect", "platform plugin"})
      EXPECT_EQ(std::string::npos, r.err.find(qt)) << r.err;
    EXPECT_FALSE(fs::exists(home / "profile.ini"));
  }
}

TEST(JexvideoProcess, OnAnXServerShowsItsIconAndClosesCleanly) {
  for (const char* tool : {"Xvfb", "xwininfo", "xprop"})
    if (!jex::test::OnPath(tool)) GTEST_SKIP() << tool << " is not installed";
  const char* plugins = std::getenv("JEX_QT_PLUGINS");
  ASSERT_NE(nullptr, plugins);
  jexvideo::test::TempFolder home;
  // Waits for the window, reads its icon, then lets the stand-in user press Close.
  const std::string script =
      "\"$1\" & p=$!\n"
      "i=0; while ! xwininfo -root -tree 2>/dev/null | grep -q '\"Jex Video Tools\"'; do\n"
      "  i=$((i+1)); [ $i -gt 1200 ] && break; sleep 0.05; done\n" +
      jex::test::XpropIconCommand("Jex Video Tools") +
      " > \"$2/icon.txt\" 2>/dev/null\n"
      "touch \"$2/go\"; wait $p\n";
  const char* lsan = std::getenv("LSAN_OPTIONS");
  const RunResult r = RunProgram(
      "sh", jex::test::OnXServer("1024x768", {"sh", "-c", script, "sh", Jexvideo(), home.path()}),
      {{"QT_QPA_PLATFORM", ""},
       {"WAYLAND_DISPLAY", ""},
       {"QT_PLUGIN_PATH", plugins},
       {"QT_QPA_GENERIC_PLUGINS", "jexuser"},
       {"JEX_TEST_USER", "go,press=Close"},
       {"JEX_TEST_USER_GO", home / "go"},
       {"HOME", home.path()},
       {"JEXVIDEO_PROFILE", home / "profile.ini"},
       {"JEX_LINK_DIR", home / "link"},
       {"LSAN_OPTIONS", lsan ? lsan : ""},
       {"ASAN_OPTIONS", jex::test::AsanOptionsForX()}},
      home.path(), 240);
  EXPECT_EQ(0, r.code) << r.err;
  for (const char* bad : {"QSocketNotifier", "AddressSanitizer", "LeakSanitizer", "runtime error", "jexuser:"})
    EXPECT_EQ(std::string::npos, r.err.find(bad)) << r.err;
  EXPECT_TRUE(fs::exists(home / "profile.ini"));  // closed by its Close button, not killed

  const std::string xprop = jex::test::ReadWholeFile(home / "icon.txt");
  const QImage icon = jex::test::WmIcon(xprop, 32);
  ASSERT_FALSE(icon.isNull()) << xprop.substr(0, 200);
  EXPECT_EQ(0, jex::test::PixelsApart(icon, jex::qt::IconImage(jex::qt::SuiteIcon::kJexVid, 32)))
      << "pixels of the window's icon unlike the front end's icon";
}

std::vector<std::string> g_qt_messages;
void KeepMessage(QtMsgType, const QMessageLogContext&, const QString& text) {
  g_qt_messages.push_back(text.toStdString());
}

// The window listens on the link for the tools' reports; once it is closed the event loop
// must not be left watching the closed socket (Qt then complains of an invalid socket).
TEST(JexvideoWindow, ClosingLeavesNoClosedSocketWatched) {
  jexvideo::test::App();
  jexvideo::test::TempFolder home;
  setenv("JEXVIDEO_PROFILE", (home / "profile.ini").c_str(), 1);
  setenv("JEX_LINK_DIR", (home / "link").c_str(), 1);
  {
    jexvideo::MainWindow w(home.path() + "/", "");
    w.show();
    QCoreApplication::processEvents();
    ASSERT_TRUE(fs::exists(home / ("link/" + std::to_string(w.front_end().owner) + ".sock")));  // listening
    g_qt_messages.clear();
    const QtMessageHandler previous = qInstallMessageHandler(KeepMessage);
    w.close();
    for (int i = 0; i < 5; ++i) QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    qInstallMessageHandler(previous);
  }
  for (const std::string& m : g_qt_messages) EXPECT_EQ(std::string::npos, m.find("QSocketNotifier")) << m;
}

}  // namespace
