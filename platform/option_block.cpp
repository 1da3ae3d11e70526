/*
 * Finds the option block by walking an ELF file's header, section table and name table through a
 * caller-supplied read function, so one parser serves both a memory image and an open file. The
 * offset found is the base for the other work: reading back where an appended movie starts, or
 * overwriting the text in place. Building a player copies it, appends the movie, patches the
 * copy's block and then renames the copy. A failure before that rename leaves the output path
 * untouched.
 */
#include "platform/option_block.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

#include "platform/file_util.h"

namespace jex {
namespace {

constexpr uint32_t kShtProgbits = 1;
constexpr uint32_t kShtStrtab = 3;
constexpr uint16_t kShnXindex = 0xFFFF;
constexpr size_t kElfHeaderSize = 64;
constexpr size_t kSectionHeaderSize = 64;
// Caps that keep a hostile file from making us read or allocate much.
constexpr uint64_t kMaxSections = 1u << 16;
constexpr uint64_t kMaxNameTable = 1u << 20;

uint16_t Le16(const unsigned char* p) { return uint16_t(p[0] | p[1] << 8); }
uint32_t Le32(const unsigned char* p) {
  return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}
uint64_t Le64(const unsigned char* p) { return uint64_t(Le32(p)) | uint64_t(Le32(p + 4)) << 32; }

// True when [offset, offset + size) lies inside a file of file_size bytes.
bool InFile(uint64_t offset, uint64_t size, uint64_t file_size) {
  // Subtracting avoids the wrap that offset + size could have. With file_size 100, offset 90 and
  // size 20, the room left is 10 and the range is refused.
  return offset <= file_size && size <= file_size - offset;
}

struct Section {
  uint32_t name;
  uint32_t type;
  uint64_t offset;
  uint64_t size;
  uint32_t link;
};

Section ParseSection(const unsigned char* p) {
  return Section{Le32(p), Le32(p + 4), Le64(p + 24), Le64(p + 32), Le32(p + 40)};
}

// Closes its descriptor when it leaves scope, so early returns need no cleanup. Code that closes
// by hand must set fd to -1, and two copies must not hold the same descriptor.
struct Fd {
  int fd = -1;
  ~Fd() {
    if (fd >= 0) close(fd);
  }
};

// Reads at an absolute offset without moving the file position. A zero return means the file ended
// early and counts as failure; dst may then be partly filled.
bool PreadAll(int fd, uint64_t offset, void* dst, size_t n) {
  auto* out = static_cast<unsigned char*>(dst);
  while (n > 0) {
    ssize_t got = pread(fd, out, n, off_t(offset));
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) return false;
    out += got;
    offset += uint64_t(got);
    n -= size_t(got);
  }
  return true;
}

bool WriteAll(int fd, const void* src, size_t n) {
  auto* in = static_cast<const unsigned char*>(src);
  while (n > 0) {
    ssize_t put = write(fd, in, n);
    if (put < 0 && errno == EINTR) continue;
    if (put <= 0) return false;
    in += put;
    n -= size_t(put);
  }
  return true;
}

// Call this straight after the failed call, before another one can change errno.
std::string Errno(const std::string& what, const std::string& path) {
  return what + " " + path + ": " + std::strerror(errno);
}

Result<uint64_t> FileSize(int fd) {
  struct stat st;
  if (fstat(fd, &st) != 0) return Status::Fail(std::string("Cannot read file size: ") + std::strerror(errno));
  if (!S_ISREG(st.st_mode)) return Status::Fail("Not a regular file.");
  return uint64_t(st.st_size);
}

}  // namespace

std::string OptionBlockText(const volatile unsigned char* block) {
  std::string text;
  for (size_t i = 0; i < kOptionBlockMagicSize; ++i)
    if (block[i] != static_cast<unsigned char>(kOptionBlockMagic[i])) return text;
  for (size_t i = 0; i < kOptionBlockTextLimit; ++i) {
    unsigned char c = block[kOptionBlockMagicSize + i];
    if (c == '~' || c == 0) break;
    text.push_back(char(c));
  }
  return text;
}

