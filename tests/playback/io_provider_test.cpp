#include "vorn/playback/io_provider.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <vector>

#include "tests/support/movie_builder.h"
#include "vorn/playback/movie.h"

namespace {

constexpr uint32_t kBlock = 16384;

std::vector<uint8_t> Pattern(uint32_t size) {
  std::vector<uint8_t> b(size);
  for (uint32_t i = 0; i < size; ++i) b[i] = uint8_t((i * 7) ^ (i >> 8));
  return b;
}

// A FileIo provider over a pattern file with a ring of `ring_blocks` blocks.
class FileIoTest : public testing::Test {
 protected:
  void Open(uint32_t file_size, uint32_t ring_blocks, uint32_t rate = 0) {
    bytes_ = Pattern(file_size);
    path_ = movie_builder::WriteTemp(bytes_, "io_" + std::to_string(file_size) + ".bin");
    ASSERT_TRUE(FileIoOpen(&io_, path_.c_str(), 0));
    ring_.assign(size_t(ring_blocks) * kBlock, 0);
    io_.SetRing(&io_, ring_.data(), ring_.size(), file_size, rate);
  }
  void TearDown() override {
    if (io_.Close) io_.Close(&io_);
  }
  std::vector<uint8_t> ReadAt(int64_t offset, uint32_t count) {
    std::vector<uint8_t> out(count);
    out.resize(io_.ReadFrame(&io_, 0, offset, out.data(), count));
    return out;
  }
  std::vector<uint8_t> Slice(uint64_t at, uint32_t count) {
    return std::vector<uint8_t>(bytes_.begin() + at, bytes_.begin() + at + count);
  }
  IoProvider io_{};
  std::vector<uint8_t> bytes_, ring_;
  std::string path_;
};

TEST_F(FileIoTest, RingSizesAreWholeBlocks) {
  Open(10, 1);
  EXPECT_EQ(FileIoRoundBufferSize(&io_, 100000), 114688u);  // 7 blocks
  EXPECT_EQ(FileIoRoundBufferSize(&io_, 16384), 16384u);
  EXPECT_EQ(FileIoRoundBufferSize(&io_, 0), 0u);
  std::vector<uint8_t> odd(40000);
  io_.SetRing(&io_, odd.data(), odd.size(), 10, 0);
  EXPECT_EQ(io_.ring_size, 32768u);  // rounded down
  EXPECT_EQ(io_.ring_free, 32768u);
  EXPECT_EQ(io_.ring_fill, 0u);
}

TEST_F(FileIoTest, BackgroundStepsFillTheRingAndFramesComeFromIt) {
  Open(10 * kBlock + 500, 4);
  int32_t step;
  int steps = 0;
  while ((step = io_.BackgroundStep(&io_)) > 0) ++steps;
  EXPECT_EQ(steps, 4);  // ring full
  EXPECT_EQ(io_.ring_fill, 4 * kBlock);
  EXPECT_EQ(io_.highest_fill, 4 * kBlock);
  uint64_t read_before = io_.bytes_read;
  // Pieces of odd sizes across block and ring boundaries, interleaved with refills.
  uint64_t at = 0;
  uint32_t sizes[] = {1000, 20000, 7, 30000, 16384, 5000};
  for (int round = 0; round < 4; ++round) {
    for (uint32_t s : sizes) {
      if (at + s > bytes_.size()) s = uint32_t(bytes_.size() - at);
      if (s == 0) break;
      ASSERT_EQ(ReadAt(-1, s), Slice(at, s)) << "at " << at;
      at += s;
      while (io_.BackgroundStep(&io_) > 0) {
      }
    }
  }
  EXPECT_EQ(at, bytes_.size());
  EXPECT_EQ(io_.bytes_read, bytes_.size());  // every byte read once
  EXPECT_GT(io_.bytes_read, read_before);
  EXPECT_EQ(io_.read_error, 0u);
}

TEST_F(FileIoTest, SkipInsideTheRingReadsNothingNewAndBackwardSeekRereads) {
  Open(8 * kBlock, 4);
  while (io_.BackgroundStep(&io_) > 0) {
  }
  ASSERT_EQ(io_.bytes_read, 4 * kBlock);
  EXPECT_EQ(ReadAt(0, 100), Slice(0, 100));
  // Forward inside the data already read: served from the ring, no file read.
  EXPECT_EQ(ReadAt(3 * kBlock + 17, 500), Slice(3 * kBlock + 17, 500));
  EXPECT_EQ(io_.bytes_read, 4 * kBlock);
  EXPECT_EQ(io_.ring_fill, 4 * kBlock - (3 * kBlock + 17 + 500));
  // Backward: the ring is emptied and the file read again from there.
  EXPECT_EQ(ReadAt(50, 1000), Slice(50, 1000));
  EXPECT_EQ(io_.ring_fill, 0u);
  EXPECT_EQ(io_.bytes_read, 4 * kBlock + 1000);
  EXPECT_EQ(io_.consumer_pos, 1050u);
  // Forward beyond what was read: a re-seek as well.
  EXPECT_EQ(ReadAt(6 * kBlock, 10), Slice(6 * kBlock, 10));
  EXPECT_EQ(io_.file_pos, 6 * kBlock + 10u);
}

TEST_F(FileIoTest, TailShorterThanABlockComesFromADirectRead) {
  Open(kBlock + 1000, 4);
  EXPECT_EQ(io_.BackgroundStep(&io_), int32_t(kBlock));
  EXPECT_EQ(io_.BackgroundStep(&io_), 0);  // 1000 bytes left: not a block
  EXPECT_EQ(io_.wanted_fill, io_.ring_fill);
  EXPECT_EQ(ReadAt(0, kBlock + 1000), Slice(0, kBlock + 1000));
  EXPECT_EQ(io_.read_error, 0u);
  EXPECT_EQ(io_.bytes_read, kBlock + 1000u);
}

TEST_F(FileIoTest, WantedFillFollowsWhatIsLeft) {
  Open(10 * kBlock, 4);
  ReadAt(0, 10);
  // The ring is empty and far from full: it should hold min(left, ring size).
  EXPECT_EQ(io_.wanted_fill, 4 * kBlock);
  ReadAt(9 * kBlock, 10);
  // Less than a block more than the fill is wanted: the fill itself.
  EXPECT_EQ(io_.wanted_fill, io_.ring_fill);
}

TEST_F(FileIoTest, ShortFileLatchesTheReadErrorWhereTheDataEnds) {
  Open(3 * kBlock + 700, 8);
  io_.SetRing(&io_, ring_.data(), ring_.size(), 5 * kBlock, 0);  // claims more than it has
  int steps = 0;
  while (io_.BackgroundStep(&io_) > 0) ++steps;
  EXPECT_EQ(steps, 3);
  // Read-ahead stops at the short block; the bytes before the cut are all delivered.
  EXPECT_EQ(io_.read_error, 0u);
  EXPECT_EQ(io_.BackgroundStep(&io_), 0);
  io_.read_node.owner = &io_;
  EXPECT_EQ(ReadNodePriority(&io_.read_node, 1), 0u) << "the read thread has nothing left to do";
  EXPECT_EQ(ReadAt(0, 3 * kBlock + 700), Slice(0, 3 * kBlock + 700));
  EXPECT_EQ(io_.read_error, 0u);
  // The read that reaches past them comes up short and latches.
  EXPECT_EQ(ReadAt(-1, 100).size(), 0u);
  EXPECT_EQ(io_.read_error, 1u);
  std::vector<uint8_t> out(100);
  EXPECT_EQ(io_.ReadFrame(&io_, 0, 0, out.data(), 100), 0u);
}

TEST_F(FileIoTest, DirectReadPastTheEndLatchesTheReadError) {
  Open(1000, 1);
  EXPECT_EQ(ReadAt(900, 200).size(), 100u);
  EXPECT_EQ(io_.read_error, 1u);
  EXPECT_TRUE(ReadAt(0, 10).empty());
}

TEST_F(FileIoTest, ThrottledReadsTakeTheirTime) {
  // 163840 bytes per second: two blocks need at least 200 ms.
  Open(4 * kBlock, 4, 163840);
  auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(io_.BackgroundStep(&io_), int32_t(kBlock));
  EXPECT_EQ(io_.BackgroundStep(&io_), int32_t(kBlock));
  auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() -
                                                                  start)
                .count();
  EXPECT_GE(ms, 199);
  EXPECT_LE(io_.throttle_debt, 0);
}

