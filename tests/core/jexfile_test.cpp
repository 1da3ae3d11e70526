/*
 * Tests the buffered byte and bit file interface, mostly by running random operations against a
 * simple in-memory model and comparing position, size and final contents. The same steps are
 * repeated over several buffer sizes, because spills, refills and direct access take place at
 * different points for each. Further tests pin down exact bit layouts, moves, alignment, text
 * lines, write errors, refused opens, renames and file times. Many of them write through one
 * handle, close it so that waiting bits and buffered bytes reach the disk, and only then read the
 * file back.
 */
#include "core/jexfile.h"
#include "core/switches.h"
#include "tests/core/temp_folder.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

// Reference model of an LSB-first bit stream: value v of n bits at bit offset o adds
// v << o to one big little-endian integer.
class BitModel {
 public:
  // Bits above n in v are ignored, as the stream under test must ignore them too.
  void Append(uint64_t v, unsigned n) {
    for (unsigned i = 0; i < n; ++i) Set(bits_ + i, (v >> i) & 1);
    bits_ += n;
  }
  // Skipped bits are never set, so they count as zero padding.
  void Align() { bits_ = (bits_ + 7) / 8 * 8; }
  // Collects n bits from any bit offset, lowest first; bits beyond the stored bytes read as 0.
  uint64_t Read(uint64_t at, unsigned n) const {
    uint64_t v = 0;
    for (unsigned i = 0; i < n; ++i) v |= uint64_t{Get(at + i)} << i;
    return v;
  }
  uint64_t bits() const { return bits_; }
  std::vector<unsigned char> Bytes() const {
    std::vector<unsigned char> b = bytes_;
    b.resize((bits_ + 7) / 8);
    return b;
  }

 private:
  // Grows the array even for a 0 bit, so that trailing zeros count in the length. Bits are only
  // ever set, never cleared, which is enough because the model only appends.
  void Set(uint64_t bit, unsigned v) {
    if (bytes_.size() <= bit / 8) bytes_.resize(bit / 8 + 1);
    if (v) bytes_[bit / 8] |= static_cast<unsigned char>(1u << (bit % 8));
  }
  unsigned Get(uint64_t bit) const { return bit / 8 < bytes_.size() ? (bytes_[bit / 8] >> (bit % 8)) & 1 : 0; }
  std::vector<unsigned char> bytes_;
  uint64_t bits_ = 0;
};

class JexFileTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_FALSE(dir_.empty()); }
  std::string Path(const char* name) const { return dir_ + "/" + name; }
  // An unreadable file gives an empty vector, the same as an empty file.
  static std::vector<unsigned char> Slurp(const std::string& name) {
    std::ifstream in(name, std::ios::binary);
    return std::vector<unsigned char>(std::istreambuf_iterator<char>(in), {});
  }
  static void Spit(const std::string& name, const std::vector<unsigned char>& bytes) {
    std::ofstream(name, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()),
                                                static_cast<std::streamsize>(bytes.size()));
  }
  TempFolder tmp_;
  // Must stay below tmp_, which has to be constructed before its path is read.
  const std::string dir_ = tmp_.path();
};

// 0 means unbuffered. The small and odd sizes make values straddle the end of the buffer, and a
// negative size has to work as well.
const int32_t kBufferSizes[] = {0, 1, 3, 8, -16, 13, 64, 4096};

