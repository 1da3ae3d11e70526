/*
 * Parses command lines held in one string, and handles the numbers, file names and overwrite
 * questions that go with them. The switch getters search for a "/" outside quotes, read the value
 * after the letter and erase the whole switch, so what is left at the end is the plain arguments
 * for GetAndRemoveFirst. RemoveMinusSwitches must run before the getters, since it can cancel just
 * the switches still in the text. Number parsing wraps at 32 bits instead of reporting overflow.
 * The overwrite checks share one set of hooks, which SetOverwriteHooks has to install before a
 * question can be asked.
 */
#include "core/switches.h"

#include <errno.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <system_error>

#include "core/jexfile.h"

namespace {

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// Index of the next "/" at or after `from` that stands outside double quotes, or npos.
// `from` must itself lie outside quotes.
size_t NextSlash(std::string_view text, size_t from) {
  bool quoted = false;
  for (size_t i = from; i < text.size(); ++i) {
    if (text[i] == '"') {
      quoted = !quoted;
    } else if (text[i] == '/' && !quoted) {
      return i;
    }
  }
  return std::string_view::npos;
}

// End of a switch value starting at `v`: a quoted value through its closing quote (or the
// end of the text), any other value up to the first blank or "/".
size_t ValueEnd(std::string_view text, size_t v) {
  if (v < text.size() && text[v] == '"') {
    // The search starts past the opening quote, so blanks and "/" inside the quotes belong to the
    // value.
    const size_t close = text.find('"', v + 1);
    return close == std::string_view::npos ? text.size() : close + 1;
  }
  while (v < text.size() && !IsBlank(static_cast<unsigned char>(text[v])) && text[v] != '/') ++v;
  return v;
}

// Leftmost "/" outside quotes whose letter (upper-cased) is `letter` and for which
// `accept(index of the byte after the letter)` holds.
template <typename Accept>
size_t FindLetter(std::string_view text, char letter, Accept accept) {
  // A rejected candidate doesn't end the search: looking for a plain F in "/Fast /F" skips the
  // first and finds the second. `accept` may get an index equal to the text's size and must check
  // it.
  for (size_t i = NextSlash(text, 0); i != std::string_view::npos; i = NextSlash(text, i + 1)) {
    if (i + 1 < text.size() && UpperAscii(text[i + 1]) == UpperAscii(letter) && accept(i + 2)) return i;
  }
  return std::string_view::npos;
}

// Decimal digits from text[*pos] into a wrapping 32-bit number, and the fraction digits
// after a ".", scaling the denominator.
void ReadDecimal(const char*& p, uint32_t& num, uint32_t& den) {
  // "29.97" gives 2997 over 100. The text must be zero-terminated. Enough fraction digits wrap the
  // denominator, even to 0, which atofr turns into 1 at its end.
  num = 0;
  den = 1;
  while (IsDigit(*p)) num = num * 10u + static_cast<uint32_t>(*p++ - '0');
  if (*p == '.') {
    ++p;
    while (IsDigit(*p)) {
      num = num * 10u + static_cast<uint32_t>(*p++ - '0');
      den *= 10u;
    }
  }
}

}  // namespace

// --- trimming, tokens, quotes ---------------------------------------------------------

void TrimL(std::string& text) {
  size_t i = 0;
  while (i < text.size() && IsBlank(static_cast<unsigned char>(text[i]))) ++i;
  text.erase(0, i);
}

void Trim(std::string& text) {
  TrimL(text);
  size_t n = text.size();
  while (n > 0 && IsBlank(static_cast<unsigned char>(text[n - 1]))) --n;
  text.resize(n);
}

void TrimAscii(std::string& text) { Trim(text); }

namespace {

// `dest` and `text` must be different strings, because `dest` is cleared before `text` is read.
void TakeFirst(std::string& dest, std::string& text, bool quoted) {
  TrimL(text);
  dest.clear();
  if (text.empty()) return;
  if (quoted && text[0] == '"') {
    const size_t close = text.find('"', 1);
    // Without a closing quote the whole rest is the token, its opening quote included.
    if (close == std::string::npos) {
      dest.swap(text);
      text.clear();
    } else {
      dest.assign(text, 1, close - 1);
      text.erase(0, close + 1);
    }
  } else {
    size_t i = 0;
    while (i < text.size() && !IsBlank(static_cast<unsigned char>(text[i]))) ++i;
    while (i < text.size() && IsBlank(static_cast<unsigned char>(text[i]))) ++i;
    if (i < text.size() && text[i] == ',') ++i;
    dest.assign(text, 0, i);
    text.erase(0, i);
  }
  Trim(dest);
  if (quoted) {
    Trim(text);
  } else {
    TrimL(text);
  }
}

}  // namespace

