/*
 * Checks the text helpers on case mapping, invalid UTF-8, Unicode blanks and the edges of decimal
 * parsing.
 */
#include "zsync/control/text.h"

#include <gtest/gtest.h>

namespace zsync::control {
namespace {

TEST(ToLowerUnicode, MapsLettersAndKeepsInvalidBytes) {
  EXPECT_EQ(ToLowerUnicode("Hash-LENGTHS"), "hash-lengths");
  EXPECT_EQ(ToLowerUnicode("\xC3\x84\xCE\xA9\xD0\x96"), "\xC3\xA4\xCF\x89\xD0\xB6");  // ÄΩЖ
  // The lone 0xFF and the lead byte with no continuation are copied as they are, while the ASCII
  // letters around them are still lowered.
  EXPECT_EQ(ToLowerUnicode("A\xFF\xC3Z"), "a\xFF\xC3z");
}

TEST(TrimUnicodeSpace, RemovesWhiteSpaceAtBothEndsOnly) {
  EXPECT_EQ(TrimUnicodeSpace(" \t\v\f\r\n a b \r\n"), "a b");
  EXPECT_EQ(TrimUnicodeSpace("\xC2\x85\xE2\x80\x80x\xE2\x80\xA8"), "x");
  EXPECT_EQ(TrimUnicodeSpace("\xC2\xA0"), "");
  // A lead byte with nothing after it does not decode, so trimming stops there.
  EXPECT_EQ(TrimUnicodeSpace("x\xC2"), "x\xC2");
}

TEST(ParseNumbers, DigitsOnlyWithinRange) {
  EXPECT_EQ(ParseUint64("0").value(), 0u);
  EXPECT_EQ(ParseUint64("18446744073709551615").value(), UINT64_MAX);
  for (const char* bad : {"", "+1", "-1", " 1", "1 ", "0x10", "18446744073709551616", "1e3"}) {
    EXPECT_FALSE(ParseUint64(bad).has_value()) << bad;
  }
  EXPECT_EQ(ParseInt64("-9223372036854775808").value(), INT64_MIN);
  EXPECT_EQ(ParseInt64("+7").value(), 7);
  // from_chars stops at the '-' in "1-", so the end check fails.
  for (const char* bad : {"", "-", "+-1", "--1", "9223372036854775808", "1-"}) {
    EXPECT_FALSE(ParseInt64(bad).has_value()) << bad;
  }
}

}  // namespace
}  // namespace zsync::control
