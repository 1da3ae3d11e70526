/*
 * Exercises the profile functions against a real file in a temporary folder, checking values read
 * back and the exact text left on disk. The fixture points JEXVIDEO_PROFILE at that file, so it
 * must be set before the first profile call of a test. The last two tests let threads, then forked
 * processes, write to the one file at the same time and look for lost keys.
 */
#include "platform/profile.h"
#include "tests/core/temp_folder.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>
#include <vector>

namespace fs = std::filesystem;

namespace {

// The underscore keeps number pairs apart: Key("k", 1, 12) gives k1_12 and Key("k", 11, 2) gives
// k11_2.
std::string Key(const char* prefix, int a, int b) {
  std::string s(prefix);
  s.append(std::to_string(a)).append("_").append(std::to_string(b));
  return s;
}

class ProfileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_FALSE(dir_.empty());
    // The "sub" folder is not made here, so a first write has to create it.
    path_ = dir_ + "/sub/profile.ini";
    setenv("JEXVIDEO_PROFILE", path_.c_str(), 1);
  }
  void TearDown() override {
    unsetenv("JEXVIDEO_PROFILE");
  }
  std::string Contents() const {
    std::ifstream in(path_);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  }
  TempFolder tmp_;
  // Must stay below tmp_: members are initialised in the order of declaration.
  const std::string dir_ = tmp_.path();
  std::string path_;
};

TEST_F(ProfileTest, PathFromTheEnvironment) {
  EXPECT_EQ(jex::ProfilePath(), path_);
  unsetenv("JEXVIDEO_PROFILE");
  const char* old_xdg = getenv("XDG_CONFIG_HOME");
  // Copied at once, because the setenv below may invalidate the pointer; afterwards old_xdg only
  // tells whether there was a value.
  const std::string saved = old_xdg ? old_xdg : "";
  setenv("XDG_CONFIG_HOME", "/cfg", 1);
  EXPECT_EQ(jex::ProfilePath(), "/cfg/jexvideo/profile.ini");
  unsetenv("XDG_CONFIG_HOME");
  // Gives HOME a value if it has none, as a null pointer must not reach the std::string in the
  // next check.
  setenv("HOME", getenv("HOME") ? getenv("HOME") : "/home/x", 1);
  EXPECT_EQ(jex::ProfilePath(), std::string(getenv("HOME")) + "/.config/jexvideo/profile.ini");
  if (old_xdg) setenv("XDG_CONFIG_HOME", saved.c_str(), 1);
}

TEST_F(ProfileTest, ReadsWritesAndComparesNamesWithoutCase) {
  EXPECT_EQ(jex::GetProfileString("Jex Video Tools", "PlayerOptions", "none"), "none");
  EXPECT_EQ(jex::GetProfileInt("Jex Video Tools", "Count", -5), -5);
  ASSERT_TRUE(jex::WriteProfileString("Jex Video Tools", "PlayerOptions", "/L3 /&\"pal.act\"").ok());
  ASSERT_TRUE(jex::WriteProfileInt("Flimber", "Debug", -12).ok());
  EXPECT_EQ(jex::GetProfileString("jex video tools", "PLAYEROPTIONS", ""), "/L3 /&\"pal.act\"");
  EXPECT_EQ(jex::GetProfileInt("FLIMBER", "debug", 0), -12);
  // A second write replaces the value in place, keeping the stored spelling of the key.
  ASSERT_TRUE(jex::WriteProfileString("JEX VIDEO TOOLS", "playeroptions", "/S").ok());
  // The section header also keeps its first spelling, and a new section is set off by one blank
  // line.
  EXPECT_EQ(Contents(), "[Jex Video Tools]\nPlayerOptions=/S\n\n[Flimber]\nDebug=-12\n");
  ASSERT_TRUE(jex::DeleteProfileKey("flimber", "DEBUG").ok());
  EXPECT_EQ(jex::GetProfileInt("Flimber", "Debug", 7), 7);
  EXPECT_TRUE(jex::DeleteProfileKey("Flimber", "Debug").ok());
  // Bad names and multi-line values are refused without touching the file.
  const std::string before = Contents();
  EXPECT_FALSE(jex::WriteProfileString("A]", "k", "v").ok());
  EXPECT_FALSE(jex::WriteProfileString("A", "k=", "v").ok());
  EXPECT_FALSE(jex::WriteProfileString("A", "k", "two\nlines").ok());
  EXPECT_EQ(Contents(), before);
}

TEST_F(ProfileTest, KeepsWhatOthersWrote) {
  fs::create_directories(dir_ + "/sub");
  // The temporary stream closes at the end of this statement, so the text is on disk before the
  // first read.
  std::ofstream(path_) << "; hand-written\n[Other]\nx = 1 \n\n[Jex Video Tools]\nJPEGLevel=80\n";
  EXPECT_EQ(jex::GetProfileString("other", "X", ""), "1");
  EXPECT_EQ(jex::GetProfileInt("Jex Video Tools", "JPEGLevel", 0), 80);
  ASSERT_TRUE(jex::WriteProfileString("Other", "y", "2").ok());
  ASSERT_TRUE(jex::WriteProfileString("New", "z", "3").ok());
  // The new key goes right after the section's last entry, before the blank line. Reading trims "1
  // " to "1", but the line itself keeps its blanks.
  EXPECT_EQ(Contents(),
            "; hand-written\n[Other]\nx = 1 \ny=2\n\n[Jex Video Tools]\nJPEGLevel=80\n\n[New]\nz=3\n");
  // No temporary files are left beside the profile.
  int files = 0;
  for (const auto& e : fs::directory_iterator(dir_ + "/sub")) files += e.path().extension() == ".tmp";
  EXPECT_EQ(files, 0);
}

TEST_F(ProfileTest, ConcurrentWritersKeepEveryKey) {
  constexpr int kThreads = 6, kKeys = 15;
  std::vector<std::thread> writers;
  for (int t = 0; t < kThreads; ++t) {
    writers.emplace_back([t] {
      for (int k = 0; k < kKeys; ++k) {
        // Six threads share two sections, three to each, with no key in common. A writer that
        // saved an outdated copy of the file would drop another's key, which then reads as -1
        // below.
        ASSERT_TRUE(jex::WriteProfileInt(std::string("S").append(std::to_string(t % 2)), Key("k", t, k),
                                         t * 100 + k)
                        .ok());
      }
    });
  }
  for (auto& w : writers) w.join();
  for (int t = 0; t < kThreads; ++t) {
    for (int k = 0; k < kKeys; ++k) {
      EXPECT_EQ(jex::GetProfileInt(std::string("s").append(std::to_string(t % 2)), Key("K", t, k), -1),
                t * 100 + k);
    }
  }
}

TEST_F(ProfileTest, ConcurrentProcessesKeepEveryKey) {
  constexpr int kProcs = 4, kKeys = 10;
  std::vector<pid_t> kids;
  for (int p = 0; p < kProcs; ++p) {
    const pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      bool ok = true;
      // One failure makes the exit code 1, yet the remaining keys are still written.
      for (int k = 0; k < kKeys; ++k) ok &= jex::WriteProfileInt("P", Key("p", p, k), k).ok();
      // _exit skips the destructors and exit handlers the child inherited, which belong to the
      // parent's test run.
      _exit(ok ? 0 : 1);
    }
    kids.push_back(pid);
  }
  for (pid_t pid : kids) {
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  }
  for (int p = 0; p < kProcs; ++p) {
    for (int k = 0; k < kKeys; ++k) EXPECT_EQ(jex::GetProfileInt("P", Key("p", p, k), -1), k);
  }
}

}  // namespace
