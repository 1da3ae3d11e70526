/*
 * Tests the path from a movie's name to an open file: parsing a token into a path and offset,
 * opening a handle already positioned there, and walking a quoted list of names over its rounds.
 * The parsing and walking tests work on strings alone, while the Files fixture gives the others a
 * real folder. Most checks are tables of cases, with the token or list text traced so that a
 * failure names its case.
 */
#include "programs/vornplay/file_list.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace vornplay {
namespace {

namespace fs = std::filesystem;

TEST(MovieNames, Forms) {
  struct NameCase {
    const char* token;
    NameForm form;
    const char* path;
    uint64_t offset;
  };
  // The rules these cases fix: ".vrn" is added only when the last path component has no dot, a
  // colon marks an embedded movie only at the start and with digits alone after it, and the last
  // bar splits off an offset only when digits follow and a name precedes it. Anything else stays
  // an ordinary file name.
  const NameCase cases[] = {
      {"clip", NameForm::kFile, "clip.vrn", 0},
      {"clip.vrn", NameForm::kFile, "clip.vrn", 0},
      {"a.b.c", NameForm::kFile, "a.b.c", 0},
      {"dir.v/clip", NameForm::kFile, "dir.v/clip.vrn", 0},  // the dot belongs to the folder
      {"/home/u/My Movies/x.VRN", NameForm::kFile, "/home/u/My Movies/x.VRN", 0},
      {":5120", NameForm::kEmbedded, kOwnExecutable, 5120},
      {":0", NameForm::kEmbedded, kOwnExecutable, 0},
      {":", NameForm::kFile, ":.vrn", 0},            // no offset: an ordinary name
      {":12ab", NameForm::kFile, ":12ab.vrn", 0},
      {"a:5120", NameForm::kFile, "a:5120.vrn", 0},
      {"show.bin|4096", NameForm::kOffset, "show.bin", 4096},
      {"a|b|77", NameForm::kOffset, "a|b", 77},
      {"show.bin|", NameForm::kFile, "show.bin|", 0},
      {"show|x", NameForm::kFile, "show|x.vrn", 0},
      {"|12", NameForm::kFile, "|12.vrn", 0},
  };
  for (const NameCase& c : cases) {
    SCOPED_TRACE(c.token);
    MovieName n = ParseMovieName(c.token);
    EXPECT_EQ(int(c.form), int(n.form));
    EXPECT_EQ(c.path, n.path);
    EXPECT_EQ(c.offset, n.offset);
    EXPECT_FALSE(n.bad_offset);
  }
  // Twenty-three digits do not fit in 64 bits, so the parser must flag the offset instead of
  // wrapping it.
  EXPECT_TRUE(ParseMovieName(":99999999999999999999999").bad_offset);
}

class Files : public testing::Test {
 protected:
  void SetUp() override {
    // The process id keeps test processes running at the same time out of each other's folders.
    dir_ = fs::temp_directory_path() / ("vornplay_files_" + std::to_string(getpid()));
    fs::create_directories(dir_);
    std::string data;
    for (int i = 0; i < 9000; ++i) data.push_back(char('a' + i % 26));
    // The temporary stream closes at the end of this statement, so all 9000 bytes are in the file
    // before a test opens it.
    std::ofstream(dir_ / "host.bin", std::ios::binary) << data;
  }
  void TearDown() override { fs::remove_all(dir_); }
  fs::path dir_;
};

TEST_F(Files, HandleIsPositionedAtTheMovie) {
  MovieName n = ParseMovieName((dir_ / "host.bin").string() + "|5120");
  jex::Result<MovieHandle> h = MovieHandle::Open(n);
  ASSERT_TRUE(h.ok()) << h.status().message();
  char buf[4] = {};
  // Reads without seeking first, so the position must come from Open. 5120 % 26 is 24, which makes
  // the expected text "yzab".
  ASSERT_EQ(4, read(h->fd(), buf, 4));
  // Byte i of the file is 'a' + i % 26.
  EXPECT_EQ(std::string({char('a' + 5120 % 26), char('a' + 5121 % 26), char('a' + 5122 % 26), char('a' + 5123 % 26)}),
            std::string(buf, 4));
}

TEST_F(Files, HandleErrorsNameTheForm) {
  // A FIFO without a writer and a device would block a plain open or read for ever.
  ASSERT_EQ(0, mkfifo((dir_ / "fifo").c_str(), 0600));
  struct OpenCase {
    std::string token;
    const char* error;
  };
  // The error text depends on the name's form: embedded names report the EXE message and the
  // others the plain one. ":99999999999" fits in 64 bits and parses, so it must fail on opening,
  // whereas the longer number already carries bad_offset.
  const OpenCase cases[] = {
      {(dir_ / "none.bin").string() + "|10", "Error opening file."},
      {(dir_ / "host.bin").string() + "|9000", "Error opening file."},  // at the end: nothing to read
      {dir_.string() + "|10", "Error opening file."},                  // a folder
      {(dir_ / "fifo").string(), "Error opening file."},
      {(dir_ / "fifo").string() + "|0", "Error opening file."},
      {"/dev/zero|10", "Error opening file."},
      {":99999999999", "Error opening EXE file."},
      {":99999999999999999999999", "Error opening EXE file."},
  };
  for (const OpenCase& c : cases) {
    SCOPED_TRACE(c.token);
    jex::Result<MovieHandle> h = MovieHandle::Open(ParseMovieName(c.token));
    ASSERT_FALSE(h.ok());
    EXPECT_EQ(c.error, h.status().message());
  }
  // The player's own executable opens at an offset inside it.
  jex::Result<MovieHandle> own = MovieHandle::Open(ParseMovieName(":16"));
  ASSERT_TRUE(own.ok());
  // Seeking by 0 from the current position reports the offset without moving it.
  EXPECT_EQ(16, lseek(own->fd(), 0, SEEK_CUR));
}

TEST_F(Files, LauncherBesideThePlayer) {
  // No file is created at this path; only the folder it names matters to the check.
  std::string player = (dir_ / "vornplay").string();
  EXPECT_FALSE(LauncherIsInstalled(player));
  std::ofstream(dir_ / "JexVideo.exe") << "";  // neither the case nor the extension matches
  EXPECT_FALSE(LauncherIsInstalled(player));
  fs::create_directories(dir_ / "jexvideo");  // a folder is not the program
  EXPECT_FALSE(LauncherIsInstalled(player));
  // The folder has to go first, because a file of the same name cannot be created while it exists.
  fs::remove(dir_ / "jexvideo");
  std::ofstream(dir_ / "jexvideo") << "";
  // An empty file without execute permission is enough to count as installed.
  EXPECT_TRUE(LauncherIsInstalled(player));
  EXPECT_FALSE(LauncherIsInstalled((dir_ / "other" / "vornplay").string()));
}

// The names as the player meets them, at most `limit`.
std::vector<std::string> Walk(FileList& list, size_t limit = 50) {
  std::vector<std::string> seen;
  std::string name;
  // Next returns false at the end of a round, and NextRound then tells whether another one
  // follows. The limit is what ends the walk of an endless list.
  while (seen.size() < limit) {
    if (!list.Next(&name)) {
      if (!list.NextRound()) break;
      continue;
    }
    seen.push_back(name);
  }
  return seen;
}

TEST(FileListWalk, RoundsAndLoops) {
  struct WalkCase {
    const char* text;
    int32_t loops;
    bool list;
    int32_t file_loops;
    std::vector<std::string> names;
  };
  // With a single name the loop count is handed on as the file's own and the name comes up once.
  // With several, the count means rounds of the whole list and each file plays once per round; 0
  // means endless.
  const WalkCase cases[] = {
      {"\"a\"", 3, false, 3, {"a"}},
      {"\"a\"", 0, false, 0, {"a"}},
      {"\"a\" \"b c\"", 1, true, 1, {"a", "b c"}},
      {"\"a\" \"b\"", 2, true, 1, {"a", "b", "a", "b"}},
      {":5120 \"x\"", 1, true, 1, {":5120", "x"}},
  };
  for (const WalkCase& c : cases) {
    SCOPED_TRACE(c.text);
    FileList list(c.text, c.loops);
    EXPECT_EQ(c.list, list.list_mode());
    EXPECT_EQ(c.file_loops, list.file_loop_count());
    EXPECT_EQ(c.names, Walk(list));
  }
  // An endless list keeps coming round.
  FileList endless("\"a\" \"b\"", 0);
  std::vector<std::string> many = Walk(endless, 40);
  ASSERT_EQ(40u, many.size());
  // Two names alternate, so even positions hold "a" and odd ones "b", here in the twentieth round.
  EXPECT_EQ("a", many[38]);
  EXPECT_EQ("b", many[39]);
}

TEST(FileListWalk, QuitEndsEveryRound) {
  FileList list("\"a\" \"b\"", 5);
  std::string name;
  ASSERT_TRUE(list.Next(&name));
  EXPECT_EQ("a", name);
  // At this point "b" and four more rounds are still due, so both calls below would succeed
  // without the quit.
  list.Quit();
  EXPECT_FALSE(list.Next(&name));
  EXPECT_FALSE(list.NextRound());
}

}  // namespace
}  // namespace vornplay
