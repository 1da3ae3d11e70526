// The built program, run as a user would run it.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

#include "include/vornmake.h"
#include "platform/option_block.h"
#include "tests/support/run_program.h"
#include "programs/vornplay/help.h"

namespace {

namespace fs = std::filesystem;

using jex::test::RunResult;

class Vornplay : public testing::Test {
 protected:
  void SetUp() override {
    const char* bin = std::getenv("JEX_BINARY_DIR");
    ASSERT_NE(nullptr, bin);
    player_ = fs::path(bin) / "bin" / "vornplay";
    ASSERT_TRUE(fs::exists(player_));
    dir_ = fs::temp_directory_path() / ("vornplay_e2e_" + std::to_string(getpid()));
    fs::create_directories(dir_);
  }
  void TearDown() override { fs::remove_all(dir_); }

  // Runs the program without a display, in the test's folder, with its output captured.
  RunResult Run(const fs::path& program, const std::vector<std::string>& args, const std::string& argv0 = "") {
    std::vector<std::string> argv{argv0.empty() ? program.string() : argv0};
    argv.insert(argv.end(), args.begin(), args.end());
    return jex::test::RunProgram(program.string(), std::move(argv),
                                 {{"DISPLAY", ""}, {"WAYLAND_DISPLAY", ""},
                                  {"JEXVIDEO_PROFILE", (dir_ / "profile.ini").string()}},
                                 dir_);
  }