Result<OptionBlockLocation> FindOptionBlock(const ReadAtFn& read, uint64_t file_size) {
  unsigned char eh[kElfHeaderSize];
  if (file_size < kElfHeaderSize || !read(0, eh, sizeof eh)) return Status::Fail("File too short for an ELF header.");
  if (std::memcmp(eh, "\x7f" "ELF", 4) != 0) return Status::Fail("Not an ELF file.");
  // The fixed field offsets below hold only for the 64-bit layout, and the Le readers only for
  // little-endian data.
  if (eh[4] != 2 || eh[5] != 1 || eh[6] != 1) return Status::Fail("Not a 64-bit little-endian ELF file.");

  uint64_t shoff = Le64(eh + 0x28);
  uint16_t shentsize = Le16(eh + 0x3A);
  uint64_t shnum = Le16(eh + 0x3C);
  uint32_t shstrndx = Le16(eh + 0x3E);
  if (shoff == 0) return Status::Fail("ELF file has no section table.");
  if (shentsize < kSectionHeaderSize) return Status::Fail("ELF section entries are too small.");
  // Checks room for one entry first, because section 0 may be needed to learn the real section
  // count. It also ensures that file_size - shoff below cannot wrap.
  if (!InFile(shoff, kSectionHeaderSize, file_size)) return Status::Fail("ELF section table lies outside the file.");

  unsigned char raw[kSectionHeaderSize];
  if (!read(shoff, raw, sizeof raw)) return Status::Fail("Cannot read the ELF section table.");
  Section first = ParseSection(raw);
  if (shnum == 0) shnum = first.size;  // extended numbering keeps the count in section 0
  // An index too large for the 16-bit header field is kept in section 0's link field.
  if (shstrndx == kShnXindex) shstrndx = first.link;
  if (shnum == 0 || shnum > kMaxSections) return Status::Fail("Bad ELF section count.");
  // Dividing avoids overflow in shnum * shentsize. With 640 bytes from shoff to the end and
  // entries of 64, at most 10 sections pass.
  if (shnum > (file_size - shoff) / shentsize) return Status::Fail("ELF section table lies outside the file.");
  if (shstrndx == 0 || shstrndx >= shnum) return Status::Fail("Bad ELF section name table index.");

  std::vector<Section> sections(static_cast<size_t>(shnum));
  for (uint64_t i = 0; i < shnum; ++i) {
    if (!read(shoff + i * shentsize, raw, sizeof raw)) return Status::Fail("Cannot read the ELF section table.");
    sections[size_t(i)] = ParseSection(raw);
  }

  const Section& names = sections[shstrndx];
  if (names.type != kShtStrtab || names.size == 0 || names.size > kMaxNameTable ||
      !InFile(names.offset, names.size, file_size))
    return Status::Fail("Bad ELF section name table.");
  std::vector<char> table(static_cast<size_t>(names.size));
  if (!read(names.offset, table.data(), table.size())) return Status::Fail("Cannot read the ELF section names.");

  const size_t want = sizeof kOptionBlockSection;  // name and its terminator
  // The first section with the right name decides: if it is malformed the search fails rather than
  // trying a later one.
  for (const Section& s : sections) {
    // The range test must come first, or the subtraction could wrap. The second test leaves room
    // for all 10 bytes compared, whose terminator stops a longer name with the same start from
    // matching.
    if (s.name >= table.size() || table.size() - s.name < want) continue;
    if (std::memcmp(table.data() + s.name, kOptionBlockSection, want) != 0) continue;
    if (s.type != kShtProgbits || s.size < kOptionBlockSize || !InFile(s.offset, kOptionBlockSize, file_size))
      return Status::Fail("Bad option block section.");
    unsigned char block[kOptionBlockSize];
    if (!read(s.offset, block, sizeof block)) return Status::Fail("Cannot read the option block.");
    if (std::memcmp(block, kOptionBlockMagic, kOptionBlockMagicSize) != 0)
      return Status::Fail("The option block has no magic.");
    return OptionBlockLocation{s.offset, OptionBlockText(block)};
  }
  return Status::Fail("No option block in this file.");
}

Result<OptionBlockLocation> FindOptionBlockInMemory(const void* data, size_t size) {
  auto* bytes = static_cast<const unsigned char*>(data);
  return FindOptionBlock(
      [bytes, size](uint64_t offset, void* dst, size_t n) {
        if (!InFile(offset, n, size)) return false;
        std::memcpy(dst, bytes + offset, n);
        return true;
      },
      size);
}

Result<OptionBlockLocation> FindOptionBlockInFile(const std::string& path) {
  Fd f{OpenRegularFile(path, O_RDONLY)};
  if (f.fd < 0) return Status::Fail(Errno("Cannot open", path));
  Result<uint64_t> size = FileSize(f.fd);
  if (!size) return size.status();
  int fd = f.fd;
  return FindOptionBlock([fd](uint64_t offset, void* dst, size_t n) { return PreadAll(fd, offset, dst, n); },
                         *size);
}

