// The buffered output file against a byte-vector model, its unique temporary names, the move
// into place and the bounds of the input reader.
#include "vorn/compressor/container_writer.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <memory>
#include <random>
#include <vector>

#include "tests/compressor/test_frames.h"
#include "tests/compressor/vorn_parse.h"

using namespace vorntest;

namespace {

// Checks the output and input file classes against real files in a fresh temporary folder per
// test. The output tests create a file under a temporary name, write to it and close it, and the
// model test reads the bytes back from disk only after the close. Others cover how the temporary
// name is picked and how a finished file takes the target's place. The write failure runs in a
// child process, because the file size limit it sets would otherwise hold for later tests.
TEST(ContainerFile, RandomWritesAndSeeksMatchAModel) {
  TempDir dir;
  for (size_t buffer : {size_t(1), size_t(7), size_t(64), size_t(4096)}) {
    SCOPED_TRACE(buffer);
    // Seeding from the buffer size keeps each run repeatable while giving each size its own
    // sequence of operations.
    std::mt19937 rng{static_cast<unsigned>(buffer)};
    std::string temp;
    std::unique_ptr<ContainerFile> f(ContainerFile::CreateBeside(dir / "m.vrn", buffer, &temp));
    ASSERT_TRUE(f);
    std::vector<uint8_t> model;
    uint64_t pos = 0;
    for (int op = 0; op < 400; ++op) {
      int kind = int(rng() % 10);
      if (kind < 6) {
        // Lengths run from 0 to 199, so empty writes can occur, and so can writes longer than the
        // three smaller buffers.
        std::vector<uint8_t> data(rng() % 200);
        for (auto& b : data) b = uint8_t(rng());
        f->Write(data.data(), data.size());
        if (model.size() < pos + data.size()) model.resize(pos + data.size());
        std::copy(data.begin(), data.end(), model.begin() + long(pos));
        pos += data.size();
      } else if (kind < 8) {
        uint32_t v = uint32_t(rng());
        f->WriteU32(v);
        if (model.size() < pos + 4) model.resize(pos + 4);
        for (int k = 0; k < 4; ++k) model[pos + k] = uint8_t(v >> (8 * k));
        pos += 4;
      } else if (kind < 9) {
        // The target lies between 0 and the size inclusive, so a seek can reach the end but never
        // leaves a gap the model would have to fill.
        pos = model.empty() ? 0 : rng() % (model.size() + 1);
        f->Seek(pos);
      } else {
        ASSERT_TRUE(f->Flush(rng() % 2 == 0));
      }
      ASSERT_EQ(f->Position(), pos);
      ASSERT_EQ(f->Size(), model.size());
    }
    ASSERT_TRUE(f->Close());
    EXPECT_FALSE(f->error());
    EXPECT_EQ(ReadAll(temp), model);
    RemoveFile(temp);
  }
}

TEST(ContainerFile, TemporaryNamesAreNewFilesBesideTheTarget) {
  TempDir dir;
  std::string target = dir / "x.vrn";
  WriteAll(target + ".tmp", {1});
  // A link under the next name must not be followed.
  ASSERT_EQ(symlink((dir / "elsewhere").c_str(), (target + ".1.tmp").c_str()), 0);
  std::string a, b;
  // The plain name and the first numbered one are taken, so the search moves on to 2; that file
  // still exists when the second is created, which gives 3.
  std::unique_ptr<ContainerFile> fa(ContainerFile::CreateBeside(target, 64, &a));
  std::unique_ptr<ContainerFile> fb(ContainerFile::CreateBeside(target, 64, &b));
  ASSERT_TRUE(fa && fb);
  EXPECT_EQ(a, target + ".2.tmp");
  EXPECT_EQ(b, target + ".3.tmp");
  EXPECT_EQ(ReadAll(target + ".tmp"), std::vector<uint8_t>{1});
  struct stat st;
  EXPECT_NE(stat((dir / "elsewhere").c_str(), &st), 0);
  std::string none;
  EXPECT_EQ(ContainerFile::CreateBeside(dir / "no/such/folder/x.vrn", 64, &none), nullptr);
  EXPECT_TRUE(none.empty());
}

TEST(ContainerFile, ReplaceMovesAtomicallyOrLeavesTheTarget) {
  TempDir dir;
  std::string target = dir / "r.vrn";
  WriteAll(target, {7, 7});
  WriteAll(dir / "new", {1, 2, 3});
  std::string why;
  ASSERT_TRUE(ReplaceFile(dir / "new", target, &why));
  EXPECT_EQ(ReadAll(target), (std::vector<uint8_t>{1, 2, 3}));
  // A target that is a folder with content cannot be replaced: both stay as they were.
  ASSERT_EQ(mkdir((dir / "folder").c_str(), 0700), 0);
  WriteAll(dir / "folder/inside", {5});
  WriteAll(dir / "new2", {4});
  EXPECT_FALSE(ReplaceFile(dir / "new2", dir / "folder", &why));
  EXPECT_FALSE(why.empty());
  EXPECT_EQ(ReadAll(dir / "new2"), std::vector<uint8_t>{4});
  EXPECT_EQ(ReadAll(dir / "folder/inside"), std::vector<uint8_t>{5});
}

TEST(ContainerFile, AShortWriteLatchesTheErrorAndCloseReportsIt) {
  TempDir dir;
  pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    // Past the limit the system raises SIGXFSZ, which ends the process by default; with the signal
    // ignored, the write fails with an error instead.
    signal(SIGXFSZ, SIG_IGN);
    struct rlimit lim = {1000, 1000};
    setrlimit(RLIMIT_FSIZE, &lim);
    std::string temp;
    std::unique_ptr<ContainerFile> f(ContainerFile::CreateBeside(dir / "f", 256, &temp));
    if (!f) _exit(2);
    std::vector<uint8_t> data(3000, 1);
    f->Write(data.data(), data.size());
    bool latched = f->error();
    bool closed = f->Close();
    // _exit skips the destructors and exit handlers copied from the parent, so cleaning up the
    // folder is left to the parent.
    _exit(latched && !closed ? 0 : 1);
  }
  int st = 0;
  ASSERT_EQ(waitpid(pid, &st, 0), pid);
  ASSERT_TRUE(WIFEXITED(st));
  EXPECT_EQ(WEXITSTATUS(st), 0);
}

TEST(InputFile, ReadsOnlyInsideTheFile) {
  TempDir dir;
  std::vector<uint8_t> data(100);
  for (int i = 0; i < 100; ++i) data[i] = uint8_t(i);
  WriteAll(dir / "in", data);
  std::unique_ptr<InputFile> f(InputFile::Open(dir / "in"));
  ASSERT_TRUE(f);
  EXPECT_EQ(f->Size(), 100u);
  uint8_t buf[16];
  EXPECT_TRUE(f->ReadAt(84, buf, 16));
  EXPECT_EQ(buf[15], 99);
  EXPECT_FALSE(f->ReadAt(85, buf, 16));
  // The offset is 2^64 - 5, and adding 8 wraps to 3, so a plain check of offset plus length
  // against 100 would pass.
  EXPECT_FALSE(f->ReadAt(~0ull - 4, buf, 8));
  EXPECT_TRUE(f->ReadAt(100, buf, 0));
  EXPECT_EQ(InputFile::Open(dir / "missing"), nullptr);
  EXPECT_EQ(InputFile::Open(dir.path()), nullptr);  // a folder is no input
}

}  // namespace
