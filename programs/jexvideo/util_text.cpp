#include "programs/jexvideo/util_text.h"

#include <vector>

#include "jexutil.h"

namespace jexvideo {

namespace {

// A writable, terminated copy of a text for the in-place C helpers; the getters only shrink it.
struct Buffer {
  explicit Buffer(std::string_view s, size_t room = 0) : bytes(s.size() + room + 1, '\0') {
    s.copy(bytes.data(), s.size());
  }
  char* data() { return bytes.data(); }
  uint32_t size() const { return static_cast<uint32_t>(bytes.size()); }
  std::string text() const { return std::string(bytes.data()); }
  std::vector<char> bytes;
};

}  // namespace

void Trim(std::string& text) {
  Buffer b(text);
  ::Trim(b.data());
  text = b.text();
}

std::string Trimmed(std::string text) {
  Trim(text);
  return text;
}

bool GetSwitch(std::string& text, char letter) {
  Buffer b(text);
  const bool found = ::GetSwitch(b.data(), letter) != 0;
  text = b.text();
  return found;
}

int32_t GetSwitchNum(std::string& text, char letter, int32_t def) {
  Buffer b(text);
  const int32_t v = ::GetSwitchNum(b.data(), letter, def);
  text = b.text();
  return v;
}

bool GetSwitchStr(std::string& text, char letter, std::string& dest, std::string_view def) {
  Buffer b(text);
  const std::string d(def);
  // The value is a part of the text or the default: room for either.
  Buffer value("", text.size() + def.size());
  const bool found = ::GetSwitchStr(b.data(), letter, value.data(), d.c_str(), value.size()) != 0;
  text = b.text();
  dest = value.text();
  return found;
}

void GetSwitchFractional(std::string& text, char letter, int32_t* num, int32_t* den, int32_t def_num,
                         int32_t def_den) {
  Buffer b(text);
  ::GetSwitchFractional(b.data(), letter, num, den, def_num, def_den);
  text = b.text();
}

int32_t ToNumber(const std::string& text) { return static_cast<int32_t>(::atoU32(text.c_str())); }

size_t HasExtension(const std::string& path) {
  const char* dot = ::HasExtension(path.c_str());
  return dot ? static_cast<size_t>(dot - path.c_str()) : std::string::npos;
}

void ExpandFileName(std::string& path) {
  // Room for the longest path the system takes.
  Buffer b(path, 4096);
  if (::ExpandFileName(b.data(), b.size())) path = b.text();
}

}  // namespace jexvideo
