#include "programs/jexvideo/number_rule.h"

#include <cstdlib>

namespace jexvideo {

namespace {

constexpr int64_t kMax32 = std::numeric_limits<int32_t>::max();

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// One number of a fraction as the switch reader takes it: digits, then optionally "." and
// more digits; read as value = num / den with den a power of ten.
struct Decimal {
  bool ok = true;        // only digits and at most one "."
  bool complete = true;  // starts with a digit (else the reader stops at once)
  int digits = 0;
  int64_t num = 0, den = 1;
};

Decimal ReadDecimal(std::string_view t) {
  Decimal d;
  d.complete = !t.empty() && IsDigit(t[0]);
  bool dot = false;
  for (char c : t) {
    if (c == '.') {
      if (dot) d.ok = false;
      dot = true;
    } else if (!IsDigit(c)) {
      d.ok = false;
    } else if (++d.digits <= 9) {
      d.num = d.num * 10 + (c - '0');
      if (dot) d.den *= 10;
    }
  }
  return d;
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

// "[-]a[;b]", a and b decimals: the reader's numerator is a's value times b's denominator,
// its denominator a's times b's numerator, each in 32 bits.
Typed CheckFraction(const NumberRule& r, std::string_view t) {
  if (t.empty()) return Typed::kAcceptable;
  const bool negative = t[0] == '-';
  if (negative && r.lo >= 0) return Typed::kInvalid;
  const std::string_view body = negative ? t.substr(1) : t;
  const size_t semi = body.find(';');
  const Decimal a = ReadDecimal(body.substr(0, semi));
  const bool divided = semi != std::string_view::npos;
  const std::string_view divisor = divided ? body.substr(semi + 1) : std::string_view();
  const Decimal b = ReadDecimal(divisor);
  if (!a.ok || !b.ok || a.digits > 9 || b.digits > 9) return Typed::kInvalid;
  if (divided && b.digits > 0 && (a.num * b.den > kMax32 || a.den * b.num > kMax32)) return Typed::kInvalid;
  // A digit is still missing in front of the number or of its divisor ("-", ".5", "3;.5").
  if (!a.complete || (!divisor.empty() && !b.complete)) return Typed::kIntermediate;
  if (divided && b.digits > 0 && b.num == 0) return Typed::kIntermediate;  // "3;0" on the way to "3;0.5"
  double v = static_cast<double>(a.num) / static_cast<double>(a.den);
  if (divided && b.digits > 0) v = v * static_cast<double>(b.den) / static_cast<double>(b.num);
  if (negative) v = -v;
  // Out of range: a divisor may still bring it in.
  if (v > static_cast<double>(r.hi) || v < static_cast<double>(r.lo)) return Typed::kIntermediate;
  return Typed::kAcceptable;
}

}  // namespace

Typed CheckNumber(const NumberRule& rule, std::string_view text) {
  return rule.kind == NumberRule::kWhole ? CheckWhole(rule, text) : CheckFraction(rule, text);
}

std::string DescribeNumber(const NumberRule& r) {
  std::string out;
  if (r.kind == NumberRule::kWhole) {
    if (r.lo < 0 && r.hi >= kMax32)
      out = "A whole number, negative or positive.";
    else if (r.hi >= kMax32)
      out = "A whole number, " + std::to_string(r.lo) + " or more.";
    else
      out = "A whole number from " + std::to_string(r.lo) + " to " + std::to_string(r.hi) + ".";
  } else {
    if (r.lo < 0)
      out = "A number, negative or positive; fractions as 2.5 or 30;1.001.";
    else if (r.hi >= NumberRule::kFractionMax)
      out = "A number, 0 or more; fractions as 2.5 or 30;1.001.";
    else
      out = "A number from 0 to " + std::to_string(r.hi) + "; fractions as 2.5 or 5;2.";
  }
  if (r.note) {
    out += ' ';
    out += r.note;
  }
  return out;
}

}  // namespace jexvideo