TEST_F(JexFileTest, BitAndByteStreamsMatchTheModel) {
  for (int32_t wsize : kBufferSizes) {
    for (uint32_t seed = 1; seed <= 4; ++seed) {
      SCOPED_TRACE("write buffer " + std::to_string(wsize) + " seed " + std::to_string(seed));
      // The generator depends only on the two loop values, so a failure named by the trace can be
      // repeated exactly.
      std::mt19937 rng(seed * 977 + static_cast<uint32_t>(wsize));
      const std::string name = Path("bits.bin");
      JexFile* f = JexFileCreate(wsize, name.c_str());
      ASSERT_NE(f, nullptr);
      BitModel model;
      for (int step = 0; step < 400; ++step) {
        const uint32_t v = rng();
        switch (rng() % 8) {
          case 0:
          case 1:
          case 2: {
            uint32_t n = rng() % 41;  // 0 puts nothing; above 32 counts modulo 32
            JexFilePutBits(f, v, n);
            // Maps the count to 1 to 32: 32 stays 32, 33 becomes 1 and 40 becomes 8. Zero must be
            // kept out, because n - 1 would wrap and give 32.
            if (n > 0) model.Append(v, ((n - 1) % 32) + 1);
            break;
          }
          case 3: {
            unsigned char b[21];
            const uint32_t len = rng() % 21;
            for (uint32_t i = 0; i < len; ++i) b[i] = static_cast<unsigned char>(rng());
            // Bits may be waiting at this point, so the bytes don't have to land on byte
            // boundaries; the model appends them at its current bit offset in the same way.
            ASSERT_EQ(JexFilePut(f, b, len), len);
            for (uint32_t i = 0; i < len; ++i) model.Append(b[i], 8);
            break;
          }
          case 4:
            JexFilePut8(f, v);
            model.Append(v & 0xFF, 8);
            break;
          case 5:
            JexFilePut16(f, v);
            model.Append(v & 0xFFFF, 16);
            break;
          case 6:
            JexFilePut32(f, v);
            model.Append(v, 32);
            break;
          case 7:
            if (rng() % 2) {
              JexFileByteAlign(f);
              model.Align();
            } else if (model.bits() % 8 == 0) {
              const unsigned char b[3] = {static_cast<unsigned char>(v), static_cast<unsigned char>(v >> 8),
                                          static_cast<unsigned char>(v >> 16)};
              // Called only when no bits are waiting, so the three bytes are the low 24 bits of v
              // in little-endian order.
              ASSERT_EQ(JexFilePutNB(f, b, 3), 3u);
              model.Append(v & 0xFFFFFF, 24);
            }
            break;
        }
        // The byte position counts complete bytes only. After 13 bits it is 1, and the bit
        // position is 5.
        ASSERT_EQ(JexFileGetPos(f), model.bits() / 8);
        ASSERT_EQ(JexFileBitPos(f), model.bits() % 8);
      }
      EXPECT_EQ(JexFileClose(f), 0);
      // Closing pads the last partial byte with zeros, so 13 bits end up as 2 bytes.
      const std::vector<unsigned char> expected = model.Bytes();
      ASSERT_EQ(Slurp(name), expected);

      // Read the stream back in a different random partition and buffer size.
      const int32_t rsize = kBufferSizes[rng() % std::size(kBufferSizes)];
      SCOPED_TRACE("read buffer " + std::to_string(rsize));
      f = JexFileOpen(rsize, name.c_str(), JEXFILE_READ);
      ASSERT_NE(f, nullptr);
      // Includes the padding bits of the last byte, which are read back as zeros like the rest.
      const uint64_t total = expected.size() * 8;
      uint64_t c = 0;  // bit cursor
      while (c < total) {
        const uint64_t left = total - c;
        switch (rng() % 7) {
          case 0:
          case 1:
          case 2: {
            // Limited to the bits that are left, so this loop never reads past the end.
            const uint32_t n = 1 + rng() % static_cast<uint32_t>(left < 32 ? left : 32);
            ASSERT_EQ(JexFileGetBits(f, n), model.Read(c, n)) << "bits " << n << " at " << c;
            c += n;
            break;
          }
          case 3: {
            // At most the number of whole bytes left, so with 20 bits remaining len is 0, 1 or 2.
            // The cursor may still be in the middle of a byte.
            const uint32_t len = rng() % static_cast<uint32_t>(left / 8 + 1);
            unsigned char b[64];
            const uint32_t take = len > 64 ? 64 : len;
            ASSERT_EQ(JexFileGet(f, b, take), take);
            for (uint32_t i = 0; i < take; ++i) ASSERT_EQ(b[i], model.Read(c + 8 * i, 8)) << "at " << c;
            c += 8 * take;
            break;
          }
          case 4:
            // Near the end the read falls back to narrower widths, and with fewer than 8 bits left
            // this step reads nothing.
            if (left >= 32) {
              ASSERT_EQ(JexFileGet32(f), model.Read(c, 32));
              c += 32;
            } else if (left >= 16) {
              ASSERT_EQ(JexFileGet16(f), model.Read(c, 16));
              c += 16;
            } else if (left >= 8) {
              ASSERT_EQ(JexFileGet8(f), model.Read(c, 8));
              c += 8;
            }
            break;
          case 5:
            JexFileByteAlign(f);
            c = (c + 7) / 8 * 8;
            break;
          case 6:
            if (c % 8 == 0) {  // byte-aligned: any move lands on a clean byte
              // The target may equal the file size, which puts the cursor at the end and finishes
              // the loop; a lower one makes it read parts of the stream again.
              const uint64_t p = rng() % (expected.size() + 1);
              ASSERT_EQ(JexFileSetPos(f, p), c / 8);
              c = p * 8;
            }
            break;
        }
        ASSERT_EQ(JexFileGetPos(f), c / 8);
        ASSERT_EQ(JexFileBitPos(f), c % 8);
        // The end is judged by the byte position, so a last byte that is only partly read doesn't
        // count as the end.
        ASSERT_EQ(JexFileAtEnd(f), c / 8 >= expected.size() ? 1u : 0u);
      }
      EXPECT_EQ(JexFileSize(f), expected.size());
      EXPECT_EQ(JexFileClose(f), 0);
    }
  }
}