  fs::path player_, dir_;
};

TEST_F(Vornplay, HelpForASwitchNoGetterTakes) {
  for (const char* arg : {"/?", "/V", "/L3.5"}) {
    SCOPED_TRACE(arg);
    RunResult r = Run(player_, {arg, "clip"});
    EXPECT_EQ(1, r.code);
    EXPECT_NE(std::string::npos, r.err.find("Vorn Video Player Help")) << r.err;
    EXPECT_NE(std::string::npos, r.err.find(vornplay::HelpText())) << r.err;
  }
  RunResult empty = Run(player_, {});
  EXPECT_EQ(1, empty.code);
  EXPECT_NE(std::string::npos, empty.err.find(vornplay::HelpText()));
}

TEST_F(Vornplay, MissingFileIsAnOpenError) {
  RunResult r = Run(player_, {"missing.vrn"});
  EXPECT_EQ(1, r.code);
  EXPECT_NE(std::string::npos, r.err.find("Vorn Error")) << r.err;
  EXPECT_NE(std::string::npos, r.err.find("Error opening file.")) << r.err;
  EXPECT_EQ(std::string::npos, r.err.find("Help"));

  // A FIFO nobody writes to, or a device, is refused rather than waited on.
  ASSERT_EQ(0, mkfifo((dir_ / "fifo.vrn").c_str(), 0600));
  for (const std::string& name : {(dir_ / "fifo.vrn").string(), std::string("/dev/zero")}) {
    SCOPED_TRACE(name);
    r = Run(player_, {name});
    EXPECT_EQ(1, r.code);
    EXPECT_NE(std::string::npos, r.err.find("Error opening file.")) << r.err;
  }
}

TEST_F(Vornplay, MovieCutInsideItsFirstFrameIsAReadError) {
  const fs::path whole = dir_ / "whole.vrn";
  VornMakeJob* job = VornMake(whole.c_str(), 16 * 4, 16, 16, 2, 0, 0, 25, 1, 0, nullptr, 2, nullptr);
  ASSERT_NE(nullptr, job);
  std::vector<uint32_t> px(16 * 16);
  for (uint32_t n = 0; n < 2; ++n) {
    for (uint32_t i = 0; i < px.size(); ++i) px[i] = 0xFF000000u | (i * 37 + n * 11) * 0x010203u;
    VornMakePutVideo(job, 500, 1000, 0, px.data());
  }
  ASSERT_NE(0u, VornMakeClose(job, 0));
  // The 44-byte header and the index of 3 entries (no track tables) take 56 bytes; the first
  // frame starts there and takes more than 4.
  std::ifstream in(whole, std::ios::binary);
  std::string bytes{std::istreambuf_iterator<char>(in), {}};
  ASSERT_GT(bytes.size(), 60u);
  std::ofstream(dir_ / "cut.vrn", std::ios::binary) << bytes.substr(0, 60);

  RunResult r = Run(player_, {"cut.vrn", "/F", "/S"});
  EXPECT_EQ(1, r.code);
  EXPECT_NE(std::string::npos, r.err.find("Vorn Error")) << r.err;
  EXPECT_NE(std::string::npos, r.err.find("Error reading Vorn header.")) << r.err;
}

TEST_F(Vornplay, QuickPlayOptionsComeFromTheProfile) {
  std::ofstream(dir_ / "profile.ini") << "[jex video tools]\nvornquickplay=/V\n";
  // "/V" stands only in the profile: the help shows that "/!" read it.
  RunResult r = Run(player_, {"/!", "clip"});
  EXPECT_EQ(1, r.code);
  EXPECT_NE(std::string::npos, r.err.find(vornplay::HelpText())) << r.err;

  std::ofstream(dir_ / "profile.ini") << "[Jex Video Tools]\nVornQuickPlay=/L2 /Z\n";
  r = Run(player_, {"/!", "missing"});
  EXPECT_EQ(1, r.code);
  EXPECT_NE(std::string::npos, r.err.find("Error opening file.")) << r.err;
}

TEST_F(Vornplay, NameWithAControlByteIsRefused) {
  RunResult r = Run(player_, {"bad\x01name"});
  EXPECT_EQ(1, r.code);
  EXPECT_NE(std::string::npos, r.err.find("control character")) << r.err;
}

TEST_F(Vornplay, PatchedBlockIsReadAtRunTime) {
  fs::path copy = dir_ / "patched";
  fs::copy_file(player_, copy);
  ASSERT_TRUE(jex::WriteOptionBlock(copy, "/V").ok());
  // "/V" stands only in the block: the help proves the running program read it.
  RunResult r = Run(copy, {"clip"});
  EXPECT_EQ(1, r.code);
  EXPECT_NE(std::string::npos, r.err.find(vornplay::HelpText()));

  // The command line can withdraw a stored switch.
  ASSERT_TRUE(jex::WriteOptionBlock(copy, "/V /S").ok());
  r = Run(copy, {"/-V", "missing"});
  EXPECT_EQ(1, r.code);
  EXPECT_NE(std::string::npos, r.err.find("Error opening file.")) << r.err;
}

TEST_F(Vornplay, PlayerWithAMovieOpensItself) {
  fs::path movie = dir_ / "clip.vrn";
  std::ofstream(movie, std::ios::binary) << std::string(4096, 'v');
  fs::path exe = dir_ / "show";
  jex::Result<uint64_t> offset = jex::WritePlayerWithMovie(player_, movie, exe, "/L2");
  ASSERT_TRUE(offset.ok()) << offset.status().message();

  // Started without names it goes for its own movie, not for the help.
  RunResult r = Run(exe, {});
  EXPECT_EQ(1, r.code);
  EXPECT_NE(std::string::npos, r.err.find("Vorn Error")) << r.err;
  EXPECT_EQ(std::string::npos, r.err.find("Error opening EXE file.")) << r.err;
  EXPECT_EQ(std::string::npos, r.err.find("Help")) << r.err;

  // An offset past its end cannot be opened.
  ASSERT_TRUE(jex::WriteOptionBlock(exe, std::string(1, ':').append(std::to_string(fs::file_size(exe) + 10))).ok());
  r = Run(exe, {});
  EXPECT_EQ(1, r.code);
  EXPECT_NE(std::string::npos, r.err.find("Error opening EXE file.")) << r.err;
}

TEST_F(Vornplay, ScreenSaverProtocol) {
  fs::path movie = dir_ / "clip.vrn";
  std::ofstream(movie, std::ios::binary) << std::string(4096, 'v');
  fs::path saver = dir_ / "holiday.scr";
  ASSERT_TRUE(jex::WritePlayerWithMovie(player_, movie, saver, "").ok());

  RunResult c = Run(saver, {"/c"});
  EXPECT_EQ(0, c.code);
  EXPECT_NE(std::string::npos, c.err.find("There are no settings for this screensaver.")) << c.err;

  RunResult p = Run(saver, {"/p"});
  EXPECT_EQ(0, p.code);
  EXPECT_EQ("", p.err);

  // The name it was started under counts: under another name "/c" hides the cursor and the
  // player goes for its movie.
  RunResult plain = Run(saver, {"/c"}, (dir_ / "holiday").string());
  EXPECT_EQ(1, plain.code);
  EXPECT_EQ(std::string::npos, plain.err.find("no settings")) << plain.err;
  EXPECT_NE(std::string::npos, plain.err.find("Vorn Error")) << plain.err;
}

}  // namespace
