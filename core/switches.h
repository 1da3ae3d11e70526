// Switch text, tokens, fractions, frame rates, number formatting and file-name pieces.
//
// Blanks are the bytes 0x01..0x20; bytes 0x80..0xFF are ordinary text (UTF-8 names survive).
// A switch is "/" followed by a letter and an optional glued value. Getters compare the
// letter without case (ASCII only), take the leftmost match and remove it from the text.
// Double-quoted spans are opaque: a "/" inside quotes never starts a switch.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "jex_export.h"

// True for the blank bytes 0x01..0x20.
inline bool IsBlank(unsigned char c) { return c >= 0x01 && c <= 0x20; }
// ASCII-only upper-casing; every other byte is returned as it is.
inline char UpperAscii(char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 32) : c; }

// --- trimming, tokens, quotes ---------------------------------------------------------
void Trim(std::string& text);
void TrimAscii(std::string& text);
void TrimL(std::string& text);
// Moves the first blank-separated token (with a following "," when one stands there) into
// dest, trimmed; the text keeps the rest without its leading blanks.
void GetAndRemoveFirst(std::string& dest, std::string& text);
// As GetAndRemoveFirst, but a token starting with a double quote runs to the next one and
// is given without the quotes; the rest of the text is trimmed at both ends.
void GetAndRemoveFirstQuoted(std::string& dest, std::string& text);
// Trims, then removes one pair of surrounding double quotes.
void RemoveQuotes(std::string& text);
// Trims, then appends "/" unless the path is empty or already ends in "/".
void AddBackslash(std::string& path);

// --- switch getters ---------------------------------------------------------------------
// Flag switch: "/X" followed by the end, a blank or a byte from "!" to "/".
bool GetSwitch(std::string& text, char letter);
// Number switch "/X[-]digits": the value, or def when there is none. Bytes after the digits
// stay in the text.
int32_t GetSwitchNum(std::string& text, char letter, int32_t def);
// String switch "/Xvalue" or "/X\"value\"": true and the value, or false and def.
bool GetSwitchStr(std::string& text, char letter, std::string& dest, std::string_view def);
// Fraction switch in the atofr form: the reduced fraction, or the defaults.
void GetSwitchFractional(std::string& text, char letter, int32_t* num, int32_t* den,
                         int32_t def_num, int32_t def_den);
// Applies every cancel switch "/-X": removes each earlier switch with the letter X.
void RemoveMinusSwitches(std::string& text);
// First "/" outside double quotes at or after `from`, or npos: the left-over check of a
// program whose getters have taken every switch they know.
size_t FindSwitch(std::string_view text, size_t from = 0);

// --- numbers --------------------------------------------------------------------------
extern "C" {
// Greatest common divisor (Euclid); gcd(a, 0) is a.
uint32_t gcd(uint32_t a, uint32_t b);
// Divides both by their greatest common divisor; nothing happens when either is 0.
JEX_API void GCDNums(uint32_t* num, uint32_t* den);
// Text to reduced fraction ("29.97" is 2997/100, "30;1.001" is 30000/1001); returns the
// first byte not read. A text starting with none of digit, "." or "-" reads nothing: 0/1.
JEX_API const char* atofr(const char* text, int32_t* num, int32_t* den);
// The value as signed decimal text; returns the terminating zero. buffer: 12 bytes.
JEX_API char* U32toa(char* buffer, uint32_t value);
// Signed decimal text to integer: blanks, an optional sign, then digits (wrapping 32-bit).
JEX_API uint32_t atoU32(const char* text);
// First occurrence of c in text, or null.
JEX_API const char* findchar(const char* text, char c);
// Frame period in units of 10 microseconds from a rate parameter (see MakeFrameRate rule).
JEX_API int32_t MakeFrameRate(int32_t rate);
}
inline void GCDNums(int32_t* num, int32_t* den) {
  GCDNums(reinterpret_cast<uint32_t*>(num), reinterpret_cast<uint32_t*>(den));
}

// Duration in words: "1 millisecond", "5 seconds", "1 minute 0 seconds", "2 hours 1 minute".
std::string GetElapsedTime(uint32_t ms);
// Unsigned decimal with a "," before every group of three digits from the right.
std::string CommaNum(uint64_t value);

// --- file names (Linux: "/" separates, names compare exactly) ---------------------------
// Position of the extension's "." or npos: scanning back from the end, a "/" or the start
// of the text ends the search.
size_t HasExtension(std::string_view path);
// Absolute, lexically normal form of the path (a trailing "/" is kept).
void ExpandFileName(std::string& path);
// Whether the path names a directory that can be entered. The path is left expanded.
// With stay set, the process's current directory becomes that directory.
bool IsDirectory(std::string& path, bool stay);
// Replaces the path by the chosen pieces of its expanded form: directory (with its
// trailing "/"), name and extension (with its "."). A directory yields at most itself.
// Linux has no drive piece; want_drive is accepted and adds nothing.
void GetFilePieces(std::string& path, bool want_drive, bool want_dir, bool want_name, bool want_ext);
// First character of the expanded path, upper-cased ('/' for every absolute path).
char GetDrive(std::string& path);
// Directory followed directly by a 12-character name built from the seed and the prefix
// (at most 8 characters): seed 0x12345678 with prefix "vm" gives "vmGFEDCB.AAA".
std::string GetTempName(std::string_view directory, std::string_view prefix, uint32_t seed);

// Size of a file, 0 when it cannot be opened.
extern "C" JEX_API uint64_t jexfilesize(const char* name);

// --- overwrite and duplicate checks ---------------------------------------------------
// How the checks talk to the user: the status window installs its own. Without hooks the
// question gets its default answer (No) and the error goes to stderr.
struct OverwriteHooks {
  // Yes/No question; mode 0 asks through the status window, other modes in a message box.
  bool (*ask)(const std::string& question, int mode) = nullptr;
  // Error message.
  void (*error)(const std::string& text) = nullptr;
};
void SetOverwriteHooks(const OverwriteHooks& hooks);
// True to go ahead: the name does not exist (stat), or the user answered Yes to
// "File <name> exists, overwrite?".
bool OverwriteAllowed(const std::string& name, int mode);
// True when the names denote different files: the same (device, inode) when the output
// exists, else the same expanded text, counts as equal and is reported as an error.
bool NamesDiffer(const std::string& input, const std::string& output);
