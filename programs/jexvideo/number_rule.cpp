#include "programs/jexvideo/number_rule.h"

#include <cstdlib>

namespace jexvideo {

namespace {

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// Digits with at most one ".": the parts of a fraction's numerator and divisor.
bool IsDecimal(std::string_view t) {
  bool dot = false;
  for (char c : t) {
    if (c == '.') {
      if (dot) return false;
      dot = true;
    } else if (!IsDigit(c)) {
      return false;
    }
  }
  return true;
}

// Value of a fraction text ("a" or "a;b"), or a negative number when the divisor is zero.
double FractionValue(std::string_view t) {
  const size_t semi = t.find(';');
  const double a = std::strtod(std::string(t.substr(0, semi)).c_str(), nullptr);
  if (semi == std::string_view::npos) return a;
  const std::string_view b = t.substr(semi + 1);
  if (b.empty()) return a;
  const double d = std::strtod(std::string(b).c_str(), nullptr);
  return d > 0 ? a / d : -1;
}

Typed CheckWhole(const NumberRule& r, std::string_view t) {
  const bool negative = !t.empty() && t[0] == '-';
  const std::string_view digits = negative ? t.substr(1) : t;
  if (negative && r.lo >= 0) return Typed::kInvalid;
  if (digits.empty()) return negative ? Typed::kIntermediate : Typed::kAcceptable;
  if (digits.size() > 10) return Typed::kInvalid;
  for (char c : digits)
    if (!IsDigit(c)) return Typed::kInvalid;
  const int64_t v = std::strtoll(std::string(t).c_str(), nullptr, 10);
  if (v > r.hi || (negative && v < r.lo)) return Typed::kInvalid;  // more digits only go further
  if (v < r.lo) return Typed::kIntermediate;  // more digits may still reach the range
  return Typed::kAcceptable;
}

Typed CheckFraction(const NumberRule& r, std::string_view t) {
  const size_t semi = t.find(';');
  if (!IsDecimal(t.substr(0, semi))) return Typed::kInvalid;
  if (semi != std::string_view::npos && !IsDecimal(t.substr(semi + 1))) return Typed::kInvalid;
  if (t.empty()) return Typed::kAcceptable;
  if (t.find_first_of("0123456789") == std::string_view::npos) return Typed::kIntermediate;  // "." or ";"
  const double v = FractionValue(t);
  if (v < 0) return Typed::kIntermediate;  // "x;0" on the way to "x;0.5"
  return v > static_cast<double>(r.hi) ? Typed::kInvalid : Typed::kAcceptable;
}

}  // namespace

Typed CheckNumber(const NumberRule& rule, std::string_view text) {
  return rule.kind == NumberRule::kWhole ? CheckWhole(rule, text) : CheckFraction(rule, text);
}

std::string FixNumber(const NumberRule& rule, std::string_view text) {
  if (text.empty()) return "";
  if (rule.kind == NumberRule::kFraction) {
    switch (CheckFraction(rule, text)) {
      case Typed::kAcceptable:
        return std::string(text);
      case Typed::kIntermediate:  // no digit yet, or a zero divisor: the numerator alone
        if (text.find_first_of("0123456789") == std::string_view::npos) return "";
        return FixNumber(rule, text.substr(0, text.find(';')));
      case Typed::kInvalid: {
        const size_t semi = text.find(';');
        if (!IsDecimal(text.substr(0, semi)) ||
            (semi != std::string_view::npos && !IsDecimal(text.substr(semi + 1))))
          return "";
        return std::to_string(rule.hi);
      }
    }
  }
  const bool negative = text[0] == '-';
  const std::string_view digits = negative ? text.substr(1) : text;
  if (digits.empty()) return "";
  for (char c : digits)
    if (!IsDigit(c)) return "";
  int64_t v = digits.size() > 10 ? (negative ? rule.lo : rule.hi) : std::strtoll(std::string(text).c_str(), nullptr, 10);
  if (v < rule.lo) v = rule.lo;
  if (v > rule.hi) v = rule.hi;
  return std::to_string(v);
}

}  // namespace jexvideo