// Reads, writes and moves on one read-write file against a byte-vector model.
TEST_F(JexFileTest, MixedReadWriteMatchesTheModel) {
  for (int32_t bsize : kBufferSizes) {
    SCOPED_TRACE("buffer " + std::to_string(bsize));
    std::mt19937 rng(static_cast<uint32_t>(bsize) + 41);
    const std::string name = Path("mixed.bin");
    std::vector<unsigned char> model(300);
    for (auto& b : model) b = static_cast<unsigned char>(rng());
    Spit(name, model);
    JexFile* f = JexFileOpen(bsize, name.c_str(), JEXFILE_READWRITE);
    ASSERT_NE(f, nullptr);
    uint64_t pos = 0;
    for (int step = 0; step < 600; ++step) {
      const uint32_t len = rng() % 40;
      switch (rng() % 6) {
        case 0: {
          std::vector<unsigned char> got(len);
          // Without waiting bits both read functions must behave alike, so either one is picked at
          // random.
          const uint32_t n = rng() % 2 ? JexFileGetNB(f, got.data(), len) : JexFileGet(f, got.data(), len);
          const uint64_t avail = pos < model.size() ? model.size() - pos : 0;
          // Near the end the read is short: at position 295 of 300 a request for 40 bytes returns
          // 5.
          ASSERT_EQ(n, len < avail ? len : avail);
          ASSERT_TRUE(std::equal(got.begin(), got.begin() + n, model.begin() + static_cast<long>(pos)));
          pos += n;
          break;
        }
        case 1: {
          std::vector<unsigned char> b(len);
          for (auto& x : b) x = static_cast<unsigned char>(rng());
          ASSERT_EQ(rng() % 2 ? JexFilePutNB(f, b.data(), len) : JexFilePut(f, b.data(), len), len);
          // A write may run over the end and lengthen the file. It never leaves a gap, because
          // moves in this test stop at the current size.
          if (model.size() < pos + len) model.resize(pos + len);
          std::copy(b.begin(), b.end(), model.begin() + static_cast<long>(pos));
          pos += len;
          break;
        }
        case 2: {
          const uint64_t p = rng() % (model.size() + 1);
          ASSERT_EQ(JexFileSetPos(f, p), pos);
          pos = p;
          break;
        }
        case 3:
          if (pos + 4 <= model.size()) {
            // Little-endian assembly; the top byte is widened to unsigned first, since shifting it
            // as an int could overflow into the sign bit.
            const uint32_t want = model[pos] | model[pos + 1] << 8 | model[pos + 2] << 16 |
                                  static_cast<uint32_t>(model[pos + 3]) << 24;
            ASSERT_EQ(JexFileGet32(f), want);
            pos += 4;
          }
          break;
        case 4: {
          const uint32_t v = rng();
          JexFilePut16(f, v);
          if (model.size() < pos + 2) model.resize(pos + 2);
          model[pos] = static_cast<unsigned char>(v);
          model[pos + 1] = static_cast<unsigned char>(v >> 8);
          pos += 2;
          break;
        }
        case 5:
          // Either value of the second argument must leave position, size and contents unchanged,
          // which the checks after the switch and the final comparison confirm.
          ASSERT_EQ(JexFileFlush(f, rng() % 2), 0);
          break;
      }
      ASSERT_EQ(JexFileGetPos(f), pos);
      // The size has to include bytes that a put has just added, even when they are still in the
      // buffer.
      ASSERT_EQ(JexFileSize(f), model.size());
    }
    ASSERT_EQ(JexFileClose(f), 0);
    ASSERT_EQ(Slurp(name), model);
  }
}

