// The number edits' rule: what may be typed, and what a finished edit becomes.
#include "programs/jexvideo/number_rule.h"

#include <gtest/gtest.h>

namespace jexvideo {
namespace {

struct Case {
  NumberRule rule;
  const char* text;
  Typed typed;
  const char* fixed;
};

TEST(NumberRule, TypedTextsAndTheirFixedForm) {
  const NumberRule preview = NumberRule::Range(2, 64), contrast = NumberRule::Range(0, 127);
  const NumberRule peak = NumberRule::Fraction(10);
  const Case cases[] = {
      // Empty is a choice: the switch is left out.
      {preview, "", Typed::kAcceptable, ""},
      {preview, "8", Typed::kAcceptable, "8"},
      {preview, "64", Typed::kAcceptable, "64"},
      // "1" may become "16"; left as it is, it is raised to the lowest value.
      {preview, "1", Typed::kIntermediate, "2"},
      {preview, "65", Typed::kInvalid, "64"},
      {preview, "100", Typed::kInvalid, "64"},
      {preview, "-3", Typed::kInvalid, "2"},
      {contrast, "0", Typed::kAcceptable, "0"},
      {contrast, "128", Typed::kInvalid, "127"},
      // Anything that could carry another switch is no number.
      {contrast, "1 /o", Typed::kInvalid, ""},
      {contrast, "/x", Typed::kInvalid, ""},
      {contrast, "12a", Typed::kInvalid, ""},
      {NumberRule::Count(), "99999999999", Typed::kInvalid, "2147483647"},
      // Signed values: a lone minus is on its way to a number.
      {NumberRule::Signed(), "-", Typed::kIntermediate, ""},
      {NumberRule::Signed(), "-250", Typed::kAcceptable, "-250"},
      {NumberRule::Range(-10, 10), "-11", Typed::kInvalid, "-10"},
      // Fractions in the switch form, up to their bound.
      {peak, "2.5", Typed::kAcceptable, "2.5"},
      {peak, "10", Typed::kAcceptable, "10"},
      {peak, "10.5", Typed::kInvalid, "10"},
      {peak, "30;3", Typed::kAcceptable, "30;3"},  // 30 / 3 = 10
      {peak, "30;2", Typed::kInvalid, "10"},
      {peak, "3;0", Typed::kIntermediate, "3"},   // a divisor being typed
      {peak, ".", Typed::kIntermediate, ""},
      {peak, "1.2.3", Typed::kInvalid, ""},
      {peak, "-1", Typed::kInvalid, ""},
      {NumberRule::Fraction(), "30;1.001", Typed::kAcceptable, "30;1.001"},
      {NumberRule::Fraction(), "29.97", Typed::kAcceptable, "29.97"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(c.typed, CheckNumber(c.rule, c.text));
    const std::string fixed = FixNumber(c.rule, c.text);
    EXPECT_EQ(c.fixed, fixed);
    EXPECT_EQ(Typed::kAcceptable, CheckNumber(c.rule, fixed));  // the fixed form always passes
  }
}

}  // namespace
}  // namespace jexvideo
