// The list-file editor's model: the entries of a list file, their start, end and loop
// switches, and loading and saving through JexFile.
#pragma once

#include <string>
#include <vector>

#include "platform/status.h"

namespace jexvideo {

// Longest line a list file holds; the reader and the editor share it.
inline constexpr size_t kListLineLimit = 255;

// Sorted by bytes with a-z folded to upper case when there are at least `minimum` names;
// otherwise in their order.
std::vector<std::string> SortNames(std::vector<std::string> names, size_t minimum);
// True for a ".lst" or ".list" name (a trailing double quote ignored).
bool IsListFileName(const std::string& name);
// A list's file name: ".lst" added when the name has no extension.
std::string WithListExtension(const std::string& name);

struct EntrySwitches {
  std::string start, end, loop;
};

class ListFileModel {
 public:
  std::vector<std::string> entries;
  std::string name;    // "" while untitled
  std::string folder;  // folder of entries without one, with a trailing "/"
  bool modified = false;

  // Reads a list file; false (and an empty untitled list) when it cannot be opened.
  bool Load(const std::string& file);
  // Writes the list to `name` through a temporary file beside it; on failure the old file
  // stays, the list stays modified and the status says why.
  jex::Status Save();

  static EntrySwitches Switches(const std::string& entry);
  // The entry without its /S, /E and /L switches, then each non-empty value appended.
  static std::string WithSwitches(const std::string& entry, const EntrySwitches& s);
  void SetSwitches(size_t index, const EntrySwitches& s);

  void Add(const std::string& entry);
  // Each returns the index to select afterwards.
  size_t Remove(size_t index);
  size_t Duplicate(size_t index);
  size_t MoveUp(size_t index);
  size_t MoveDown(size_t index);

  std::string Title() const;
};

}  // namespace jexvideo