void GetAndRemoveFirst(std::string& dest, std::string& text) { TakeFirst(dest, text, false); }
void GetAndRemoveFirstQuoted(std::string& dest, std::string& text) { TakeFirst(dest, text, true); }

void RemoveQuotes(std::string& text) {
  Trim(text);
  // The size test keeps a lone quote from counting as both ends. One pair is removed, so nested
  // quotes survive.
  if (text.size() >= 2 && text.front() == '"' && text.back() == '"') {
    text.erase(text.size() - 1);
    text.erase(0, 1);
  }
}

void AddBackslash(std::string& path) {
  Trim(path);
  // An empty path stays empty; adding "/" would turn it into the root folder.
  if (!path.empty() && path.back() != '/') path.push_back('/');
}

// --- switch getters ---------------------------------------------------------------------

bool GetSwitch(std::string& text, char letter) {
  const size_t i = FindLetter(text, letter, [&](size_t after) {
    // Accepts the end of the text, blanks and punctuation up to "/", so "/Q/R" holds a plain Q.
    // Digits and letters come after 0x2F, so "/Q5" is left for GetSwitchNum.
    return after >= text.size() || static_cast<unsigned char>(text[after]) <= 0x2F;
  });
  if (i == std::string::npos) return false;
  text.erase(i, 2);
  return true;
}

namespace {
bool StartsNumber(std::string_view text, size_t v) {
  if (v < text.size() && IsDigit(text[v])) return true;
  // A "-" counts just when a digit follows.
  return v + 1 < text.size() && text[v] == '-' && IsDigit(text[v + 1]);
}
}  // namespace

int32_t GetSwitchNum(std::string& text, char letter, int32_t def) {
  const size_t i = FindLetter(text, letter, [&](size_t v) { return StartsNumber(text, v); });
  if (i == std::string::npos) return def;
  // In "/N-25x" the sign and digits are read as -25, the switch is erased up to them and "x"
  // stays. Larger values wrap: 4294967295 comes back as -1.
  size_t p = i + 2;
  const bool negative = text[p] == '-';
  if (negative) ++p;
  uint32_t value = 0;
  while (p < text.size() && IsDigit(text[p])) value = value * 10u + static_cast<uint32_t>(text[p++] - '0');
  text.erase(i, p - i);
  return static_cast<int32_t>(negative ? 0u - value : value);
}

bool GetSwitchStr(std::string& text, char letter, std::string& dest, std::string_view def) {
  const size_t i = FindLetter(text, letter, [&](size_t v) {
    // One nonblank character is enough, so "/Output" matches letter O with the value "utput", and
    // "/O/Q" returns true with an empty value.
    return v < text.size() && !IsBlank(static_cast<unsigned char>(text[v]));
  });
  if (i == std::string::npos) {
    dest.assign(def);
    return false;
  }
  const size_t v = i + 2;
  const size_t end = ValueEnd(text, v);
  if (text[v] == '"') {
    // ValueEnd stops past the closing quote or at the end of the text; the closing quote is cut
    // off in the first case, and an unclosed value is kept whole.
    const size_t stop = (end > v + 1 && text[end - 1] == '"') ? end - 1 : end;
    dest.assign(text, v + 1, stop - (v + 1));
  } else {
    dest.assign(text, v, end - v);
  }
  text.erase(i, end - i);
  return true;
}

void GetSwitchFractional(std::string& text, char letter, int32_t* num, int32_t* den,
                         int32_t def_num, int32_t def_den) {
  const size_t i = FindLetter(text, letter, [&](size_t v) { return StartsNumber(text, v); });
  if (i == std::string::npos) {
    *num = def_num;
    *den = def_den;
    return;
  }
  const char* start = text.c_str() + i + 2;
  const char* end = atofr(start, num, den);
  // Both pointers look into `text`, so the length is worked out before the erase; the 2 covers the
  // slash and the letter.
  text.erase(i, static_cast<size_t>(end - start) + 2);
}