TEST(FileIoOpen, DescriptorKeepsItsBaseOffsetAndStaysOpen) {
  std::vector<uint8_t> bytes = Pattern(5000);
  std::string path = movie_builder::WriteTemp(bytes, "io_handle.bin");
  int fd = ::open(path.c_str(), O_RDONLY);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(::lseek(fd, 1234, SEEK_SET), 1234);
  IoProvider io{};
  ASSERT_TRUE(FileIoOpen(&io, &fd, MOVIE_OPEN_WIN32_HANDLE));
  EXPECT_EQ(io.base_offset, 1234u);
  uint8_t got[16];
  ASSERT_EQ(io.Read(&io, 0, got, 16), 16u);
  EXPECT_EQ(std::vector<uint8_t>(got, got + 16),
            std::vector<uint8_t>(bytes.begin() + 1234, bytes.begin() + 1250));
  io.Close(&io);
  EXPECT_EQ(::lseek(fd, 0, SEEK_CUR), 1234);  // still open, position untouched
  ::close(fd);
}

TEST(FileIoOpen, MissingAndNonRegularFilesFail) {
  IoProvider io{};
  EXPECT_FALSE(FileIoOpen(&io, "/nonexistent/vorn/movie.vrn", 0));
  EXPECT_FALSE(FileIoOpen(&io, nullptr, 0));
  // Neither a FIFO without a writer nor a device blocks the open.
  std::string dir = movie_builder::WriteTemp({}, "fifo_dir_marker");
  std::string fifo = dir + ".fifo";
  ::unlink(fifo.c_str());
  ASSERT_EQ(0, ::mkfifo(fifo.c_str(), 0600));
  EXPECT_FALSE(FileIoOpen(&io, fifo.c_str(), 0));
  EXPECT_FALSE(FileIoOpen(&io, "/dev/zero", 0));
  EXPECT_FALSE(FileIoOpen(&io, "/", 0));
  ::unlink(fifo.c_str());
}