TEST_F(JexFileTest, KnownBitLayouts) {
  const std::string name = Path("known.bin");
  JexFile* f = JexFileCreate(16, name.c_str());
  ASSERT_NE(f, nullptr);
  // Only the low 12 bits, 0xABC, are taken: BC goes out and A waits, and the align below turns it
  // into 0A.
  JexFilePutBits(f, 0xFABC, 12);  // low byte, then 4 bits pending
  EXPECT_EQ(JexFileBitPos(f), 4u);
  JexFileByteAlign(f);
  JexFilePutBits(f, 0b101, 3);
  const unsigned char bytes[2] = {0xFF, 0x00};
  JexFilePut(f, bytes, 2);  // spliced above the 3 waiting bits
  ASSERT_EQ(JexFileClose(f), 0);
  // The last three bytes are 101 followed by FF and 00, that is 0xFF << 3 | 5 = 0x7FD, stored as
  // FD 07, then 00 with the padding.
  EXPECT_EQ(Slurp(name), (std::vector<unsigned char>{0xBC, 0x0A, 0xFD, 0x07, 0x00}));

  f = JexFileOpen(16, name.c_str(), JEXFILE_READ);
  ASSERT_NE(f, nullptr);
  EXPECT_EQ(JexFileGetBits(f, 12), 0xABCu);
  // Skips the four padding bits of 0A, so the next read starts at the byte FD.
  JexFileByteAlign(f);
  EXPECT_EQ(JexFileGetBits(f, 3), 0b101u);
  unsigned char back[2];
  EXPECT_EQ(JexFileGet(f, back, 2), 2u);
  EXPECT_EQ(back[0], 0xFF);
  EXPECT_EQ(back[1], 0x00);
  EXPECT_EQ(JexFileGetBits(f, 0), 0u);
  JexFileClose(f);
}

TEST_F(JexFileTest, MovesAndTheBitState) {
  const std::string name = Path("moves.bin");
  std::vector<unsigned char> data(64);
  for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<unsigned char>(i * 7 + 1);
  Spit(name, data);
  // Once with a buffer that covers the first 32 bytes and once without any, since the bit state
  // after a move differs between the two.
  for (int32_t bsize : {32, 0}) {
    JexFile* f = JexFileOpen(bsize, name.c_str(), JEXFILE_READ);
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(JexFileGetBits(f, 3), data[0] & 7u);
    EXPECT_EQ(JexFileSetPos(f, JexFileGetPos(f)), 0u);  // to the same place: nothing changes
    EXPECT_EQ(JexFileBitPos(f), 3u);
    EXPECT_EQ(JexFileIsInBuffer(f, 5), bsize ? 1u : 0u);
    EXPECT_EQ(JexFileSetPos(f, 5), 0u);  // returns the position before the move
    // Inside an unexhausted buffer only the byte position moves; elsewhere bits drop.
    EXPECT_EQ(JexFileBitPos(f), bsize ? 3u : 0u);
    JexFileByteAlign(f);
    EXPECT_EQ(JexFileSetPos(f, 40), 5u);
    EXPECT_EQ(JexFileGet8(f), data[40]);
    JexFileClose(f);
  }
}