void RemoveMinusSwitches(std::string& text) {
  // Each "/-X" removes the X switches before it and then itself: "/A5 /B /-A /A7" becomes " /B
  // /A7". The later A7 survives, so a user can override a default and set it anew.
  size_t i = NextSlash(text, 0);
  while (i != std::string::npos) {
    if (i + 1 >= text.size() || text[i + 1] != '-') {
      i = NextSlash(text, i + 1);
      continue;
    }
    // A "/-" at the very end names no letter, so it is just dropped.
    if (i + 2 >= text.size()) {
      text.resize(i);
      return;
    }
    const char x = UpperAscii(text[i + 2]);
    size_t j = NextSlash(text, 0);
    // The switches before it: a letter or value never reaches into the cancel switch.
    while (j != std::string::npos && j + 1 < i) {
      if (UpperAscii(text[j + 1]) == x) {
        const size_t end = std::min(ValueEnd(text, j + 2), i);
        text.erase(j, end - j);
        // The erased text lay before the cancel switch, so its index moves down by the same
        // amount.
        i -= end - j;
        j = NextSlash(text, j);
      } else {
        j = NextSlash(text, j + 1);
      }
    }
    text.erase(i, 3);
    // A removed value that held a stray quote can expose an earlier "/-": look again.
    i = NextSlash(text, 0);
  }
}

size_t FindSwitch(std::string_view text, size_t from) { return NextSlash(text, from); }

// --- numbers --------------------------------------------------------------------------

extern "C" uint32_t gcd(uint32_t a, uint32_t b) {
  // Euclid's method. If a is smaller than b, the first round swaps them; with b zero the result is
  // a, so gcd(0, 0) is 0.
  while (b != 0) {
    const uint32_t r = a % b;
    a = b;
    b = r;
  }
  return a;
}

extern "C" void GCDNums(uint32_t* num, uint32_t* den) {
  // A zero on either side is left as it stands: 0/100 is not reduced to 0/1.
  if (!num || !den || *num == 0 || *den == 0) return;
  for (uint32_t g = gcd(*num, *den); g > 1; g = gcd(*num, *den)) {
    *num /= g;
    *den /= g;
  }
}

// Reads "a" or "a;b", each with optional decimals, as a reduced fraction, where ";" divides.
// "2.5;0.5" is 5/2 over 1/2, so 10/2, so 5/1. The pointers must not be null, and the result points
// just past what was read, which GetSwitchFractional uses to erase it.
extern "C" const char* atofr(const char* text, int32_t* num, int32_t* den) {
  const char* p = text;
  const bool negative = *p == '-';
  if (negative) ++p;
  uint32_t n = 0, d = 1;
  ReadDecimal(p, n, d);
  // Reduced before the products below, to keep them from wrapping 32 bits sooner than needed.
  GCDNums(&n, &d);
  if (*p == ';') {
    ++p;
    // A ";" with no digit after it is still consumed, but leaves the value unchanged.
    if (IsDigit(*p)) {
      uint32_t n2 = 0, d2 = 1;
      ReadDecimal(p, n2, d2);
      GCDNums(&n2, &d2);
      // A divisor of 0 makes the denominator 0, which is stored as 1: "5;0" gives 5/1.
      const uint32_t a = n * d2, b = d * n2;
      n = a;
      d = b;
      GCDNums(&n, &d);
    }
  }
  *num = static_cast<int32_t>(negative ? 0u - n : n);
  *den = static_cast<int32_t>(d == 0 ? 1u : d);
  return p;
}

// Values from 0x80000000 up are written as negative numbers: 4294967295 becomes "-1". The buffer
// needs 12 bytes for the longest result, "-2147483648" and its zero. The return value points at
// that zero, so more text can be appended there.
extern "C" char* U32toa(char* buffer, uint32_t value) {
  char* p = buffer;
  uint32_t v = value;
  if (value >= 0x80000000u) {
    *p++ = '-';
    v = 0u - value;
  }
  char digits[10];
  int k = 0;
  do {
    // Digits come out lowest first and are copied back in reverse; the do loop gives "0" for zero.
    digits[k++] = static_cast<char>('0' + v % 10);
    v /= 10;
  } while (v != 0);
  while (k > 0) *p++ = digits[--k];
  *p = '\0';
  return p;
}

