/*
 * Checks that the text helpers count, cut and change case by UTF-8 code point rather than by byte,
 * and that trim strips surrounding spaces, tabs and newlines, down to an empty string.
 */
#include "vantor/text.h"

#include <gtest/gtest.h>

namespace vantor::text {
namespace {

TEST(text_test, counts_and_cuts_by_code_point) {
  EXPECT_EQ(length("Bossa Nova"), 10u);
  EXPECT_EQ(length("Caf\xC3\xA9 \xE2\x82\xAC"), 6u);          // "Café €"
  EXPECT_EQ(prefix("\xC3\xA9t\xC3\xA9", 2), "\xC3\xA9t");      // "ét"
  EXPECT_EQ(substr("a\xF0\x9F\x8E\xB9" "bc", 1, 2), "\xF0\x9F\x8E\xB9" "b");
  EXPECT_EQ(length("\xFF\xFE"), 2u);  // invalid bytes count one each
}

TEST(text_test, case_changes) {
  EXPECT_EQ(upper("caf\xC3\xA9"), "CAF\xC3\x89");
  EXPECT_EQ(lower("\xC3\x89T\xC3\x89"), "\xC3\xA9t\xC3\xA9");
  // ascii_upper changes only ASCII letters, so the two-byte é keeps its lower case, unlike with
  // upper.
  EXPECT_EQ(ascii_upper("pa3x le\xC3\xA9"), "PA3X LE\xC3\xA9");
  EXPECT_EQ(trim("  PA4X \t\n"), "PA4X");
  EXPECT_EQ(trim("   "), "");
}

}  // namespace
}  // namespace vantor::text