TEST_F(JexFileTest, SeekAfterEndOfFileKeepsTheBuffer) {
  const std::string name = Path("short.bin");
  Spit(name, {1, 2, 3, 4, 5, 6, 7, 8, 9, 10});
  JexFile* f = JexFileOpen(4, name.c_str(), JEXFILE_READ);
  ASSERT_NE(f, nullptr);
  // With a 4-byte buffer the file arrives in fills of 4, 4 and 2 bytes, so the next read asks for
  // data where none is left.
  for (int i = 0; i < 10; ++i) EXPECT_EQ(JexFileGet8(f), static_cast<uint32_t>(i + 1));
  unsigned char b;
  EXPECT_EQ(JexFileGetNB(f, &b, 1), 0u);  // a fill of zero bytes at the end
  JexFileSetPos(f, 0);
  EXPECT_EQ(JexFileGet8(f), 1u);
  EXPECT_EQ(JexFileIsInBuffer(f, 1), 1u);  // buffered again, not unbuffered for good
  JexFileClose(f);
}

TEST_F(JexFileTest, AlignAppendsZeros) {
  const std::string name = Path("align.bin");
  std::vector<unsigned char> data(24, 0xEE);
  Spit(name, data);
  JexFile* f = JexFileOpen(64, name.c_str(), JEXFILE_READWRITE);
  ASSERT_NE(f, nullptr);
  JexFileSetPos(f, 20);
  // Moves from 20 to 32 in a file of 24 bytes: bytes 20 to 23 keep their 0xEE, and only 24 to 31
  // are written as zeros.
  JexFileAlign(f, 16);
  EXPECT_EQ(JexFileGetPos(f), 32u);
  JexFileAlign(f, 16);  // already aligned
  EXPECT_EQ(JexFileGetPos(f), 32u);
  JexFileSetPos(f, 3);
  JexFileAlign(f, 8);  // inside the file: a move only
  EXPECT_EQ(JexFileGetPos(f), 8u);
  ASSERT_EQ(JexFileClose(f), 0);
  data.resize(32, 0);
  EXPECT_EQ(Slurp(name), data);

  f = JexFileCreate(0, name.c_str());
  JexFilePutBits(f, 1, 1);
  // The single bit becomes the byte 01, and three zero bytes follow.
  JexFileAlign(f, 4);  // pads the waiting bit, then zeros to 4
  ASSERT_EQ(JexFileClose(f), 0);
  EXPECT_EQ(Slurp(name), (std::vector<unsigned char>{1, 0, 0, 0}));
}

TEST_F(JexFileTest, GetLine) {
  const std::string name = Path("lines.txt");
  const std::string longline(300, 'x');
  // Covers a line longer than the read buffer, both kinds of line ending, an empty line and a last
  // line without an ending.
  std::ofstream(name, std::ios::binary) << longline << "y\r\nsecond\n\nlast";
  for (int32_t bsize : {0, 7, 1024}) {
    JexFile* f = JexFileOpen(bsize, name.c_str(), JEXFILE_READ);
    ASSERT_NE(f, nullptr);
    char buf[256];
    // A size of 256 leaves room for 255 characters and the terminator. The rest of the line isn't
    // dropped: the next call returns the remaining 45 x and the y.
    EXPECT_EQ(std::string(JexFileGetLine(f, buf, 256)), std::string(255, 'x'));
    EXPECT_EQ(std::string(JexFileGetLine(f, buf, 256)), std::string(45, 'x') + "y");
    EXPECT_EQ(std::string(JexFileGetLine(f, buf, 256)), "second");
    EXPECT_EQ(std::string(JexFileGetLine(f, buf, 256)), "");
    EXPECT_EQ(std::string(JexFileGetLine(f, buf, 256)), "last");
    EXPECT_TRUE(JexFileAtEnd(f));
    // A size of 1 has room for the terminator only.
    EXPECT_EQ(std::string(JexFileGetLine(f, buf, 1)), "");
    JexFileClose(f);
  }
}


