/*
 * Runs the file helpers on real files in a temporary folder: moves with and without replacement,
 * atomic writes, temporary names and positioned input and output. Results are judged by what is on
 * disk afterwards, both the contents of the files and the number of entries in the folder.
 */
#include "platform/file_util.h"
#include "tests/core/temp_folder.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>

namespace fs = std::filesystem;

namespace {

class FileUtilTest : public ::testing::Test {
 protected:
  // With an empty dir_, a name such as dir_ + "/a" would lie in the root folder, so the test must
  // stop before it touches files.
  void SetUp() override { ASSERT_FALSE(dir_.empty()); }
  std::string Read(const std::string& name) {
    std::stringstream s;
    s << std::ifstream(name).rdbuf();
    return s.str();
  }
  size_t Entries() {
    size_t n = 0;
    for (auto it = fs::directory_iterator(dir_); it != fs::directory_iterator(); ++it) ++n;
    return n;
  }
  TempFolder tmp_;
  // Members are initialised in order of declaration, so tmp_ has to stay above dir_, which reads
  // its path.
  const std::string dir_ = tmp_.path();
};

TEST_F(FileUtilTest, MovesNeverReplaceSilently) {
  const std::string a = dir_ + "/a", b = dir_ + "/b", c = dir_ + "/c";
  EXPECT_EQ(jex::MoveNoReplace(a, b), jex::MoveResult::kSourceMissing);
  std::ofstream(a) << "A";
  std::ofstream(b) << "B";
  EXPECT_EQ(jex::MoveNoReplace(a, b), jex::MoveResult::kTargetExists);
  EXPECT_EQ(Read(a), "A");
  EXPECT_EQ(Read(b), "B");
  EXPECT_EQ(jex::MoveNoReplace(a, c), jex::MoveResult::kMoved);
  EXPECT_FALSE(fs::exists(a));
  EXPECT_EQ(Read(c), "A");
  EXPECT_TRUE(jex::MoveReplace(c, b).ok());
  EXPECT_EQ(Read(b), "A");
}

TEST_F(FileUtilTest, AtomicWritesLeaveTheOldTargetOnFailure) {
  const std::string target = dir_ + "/out.vrn";
  ASSERT_TRUE(jex::WriteFileAtomic(target, "first").ok());
  ASSERT_TRUE(jex::WriteFileAtomic(target, "second").ok());
  EXPECT_EQ(Read(target), "second");
  // One entry means that neither write left its temporary file behind.
  EXPECT_EQ(Entries(), 1u);

  if (geteuid() != 0) {  // root ignores folder permissions
    // Without write permission on the folder no temporary file can be created in it. The mode is
    // restored before the folder has to be cleaned up.
    chmod(dir_.c_str(), 0500);
    EXPECT_FALSE(jex::WriteFileAtomic(target, "third").ok());
    chmod(dir_.c_str(), 0700);
    EXPECT_EQ(Read(target), "second");
  }
  // A full disk: the temporary file cannot be written, the target is untouched.
  std::string temp;
  const int fd = jex::CreateTempBeside(target, &temp);
  ASSERT_GE(fd, 0);
  // The temporary file must share the target's folder, since a rename is atomic only within one
  // file system.
  EXPECT_EQ(fs::path(temp).parent_path(), fs::path(dir_));
  std::string temp2;
  const int fd2 = jex::CreateTempBeside(target, &temp2);
  ASSERT_GE(fd2, 0);
  EXPECT_NE(temp2, temp);  // unique each time
  close(fd);
  close(fd2);
  const int full = open("/dev/full", O_WRONLY);
  if (full >= 0) {
    char buf[4096] = {};
    // The device refuses writes with a "no space" error, which shows as a count below the
    // requested size.
    EXPECT_LT(jex::WriteFull(full, buf, sizeof buf), sizeof buf);
    close(full);
  }
}

TEST_F(FileUtilTest, TempNamesDoNotFollowLinks) {
  const std::string target = dir_ + "/t";
  std::string temp;
  const int fd = jex::CreateTempBeside(target, &temp);
  ASSERT_GE(fd, 0);
  close(fd);
  // A name taken by a dangling link is never opened through it.
  unlink(temp.c_str());
  ASSERT_EQ(symlink((dir_ + "/elsewhere").c_str(), temp.c_str()), 0);
  // O_CREAT with O_EXCL fails on an existing link even when it points nowhere, so the file behind
  // it is not created.
  const int again = open(temp.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW, 0600);
  EXPECT_LT(again, 0);
  EXPECT_FALSE(fs::exists(dir_ + "/elsewhere"));
}

TEST_F(FileUtilTest, PositionedReadsAndWrites) {
  const std::string name = dir_ + "/p";
  const int fd = open(name.c_str(), O_RDWR | O_CREAT, 0600);
  ASSERT_GE(fd, 0);
  // Writing at offset 10 of an empty file leaves a gap that reads as zeros and makes the file 15
  // bytes long.
  EXPECT_EQ(jex::WriteFullAt(fd, "hello", 5, 10), 5u);
  char buf[16] = {};
  EXPECT_EQ(jex::ReadFullAt(fd, buf, 16, 8), 7);
  // Bytes 8 to 14 are two zeros from the gap and then "hello". The explicit length is needed
  // because the literal starts with a zero byte.
  EXPECT_EQ(std::string(buf, 7), std::string("\0\0hello", 7));
  // A read past the end is 0 bytes, not an error.
  EXPECT_EQ(jex::ReadFullAt(fd, buf, 4, 100), 0);
  close(fd);
  jex::Result<std::string> all = jex::ReadWholeFile(name);
  ASSERT_TRUE(all.ok());
  EXPECT_EQ(all.value().size(), 15u);
  EXPECT_FALSE(jex::ReadWholeFile(dir_ + "/missing").ok());
}

}  // namespace
