// List files (one input per line, with /S, /E and /L, "#" comments) and "?" digit patterns
// with their "*first-last" sequences.
#include "media/list_file.h"

#include <cstring>

#include "core/switches.h"
#include "media/gfile_internal.h"

namespace jex::media {
namespace {

// A call to NextListEntry first serves a pending repeat, then a running pattern, and only then
// parses a new line: the next of the list file or, without one, the name in the GFile itself. What
// is pending is kept in the GFile between calls. At the end of a list or sequence it returns an
// empty name and leaves that state ready to start over.
constexpr uint32_t kOpenEnd = 0x3fffffff;

bool IsDigitChar(char c) { return c >= '0' && c <= '9'; }

// Integer at text (a "-" sign allowed), wrapping as the switch getters do.
uint32_t ParseNumber(const std::string& text, size_t pos) {
  return atoU32(text.c_str() + std::min(pos, text.size()));
}

bool Copy(char* dest, const std::string& text) {
  if (text.size() >= GFILE_NAME_SIZE) return false;
  std::memcpy(dest, text.c_str(), text.size() + 1);
  return true;
}

ListEntry Fail(GFile* g, const char* what, const std::string& line) {
  GFileMessage(g, MEDIA_MSG_ERROR, "%s: %.200s", what, line.c_str());
  ListEntry e;
  e.error = true;
  return e;
}

}  // namespace

// Text that only resembles a switch stays in the line: /S5x and /Sub are passed over and the
// search goes on. For a.avi /S-3 the value is -3, and the blank after the name is left for the
// caller to trim.
int32_t GetLineSwitch(std::string& line, char letter, int32_t def) {
  bool quoted = false;
  for (size_t i = 0; i < line.size(); ++i) {
    if (line[i] == '"') quoted = !quoted;
    if (quoted || line[i] != '/') continue;
    if (i > 0 && !IsBlank(static_cast<unsigned char>(line[i - 1]))) continue;
    if (i + 1 >= line.size() || UpperAscii(line[i + 1]) != UpperAscii(letter)) continue;
    size_t p = i + 2;
    if (p < line.size() && line[p] == '-') ++p;
    const size_t digits = p;
    while (p < line.size() && IsDigitChar(line[p])) ++p;
    if (p == digits || (p < line.size() && !IsBlank(static_cast<unsigned char>(line[p])))) continue;
    const int32_t value = int32_t(atoU32(line.substr(i + 2, p - i - 2).c_str()));
    line.erase(i, p - i);
    return value;
  }
  return def;
}

ListLine ParseListLine(std::string& line, int32_t first_default, int32_t last_default) {
  ListLine l;
  // The switches go first, so that in a line such as "my clip.avi" /S5 the closing quote is last
  // after Trim and the quotes can be taken off.
  l.first = uint32_t(GetLineSwitch(line, 'S', first_default));
  l.last = uint32_t(GetLineSwitch(line, 'E', last_default));
  const int32_t repeats = GetLineSwitch(line, 'L', 0);
  // No /L gives -1 and /L3 gives 2 further plays; INT32_MIN is kept as it is because subtracting
  // one would overflow.
  l.repeats = repeats == INT32_MIN ? INT32_MIN : repeats - 1;
  Trim(line);
  if (!line.empty() && line[0] == '#') {
    line.clear();
    l.repeats = 0;
  }
  if (line.size() >= 2 && line.front() == '"' && line.back() == '"') line = line.substr(1, line.size() - 2);
  return l;
}

void ListRewind(GFile* g) {
  if (g->listFile) (void)JexFileSetPos(g->listFile, 0);
  g->patternNext = g->patternEnd = 0;
  g->repeatLeft = 0;
}

ListEntry NextListEntry(char* out, GFile* g) {
  out[0] = '\0';
  ListEntry e;
  // 1. A repeated line.
  const int32_t repeat = g->repeatLeft;
  // A negative count means nothing to repeat and stays as it is. With /L3 the line is returned
  // once when parsed and twice from here, while repeatLeft goes from 2 to 0.
  if (repeat > -1) g->repeatLeft = repeat - 1;
  if (repeat > 0) {
    std::strcpy(out, g->repeatName);  // saved only when it fits a name
    e.first = g->repeatFirst;
    e.last = g->repeatLast;
    e.from_pattern = true;
    return e;
  }
  // 2.-6. Unless a pattern is in progress, read lines until an entry or the end.
  if (!(g->patternNext < g->patternEnd)) {
    std::string line;
    for (;;) {
      if (g->listFile) {
        if (!ReadListLine(g->listFile, line)) {
          ListRewind(g);
          return e;
        }
      } else {
        line = g->name;
      }
      auto [first, last, repeats] = ParseListLine(line, 1, int32_t(kOpenEnd));
      const size_t q = line.find('?');
      if (q == std::string::npos) {
        if (first == 1 && last == kOpenEnd) {
          first = last = 0;
          g->patternDown = 0;
        }
        g->repeatLeft = repeats;
        if (line.empty()) {
          if (g->listFile) continue;
          g->repeatLeft = 0;
          return e;
        }
        if (!Copy(out, line)) return Fail(g, "List file line too long", line);
        if (repeats > 0) {
          std::strcpy(g->repeatName, out);
          g->repeatFirst = first;
          g->repeatLast = last;
        }
        e.first = first;
        e.last = last;
        return e;
      }
      // A digit pattern, maybe with its "*first-last" sequence.
      if (repeats > 0) return Fail(g, "A numbered sequence cannot be repeated with /L", line);
      g->repeatLeft = 0;
      const size_t star = line.find('*', q);
      if (star != std::string::npos) {
        const std::string tail = line.substr(star + 1);
        line.erase(star);
        const uint32_t c = ParseNumber(tail, 0);
        // /S and /E count within the sequence: *10-20 with /S3 and /E5 gives 3 + 9 = 12 to 5 + 9 =
        // 14. The written end applies only when it is lower.
        first += c - 1;
        last += c - 1;
        const size_t minus = tail.find('-');
        if (minus != std::string::npos) {
          const uint32_t d = ParseNumber(tail, minus + 1);
          if (d < last) last = d;
        }
      }
      uint32_t base = 0;
      if (first > last) {
        // A falling sequence is stored as a rising one plus the sum of its ends: for 20 to 10 the
        // base is 30, patternNext runs from 10 to 20, and base minus patternNext gives 20 down to
        // 10.
        base = first + last;
        first = last;
        last = base - last;
      }
      if (!Copy(g->pattern, line)) return Fail(g, "List file line too long", line);
      g->patternDown = base;
      g->patternNext = first;
      const bool was_running = g->patternEnd != 0;
      g->patternEnd = last + 1;
      // Without a list file the name is parsed again once its pattern has run out; the empty entry
      // marks the end, and the next call starts at first again.
      if (!g->listFile && was_running) return e;
      break;
    }
  }
  // 7. The next member of the pattern.
  const uint32_t n = g->patternDown ? g->patternDown - g->patternNext : g->patternNext;
  if (!FillNumberPattern(n, out, g->pattern, GFILE_NAME_SIZE)) return Fail(g, "Name too long", g->pattern);
  g->patternNext++;
  e.from_pattern = true;
  return e;
}

bool ReadListLine(JexFile* f, std::string& line) {
  line.clear();
  bool any = false;
  uint8_t c = 0;
  while (!JexFileAtEnd(f) && JexFileGet(f, &c, 1) == 1) {
    any = true;
    if (c == '\n') break;
    // Bytes past the limit are still read, so the next call begins at the next line.
    if (line.size() < 0x10000) line.push_back(char(c));
  }
  while (!line.empty() && (line.back() == '\r' || line.back() == '\n')) line.pop_back();
  return any;
}

}  // namespace jex::media

extern "C" {

JEX_API int32_t GFileNextListEntry(char* name, GFile* g, uint32_t* first, uint32_t* last) {
  if (!name) return 0;
  name[0] = '\0';
  if (!g) return 0;
  const jex::media::ListEntry e = jex::media::NextListEntry(name, g);
  if (first) *first = e.first;
  if (last) *last = e.last;
  return e.from_pattern ? 1 : 0;
}

JEX_API int32_t FillNumberPattern(uint32_t n, char* destination, const char* pattern, uint32_t size) {
  if (!destination || size == 0) return 0;
  destination[0] = '\0';
  if (!pattern) return 0;
  std::string s = pattern;
  size_t leftmost = std::string::npos;
  for (size_t i = s.size(); i-- > 0;) {
    if (s[i] != '?') continue;
    s[i] = char('0' + n % 10);
    n /= 10;
    leftmost = i;
  }
  if (leftmost != std::string::npos) {
    for (; n; n /= 10) s.insert(leftmost, 1, char('0' + n % 10));
  }
  if (s.size() >= size) return 0;
  std::memcpy(destination, s.c_str(), s.size() + 1);
  return 1;
}

}  // extern "C"
