/*
 * Checks how the player's option block, an 8-byte mark followed by 512 text bytes, is found,
 * rewritten and used to locate a movie appended to the program. The first half works in memory:
 * ElfImage builds a valid image, a test damages it, and the finder must refuse it or report a
 * block that lies inside the buffer. The BuiltPlayer half runs the file functions on the real
 * executable and on copies in a temporary folder. There the block text links writer and reader,
 * since a leading colon and number tell where the movie starts.
 */
#include "platform/option_block.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <random>
#include <sstream>
#include <string>
#include <vector>

namespace jex {
namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<unsigned char>;

// Stores the low byte first whatever the host's byte order, because the image declares itself
// little-endian. The caller must have sized b far enough.
void Put16(Bytes& b, size_t at, uint16_t v) {
  b[at] = uint8_t(v), b[at + 1] = uint8_t(v >> 8);
}
void Put32(Bytes& b, size_t at, uint32_t v) {
  for (int i = 0; i < 4; ++i) b[at + i] = uint8_t(v >> (8 * i));
}
void Put64(Bytes& b, size_t at, uint64_t v) {
  for (int i = 0; i < 8; ++i) b[at + i] = uint8_t(v >> (8 * i));
}

// A small ELF image laid out by hand: header, name table, some filler, the block, then the
// section table (null, names, filler, block).
struct ElfImage {
  static constexpr size_t kNames = 64;
  static constexpr size_t kBlock = 128;
  static constexpr size_t kTable = kBlock + kOptionBlockSize + 8;
  static constexpr char kNameText[] = "\0.shstrtab\0.text\0.vornopts\0";
  // Byte positions inside kNameText: the leading NUL is 0, ".shstrtab" fills 1 to 9 with its NUL
  // at 10, ".text" starts at 11 and ".vornopts" at 17. Changing a name shifts those after it.
  static constexpr uint32_t kNameOfNames = 1, kNameOfText = 11, kNameOfBlock = 17;
  Bytes b;

  size_t stride = 64;