// /dev/full can be opened, but each write to it fails for lack of space, so these cases show when
// an error first becomes visible for different buffer sizes.
TEST_F(JexFileTest, ShortWritesAreReported) {
  if (access("/dev/full", W_OK) != 0) GTEST_SKIP() << "no /dev/full";
  // Bytes that only reach the file at close.
  JexFile* f = JexFileCreate(64, "/dev/full");
  ASSERT_NE(f, nullptr);
  EXPECT_EQ(JexFilePut32(f, 1234), 4u);
  // The four bytes still sit in the 64-byte buffer, so nothing has failed yet. A caller that
  // ignores the result of the close would miss the loss.
  EXPECT_EQ(JexFileWriteError(f), 0u);
  EXPECT_EQ(JexFileClose(f), -1);

  // A flush, a spill and a direct write each set the flag.
  f = JexFileCreate(8, "/dev/full");
  JexFilePutBits(f, 5, 3);
  EXPECT_EQ(JexFileFlush(f, 0), -1);
  EXPECT_EQ(JexFileWriteError(f), 1u);
  EXPECT_EQ(JexFileClose(f), -1);

  f = JexFileCreate(8, "/dev/full");
  unsigned char big[100] = {};
  // 100 bytes can't wait in an 8-byte buffer, so the failure already shows in the count returned
  // by the put.
  EXPECT_LT(JexFilePutNB(f, big, sizeof big), sizeof big);
  EXPECT_EQ(JexFileWriteError(f), 1u);
  EXPECT_EQ(JexFileClose(f), -1);

  f = JexFileCreate(0, "/dev/full");
  EXPECT_EQ(JexFilePut8(f, 1), 0u);
  EXPECT_EQ(JexFileWriteError(f), 1u);
  // The error stays with the record: the close reports it even though the write failed earlier.
  EXPECT_EQ(JexFileClose(f), -1);
}

TEST_F(JexFileTest, OpenFailuresAndNullRecords) {
  const std::string name = Path("exists.bin");
  Spit(name, {1});
  EXPECT_EQ(JexFileOpen(0, nullptr, JEXFILE_READ), nullptr);
  EXPECT_EQ(JexFileOpen(0, name.c_str(), 249), nullptr);
  EXPECT_EQ(JexFileOpen(0, Path("missing").c_str(), JEXFILE_READ), nullptr);
  EXPECT_EQ(JexFileOpen(0, dir_.c_str(), JEXFILE_READ), nullptr);
  EXPECT_EQ(JexFileCreate(0, (dir_ + "/no/such/dir/x").c_str()), nullptr);
  EXPECT_EQ(JexFileCreate(0, dir_.c_str()), nullptr);
  EXPECT_EQ(JexFileGet8(nullptr), 0u);
  // A null record counts as being at its end, so a loop that reads until the end stops at once.
  EXPECT_EQ(JexFileAtEnd(nullptr), 1u);
  EXPECT_EQ(JexFileGetName(nullptr, nullptr), nullptr);
  EXPECT_EQ(JexFileClose(nullptr), 0);

  JexFile* f = JexFileOpen(-8, name.c_str(), JEXFILE_READ);
  ASSERT_NE(f, nullptr);
  char stored[128];
  // The name is returned and also copied into the given array, which must be large enough for the
  // whole path.
  EXPECT_STREQ(JexFileGetName(f, stored), name.c_str());
  EXPECT_STREQ(stored, name.c_str());
  JexFileClose(f);
}

