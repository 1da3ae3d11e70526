// The example tool end to end, offscreen and on an X server of its own, played by a stand-in
// user (status_user_plugin.cpp): a finished count exits with 0 and a stopped one with 2,
// whether it ran in the status window or in a dialog, and nothing goes wrong on the way out.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <map>
#include <string>
#include <vector>

#include "tests/core/temp_folder.h"
#include "tests/support/run_program.h"

namespace {

using jex::test::RunProgram;
using jex::test::RunResult;

std::string Example() {
  const char* bin = std::getenv("JEX_BINARY_DIR");
  return std::string(bin ? bin : ".") + "/examples/status_example";
}

std::string UiFile() {
  const char* src = std::getenv("JEX_SOURCE_DIR");
  return std::string(src ? src : ".") + "/examples/status_example.ui";
}

// What may never be on the tool's error output, whatever the run.
void ExpectQuietEnd(const RunResult& r) {
  for (const char* bad : {"AddressSanitizer", "LeakSanitizer", "ThreadSanitizer", "runtime error", "QSocketNotifier",
                          "jexuser:", "QObject::", "QThread"})
    EXPECT_EQ(std::string::npos, r.err.find(bad)) << bad << " in\n" << r.err;
}

struct Case {
  const char* what;
  std::vector<std::string> args;
  const char* user;  // the stand-in user's steps
  int status;
};

// Long counts give the user time to stop them; short ones end by themselves.
const std::vector<std::string> kLong = {"--steps", "2000", "--delay-ms", "20"};
const std::vector<std::string> kShort = {"--steps", "3", "--delay-ms", "10"};

std::vector<std::string> With(std::vector<std::string> a, std::initializer_list<std::string> more) {
  a.insert(a.end(), more);
  return a;
}

std::vector<Case> Cases() {
  return {
      {"status window, count finishes", kShort, "", 0},
      {"status window, finishes and waits for Done", With(kShort, {"--wait"}), "done", 0},
      {"status window, Cancel and Yes", kLong, "cancel,yes", 2},
      {"status window, Cancel and No, then Cancel and Yes, then Done", With(kLong, {"--wait"}),
       "cancel,no,cancel,yes,done", 2},
      {"status window, its close box and Yes", kLong, "close,yes", 2},
      {"dialog, count finishes, then Done", With(kShort, {"--ui", UiFile()}), "done", 0},
      {"dialog, Cancel and Yes, then Done", With(kLong, {"--ui", UiFile()}), "cancel,yes,done", 2},
  };
}

std::map<std::string, std::string> UserEnv(const char* steps) {
  const char* plugins = std::getenv("JEX_QT_PLUGINS");
  const char* lsan = std::getenv("LSAN_OPTIONS");
  return {{"QT_PLUGIN_PATH", plugins ? plugins : ""},
          {"QT_QPA_GENERIC_PLUGINS", "jexuser"},
          {"JEX_TEST_USER", steps},
          {"LSAN_OPTIONS", lsan ? lsan : ""},
          {"WAYLAND_DISPLAY", ""}};
}

// Plays every case offscreen, or each on an X server of its own.
void PlayEveryCase(bool on_x) {
  ASSERT_NE(nullptr, std::getenv("JEX_QT_PLUGINS"));
  for (const Case& c : Cases()) {
    SCOPED_TRACE(c.what);
    TempFolder tmp;
    std::vector<std::string> command = {Example()};
    command.insert(command.end(), c.args.begin(), c.args.end());
    auto env = UserEnv(c.user);
    env["QT_QPA_PLATFORM"] = on_x ? "" : "offscreen";
    env[on_x ? "ASAN_OPTIONS" : "DISPLAY"] = on_x ? jex::test::AsanOptionsForX() : "";
    const RunResult r = on_x ? RunProgram("sh", jex::test::OnXServer("1024x768", command), env, tmp.path(), 180)
                             : RunProgram(Example(), command, env, tmp.path(), 180);
    EXPECT_EQ(c.status, r.code) << r.err;
    ExpectQuietEnd(r);
  }
}

TEST(ExampleToolExit, OffscreenEachEndHasItsStatus) { PlayEveryCase(false); }

TEST(ExampleToolExit, OnAnXServerEachEndHasItsStatus) {
  if (!jex::test::OnPath("Xvfb")) GTEST_SKIP() << "Xvfb is not installed";
  PlayEveryCase(true);
}

// Without a display the terminal serves; a dialog that cannot be made is an error.
TEST(ExampleToolExit, MissingDialogFileFailsWithoutADisplay) {
  TempFolder tmp;
  const RunResult r = RunProgram(Example(), {Example(), "--ui", tmp.path() + "/none.ui"},
                                 {{"DISPLAY", ""}, {"WAYLAND_DISPLAY", ""}, {"QT_QPA_PLATFORM", ""}}, tmp.path(), 60);
  EXPECT_EQ(1, r.code);
  EXPECT_NE(std::string::npos, r.err.find("Couldn't create window.")) << r.err;
  ExpectQuietEnd(r);
}

}  // namespace
