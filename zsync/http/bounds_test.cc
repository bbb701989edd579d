#include "zsync/http/bounds.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "testsupport/captured_output.h"
#include "zsync/http/quote.h"

namespace zsync::http {
namespace {

constexpr char kName[] = "ZSYNC_HTTP_STALL_TIMEOUT";

struct Read {
  long seconds;         // the bound, or the default that holds
  std::string warning;  // the error's text; empty for a bound
  std::string printed;  // what the library wrote to standard output and standard error
};

// The bound that `value` (nullopt: unset) gives.
Read readBound(const std::optional<std::string>& value) {
  if (value) {
    setenv(kName, value->c_str(), 1);
  } else {
    unsetenv(kName);
  }
  testsupport::CapturedOutput out(1);
  testsupport::CapturedOutput err(2);
  auto bound = BoundFromEnvironment(kName, std::chrono::seconds(60));
  Read read{bound.value_or(std::chrono::seconds(60)).count(), bound ? "" : bound.error().text(),
            out.Take() + err.Take()};
  EXPECT_TRUE(bound || bound.error().IsInvalidArgument()) << read.warning;
  unsetenv(kName);
  return read;
}

std::string warning(const std::string& value) {
  return "ZSYNC_HTTP_STALL_TIMEOUT=" + Quote(value) +
         " is not a whole number of seconds from 1 to 86400; the bound stays at 60 s";
}

// The library prints nothing: a value that is no bound comes back as an error for the launcher.
TEST(BoundFromEnvironment, WholeSecondsFromOneToADayOrOneWarningAndTheDefault) {
  struct Case {
    std::optional<std::string> value;
    long seconds;  // 60 with a warning, unless `silent`
    bool silent = false;
  };
  for (const Case& c : std::vector<Case>{
           {std::nullopt, 60, true},
           {"", 60, true},  // set but empty: as unset
           {"1", 1},
           {"3", 3},
           {"007", 7},
           {"86400", 86400},
           {"0", 60},
           {"-5", 60},
           {"+5", 60},
           {" 5", 60},
           {"5 ", 60},
           {"5s", 60},
           {"1.5", 60},
           {"abc", 60},
           {"86401", 60},
           {"10000000000", 60},
           {"99999999999999999999999999", 60},
           {"-99999999999999999999999999", 60},
           {"4\n2", 60},
       }) {
    const std::string label = c.value ? Quote(*c.value) : "unset";
    Read read = readBound(c.value);
    EXPECT_EQ(read.seconds, c.seconds) << label;
    const bool valid = c.value && c.seconds != 60;
    EXPECT_EQ(read.warning, valid || c.silent ? "" : warning(*c.value)) << label;
    EXPECT_EQ(read.printed, "") << label;
  }
}

TEST(BoundFromEnvironment, RandomValuesInAndOutOfRange) {
  std::mt19937_64 random(20);
  for (int i = 0; i < 500; ++i) {
    const long in = std::uniform_int_distribution<long>(1, 86400)(random);
    EXPECT_EQ(readBound(std::to_string(in)).seconds, in);
    const long long out = std::uniform_int_distribution<long long>(86401, INT64_MAX)(random);
    const long long negative = -std::uniform_int_distribution<long long>(0, INT64_MAX)(random);
    for (long long bad : {out, negative}) {
      Read read = readBound(std::to_string(bad));
      EXPECT_EQ(read.seconds, 60) << bad;
      EXPECT_EQ(read.warning, warning(std::to_string(bad))) << bad;
      EXPECT_EQ(read.printed, "") << bad;
    }
  }
}

}  // namespace
}  // namespace zsync::http