// Rename takes the new name first and the old name second. The result is 0 on success, 1 when the
// source is missing and 2 when the new name is taken; erase gives 0, 1 for a missing file and 2
// for a folder.
TEST_F(JexFileTest, EraseRenameAndTimes) {
  const std::string a = Path("a.bin"), b = Path("b.bin");
  EXPECT_EQ(JexFileErase(a.c_str()), 1u);
  EXPECT_EQ(JexFileRename(b.c_str(), a.c_str()), 1u);
  Spit(a, {1});
  Spit(b, {2});
  EXPECT_EQ(JexFileRename(b.c_str(), a.c_str()), 2u);  // never replaces
  EXPECT_EQ(Slurp(b), std::vector<unsigned char>{2});
  EXPECT_EQ(Slurp(a), std::vector<unsigned char>{1});
  const std::string c = Path("c.bin");
  EXPECT_EQ(JexFileRename(c.c_str(), a.c_str()), 0u);
  EXPECT_FALSE(fs::exists(a));
  EXPECT_EQ(Slurp(c), std::vector<unsigned char>{1});
  EXPECT_EQ(JexFileErase(c.c_str()), 0u);
  EXPECT_EQ(JexFileErase(dir_.c_str()), 2u);

  // 2020-01-01T00:00:00Z as a FILETIME.
  const uint64_t ft2020 = (1577836800ull + 11644473600ull) * 10000000ull;
  struct timespec ts[2] = {{1577836800, 0}, {1577836800, 0}};
  ASSERT_EQ(utimensat(AT_FDCWD, b.c_str(), ts, 0), 0);
  JexFile* f = JexFileOpen(0, b.c_str(), JEXFILE_READWRITE);
  ASSERT_NE(f, nullptr);
  // Only the upper 32 bits are returned, so one unit is 2^32 x 100 ns, about 429 seconds.
  EXPECT_EQ(JexFileGetTime(f), static_cast<uint32_t>(ft2020 >> 32));
  JexFileSetTime(f, 0x01D00000u);
  EXPECT_EQ(JexFileGetTime(f), 0x01D00000u);
  JexFileClose(f);
  struct stat st{};
  ASSERT_EQ(stat(b.c_str(), &st), 0);
  // Setting the time leaves the lower half at zero, so the expected second follows from the upper
  // half alone.
  EXPECT_EQ(static_cast<uint64_t>(st.st_mtim.tv_sec), (uint64_t{0x01D00000u} << 32) / 10000000 - 11644473600ull);
}

TEST_F(JexFileTest, LogStringCreatesThenAppends) {
  const std::string log = Path("run.log");
  LogString(log.c_str(), "first\n");
  LogString(log.c_str(), "second");
  LogString(log.c_str(), "");
  const std::vector<unsigned char> got = Slurp(log);
  // No line ending is added: "second" ends the file just as it was passed, and the empty string
  // adds nothing.
  EXPECT_EQ(std::string(got.begin(), got.end()), "first\nsecond");
  LogString(Path("no/dir/x.log").c_str(), "lost");  // nothing happens, no crash
}

}  // namespace

