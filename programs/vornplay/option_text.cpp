/*
 * Builds the option text, in which names stand in double quotes and switches stand bare.
 * ArgvToOptionText sorts the arguments with IsName, which asks the file system, quotes the names
 * and passes the parts to JoinOptionText. The stored options come from a block inside the
 * executable, read by DefaultOptionsPatch.
 */
#include "programs/vornplay/option_text.h"

#include <filesystem>
#include <system_error>

#include "platform/option_block.h"

namespace vornplay {
namespace {

// The block as built: the magic and 512 "~". A builder patches the text in the file; it is
// read through a volatile access so the compiler cannot fold the fill.
struct OptionBlockImage {
  unsigned char bytes[jex::kOptionBlockSize];
};

constexpr OptionBlockImage MakeOptionBlock() {
  OptionBlockImage b{};
  for (size_t i = 0; i < jex::kOptionBlockMagicSize; ++i) b.bytes[i] = static_cast<unsigned char>(jex::kOptionBlockMagic[i]);
  for (size_t i = jex::kOptionBlockMagicSize; i < jex::kOptionBlockSize; ++i) b.bytes[i] = '~';
  return b;
}

[[gnu::section(".vornopts"), gnu::used]] const volatile OptionBlockImage kOptionBlock = MakeOptionBlock();

bool Exists(const std::string& path) {
  // With an error_code the call reports failure as false instead of throwing, so a path that
  // cannot be examined counts as missing.
  std::error_code ec;
  return std::filesystem::exists(path, ec);
}

bool IsFolder(const std::string& path) {
  std::error_code ec;
  return std::filesystem::is_directory(path, ec);
}

// Needs a non-empty arg; ArgvToOptionText skips empty ones first. "/home/a.vrn" is a name when
// "/home" is a folder, even if the file is missing, while "/L3" has no second slash and is a
// switch unless that path exists.
bool IsName(const std::string& arg) {
  if (arg[0] != '/') return true;
  if (Exists(arg)) return true;
  size_t last = arg.rfind('/');
  return last > 0 && IsFolder(arg.substr(0, last));
}

bool IsControl(unsigned char c) { return c < 0x20 || c == 0x7F; }

bool Quotable(const std::string& name) {
  for (unsigned char c : name)
    if (c == '"' || IsControl(c)) return false;
  return true;
}

// The name for a message, with control bytes shown as "?".
std::string Printable(std::string name) {
  for (char& c : name)
    if (IsControl(static_cast<unsigned char>(c))) c = '?';
  return name;
}

}  // namespace

std::string DefaultOptionsPatch() { return jex::OptionBlockText(kOptionBlock.bytes); }

jex::Result<std::string> ArgvToOptionText(const std::vector<std::string>& args) {
  std::vector<std::string> parts;
  bool names_only = false;
  for (const std::string& arg : args) {
    if (arg.empty()) continue;
    // Only the first "--" is a marker; a second one is quoted as a name.
    if (!names_only && arg == "--") {
      names_only = true;
      continue;
    }
    if (!names_only && !IsName(arg)) {
      parts.push_back(arg);
      continue;
    }
    if (!Quotable(arg))
      return jex::Status::Fail("The name " + Printable(arg) +
                               " holds a double quote or a control character, which the player cannot take.");
    parts.push_back("\"" + arg + "\"");
  }
  return JoinOptionText(parts);
}

// Nothing is quoted or checked here, so an element holding a blank looks the same as two elements.
std::string RawCommandLine(const std::vector<std::string>& args) { return JoinOptionText(args); }

std::string JoinOptionText(const std::vector<std::string>& parts) {
  std::string text;
  for (const std::string& p : parts) {
    if (p.empty()) continue;
    if (!text.empty()) text += ' ';
    text += p;
  }
  return text;
}

}  // namespace vornplay
