/*
 * Checks that ToSingle converts in-range extended values exactly and throws EOverflow, with its
 * message, for values beyond the single range in either sign.
 */
#include <gtest/gtest.h>

#include "platform/Exceptions.h"
#include "platform/Rounding.h"

TEST(ToSingle, OverflowsBeyondTheSingleRange) {
  EXPECT_EQ(ToSingle(30.0L), 30.0f);
  EXPECT_THROW(ToSingle(1e39L), EOverflow);
  EXPECT_THROW(ToSingle(-1e39L), EOverflow);
  try {
    ToSingle(1e39L);
  } catch (const EOverflow& e) {
    EXPECT_STREQ(e.what(), "Floating point overflow");
  }
}