// Parses the block text by hand: blanks, a colon, digits, then the rest. ":12345 /x" gives offset
// 12345 and switches "/x".
Result<EmbeddedMovie> FindEmbeddedMovie(const std::string& path) {
  Result<OptionBlockLocation> block = FindOptionBlockInFile(path);
  if (!block) return block.status();
  const std::string& text = block->text;
  size_t i = 0;
  while (i < text.size() && uint8_t(text[i]) <= 0x20 && text[i] != 0) ++i;
  if (i >= text.size() || text[i] != ':') return Status::Fail("The player holds no movie.");
  ++i;
  size_t digits = i;
  uint64_t offset = 0;
  for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) {
    // Leaves room for one more digit: at the largest value let through, offset * 10 + 9 still fits
    // in 64 bits.
    if (offset > (UINT64_MAX - 9) / 10) return Status::Fail("Bad movie offset.");
    offset = offset * 10 + uint64_t(text[i] - '0');
  }
  if (i == digits) return Status::Fail("The player holds no movie.");

  Fd f{OpenRegularFile(path, O_RDONLY)};
  if (f.fd < 0) return Status::Fail(Errno("Cannot open", path));
  Result<uint64_t> size = FileSize(f.fd);
  if (!size) return size.status();
  // The movie must start after the 520-byte block, and an offset equal to the file size is refused
  // since no byte follows it.
  if (offset < block->offset + kOptionBlockSize || offset >= *size)
    return Status::Fail("The movie offset lies outside the file.");

  std::string rest = text.substr(i);
  size_t b = 0, e = rest.size();
  while (b < e && uint8_t(rest[b]) <= 0x20) ++b;
  while (e > b && uint8_t(rest[e - 1]) <= 0x20) --e;
  return EmbeddedMovie{offset, rest.substr(b, e - b)};
}

Status WriteOptionBlock(const std::string& path, std::string_view text) {
  if (text.size() > kOptionBlockTextLimit) return Status::Fail("Option text too long for the block.");
  // OptionBlockText stops at either character, so text after it would be lost on reading.
  if (text.find('~') != std::string_view::npos || text.find('\0') != std::string_view::npos)
    return Status::Fail("Option text may not hold \"~\" or a zero byte.");
  Result<OptionBlockLocation> block = FindOptionBlockInFile(path);
  if (!block) return block.status();

  // The whole 512-byte field is rewritten, so no tail of an older, longer text remains. With at
  // most 511 characters used, at least one "~" ends the text.
  std::string fill(kOptionBlockTextSize, '~');
  fill.replace(0, text.size(), text);
  Fd f{open(path.c_str(), O_WRONLY | O_CLOEXEC)};
  if (f.fd < 0) return Status::Fail(Errno("Cannot write", path));
  uint64_t at = block->offset + kOptionBlockMagicSize;
  ssize_t put = pwrite(f.fd, fill.data(), fill.size(), off_t(at));
  if (put != ssize_t(fill.size())) return Status::Fail(Errno("Cannot write", path));
  if (fsync(f.fd) != 0) return Status::Fail(Errno("Cannot write", path));
  return Status::Ok();
}

Result<uint64_t> WritePlayerWithMovie(const std::string& player_path, const std::string& movie_path,
                                      const std::string& out_path, std::string_view switches) {
  Fd player{OpenRegularFile(player_path, O_RDONLY)};
  if (player.fd < 0) return Status::Fail(Errno("Cannot open", player_path));
  Fd movie{OpenRegularFile(movie_path, O_RDONLY)};
  if (movie.fd < 0) return Status::Fail(Errno("Cannot open", movie_path));
  Result<uint64_t> player_size = FileSize(player.fd);
  if (!player_size) return player_size.status();

  std::string tmp = out_path + ".tmpXXXXXX";
  // mkstemp fills in the X's of tmp itself. The file lies beside out_path, so that the rename need
  // not cross file systems.
  Fd out{mkstemp(tmp.data())};
  if (out.fd < 0) return Status::Fail(Errno("Cannot create", tmp));
  auto fail = [&](const std::string& message) {
    unlink(tmp.c_str());
    return Status::Fail(message);
  };

  std::vector<unsigned char> buf(1 << 16);
  for (int in : {player.fd, movie.fd}) {
    for (;;) {
      ssize_t got = read(in, buf.data(), buf.size());
      if (got < 0 && errno == EINTR) continue;
      if (got < 0) return fail(Errno("Cannot read", in == player.fd ? player_path : movie_path));
      if (got == 0) break;
      if (!WriteAll(out.fd, buf.data(), size_t(got))) return fail(Errno("Cannot write", tmp));
    }
  }
  // mkstemp creates the file with mode 0600, so the execute bits must be added.
  if (fchmod(out.fd, 0755) != 0 || fsync(out.fd) != 0) return fail(Errno("Cannot write", tmp));
  close(out.fd);
  // Keeps the destructor from closing a number that may by then belong to another open file.
  out.fd = -1;

  // The movie follows the player directly, so the player's size is its offset. A player of 1000
  // bytes with switches "/x" gets ":1000 /x", all of which counts toward the 511-character limit.
  std::string text(1, ':');
  text += std::to_string(*player_size);
  if (!switches.empty()) {
    text += ' ';
    text += switches;
  }
  // Patches the finished copy by name. A player without a valid block is first noticed here, and
  // the copy is then deleted.
  Status patched = WriteOptionBlock(tmp, text);
  if (!patched) return fail(patched.message());
  if (rename(tmp.c_str(), out_path.c_str()) != 0) return fail(Errno("Cannot create", out_path));
  return *player_size;
}

}  // namespace jex
