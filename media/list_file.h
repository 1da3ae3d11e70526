// List files and digit patterns for GFile.
#pragma once

#include <cstdint>
#include <string>

#include "jex_media.h"

namespace jex::media {

struct ListEntry {
  bool from_pattern = false;  // the name comes from a pattern or a repeat
  bool error = false;         // a line could not be used (a level-2 message was sent)
  uint32_t first = 0, last = 0;
};

// GFileNextListEntry with its errors: name receives GFILE_NAME_SIZE bytes ("" at the end).
ListEntry NextListEntry(char* name, GFile* g);
// Back to the start: the list file to its first line, no pattern or repeat in progress.
void ListRewind(GFile* g);

// The next line of a list file without its line end (at most 64 KiB of it); false at the end.
bool ReadListLine(JexFile* f, std::string& line);

// A list-line switch "/X[-]digits" standing at the start of the line or after a blank,
// outside double quotes and followed by a blank or the end: its value (removed), or def.
int32_t GetLineSwitch(std::string& line, char letter, int32_t def);

// The switches of one list line, removed from it, which is left as its name: trimmed, without
// surrounding double quotes, empty for a comment (whose repeats are 0).
struct ListLine {
  uint32_t first, last;  // /S and /E, or the defaults
  int32_t repeats;       // /L less one (the line itself is the first play)
};
ListLine ParseListLine(std::string& line, int32_t first_default, int32_t last_default);

}  // namespace jex::media