  // The text must fit in the 512 text bytes, as it is copied over the '~' fill without a check.
  // What it does not cover stays '~', which ends the text for the reader.
  explicit ElfImage(std::string_view text = "", size_t entry_size = 64) : stride(entry_size) {
    b.assign(kTable + 4 * stride, 0);
    // The literal is split because \x7fE would be read as one longer hex escape.
    std::memcpy(b.data(), "\x7f" "ELF", 4);
    b[4] = 2, b[5] = 1, b[6] = 1;
    Put16(b, 0x10, 2);
    Put16(b, 0x12, 62);
    Put64(b, 0x28, kTable);
    Put16(b, 0x34, 64);
    Put16(b, 0x3A, uint16_t(stride));
    Put16(b, 0x3C, 4);
    Put16(b, 0x3E, 1);
    std::memcpy(&b[kNames], kNameText, sizeof kNameText);
    std::memcpy(&b[kBlock], kOptionBlockMagic, kOptionBlockMagicSize);
    std::memset(&b[kBlock + 8], '~', kOptionBlockTextSize);
    std::memcpy(&b[kBlock + 8], text.data(), text.size());
    Section(1, kNameOfNames, 3, kNames, sizeof kNameText);
    Section(2, kNameOfText, 1, kNames + sizeof kNameText, 8);
    Section(3, kNameOfBlock, 1, kBlock, kOptionBlockSize);
  }
  // Fills the name, type, file offset and size of one 64-bit section entry; its other fields stay
  // zero. With the usual stride, entry 3 lies at 656 + 3 * 64 = 848.
  void Section(int i, uint32_t name, uint32_t type, uint64_t offset, uint64_t size) {
    size_t at = kTable + size_t(i) * stride;
    Put32(b, at, name);
    Put32(b, at + 4, type);
    Put64(b, at + 24, offset);
    Put64(b, at + 32, size);
  }
  Result<OptionBlockLocation> Find() const { return FindOptionBlockInMemory(b.data(), b.size()); }
};

TEST(OptionBlock, FoundInAHandBuiltImage) {
  ElfImage img(":5120 /L2");
  Result<OptionBlockLocation> r = img.Find();
  ASSERT_TRUE(r.ok()) << r.status().message();
  EXPECT_EQ(ElfImage::kBlock, r->offset);
  EXPECT_EQ(":5120 /L2", r->text);

  // As built the block contributes nothing.
  r = ElfImage().Find();
  ASSERT_TRUE(r.ok());
  EXPECT_EQ("", r->text);
}

TEST(OptionBlock, LargerSectionEntries) {
  // Entries of 80 bytes put the block's entry at 656 + 240 = 896, which a reader stepping by a
  // fixed 64 would miss.
  ElfImage img("/Z", 80);
  Result<OptionBlockLocation> r = img.Find();
  ASSERT_TRUE(r.ok()) << r.status().message();
  EXPECT_EQ("/Z", r->text);
}

TEST(OptionBlock, ExtendedSectionNumbering) {
  // A count of 0 and the name index 0xFFFF send the reader to section 0's size and link.
  ElfImage img("/S");
  Put16(img.b, 0x3C, 0);
  Put16(img.b, 0x3E, 0xFFFF);
  // Section 0 starts at kTable, so + 32 is its size field, which now holds the real count of 4,
  // and + 40 its link field, which holds index 1 of the name table.
  Put64(img.b, ElfImage::kTable + 32, 4);
  Put32(img.b, ElfImage::kTable + 40, 1);
  Result<OptionBlockLocation> r = img.Find();
  ASSERT_TRUE(r.ok()) << r.status().message();
  EXPECT_EQ("/S", r->text);
}

TEST(OptionBlock, TextIsCutAtTheFillAndAt511) {
  unsigned char block[kOptionBlockSize];
  std::memcpy(block, kOptionBlockMagic, 8);
  // With no '~' or NUL present, the limit of 511 characters alone ends the text.
  std::memset(block + 8, 'a', 512);
  EXPECT_EQ(std::string(511, 'a'), OptionBlockText(block));
  block[8 + 3] = '~';
  EXPECT_EQ("aaa", OptionBlockText(block));
  // A NUL ends the text as '~' does, and the earlier one counts: index 1 comes before the '~' at
  // index 3.
  block[8 + 1] = 0;
  EXPECT_EQ("a", OptionBlockText(block));
  block[0] = 'X';
  EXPECT_EQ("", OptionBlockText(block));
}

// Every damaged field is refused with a message; none is read past the image.
TEST(OptionBlock, DamagedImagesAreRefused) {
  // Entry 1, the names, starts at t + 64 and entry 3, the block, at t + 192; adding 4, 24 or 32
  // reaches the type, offset or size.
  const size_t t = ElfImage::kTable;
  struct Damage {
    const char* what;
    std::function<void(Bytes&)> apply;
  };
  // Each edit is applied alone to a fresh valid image, so a refusal is due to that edit. Values
  // near the top of 64 bits make offset plus size wrap to a small number, which a plain sum check
  // would accept. Type 8 is a section without bytes in the file, and the byte at kNames + 18 is
  // the 'v' of ".vornopts".
  const Damage damages[] = {
      {"no ELF magic", [](Bytes& b) { b[1] = 'X'; }},
      {"32-bit class", [](Bytes& b) { b[4] = 1; }},
      {"big-endian", [](Bytes& b) { b[5] = 2; }},
      {"no section table", [](Bytes& b) { Put64(b, 0x28, 0); }},
      {"table past the end", [](Bytes& b) { Put64(b, 0x28, b.size() - 10); }},
      {"table offset wraps", [](Bytes& b) { Put64(b, 0x28, ~uint64_t(0) - 5); }},
      {"entries too small", [](Bytes& b) { Put16(b, 0x3A, 40); }},
      {"too many sections", [](Bytes& b) { Put16(b, 0x3C, 0xFFF0); }},
      {"names index out of range", [](Bytes& b) { Put16(b, 0x3E, 9); }},
      {"names index 0", [](Bytes& b) { Put16(b, 0x3E, 0); }},
      {"names not a string table", [t](Bytes& b) { Put32(b, t + 64 + 4, 1); }},
      {"names past the end", [t](Bytes& b) { Put64(b, t + 64 + 24, b.size()); }},
      {"names size wraps", [t](Bytes& b) { Put64(b, t + 64 + 32, ~uint64_t(0)); }},
      {"block name past the table", [t](Bytes& b) { Put32(b, t + 192, 4000); }},
      {"block name at the table's end", [t](Bytes& b) { Put32(b, t + 192, sizeof ElfImage::kNameText - 3); }},
      {"block too small", [t](Bytes& b) { Put64(b, t + 192 + 32, kOptionBlockSize - 1); }},
      {"block past the end", [t](Bytes& b) { Put64(b, t + 192 + 24, b.size() - 100); }},
      {"block offset wraps", [t](Bytes& b) { Put64(b, t + 192 + 24, ~uint64_t(0) - 100); }},
      {"block without data", [t](Bytes& b) { Put32(b, t + 192 + 4, 8); }},
      {"block magic", [](Bytes& b) { b[ElfImage::kBlock + 7] ^= 1; }},
      {"no block section", [](Bytes& b) { b[ElfImage::kNames + 18] = 'w'; }},
      {"short file", [](Bytes& b) { b.resize(40); }},
  };
  for (const Damage& d : damages) {
    SCOPED_TRACE(d.what);
    ElfImage img("/S");
    d.apply(img.b);
    // An exact-size copy, so that a read past the end is caught.
    Bytes exact(img.b);
    Result<OptionBlockLocation> r = FindOptionBlockInMemory(exact.data(), exact.size());
    EXPECT_FALSE(r.ok());
    EXPECT_FALSE(r.status().message().empty());
  }
}

TEST(OptionBlock, RandomDamageNeverReadsOutside) {
  std::mt19937 rng(7);
  const ElfImage img("/S");
  int found = 0;
  for (int round = 0; round < 3000; ++round) {
    Bytes b = img.b;
    int edits = 1 + int(rng() % 4);
    for (int e = 0; e < edits; ++e) {
      // About one edit in four may hit any byte of the image; the others go to the 256-byte
      // section table, where damage is likelier to mislead the reader.
      size_t at = rng() % 4 == 0 ? rng() % b.size() : ElfImage::kTable + rng() % (4 * 64);
      b[at] = uint8_t(rng());
    }
    if (rng() % 8 == 0) b.resize(rng() % b.size());
    Result<OptionBlockLocation> r = FindOptionBlockInMemory(b.data(), b.size());
    // Some edits hit bytes that do not matter, so success is allowed, but the whole block must
    // then lie in the buffer and start with its mark.
    if (r.ok()) {
      ++found;
      ASSERT_LE(r->offset + kOptionBlockSize, b.size());
      ASSERT_EQ(0, std::memcmp(&b[r->offset], kOptionBlockMagic, 8));
    }
  }
  EXPECT_GT(found, 0);
}

// The built player, as data.
class BuiltPlayer : public testing::Test {
 protected:
  void SetUp() override {
    const char* bin = std::getenv("JEX_BINARY_DIR");
    ASSERT_NE(nullptr, bin);
    player_ = fs::path(bin) / "bin" / "vornplay";
    ASSERT_TRUE(fs::exists(player_)) << player_;
    dir_ = fs::temp_directory_path() / ("vornopts_test_" + std::to_string(getpid()));
    fs::create_directories(dir_);
  }
  void TearDown() override { fs::remove_all(dir_); }

