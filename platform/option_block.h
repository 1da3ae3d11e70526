// The player's patchable option block: an ELF section ".vornopts" holding an 8-byte magic and
// 512 "~" bytes. A builder writes ":" and the byte offset of an appended movie there, followed
// by the switches stored with it. Files are only ever parsed as data, never loaded or run.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "platform/status.h"

namespace jex {

inline constexpr char kOptionBlockSection[] = ".vornopts";
inline constexpr char kOptionBlockMagic[] = "VornOpts";  // 8 bytes, no terminator stored
inline constexpr size_t kOptionBlockMagicSize = 8;
inline constexpr size_t kOptionBlockTextSize = 512;
inline constexpr size_t kOptionBlockSize = kOptionBlockMagicSize + kOptionBlockTextSize;
// At most this many characters of the text are used; the rest is "~" fill.
inline constexpr size_t kOptionBlockTextLimit = 511;

// The text of a block image (magic followed by 512 bytes), read one byte at a time through a
// volatile pointer so that the compiler cannot fold the built-in "~" fill: at most 511
// characters, cut at the first "~" or zero byte. Empty when the magic is wrong.
std::string OptionBlockText(const volatile unsigned char* block);

struct OptionBlockLocation {
  uint64_t offset = 0;  // file offset of the magic
  std::string text;     // as OptionBlockText gives it
};

// Reads n bytes at offset into dst; false when they cannot all be read.
using ReadAtFn = std::function<bool(uint64_t offset, void* dst, size_t n)>;

// Finds the option block of a 64-bit little-endian ELF file of the given size through its
// header and section table. Every field is bounds-checked against the file size.
Result<OptionBlockLocation> FindOptionBlock(const ReadAtFn& read, uint64_t file_size);
Result<OptionBlockLocation> FindOptionBlockInMemory(const void* data, size_t size);
Result<OptionBlockLocation> FindOptionBlockInFile(const std::string& path);

// A player with a movie appended: the block text starts with ":" and a decimal offset that
// lies after the block and inside the file. `switches` is the rest of the text, trimmed.
struct EmbeddedMovie {
  uint64_t movie_offset = 0;
  std::string switches;
};
Result<EmbeddedMovie> FindEmbeddedMovie(const std::string& path);

// Replaces the block text of the file in place (the rest of the 512 bytes becomes "~").
// The text may hold at most 511 characters and no "~" or zero byte.
Status WriteOptionBlock(const std::string& path, std::string_view text);

// Writes a copy of the player with the movie file appended and ":" + offset (+ " " +
// switches) in its block; the copy is executable. Returns the movie's offset.
Result<uint64_t> WritePlayerWithMovie(const std::string& player_path,
                                      const std::string& movie_path,
                                      const std::string& out_path, std::string_view switches);

}  // namespace jex