namespace {

// Covers a bit write that follows a byte read on the same handle, and moves and reads beyond the
// end, each with and without a buffer.
TEST_F(JexFileTest, PutsAfterOpenAndPastTheEnd) {
  const std::string name = Path("rw.bin");
  for (int32_t bsize : {0, 16}) {
    SCOPED_TRACE(bsize);
    Spit(name, {0xFF, 0xFF, 0xFF});
    JexFile* f = JexFileOpen(bsize, name.c_str(), JEXFILE_READWRITE);
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(JexFileGet8(f), 0xFFu);
    JexFilePutBits(f, 0b101, 3);  // waiting bits of a write, even unbuffered
    EXPECT_EQ(JexFileGetPos(f), 1u);
    EXPECT_EQ(JexFileBitPos(f), 3u);
    ASSERT_EQ(JexFileClose(f), 0);  // pads and writes them
    // The whole byte is replaced, not just three bits of it: 101 padded with zeros gives 05 where
    // FF stood.
    EXPECT_EQ(Slurp(name), (std::vector<unsigned char>{0xFF, 0x05, 0xFF}));

    f = JexFileOpen(bsize, name.c_str(), JEXFILE_READ);
    EXPECT_EQ(JexFileSetPos(f, 100), 0u);  // a move past the end is no data
    // The position 100 was kept and is returned here, although the file has only 3 bytes.
    EXPECT_EQ(JexFileSetPos(f, 2), 100u);
    EXPECT_EQ(JexFileSize(f), 3u);
    EXPECT_EQ(JexFileGetBits(f, 7), 0x7Fu);
    // The last FF gave 7 bits to the read before, so its top bit comes out as the lowest bit here
    // and the other four are zeros.
    EXPECT_EQ(JexFileGetBits(f, 5), 1u);  // 1 bit left, then zeros past the end
    EXPECT_EQ(JexFileGetPos(f), 3u);      // the position stays at the end
    EXPECT_EQ(JexFileBitPos(f), 0u);
    EXPECT_TRUE(JexFileAtEnd(f));
    JexFileClose(f);
  }
}

}  // namespace

namespace {

// A read from a FIFO or a device can wait for ever (a writer that never writes, a terminal):
// open takes regular files only, under whatever name they are reached.
TEST_F(JexFileTest, OpenTakesRegularFilesOnlyAndNeverBlocks) {
  const std::string fifo = Path("fifo");
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  const std::string held = Path("held");
  ASSERT_EQ(mkfifo(held.c_str(), 0600), 0);
  // Opening with O_RDWR returns at once on Linux, while a write-only open would wait for a reader.
  // As long as it is held, a read from this FIFO would wait and not report the end.
  const int writer = ::open(held.c_str(), O_RDWR);  // a writer that never writes
  ASSERT_GE(writer, 0);
  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  // Data is ready in this pipe, so it has to be refused for its type and not because it is empty.
  ASSERT_EQ(write(fds[1], "x\n", 2), 2);
  const std::string plain = Path("plain");
  Spit(plain, {'o', 'k', '\n'});
  const std::string link = Path("link");
  ASSERT_EQ(symlink(plain.c_str(), link.c_str()), 0);
  // The file has no folder entry and is reached through /proc/self/fd. Opening it there starts at
  // offset 0, although the write below leaves its own descriptor at 3.
  const int memfd = memfd_create("jexfile_test", 0);
  ASSERT_GE(memfd, 0);
  ASSERT_EQ(write(memfd, "ok\n", 3), 3);

  struct Case {
    std::string name;
    bool opens;
  };
  const Case cases[] = {
      {fifo, false},
      {held, false},
      {"/proc/self/fd/" + std::to_string(fds[0]), false},
      {"/dev/null", false},
      {"/dev/zero", false},
      {dir_, false},
      {plain, true},
      {link, true},
      {"/proc/self/fd/" + std::to_string(memfd), true},  // a regular file without a name
  };
  for (const Case& c : cases) {
    for (const uint32_t mode : {uint32_t{JEXFILE_READ}, uint32_t{JEXFILE_READWRITE}}) {
      SCOPED_TRACE(c.name + (mode == JEXFILE_READ ? " read" : " read-write"));
      // A name that doesn't exist on this system would be refused for that reason alone and prove
      // nothing about file types.
      if (!c.opens && access(c.name.c_str(), F_OK) != 0) continue;
      JexFile* f = JexFileOpen(64, c.name.c_str(), mode);
      EXPECT_EQ(f != nullptr, c.opens);
      if (!f) continue;
      char line[16];
      EXPECT_STREQ(JexFileGetLine(f, line, sizeof line), "ok");
      JexFileClose(f);
    }
  }
  // Asking for the size by name must return 0 for a FIFO, without waiting on it.
  EXPECT_EQ(jexfilesize(held.c_str()), 0u);
  ::close(writer);
  ::close(fds[0]);
  ::close(fds[1]);
  ::close(memfd);
}

}  // namespace
