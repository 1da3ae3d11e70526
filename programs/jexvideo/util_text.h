// The switch-text and file-name helpers of libjexutil over std::string: the front end calls
// the library's C API (jexutil.h) through these.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace jexvideo {

// True for the blank bytes 0x01..0x20.
inline bool IsBlank(unsigned char c) { return c >= 0x01 && c <= 0x20; }
// ASCII-only upper-casing; every other byte is returned as it is.
inline char UpperAscii(char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 32) : c; }

void Trim(std::string& text);
std::string Trimmed(std::string text);
// The getters remove what they read from the text.
bool GetSwitch(std::string& text, char letter);
int32_t GetSwitchNum(std::string& text, char letter, int32_t def);
bool GetSwitchStr(std::string& text, char letter, std::string& dest, std::string_view def);
void GetSwitchFractional(std::string& text, char letter, int32_t* num, int32_t* den, int32_t def_num,
                         int32_t def_den);
// Signed decimal text to integer (blanks, a sign, digits).
int32_t ToNumber(const std::string& text);
// Position of the extension's "." in the file part, or npos.
size_t HasExtension(const std::string& path);
// Absolute, normal form of the path; unchanged when the library cannot give it.
void ExpandFileName(std::string& path);

}  // namespace jexvideo