extern "C" uint32_t atoU32(const char* text) {
  const char* p = text;
  while (IsBlank(static_cast<unsigned char>(*p))) ++p;
  bool negative = false;
  if (*p == '-' || *p == '+') negative = *p++ == '-';
  uint32_t v = 0;
  while (IsDigit(*p)) v = v * 10u + static_cast<uint32_t>(*p++ - '0');
  // "-1" gives 4294967295, the bits of the signed value.
  return negative ? 0u - v : v;
}

extern "C" const char* findchar(const char* text, char c) {
  // The loop stops before the terminator, so searching for '\0' gives null, unlike strchr.
  for (const char* p = text; *p; ++p) {
    if (*p == c) return p;
  }
  return nullptr;
}

extern "C" int32_t MakeFrameRate(int32_t rate) {
  // 64 bits, since negating INT32_MIN doesn't fit 32; the result is then capped. The three ranges
  // meet: 25, -40 and -4000 all give 4000.
  int64_t period;
  if (rate == 0) return 0;
  if (rate < -1500) {
    period = -static_cast<int64_t>(rate);
  } else if (rate < 0) {
    period = -static_cast<int64_t>(rate) * 100;
  } else {
    period = 100000 / rate;
  }
  if (period > INT32_MAX) period = INT32_MAX;
  // High rates bottom out at 5: 100000 divides to 1 and is raised.
  return static_cast<int32_t>(period < 5 ? 5 : period);
}

std::string GetElapsedTime(uint32_t ms) {
  auto unit = [](uint32_t n, const char* word) {
    return std::to_string(n) + " " + word + (n == 1 ? "" : "s");
  };
  // Parts are cut off, not rounded, and at most two units are shown: 3725000 gives "1 hour 2
  // minutes".
  if (ms < 1000) return unit(ms, "millisecond");
  if (ms < 60000) return unit(ms / 1000, "second");
  if (ms < 3600000) return unit(ms / 60000, "minute") + " " + unit(ms % 60000 / 1000, "second");
  return unit(ms / 3600000, "hour") + " " + unit(ms % 3600000 / 60000, "minute");
}

std::string CommaNum(uint64_t value) {
  const std::string digits = std::to_string(value);
  std::string out;
  for (size_t i = 0; i < digits.size(); ++i) {
    // A comma goes in where the digits left are a multiple of three, except at the start: 1234567
    // becomes "1,234,567".
    if (i > 0 && (digits.size() - i) % 3 == 0) out.push_back(',');
    out.push_back(digits[i]);
  }
  return out;
}

// --- file names -------------------------------------------------------------------------

size_t HasExtension(std::string_view path) {
  // Searches backwards for the last dot of the last name: "a.tar.gz" gives 5, "dir.x/file" gives
  // npos. Callers must compare with npos.
  for (size_t i = path.size(); i-- > 0;) {
    if (path[i] == '/') return std::string_view::npos;
    // A dot that starts a name marks a hidden file, not an extension.
    if (path[i] == '.') return (i == 0 || path[i - 1] == '/') ? std::string_view::npos : i;
  }
  return std::string_view::npos;
}

void ExpandFileName(std::string& path) {
  if (path.empty()) return;
  std::error_code ec;
  // Works on the text alone and doesn't follow symbolic links; the path need not exist. On an
  // error it is left unchanged.
  const std::filesystem::path full = std::filesystem::absolute(path, ec);
  if (ec) return;
  const bool slash = path.back() == '/';
  path = full.lexically_normal().string();
  // "a/.." names a folder but comes out as "a/": keep a trailing "/" only where given.
  if (!slash && path.size() > 1 && path.back() == '/') path.pop_back();
}

