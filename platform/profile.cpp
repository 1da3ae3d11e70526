/*
 * Reads and edits the profile as plain text, without keeping a parsed copy between calls. A read
 * loads the file, scans it line by line for the section and key, and falls back to the caller's
 * default. Writes and deletions share one path: check the names, create the folders, take the
 * lock, load the text, edit its lines and replace the file. Lines other than the edited entry keep
 * their order and wording, comments included.
 */
#include "platform/profile.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <optional>
#include <string_view>
#include <vector>

#include "platform/file_util.h"

namespace jex {
namespace {

// Folds only ASCII letters: "Quality" equals "QUALITY", while bytes outside a to z must match
// exactly.
bool SameName(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    char x = a[i], y = b[i];
    if (x >= 'a' && x <= 'z') x = static_cast<char>(x - 32);
    if (y >= 'a' && y <= 'z') y = static_cast<char>(y - 32);
    if (x != y) return false;
  }
  return true;
}

// Removing "\r" lets files with CRLF line ends be read. The result points into the caller's string
// and must not outlive it.
std::string_view TrimView(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t' || s.front() == '\r')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r')) s.remove_suffix(1);
  return s;
}

// A final newline adds no empty line: "a\nb\n" and "a\nb" both give two lines, and empty text
// gives none.
std::vector<std::string> SplitLines(const std::string& text) {
  std::vector<std::string> lines;
  size_t start = 0;
  while (start < text.size()) {
    size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    lines.emplace_back(text, start, end - start);
    start = end + 1;
  }
  return lines;
}

// The section name of a "[name]" line.
std::optional<std::string_view> SectionOf(std::string_view line) {
  line = TrimView(line);
  if (line.size() < 2 || line.front() != '[') return std::nullopt;
  // Text after the first "]" is ignored, so "[ a ] x" names section "a".
  const size_t close = line.find(']');
  if (close == std::string_view::npos) return std::nullopt;
  return TrimView(line.substr(1, close - 1));
}

// The key and value of a "key=value" line (not a comment).
bool KeyValue(std::string_view line, std::string_view* key, std::string_view* value) {
  const std::string_view t = TrimView(line);
  if (t.empty() || t.front() == ';' || t.front() == '#') return false;
  // The first "=" splits the line: "a=b=c" gives key "a" and value "b=c".
  const size_t eq = line.find('=');
  if (eq == std::string_view::npos) return false;
  *key = TrimView(line.substr(0, eq));
  *value = TrimView(line.substr(eq + 1));
  return true;
}

// The first match wins, and a section whose header appears twice is searched in both places. Keys
// above the first header are never found.
std::optional<std::string> Lookup(const std::string& text, const std::string& section, const std::string& key) {
  bool in_section = false;
  for (const std::string& line : SplitLines(text)) {
    if (auto s = SectionOf(line)) {
      in_section = SameName(*s, section);
      continue;
    }
    std::string_view k, v;
    if (in_section && KeyValue(line, &k, &v) && SameName(k, key)) return std::string(v);
  }
  return std::nullopt;
}

// The file with the key set to `value` (or removed when value is null).
std::string Edit(const std::string& text, const std::string& section, const std::string& key,
                 const std::string* value) {
  std::vector<std::string> lines = SplitLines(text);
  bool in_section = false;
  std::optional<size_t> section_end;  // index after the last entry of the section
  for (size_t i = 0; i < lines.size(); ++i) {
    if (auto s = SectionOf(lines[i])) {
      in_section = SameName(*s, section);
      if (in_section && !section_end) section_end = i + 1;
      continue;
    }
    std::string_view k, v;
    if (in_section && KeyValue(lines[i], &k, &v) && SameName(k, key)) {
      if (value) {
        // Keeps the key as the file spells it, even if the caller's case differs.
        lines[i] = std::string(k) + "=" + *value;
      } else {
        lines.erase(lines.begin() + static_cast<long>(i));
      }
      section_end.reset();
      // Marks the edit as done, so the insertion below is skipped. A deletion that finds no key
      // arrives there with null too and adds nothing.
      value = nullptr;
      break;
    }
    // Blank lines do not move the insertion point. In "[a]", "x=1", "", "[b]", it stays at index
    // 2, so a new key of a goes right under "x=1" and above the blank line.
    if (in_section && !TrimView(lines[i]).empty()) section_end = i + 1;
  }
  if (value) {
    if (section_end) {
      lines.insert(lines.begin() + static_cast<long>(*section_end), key + "=" + *value);
    } else {
      if (!lines.empty() && !TrimView(lines.back()).empty()) lines.emplace_back();
      lines.push_back("[" + section + "]");
      lines.push_back(key + "=" + *value);
    }
  }
  std::string out;
  for (const std::string& line : lines) out += line + "\n";
  return out;
}

