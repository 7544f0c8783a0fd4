/*
 * Checks ReadNumber against a table of texts. It shows which texts count as a number for a given
 * decimal separator and the value each gives. It then pins down where exponent digits stop.
 */
#include <gtest/gtest.h>

#include <cmath>

#include "platform/Exceptions.h"
#include "platform/NumberText.h"

namespace {

struct NumberCase {
  const char* text;
  char separator;
  bool isNumber;
  long double value;
};

TEST(ReadNumber, FollowsTheTypedNumberRule) {
  // Only spaces may surround the number, not tabs, and a lone separator reads as 0. A dangling e
  // or e+ is ignored. The other separator or a thousands comma makes no number, as do an exponent
  // that overflows extended, inf, nan and hex.
  const NumberCase cases[] = {
      {"30", '.', true, 30.0L},
      {"  +7  ", '.', true, 7.0L},
      {"-1", '.', true, -1.0L},
      {"-1.0", '.', true, -1.0L},
      {"-1e0", '.', true, -1.0L},
      {" -1 ", '.', true, -1.0L},
      {".", '.', true, 0.0L},
      {",", ',', true, 0.0L},
      {"30e", '.', true, 30.0L},
      {"30E+", '.', true, 30.0L},
      {"2.5e-1", '.', true, 0.25L},
      {"30,5", ',', true, 30.5L},
      {"30,5", '.', false, 0},
      {"30.5", ',', false, 0},
      {"", '.', false, 0},
      {"   ", '.', false, 0},
      {"+", '.', false, 0},
      {"\t30", '.', false, 0},
      {"30\t", '.', false, 0},
      {"abc", '.', false, 0},
      {"1,000", '.', false, 0},
      {"1e5000", '.', false, 0},
      {"1e4999", '.', false, 0},
      {"1e0005", '.', true, 1e5L},
      {"inf", '.', false, 0},
      {"nan", '.', false, 0},
      {"0x10", '.', false, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    auto v = ReadNumber(c.text, c.separator);
    ASSERT_EQ(v.has_value(), c.isNumber);
    // The value is compared only when the text is accepted.
    if (c.isNumber) {
      EXPECT_EQ(*v, c.value);
    }
  }
}

TEST(ReadNumber, ExponentDigitsStopAt500) {
  // 499 is still below 500, so a third digit is taken: 4990 overflows extended.
  EXPECT_FALSE(ReadNumber("1e4990", '.').has_value());
  // 500 stops the exponent; the digit left over makes it no number.
  EXPECT_FALSE(ReadNumber("0e5000", '.').has_value());
  // With a zero mantissa no exponent can overflow, so this pair isolates the digit stop from the
  // overflow check.
  EXPECT_TRUE(ReadNumber("0e499", '.').has_value());
}

}  // namespace
