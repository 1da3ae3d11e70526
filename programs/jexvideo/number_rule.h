// What a dialog's number edit takes: whole numbers in a range, or a fraction in the switch
// form ("29.97", "30;1.001") up to a bound. The edits' validators and the saving of a dialog
// both follow it, so no typed value can carry another switch or leave its range.
#pragma once

#include <cstdint>
#include <limits>
#include <string>
#include <string_view>

namespace jexvideo {

struct NumberRule {
  enum Kind { kWhole, kFraction } kind = kWhole;
  int64_t lo = 0;
  int64_t hi = std::numeric_limits<int32_t>::max();

  static constexpr NumberRule Range(int64_t lo, int64_t hi) { return {kWhole, lo, hi}; }
  static constexpr NumberRule Count() { return {kWhole, 0, std::numeric_limits<int32_t>::max()}; }
  static constexpr NumberRule Signed() {
    return {kWhole, std::numeric_limits<int32_t>::min() + 1, std::numeric_limits<int32_t>::max()};
  }
  // A fraction from 0 to hi.
  static constexpr NumberRule Fraction(int64_t hi = 1000000) { return {kFraction, 0, hi}; }
};

// As a validator sees a text being typed: acceptable, possibly on the way to acceptable
// (a prefix of a number in range), or impossible.
enum class Typed { kAcceptable, kIntermediate, kInvalid };
Typed CheckNumber(const NumberRule& rule, std::string_view text);

// The text made acceptable: empty stays empty, a number outside the range becomes the nearest
// bound, a text that is no number at all becomes empty.
std::string FixNumber(const NumberRule& rule, std::string_view text);

}  // namespace jexvideo