// These characters would change how the written line is parsed, by splitting it, moving the "=" or
// forming a section header.
bool ValidName(const std::string& s) {
  if (s.empty()) return false;
  for (char c : s) {
    if (c == '\n' || c == '\r' || c == '=' || c == '[' || c == ']' || c == '\0') return false;
  }
  return true;
}

// Creates each parent in turn but not the last component: "/a/b/p.ini" gives "/a", then "/a/b". A
// folder that already exists is not an error.
Status MakeFolders(const std::string& path) {
  for (size_t i = 1; i < path.size(); ++i) {
    if (path[i] != '/') continue;
    const std::string dir = path.substr(0, i);
    if (::mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST) {
      return Status::Fail("Cannot create folder " + dir + ": " + std::strerror(errno));
    }
  }
  return Status::Ok();
}

Status Change(const std::string& section, const std::string& key, const std::string* value) {
  if (!ValidName(section) || !ValidName(key)) return Status::Fail("Bad profile section or key name.");
  if (value && value->find_first_of("\r\n") != std::string::npos) {
    return Status::Fail("Profile values are single lines.");
  }
  const std::string path = ProfilePath();
  if (path.empty()) return Status::Fail("No home folder for the profile.");
  JEX_TRY(MakeFolders(path));
  // The lock lives on a file of its own: the profile itself is replaced by rename.
  const std::string lock_name = path + ".lock";
  const int lock = ::open(lock_name.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  if (lock < 0) return Status::Fail("Cannot open " + lock_name + ": " + std::strerror(errno));
  while (::flock(lock, LOCK_EX) != 0) {
    if (errno != EINTR) {
      // Saved because close may change errno before the message is built.
      const int err = errno;
      ::close(lock);
      return Status::Fail("Cannot lock " + lock_name + ": " + std::strerror(err));
    }
  }
  // Always the file as it is now, never a copy read before the lock was taken.
  std::string text;
  // Only a missing file counts as empty text. Other errors stop the write, so that entries which
  // could not be read are not overwritten.
  struct stat st{};
  if (::stat(path.c_str(), &st) == 0) {
    Result<std::string> current = ReadWholeFile(path);
    if (!current.ok()) {
      ::close(lock);
      return current.status();
    }
    text = std::move(current.value());
  } else if (errno != ENOENT) {
    const int err = errno;
    ::close(lock);
    return Status::Fail("Cannot read " + path + ": " + std::strerror(err));
  }
  Status written = WriteFileAtomic(path, Edit(text, section, key, value));
  ::close(lock);  // releases the lock
  return written;
}

}  // namespace

// Empty variables count as unset. The first one is used as it stands, while XDG_CONFIG_HOME must
// be an absolute path.
std::string ProfilePath() {
  if (const char* p = std::getenv("JEXVIDEO_PROFILE"); p && *p) return p;
  if (const char* x = std::getenv("XDG_CONFIG_HOME"); x && *x == '/') return std::string(x) + "/jexvideo/profile.ini";
  if (const char* h = std::getenv("HOME"); h && *h) return std::string(h) + "/.config/jexvideo/profile.ini";
  return "";
}

std::string GetProfileString(const std::string& section, const std::string& key, const std::string& def) {
  const std::string path = ProfilePath();
  if (path.empty()) return def;
  Result<std::string> text = ReadWholeFile(path);
  if (!text.ok()) return def;
  std::optional<std::string> v = Lookup(text.value(), section, key);
  return v ? *v : def;
}

int32_t GetProfileInt(const std::string& section, const std::string& key, int32_t def) {
  const std::string path = ProfilePath();
  if (path.empty()) return def;
  Result<std::string> text = ReadWholeFile(path);
  if (!text.ok()) return def;
  std::optional<std::string> v = Lookup(text.value(), section, key);
  if (!v) return def;
  const char* p = v->c_str();
  while (*p == ' ' || *p == '\t') ++p;
  const bool negative = *p == '-';
  if (*p == '-' || *p == '+') ++p;
  // Unsigned arithmetic makes overlong numbers wrap instead of overflowing. It also carries the
  // lowest value: "-2147483648" gives n = 2147483648, whose negation converts to that int32.
  uint32_t n = 0;
  while (*p >= '0' && *p <= '9') n = n * 10u + static_cast<uint32_t>(*p++ - '0');
  return static_cast<int32_t>(negative ? 0u - n : n);
}

Status WriteProfileString(const std::string& section, const std::string& key, const std::string& value) {
  return Change(section, key, &value);
}

Status WriteProfileInt(const std::string& section, const std::string& key, int32_t value) {
  const std::string text = std::to_string(value);
  return Change(section, key, &text);
}

Status DeleteProfileKey(const std::string& section, const std::string& key) { return Change(section, key, nullptr); }

}  // namespace jex
