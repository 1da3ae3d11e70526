// Identification of Vorn and Flimber files on disk, also inside a player executable.
#include "programs/jexvideo/identify.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>

#include "platform/option_block.h"
#include "tests/frontend/temp_folder.h"

namespace jexvideo {
namespace {

using test::TempFolder;

TEST(Identify, SignaturesTable) {
  TempFolder dir;
  struct Case {
    const char* name;
    std::string bytes;
    FileKind kind;
  } cases[] = {
      {"f.vrn", "VRNf rest", FileKind::kVorn},
      {"i.vrn", "VRNi", FileKind::kVorn},
      {"old.vrn", "VRNa....", FileKind::kOldVorn},
      {"beta.vrn", "VRNz....", FileKind::kOldVorn},
      {"odd.vrn", "VRN1....", FileKind::kOther},
      {"two.flm", "FLM2....", FileKind::kFlimber},
      {"four.flm", "FLM4....", FileKind::kFlimber},
      {"three.flm", "FLM3....", FileKind::kOther},
      {"short.vrn", "VRN", FileKind::kOther},
      {"empty.vrn", "", FileKind::kOther},
      {"my clip é.vrn", "VRNg", FileKind::kVorn},  // blanks and UTF-8 in the name
      {"a\"quote.flm", "FLM4", FileKind::kFlimber},
  };
  for (const Case& c : cases) dir.Write(c.name, c.bytes);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Identification id = IdentifyVideoFile(dir.path(), c.name, true, DiskProbe());
    EXPECT_EQ(c.kind, id.kind);
    EXPECT_EQ(0u, id.movie_offset);
    EXPECT_EQ("", id.switches);
  }
  // A full path is used as it is; a missing file is "other".
  EXPECT_EQ(FileKind::kVorn, IdentifyVideoFile("/nowhere", dir / "f.vrn", false, DiskProbe()).kind);
  EXPECT_EQ(FileKind::kOther, IdentifyVideoFile(dir.path(), "missing.vrn", true, DiskProbe()).kind);
}

TEST(Identify, FifosAndDevicesAreNeverOpened) {
  TempFolder dir;
  ASSERT_EQ(0, ::mkfifo((dir / "pipe.vrn").c_str(), 0600));
  const auto t0 = std::chrono::steady_clock::now();
  // Opening a FIFO for reading would block here until a writer came.
  EXPECT_EQ(FileKind::kOther, IdentifyVideoFile(dir.path(), "pipe.vrn", true, DiskProbe()).kind);
  EXPECT_EQ(FileKind::kOther, IdentifyVideoFile("/dev", "zero", true, DiskProbe()).kind);
  EXPECT_EQ(FileKind::kOther, IdentifyVideoFile("/", "tmp", true, DiskProbe()).kind);  // a folder
  EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(20));
  EXPECT_FALSE(DiskProbe().IsRegularFile(dir / "pipe.vrn"));
}

TEST(Identify, MovieAppendedToAPlayer) {
  const char* bin = std::getenv("JEX_BINARY_DIR");
  ASSERT_NE(nullptr, bin);
  const std::string player = std::string(bin) + "/bin/vornplay";
  ASSERT_TRUE(std::filesystem::exists(player));
  TempFolder dir;
  dir.Write("movie.vrn", "VRNh" + std::string(60, 'x'));
  dir.Write("anim.flm", "FLM2" + std::string(60, 'y'));
  // Control bytes stored with the movie are dropped; the text is cut to 255 characters.
  const std::string long_switches = "/l3\x07/s " + std::string(300, 'q');
  jex::Result<uint64_t> vorn = jex::WritePlayerWithMovie(player, dir / "movie.vrn", dir / "movie.exe", "/l3\x07/s");
  ASSERT_TRUE(vorn) << vorn.status().message();
  jex::Result<uint64_t> flm = jex::WritePlayerWithMovie(player, dir / "anim.flm", dir / "show.scr", long_switches.substr(0, 400));
  ASSERT_TRUE(flm) << flm.status().message();

  Identification id = IdentifyVideoFile(dir.path(), "movie.exe", true, DiskProbe());
  EXPECT_EQ(FileKind::kVorn, id.kind);
  EXPECT_EQ(*vorn, id.movie_offset);
  EXPECT_EQ("/l3/s", id.switches);
  id = IdentifyVideoFile(dir.path(), "show.scr", true, DiskProbe());
  EXPECT_EQ(FileKind::kFlimber, id.kind);
  EXPECT_EQ(*flm, id.movie_offset);
  EXPECT_EQ(kStoredSwitchesLimit, id.switches.size());
  EXPECT_EQ(0u, id.switches.find("/l3/s q"));
  // Without reading executables the player itself is no movie.
  EXPECT_EQ(FileKind::kOther, IdentifyVideoFile(dir.path(), "movie.exe", false, DiskProbe()).kind);
  // The player alone (no movie appended) is no movie either.
  EXPECT_EQ(FileKind::kOther, IdentifyVideoFile("/", player, true, DiskProbe()).kind);
}

TEST(Identify, PlayersHoldingMoviesOfTheKindsAsked) {
  const char* bin = std::getenv("JEX_BINARY_DIR");
  ASSERT_NE(nullptr, bin);
  const std::string player = std::string(bin) + "/bin/vornplay";
  TempFolder dir;
  dir.Write("a.vrn", "VRNg" + std::string(60, 'x'));
  dir.Write("b.flm", "FLM4" + std::string(60, 'y'));
  ASSERT_TRUE(jex::WritePlayerWithMovie(player, dir / "a.vrn", dir / "vorn show", "").ok());
  ASSERT_TRUE(jex::WritePlayerWithMovie(player, dir / "b.flm", dir / "flm.exe", "").ok());
  // A player without a movie, and a movie that is no executable, are not players with movies.
  std::filesystem::copy_file(player, dir / "plain");
  ASSERT_EQ(0, ::chmod((dir / "a.vrn").c_str(), 0755));
  const struct {
    std::vector<FileKind> kinds;
    std::vector<std::string> names;
  } cases[] = {
      {{FileKind::kVorn}, {"vorn show"}},
      {{FileKind::kFlimber}, {"flm.exe"}},
      {{FileKind::kVorn, FileKind::kFlimber}, {"flm.exe", "vorn show"}},
      {{}, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.kinds.size());
    EXPECT_EQ(c.names, PlayersWithMovies(dir.path(), DiskProbe(), c.kinds));
  }
}

}  // namespace
}  // namespace jexvideo
