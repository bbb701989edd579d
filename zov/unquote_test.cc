/*
 * Checks that Unquote turns each supported escape into the expected bytes and returns nullopt for
 * malformed quoting, escapes, digit counts and out-of-range values.
 */
#include "zov/unquote.h"

#include <gtest/gtest.h>

namespace zov {
namespace {

TEST(Unquote, ResolvesEscapes) {
  std::pair<std::string, std::string> cases[] = {
      {R"("")", ""},
      {R"("plain text")", "plain text"},
      {R"("a\"b\\c")", "a\"b\\c"},
      {R"("\a\b\f\n\r\t\v")", "\a\b\f\n\r\t\v"},
      {R"("\x41\101")", "AA"},
      {R"("\u263a\U0001F600")", "\xe2\x98\xba\xf0\x9f\x98\x80"},
  };
  for (const auto& [in, out] : cases) {
    auto got = Unquote(in);
    ASSERT_TRUE(got) << in;
    EXPECT_EQ(*got, out) << in;
  }
}

TEST(Unquote, RejectsMalformedStrings) {
  for (std::string bad :
       {R"(")", R"("abc)", R"(abc")", R"("a"b")", R"("a\")", R"("\q")", R"("\x4")", R"("\xZZ")",
        R"("\400")", R"("\12")", R"("\ud800")", R"("\U00110000")", "\"a\nb\"", R"("\')"}) {
    EXPECT_FALSE(Unquote(bad)) << bad;
  }
}

}  // namespace
}  // namespace zov
