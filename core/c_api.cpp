// The C entry points of libjexutil over the C++ helpers: in-place text with sizes checked.
#include <cstring>
#include <string>

#include "jexutil.h"
#include "core/alloc.h"
#include "core/switches.h"

namespace {

// Copies s into dest when it fits in size bytes (with its NUL).
bool Store(char* dest, uint32_t size, const std::string& s) {
  // The NUL needs room too: size 4 takes "abc" but refuses "abcd". A refusal leaves dest as it
  // was.
  if (!dest || size == 0 || s.size() >= size) return false;
  std::memcpy(dest, s.c_str(), s.size() + 1);
  return true;
}

// Writes a result that never grows beyond the original text back in place.
void StoreShrunk(char* text, const std::string& s) { std::memcpy(text, s.c_str(), s.size() + 1); }

// Works on a copy and writes it back without knowing the buffer's size, so fn must not return a
// longer text than it was given.
template <typename Fn>
void InPlace(char* text, Fn fn) {
  if (!text) return;
  std::string s(text);
  fn(s);
  StoreShrunk(text, s);
}

}  // namespace

extern "C" {

void* utilmalloc(uint64_t size) { return AlignedAlloc(size); }
void utilfree(void* block) { AlignedFree(block); }

// The std::string argument selects the C++ overload, so these wrappers do not call themselves.
void Trim(char* text) { InPlace(text, [](std::string& s) { Trim(s); }); }
void TrimAscii(char* text) { InPlace(text, [](std::string& s) { TrimAscii(s); }); }
void TrimL(char* text) { InPlace(text, [](std::string& s) { TrimL(s); }); }
void RemoveQuotes(char* text) { InPlace(text, [](std::string& s) { RemoveQuotes(s); }); }
void RemoveMinusSwitches(char* text) { InPlace(text, [](std::string& s) { RemoveMinusSwitches(s); }); }

static void TakeToken(char* dest, char* text, uint32_t dest_size, bool quoted) {
  if (!text || !dest || dest_size == 0) return;
  std::string s(text), token;
  if (quoted) {
    GetAndRemoveFirstQuoted(token, s);
  } else {
    GetAndRemoveFirst(token, s);
  }
  // The token is stored before the text is shortened. One that does not fit empties dest but
  // leaves text whole, so the caller can try again with a larger buffer.
  if (!Store(dest, dest_size, token)) {
    dest[0] = '\0';
    return;
  }
  StoreShrunk(text, s);
}

void GetAndRemoveFirst(char* dest, char* text, uint32_t dest_size) { TakeToken(dest, text, dest_size, false); }
void GetAndRemoveFirstQuoted(char* dest, char* text, uint32_t dest_size) {
  TakeToken(dest, text, dest_size, true);
}

// Returns 0 and leaves path unchanged when the result with its NUL needs more than size bytes.
int32_t AddBackslash(char* path, uint32_t size) {
  if (!path) return 0;
  std::string s(path);
  AddBackslash(s);
  return Store(path, size, s) ? 1 : 0;
}

int32_t GetSwitch(char* text, char letter) {
  if (!text) return 0;
  std::string s(text);
  const bool found = GetSwitch(s, letter);
  StoreShrunk(text, s);
  return found ? 1 : 0;
}

int32_t GetSwitchNum(char* text, char letter, int32_t def) {
  if (!text) return def;
  std::string s(text);
  const int32_t v = GetSwitchNum(s, letter, def);
  StoreShrunk(text, s);
  return v;
}

// Returns 0 both for a switch that was not found and for a value too long for dest. In the first
// case dest still receives the value the helper delivered, in the second it is emptied. The text
// changes only when 1 is returned.
int32_t GetSwitchStr(char* text, char letter, char* dest, const char* def, uint32_t dest_size) {
  if (!text || !dest || dest_size == 0) return 0;
  std::string s(text), value;
  const bool found = GetSwitchStr(s, letter, value, def ? def : "");
  if (!Store(dest, dest_size, value)) {
    dest[0] = '\0';
    return 0;
  }
  if (found) StoreShrunk(text, s);
  return found ? 1 : 0;
}

// With a null pointer among the first arguments nothing is written, not even the defaults.
void GetSwitchFractional(char* text, char letter, int32_t* num, int32_t* den, int32_t def_num,
                         int32_t def_den) {
  if (!text || !num || !den) return;
  std::string s(text);
  GetSwitchFractional(s, letter, num, den, def_num, def_den);
  StoreShrunk(text, s);
}

char* GetElapsedTime(char* buffer, uint32_t ms, uint32_t size) {
  // A size below 32 is passed on as 0, which Store refuses. A short buffer so gets an empty string
  // for every ms, not just for long times.
  if (buffer && size > 0 && !Store(buffer, size < 32 ? 0 : size, GetElapsedTime(ms))) buffer[0] = '\0';
  return buffer;
}

char* CommaNum(char* buffer, uint64_t value, uint32_t size) {
  // The same early refusal, here below 27 bytes: a 20-byte buffer gets an empty string even for
  // the value 5.
  if (buffer && size > 0 && !Store(buffer, size < 27 ? 0 : size, CommaNum(value))) buffer[0] = '\0';
  return buffer;
}

// The result points into path, so it is valid no longer than the caller's string.
const char* HasExtension(const char* path) {
  if (!path) return nullptr;
  const size_t i = HasExtension(std::string_view(path));
  return i == std::string_view::npos ? nullptr : path + i;
}

int32_t ExpandFileName(char* path, uint32_t size) {
  if (!path) return 0;
  std::string s(path);
  ExpandFileName(s);
  return Store(path, size, s) ? 1 : 0;
}

// The answer does not depend on size: when the resulting path does not fit, path keeps its old
// text and the caller is not told.
int32_t IsDirectory(char* path, int32_t stay, uint32_t size) {
  if (!path) return 0;
  std::string s(path);
  const bool dir = IsDirectory(s, stay != 0);
  (void)Store(path, size, s);
  return dir ? 1 : 0;
}

int32_t GetFilePieces(char* path, int32_t want_drive, int32_t want_dir, int32_t want_name, int32_t want_ext,
                      uint32_t size) {
  if (!path) return 0;
  std::string s(path);
  GetFilePieces(s, want_drive != 0, want_dir != 0, want_name != 0, want_ext != 0);
  return Store(path, size, s) ? 1 : 0;
}

// The drive is returned even if the resulting path could not be stored.
char GetDrive(char* path, uint32_t size) {
  if (!path) return '\0';
  std::string s(path);
  const char drive = GetDrive(s);
  (void)Store(path, size, s);
  return drive;
}

char* GetTempName(char* dest, const char* directory, const char* prefix, uint32_t seed, uint32_t size) {
  if (!dest || size == 0) return dest;
  // Null strings are passed on as empty ones. A name that does not fit gives an empty string,
  // never a cut one.
  if (!Store(dest, size, GetTempName(directory ? directory : "", prefix ? prefix : "", seed))) dest[0] = '\0';
  return dest;
}

int32_t overwrite(const char* name, int32_t mode) { return name && OverwriteAllowed(name, mode) ? 1 : 0; }

// Returns 1 when the names differ, not when they are the same; a null argument gives 0.
int32_t CheckForDup(const char* input, const char* output) {
  if (!input || !output) return 0;
  return NamesDiffer(input, output) ? 1 : 0;
}

}  // extern "C"
