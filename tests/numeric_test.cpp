/*
 * Pins the numeric helpers: floor division and modulo, round-half-to-even, comma digit grouping,
 * and parsers that saturate at the int64 limits and report bad input as nullopt rather than
 * throwing.
 */
#include "vantor/numeric.h"

#include <cstdint>
#include <limits>

#include <gtest/gtest.h>

namespace vantor::numeric {
namespace {

TEST(numeric_test, floor_div_and_mod_round_toward_minus_infinity) {
  struct Case { int64_t a, b, q, r; };
  // Unlike C++ / and %, the quotient rounds down and the remainder takes the divisor's sign: -7/2
  // gives -4 remainder 1, because -4*2+1 = -7, and 7/-2 gives -4 remainder -1.
  const Case cases[] = {{7, 2, 3, 1}, {-7, 2, -4, 1}, {7, -2, -4, -1}, {-7, -2, 3, -1},
                        {0, 8, 0, 0},  {-1, 8, -1, 7}, {-8, 8, -1, 0}, {15, 8, 1, 7}};
  for (const auto& c : cases) {
    EXPECT_EQ(floor_div(c.a, c.b), c.q) << c.a << "/" << c.b;
    EXPECT_EQ(floor_mod(c.a, c.b), c.r) << c.a << "%" << c.b;
  }
}

// Exact ties go to the even neighbour, so 0.5→0, 1.5→2, 2.5→2 and -2.5→-2; 2.6 is no tie and
// rounds to 3.
TEST(numeric_test, round_half_even_ties) {
  EXPECT_EQ(round_half_even(0.5), 0.0);
  EXPECT_EQ(round_half_even(1.5), 2.0);
  EXPECT_EQ(round_half_even(2.5), 2.0);
  EXPECT_EQ(round_half_even(-2.5), -2.0);
  EXPECT_EQ(round_half_even(2.6), 3.0);
}

TEST(numeric_test, thousands_groups_digits) {
  EXPECT_EQ(thousands(0), "0");
  EXPECT_EQ(thousands(999), "999");
  EXPECT_EQ(thousands(1000), "1,000");
  EXPECT_EQ(thousands(1234567), "1,234,567");
  EXPECT_EQ(thousands(-1234), "-1,234");
  // INT64_MIN has no positive counterpart in int64, so this case pins that the sign is handled
  // without overflowing.
  EXPECT_EQ(thousands(std::numeric_limits<int64_t>::min()), "-9,223,372,036,854,775,808");
}

TEST(numeric_test, digit_parsing_saturates_and_never_throws) {
  EXPECT_EQ(parse_int("42"), 42);
  EXPECT_EQ(parse_int("-42"), -42);
  EXPECT_EQ(parse_int(""), std::nullopt);
  EXPECT_EQ(parse_int("4x"), std::nullopt);
  // parse_int needs the whole string to be an optionally signed number, while leading_digits reads
  // only a leading digit run. Both clamp overflow to the int64 limits.
  EXPECT_EQ(parse_int("99999999999999999999"), std::numeric_limits<int64_t>::max());
  EXPECT_EQ(parse_int("-99999999999999999999"), std::numeric_limits<int64_t>::min());
  EXPECT_EQ(leading_digits("12.PCG"), 12);
  EXPECT_EQ(leading_digits("X12"), std::nullopt);
  EXPECT_EQ(leading_digits("99999999999999999999.PCG"), std::numeric_limits<int64_t>::max());
}

}  // namespace
}  // namespace vantor::numeric
