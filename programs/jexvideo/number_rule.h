// What a dialog's number edit takes: whole numbers in a range, or a fraction in the switch
// form ("29.97", "30;1.001", "-1.5") in a range. The form is the one the switch's getter reads
// whole, so no typed value can carry another switch or leave text behind for the tool; the
// range is the one the field's own row gives. A value is never changed to fit: what the rule
// does not take is refused as it is typed, or kept out of the settings until it is finished.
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
  // What negative values mean, for the fields that take them; shown with the range.
  const char* note = nullptr;

  static constexpr int64_t kFractionMax = 1000000000;  // nine digits

  static constexpr NumberRule Range(int64_t lo, int64_t hi) { return {kWhole, lo, hi}; }
  static constexpr NumberRule Count() { return {kWhole, 0, std::numeric_limits<int32_t>::max()}; }
  static constexpr NumberRule Signed(const char* note = nullptr) {
    return {kWhole, std::numeric_limits<int32_t>::min() + 1, std::numeric_limits<int32_t>::max(), note};
  }
  // A fraction from 0 to hi.
  static constexpr NumberRule Fraction(int64_t hi = kFractionMax) { return {kFraction, 0, hi}; }
  // A fraction of either sign: a frame rate in milliseconds, a gamma, a scale factor.
  static constexpr NumberRule SignedFraction(const char* note = nullptr) {
    return {kFraction, -kFractionMax, kFractionMax, note};
  }
};

// As a validator sees a text being typed: acceptable, possibly on the way to acceptable
// (a prefix of a number in range, or a number missing a digit), or impossible.
enum class Typed { kAcceptable, kIntermediate, kInvalid };
Typed CheckNumber(const NumberRule& rule, std::string_view text);

// What the rule takes, in words: "A whole number from 2 to 64.", with the rule's note.
std::string DescribeNumber(const NumberRule& rule);

}  // namespace jexvideo