  // The offset of the section as the system's own ELF reader reports it.
  static uint64_t ReadelfOffset(const fs::path& file) {
    std::string cmd = "readelf -SW '" + file.string() + "' 2>/dev/null";
    FILE* p = popen(cmd.c_str(), "r");
    if (!p) return 0;
    char line[512];
    uint64_t offset = 0;
    while (std::fgets(line, sizeof line, p)) {
      // The index is printed as "[ 1]" or "[12]", so it may hold a blank; counting words from
      // after the bracket keeps the columns in place.
      std::istringstream in(std::strstr(line, "]") ? std::strstr(line, "]") + 1 : line);
      std::string name, type, addr, off;
      if (in >> name >> type >> addr >> off && name == kOptionBlockSection) offset = std::stoull(off, nullptr, 16);
    }
    pclose(p);
    return offset;
  }

  static std::string ReadAt(const fs::path& file, uint64_t offset, size_t n) {
    std::ifstream in(file, std::ios::binary);
    in.seekg(std::streamoff(offset));
    std::string s(n, '\0');
    in.read(s.data(), std::streamsize(n));
    s.resize(size_t(in.gcount()));
    return s;
  }

  fs::path player_, dir_;
};

TEST_F(BuiltPlayer, BlockIsWhereReadelfSeesIt) {
  Result<OptionBlockLocation> r = FindOptionBlockInFile(player_);
  ASSERT_TRUE(r.ok()) << r.status().message();
  EXPECT_EQ("", r->text);
  uint64_t seen = ReadelfOffset(player_);
  // The skip comes after the empty-text check, so that part still counts on a machine without the
  // tool.
  if (seen == 0) GTEST_SKIP() << "readelf is not available";
  EXPECT_EQ(seen, r->offset);
  EXPECT_EQ(std::string(kOptionBlockMagic, 8) + std::string(512, '~'), ReadAt(player_, r->offset, kOptionBlockSize));
}

TEST_F(BuiltPlayer, PatchedCopyReadsBack) {
  fs::path copy = dir_ / "patched";
  fs::copy_file(player_, copy);
  ASSERT_TRUE(WriteOptionBlock(copy, "/L3 /S").ok());
  Result<OptionBlockLocation> r = FindOptionBlockInFile(copy);
  ASSERT_TRUE(r.ok());
  EXPECT_EQ("/L3 /S", r->text);

  // Only the 512 text bytes changed.
  std::string before = ReadAt(player_, 0, size_t(fs::file_size(player_)));
  std::string after = ReadAt(copy, 0, size_t(fs::file_size(copy)));
  ASSERT_EQ(before.size(), after.size());
  for (size_t i = 0; i < before.size(); ++i)
    if (before[i] != after[i]) {
      ASSERT_GE(i, r->offset + 8);
      // "/L3 /S" has 6 characters, and the rest of the text area was '~' before and stays so,
      // hence no byte beyond those 6 may differ.
      ASSERT_LT(i, r->offset + 8 + 6);
    }

  // 511 characters is the longest text accepted, the same limit at which the reader cuts. A '~' is
  // refused, since it would end the text early.
  EXPECT_FALSE(WriteOptionBlock(copy, std::string(512, 'a')).ok());
  EXPECT_FALSE(WriteOptionBlock(copy, "a~b").ok());
  EXPECT_TRUE(WriteOptionBlock(copy, std::string(511, 'a')).ok());
  EXPECT_EQ(std::string(511, 'a'), FindOptionBlockInFile(copy)->text);
  EXPECT_FALSE(FindEmbeddedMovie(copy).ok());
}

TEST_F(BuiltPlayer, AppendedMovieIsFoundByContent) {
  fs::path movie = dir_ / "clip.vrn";
  std::string data = "VRNi" + std::string(3000, 'm');
  std::ofstream(movie, std::ios::binary) << data;

  // The name says nothing: the copy is recognised by what it holds.
  fs::path out = dir_ / "holiday";
  Result<uint64_t> offset = WritePlayerWithMovie(player_, movie, out, "/L2 /Z");
  ASSERT_TRUE(offset.ok()) << offset.status().message();
  EXPECT_EQ(fs::file_size(player_), *offset);
  EXPECT_EQ(fs::file_size(player_) + data.size(), fs::file_size(out));
  EXPECT_TRUE((fs::status(out).permissions() & fs::perms::owner_exec) != fs::perms::none);

  Result<EmbeddedMovie> found = FindEmbeddedMovie(out);
  ASSERT_TRUE(found.ok()) << found.status().message();
  EXPECT_EQ(*offset, found->movie_offset);
  EXPECT_EQ("/L2 /Z", found->switches);
  EXPECT_EQ(data, ReadAt(out, found->movie_offset, data.size()));
  // The block holds the offset and the switches together; FindEmbeddedMovie splits them, which is
  // why the switches above come without the colon and number.
  EXPECT_EQ(std::string(1, ':').append(std::to_string(*offset)).append(" /L2 /Z"), FindOptionBlockInFile(out)->text);

  EXPECT_FALSE(FindEmbeddedMovie(player_).ok());
  EXPECT_FALSE(FindEmbeddedMovie(movie).ok());  // not an ELF file

  // An offset outside the file is no movie.
  fs::path bad = dir_ / "bad";
  fs::copy_file(out, bad);
  // An offset equal to the file size points just past the last byte.
  ASSERT_TRUE(WriteOptionBlock(bad, std::string(1, ':').append(std::to_string(fs::file_size(bad)))).ok());
  EXPECT_FALSE(FindEmbeddedMovie(bad).ok());
  ASSERT_TRUE(WriteOptionBlock(bad, ":99999999999999999999999").ok());
  EXPECT_FALSE(FindEmbeddedMovie(bad).ok());
  ASSERT_TRUE(WriteOptionBlock(bad, ":12").ok());  // inside the ELF header
  EXPECT_FALSE(FindEmbeddedMovie(bad).ok());
}

TEST_F(BuiltPlayer, MissingFilesAreReported) {
  EXPECT_FALSE(FindOptionBlockInFile(dir_ / "none").ok());
  EXPECT_FALSE(FindOptionBlockInFile(dir_).ok());  // a folder
  // Neither a FIFO without a writer nor a device blocks the reader.
  ASSERT_EQ(0, mkfifo((dir_ / "fifo").c_str(), 0600));
  EXPECT_FALSE(FindOptionBlockInFile(dir_ / "fifo").ok());
  EXPECT_FALSE(FindEmbeddedMovie(dir_ / "fifo").ok());
  EXPECT_FALSE(WritePlayerWithMovie(player_, dir_ / "fifo", dir_ / "out", "").ok());
  fs::remove(dir_ / "fifo");
  EXPECT_FALSE(FindOptionBlockInFile("/dev/zero").ok());
  EXPECT_FALSE(WritePlayerWithMovie(player_, dir_ / "none.vrn", dir_ / "out", "").ok());
  EXPECT_FALSE(fs::exists(dir_ / "out"));
  // A failed write must leave neither its output nor a temporary file, so the folder has to be
  // empty by now; the FIFO was removed above for this check.
  for (const auto& e : fs::directory_iterator(dir_)) ADD_FAILURE() << "left behind: " << e.path();
}

}  // namespace
}  // namespace jex
