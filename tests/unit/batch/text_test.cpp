/*
 * Edge cases of three text and number helpers: turning a double into an int, cutting UTF-8 at a
 * byte limit, and writing control characters as visible escapes.
 */
#include "platform/text.h"

#include <gtest/gtest.h>

#include <climits>
#include <cmath>
#include <string>

TEST(ClampToInt, TruncatesTowardZeroWithinIntsRange) {
  const struct {
    double v;
    int expected;
  } cases[] = {
      {0.0, 0},
      {2.9, 2},
      {-2.9, -2},
      {1e30, INT_MAX},
      {-1e30, INT_MIN},
      {2147483647.5, INT_MAX},
      {-2147483648.5, INT_MIN},
      {HUGE_VAL, INT_MAX},
      {-HUGE_VAL, INT_MIN},
      {std::nan(""), 0},
  };
  for (const auto &c : cases)
    EXPECT_EQ(clamp_to_int(c.v), c.expected) << c.v;
}

TEST(Utf8Cut, NeverSplitsACharacter) {
  // "a", then é (2 bytes), € (3 bytes), 😀 (4 bytes).
  const std::string text = "a\xc3\xa9\xe2\x82\xac\xf0\x9f\x98\x80";
  const struct {
    // A limit of 5 falls inside the euro sign at offsets 3 to 5, so only 3 bytes stay.
    std::size_t limit, kept;
  } cases[] = {
      {0, 0}, {1, 1}, {2, 1}, {3, 3},   {4, 3},   {5, 3},
      {6, 6}, {7, 6}, {9, 6}, {10, 10}, {50, 10},
  };
  for (const auto &c : cases)
    EXPECT_EQ(utf8_cut(text.data(), text.size(), c.limit), c.kept) << c.limit;
  // A stray continuation byte at the start backs off to nothing.
  EXPECT_EQ(utf8_cut("\x80\x80x", 3, 1), 0u);
}

TEST(EscapeControls, ShowsEveryControlCharacterAndKeepsTheRest) {
  EXPECT_EQ(escape_controls(std::string("a\tb\nc\x1b[31m\x7f", 11)),
            "a\\x09b\\x0Ac\\x1B[31m\\x7F");
  // The explicit length keeps the embedded NUL in the string.
  EXPECT_EQ(escape_controls(std::string("nul\0end", 7)), "nul\\x00end");
  EXPECT_EQ(escape_controls("caf\xc3\xa9 \xe2\x9c\x93"),
            "caf\xc3\xa9 \xe2\x9c\x93");
  EXPECT_EQ(escape_controls(""), "");
}
