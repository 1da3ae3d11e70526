// Runs every switch getter, the cancel rule and the token helpers over arbitrary text.
// label: core
// Input: byte 0 = switch letter, the rest = the switch text (NUL bytes dropped).
#include <cstdint>
#include <cstdlib>
#include <string>

#include "core/switches.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  const char letter = static_cast<char>(data[0]);
  std::string text;
  for (size_t i = 1; i < size && i < 4096; ++i) {
    if (data[i]) text.push_back(static_cast<char>(data[i]));
  }

  std::string t = text;
  RemoveMinusSwitches(t);
  // No cancel switch survives outside quotes.
  for (size_t i = FindSwitch(t); i != std::string::npos; i = FindSwitch(t, i + 1)) {
    if (i + 1 < t.size() && t[i + 1] == '-') std::abort();
  }
  if (t.size() > text.size()) std::abort();

  const size_t before = t.size();
  if (GetSwitch(t, letter) && t.size() != before - 2) std::abort();
  (void)GetSwitchNum(t, letter, 0);
  std::string value;
  (void)GetSwitchStr(t, letter, value, "");
  int32_t num = 0, den = 0;
  GetSwitchFractional(t, letter, &num, &den, 0, 1);
  if (den == 0) std::abort();
  if (t.size() > before) std::abort();

  std::string rest = text, token;
  for (int guard = 0; !rest.empty() && guard < 5000; ++guard) {
    const size_t n = rest.size();
    GetAndRemoveFirstQuoted(token, rest);
    if (rest.size() >= n) std::abort();  // every call makes progress
  }
  rest = text;
  for (int guard = 0; !rest.empty() && guard < 5000; ++guard) {
    const size_t n = rest.size();
    GetAndRemoveFirst(token, rest);
    if (rest.size() >= n) std::abort();
  }
  (void)HasExtension(text);
  (void)atofr(text.c_str(), &num, &den);
  return 0;
}