// Rewrites `path` even when the answer is false: trimmed, absolute and without trailing slashes.
// An empty path means the current folder. With `stay` a success also changes the working directory
// of the whole process.
bool IsDirectory(std::string& path, bool stay) {
  Trim(path);
  if (path.empty()) path.assign(1, '.');
  ExpandFileName(path);
  while (path.size() > 1 && path.back() == '/') path.pop_back();
  struct stat st{};
  if (stat(path.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return false;
  if (stay) return chdir(path.c_str()) == 0;
  return access(path.c_str(), X_OK) == 0;
}

void GetFilePieces(std::string& path, bool /*want_drive*/, bool want_dir, bool want_name, bool want_ext) {
  Trim(path);
  if (path.empty()) return;
  ExpandFileName(path);
  // IsDirectory changes its argument, so it gets a copy.
  std::string probe = path;
  const bool dir = IsDirectory(probe, false);
  std::string full = dir ? probe : path;
  if (dir) AddBackslash(full);
  const size_t slash = full.rfind('/');
  // If no "/" is found, npos + 1 wraps to 0: the directory is empty and the name is the whole
  // text.
  const std::string directory = full.substr(0, slash + 1);
  std::string name = full.substr(slash + 1);
  std::string ext;
  if (const size_t dot = HasExtension(name); dot != std::string::npos) {
    ext = name.substr(dot);
    name.resize(dot);
  }
  path.clear();
  if (want_dir) path += directory;
  // For a folder there is no name or extension to add. For "/tmp/a.txt", asking for directory and
  // extension gives "/tmp/.txt".
  if (!dir) {
    if (want_name) path += name;
    if (want_ext) path += ext;
  }
}

char GetDrive(std::string& path) {
  ExpandFileName(path);
  return path.empty() ? '\0' : UpperAscii(path[0]);
}

std::string GetTempName(std::string_view directory, std::string_view prefix, uint32_t seed) {
  char name[13];
  // Eight letters come from the seed, lowest four bits first, and the extension is "AAA". Seed
  // 0x12345678 with prefix "JX" gives "JXGFEDCB.AAA": the prefix covers the low groups, so seeds
  // differing just there give the same name.
  for (int n = 0; n < 12; ++n) name[n] = static_cast<char>('A' + (n < 8 ? (seed >> (4 * n)) & 15u : 0u));
  const size_t k = prefix.size() < 8 ? prefix.size() : 8;
  for (size_t n = 0; n < k; ++n) name[n] = prefix[n];
  name[8] = '.';
  name[12] = '\0';
  // Joined as it stands, so the directory must end in "/". The file is neither created nor looked
  // for.
  return std::string(directory) + name;
}

uint64_t jexfilesize(const char* name) {
  JexFile* f = JexFileOpen(0, name, JEXFILE_READ);
  // A file that can't be opened gives 0, the same as an empty one.
  if (!f) return 0;
  const uint64_t size = JexFileSize(f);
  (void)JexFileClose(f);
  return size;
}

// --- overwrite and duplicate checks ---------------------------------------------------

namespace {
OverwriteHooks g_hooks;
}  // namespace

void SetOverwriteHooks(const OverwriteHooks& hooks) { g_hooks = hooks; }

bool OverwriteAllowed(const std::string& name, int mode) {
  struct stat st{};
  // Existence by stat: an unreadable file exists too and is never overwritten unasked.
  if (::lstat(name.c_str(), &st) != 0 && errno == ENOENT) return true;
  // With no hook to ask, an existing file is refused.
  if (!g_hooks.ask) return false;
  return g_hooks.ask("File " + name + " exists, overwrite?", mode);
}

bool NamesDiffer(const std::string& input, const std::string& output) {
  struct stat a{}, b{};
  bool same;
  // An existing output is compared by device and inode, so hard and symbolic links to the input
  // are caught too.
  if (::stat(output.c_str(), &b) == 0) {
    same = ::stat(input.c_str(), &a) == 0 && a.st_dev == b.st_dev && a.st_ino == b.st_ino;
  } else {
    // With no output to stat, the expanded names are compared, so "a.txt" and "./a.txt" count as
    // the same.
    std::string x = input, y = output;
    ExpandFileName(x);
    ExpandFileName(y);
    same = x == y;
  }
  if (!same) return true;
  const std::string text = "Output filename must be different than the input filename.";
  if (g_hooks.error) {
    g_hooks.error(text);
  } else {
    std::fprintf(stderr, "%s\n", text.c_str());
  }
  return false;
}
