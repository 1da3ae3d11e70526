/*
 * Holds an editable list of movies, each entry a name that switches may follow, and loads and
 * saves it as a text file with one entry per line. Load passes each name through
 * StripCurrentFolder with the list's folder, and Save puts that folder back before names without a
 * slash. The editing methods work by index, ignore one that is out of range, and set modified when
 * they change something. Those that remove, copy or move an entry return the index to continue
 * from.
 */
#include "programs/jexvideo/list_file.h"

#include <unistd.h>

#include <algorithm>

#include "jexutil.h"
#include "programs/jexvideo/util_text.h"
#include "platform/file_util.h"
#include "programs/jexvideo/naming.h"

namespace jexvideo {

namespace {

// End of an entry's name: its switches start at a blank followed by "/".
size_t NameEnd(const std::string& e) {
  // Writing the bound as i + 1 keeps an empty entry from wrapping below zero. In "my clip.vrn
  // /S10" the first blank is passed over, since no slash follows it, and the result is 11.
  for (size_t i = 0; i + 1 < e.size(); ++i)
    if (IsBlank(static_cast<unsigned char>(e[i])) && e[i + 1] == '/') return i;
  return e.size();
}

}  // namespace

std::vector<std::string> SortNames(std::vector<std::string> names, size_t minimum) {
  if (names.size() < minimum) return names;
  // Compares without regard to ASCII case, as unsigned bytes so that values above 0x7f sort last.
  // A name that is a prefix of another comes first, and names differing only in case keep their
  // order.
  std::stable_sort(names.begin(), names.end(), [](const std::string& a, const std::string& b) {
    const size_t n = std::min(a.size(), b.size());
    for (size_t i = 0; i < n; ++i) {
      const unsigned char x = static_cast<unsigned char>(UpperAscii(a[i]));
      const unsigned char y = static_cast<unsigned char>(UpperAscii(b[i]));
      if (x != y) return x < y;
    }
    return a.size() < b.size();
  });
  return names;
}

bool IsListFileName(const std::string& name) {
  std::string n = name;
  // A closing quote would otherwise become part of the extension and defeat the comparison.
  if (!n.empty() && n.back() == '"') n.pop_back();
  std::string ext = n.substr(FindExtension(n));
  for (char& c : ext) c = UpperAscii(c);
  return ext == ".LST" || ext == ".LIST";
}

std::string WithListExtension(const std::string& name) {
  return FindExtension(name) == name.size() ? name + ".lst" : name;
}

bool ListFileModel::Load(const std::string& file) {
  // The old entries go before the file is opened, so a failed load leaves an empty list without a
  // name, though folder already follows the requested file.
  entries.clear();
  modified = false;
  std::string full = file;
  ExpandFileName(full);
  folder = full.substr(0, FilePartStart(full));
  JexFile* f = JexFileOpen(1024, full.c_str(), JEXFILE_READ);
  if (!f) {
    name.clear();
    return false;
  }
  name = full;
  char line[kListLineLimit + 1];
  while (!JexFileAtEnd(f)) {
    JexFileGetLine(f, line, sizeof line);
    const std::string text = line;
    const size_t end = NameEnd(text);
    entries.push_back(StripCurrentFolder(text.substr(0, end), folder) + text.substr(end));
  }
  JexFileClose(f);
  return true;
}

jex::Status ListFileModel::Save() {
  if (name.empty()) return jex::Status::Fail("The list has no name.");
  std::vector<std::string> lines;
  for (const std::string& e : entries) {
    // Only the name part is searched, because the switches contain slashes themselves. With folder
    // "/v/", "a.vrn /S5" is saved as "/v/a.vrn /S5". The added folder counts towards the length
    // limit, and a line that is too long stops the save before any file is touched.
    std::string line = (e.substr(0, NameEnd(e)).find('/') == std::string::npos) ? folder + e : e;
    if (line.size() > kListLineLimit)
      return jex::Status::Fail("The entry \"" + e + "\" is longer than " + std::to_string(kListLineLimit) +
                               " characters and cannot be saved in a list file.");
    lines.push_back(std::move(line));
  }
  std::string temp;
  // Only the temporary file's name is needed, as JexFileCreate opens it again by that name. The
  // existing list stays untouched until the finished file is moved over it.
  const int fd = jex::CreateTempBeside(name, &temp);
  if (fd < 0) return jex::Status::Fail("Could not create the list file \"" + name + "\".");
  ::close(fd);
  JexFile* f = JexFileCreate(1024, temp.c_str());
  bool ok = f != nullptr;
  if (f) {
    for (const std::string& l : lines) {
      JexFilePut(f, l.data(), static_cast<uint32_t>(l.size()));
      JexFilePut(f, "\r\n", 2);
    }
    ok = JexFileFlush(f, 1) == 0 && !JexFileWriteError(f);
    // The close stands first so that it runs even when the flush failed.
    ok = JexFileClose(f) == 0 && ok;
  }
  if (ok) ok = jex::MoveReplace(temp, name).ok();
  if (!ok) {
    ::unlink(temp.c_str());
    return jex::Status::Fail("Could not write the list file \"" + name + "\".");
  }
  modified = false;
  return jex::Status::Ok();
}

EntrySwitches ListFileModel::Switches(const std::string& entry) {
  std::string t = entry;
  EntrySwitches s;
  GetSwitchStr(t, 'S', s.start, "");
  GetSwitchStr(t, 'E', s.end, "");
  GetSwitchStr(t, 'L', s.loop, "");
  return s;
}

std::string ListFileModel::WithSwitches(const std::string& entry, const EntrySwitches& s) {
  std::string t = entry;
  std::string dummy;
  for (char letter : {'S', 'E', 'L'}) {
    // Repeats until neither call finds the letter, so duplicates go too. The loop ends only
    // because each call takes what it finds out of t.
    while (GetSwitchStr(t, letter, dummy, "") || GetSwitch(t, letter)) {
    }
  }
  Trim(t);
  auto append = [&](char letter, std::string v) {
    // Trimming after the cut also removes a blank left at the end by it. An empty value adds no
    // switch, which is how a switch is cleared.
    if (v.size() > 31) v.resize(31);
    Trim(v);
    if (v.empty()) return;
    t += " /";
    t += letter;
    t += v;
  };
  append('S', s.start);
  append('E', s.end);
  append('L', s.loop);
  return t;
}

void ListFileModel::SetSwitches(size_t index, const EntrySwitches& s) {
  if (index >= entries.size()) return;
  const std::string next = WithSwitches(entries[index], s);
  if (next != entries[index]) {
    entries[index] = next;
    modified = true;
  }
}

void ListFileModel::Add(const std::string& entry) {
  entries.push_back(entry);
  modified = true;
}

size_t ListFileModel::Remove(size_t index) {
  if (index >= entries.size()) return index;
  entries.erase(entries.begin() + static_cast<ptrdiff_t>(index));
  modified = true;
  // Gives the entry that moved into the gap, or the new last one: removing index 2 of three
  // returns 1. An emptied list returns 0, which is then no valid index.
  return entries.empty() ? 0 : std::min(index, entries.size() - 1);
}

size_t ListFileModel::Duplicate(size_t index) {
  if (index >= entries.size()) return index;
  // The copy goes in front of the original, so the returned index is that of the copy.
  entries.insert(entries.begin() + static_cast<ptrdiff_t>(index), entries[index]);
  modified = true;
  return index;
}

size_t ListFileModel::MoveUp(size_t index) {
  if (index == 0 || index >= entries.size()) return index;
  std::swap(entries[index - 1], entries[index]);
  modified = true;
  return index - 1;
}

size_t ListFileModel::MoveDown(size_t index) {
  // Adding to index, rather than subtracting from the size, keeps an empty list from wrapping
  // around.
  if (index + 1 >= entries.size()) return index;
  std::swap(entries[index], entries[index + 1]);
  modified = true;
  return index + 1;
}

std::string ListFileModel::Title() const {
  return "List file editor - " + (name.empty() ? std::string("Untitled.lst") : name);
}

}  // namespace jexvideo
