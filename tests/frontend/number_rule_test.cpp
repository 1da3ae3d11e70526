// The number edits' rule: which typed texts the switch readers take whole, which are on the
// way there, and which no reader takes at all.
#include "programs/jexvideo/number_rule.h"

#include <gtest/gtest.h>

namespace jexvideo {
namespace {

TEST(NumberRule, TypedTextsAgainstTheSwitchForms) {
  struct Case {
    NumberRule rule;
    const char* text;
    Typed typed;
  };
  const NumberRule preview = NumberRule::Range(2, 64), contrast = NumberRule::Range(0, 127);
  const NumberRule peak = NumberRule::Fraction(10), rate = NumberRule::Fraction(),
                   scale = NumberRule::SignedFraction();
  const Case cases[] = {
      // Empty is a choice everywhere: the switch is left out.
      {preview, "", Typed::kAcceptable},
      {scale, "", Typed::kAcceptable},
      // Whole numbers in their row's range; more digits only go further past the top.
      {preview, "8", Typed::kAcceptable},
      {preview, "64", Typed::kAcceptable},
      {preview, "1", Typed::kIntermediate},  // may become 16
      {preview, "65", Typed::kInvalid},
      {preview, "-3", Typed::kInvalid},
      {contrast, "0", Typed::kAcceptable},
      {contrast, "128", Typed::kInvalid},
      {NumberRule::Count(), "2147483647", Typed::kAcceptable},
      {NumberRule::Count(), "2147483648", Typed::kInvalid},
      {NumberRule::Count(), "99999999999", Typed::kInvalid},
      {NumberRule::Count(), "1.5", Typed::kInvalid},  // the number reader leaves ".5" behind
      // Anything that could carry another switch, or that no reader takes.
      {contrast, "1 /o", Typed::kInvalid},
      {contrast, "/x", Typed::kInvalid},
      {contrast, "12a", Typed::kInvalid},
      {contrast, "+5", Typed::kInvalid},
      {scale, "2 /o", Typed::kInvalid},
      {scale, "1/2", Typed::kInvalid},
      // Signed whole numbers: a lone minus is on its way to one.
      {NumberRule::Signed(), "-", Typed::kIntermediate},
      {NumberRule::Signed(), "-250", Typed::kAcceptable},
      {NumberRule::Signed(), "2-5", Typed::kInvalid},
      {NumberRule::Range(-10, 10), "-11", Typed::kInvalid},
      // Fractions as the reader takes them: "a", "a.b", "a;b", "a;b.c".
      {rate, "29.97", Typed::kAcceptable},
      {rate, "30;1.001", Typed::kAcceptable},
      {rate, "30.", Typed::kAcceptable},
      {rate, "30;", Typed::kAcceptable},  // the divisor's ";" alone is read and ignored
      {rate, ".5", Typed::kIntermediate},  // the reader needs a digit first
      {rate, "30;.5", Typed::kIntermediate},
      {rate, ".", Typed::kIntermediate},
      {rate, "3;0", Typed::kIntermediate},  // on the way to 3;0.5
      {rate, "1.2.3", Typed::kInvalid},
      {rate, "3;4;5", Typed::kInvalid},
      {rate, "3;-4", Typed::kInvalid},  // the divisor has no sign
      {rate, "-1", Typed::kInvalid},
      {rate, "1234567890", Typed::kInvalid},  // past the reader's 32 bits once a divisor is typed
      {rate, "99999;99999", Typed::kAcceptable},
      {rate, "999999999;1.0000000", Typed::kInvalid},  // 999999999 x 10000000 is past 32 bits
      // Up to a bound: past it, a divisor may still bring the value back.
      {peak, "2.5", Typed::kAcceptable},
      {peak, "10", Typed::kAcceptable},
      {peak, "10.5", Typed::kIntermediate},
      {peak, "30", Typed::kIntermediate},
      {peak, "30;3", Typed::kAcceptable},  // 30 / 3 = 10
      {peak, "30;2", Typed::kIntermediate},
      {peak, "-1", Typed::kInvalid},
      // Signed fractions: scale factors and milliseconds a frame.
      {scale, "-", Typed::kIntermediate},
      {scale, "-2", Typed::kAcceptable},
      {scale, "-1.5", Typed::kAcceptable},
      {scale, "-.5", Typed::kIntermediate},
      {scale, "-40;1.5", Typed::kAcceptable},
      {scale, "--2", Typed::kInvalid},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(c.typed, CheckNumber(c.rule, c.text));
  }
}

TEST(NumberRule, DescribesWhatItTakes) {
  EXPECT_EQ("A whole number from 2 to 64.", DescribeNumber(NumberRule::Range(2, 64)));
  EXPECT_EQ("A whole number, 0 or more.", DescribeNumber(NumberRule::Count()));
  EXPECT_EQ("A whole number, negative or positive. -1 sets every bit.",
            DescribeNumber(NumberRule::Signed("-1 sets every bit.")));
  EXPECT_EQ("A number from 0 to 10; fractions as 2.5 or 5;2.", DescribeNumber(NumberRule::Fraction(10)));
  EXPECT_EQ("A number, 0 or more; fractions as 2.5 or 30;1.001.", DescribeNumber(NumberRule::Fraction()));
  EXPECT_EQ("A number, negative or positive; fractions as 2.5 or 30;1.001.",
            DescribeNumber(NumberRule::SignedFraction()));
}

}  // namespace
}  // namespace jexvideo