TEST(ReadNode, PriorityRules) {
  struct Case {
    const char* name;
    uint32_t fill, wanted, free, error, node_pass, pass;
    uint64_t file_pos, movie_size;
    uint32_t expected;
  } cases[] = {
      // p = (0 + 1) * 100 / (65536 + 1) = 0: emptiest first.
      {"empty ring", 0, 65536, 65536, 0, 0, 5, 0, 1 << 20, 0xFFFFFFFFu},
      // p = 16385 * 100 / 65537 = 25.
      {"quarter full", 16384, 65536, 49152, 0, 0, 5, 0, 1 << 20, 0xFFFFFFFFu - 25},
      {"half full, served this pass", 32768, 65536, 32768, 0, 5, 5, 0, 1 << 20, 0},
      {"half full, served in pass 3", 32768, 65536, 32768, 0, 3, 5, 0, 1 << 20, 0x80000000u - 3},
      {"read error", 0, 65536, 65536, 1, 0, 5, 0, 1 << 20, 0},
      {"no room for a block", 0, 65536, 16383, 0, 0, 5, 0, 1 << 20, 0},
      {"less than a block left", 0, 65536, 65536, 0, 0, 5, (1 << 20) - 100, 1 << 20, 0},
      // (fill + 1) * 100 needs 64 bits above 41 MiB.
      {"large fill", 45u << 20, 100u << 20, 40u << 20, 0, 0, 5, 0, 1ull << 32, 0xFFFFFFFFu - 45},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    IoProvider io{};
    io.ring_fill = c.fill;
    io.wanted_fill = c.wanted;
    io.ring_free = c.free;
    io.read_error = c.error;
    io.node_pass = c.node_pass;
    io.file_pos = c.file_pos;
    io.movie_size = c.movie_size;
    io.read_node.owner = &io;
    EXPECT_EQ(ReadNodePriority(&io.read_node, c.pass), c.expected);
  }
}

}  // namespace
