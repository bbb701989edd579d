// Runs the real depthwell binary with command lines that end before a camera is opened, so
// these run with the real camera library too, camera or not.

#include <gtest/gtest.h>

#include "depthwell/tests/binary_case.h"

namespace depthwell_test {
namespace {

using Case = BinaryCase;

class CommandLineBinary : public testing::TestWithParam<Case> {};

TEST_P(CommandLineBinary, PrintsAndEndsAsExpected) { runBinaryCase(GetParam()); }

INSTANTIATE_TEST_SUITE_P(
    BeforeTheCamera, CommandLineBinary,
    testing::Values(
        Case{"help", {"--help"}, {}, 0, kBanner + kUsage, ""},
        Case{"flag_in_size_position",
             {"0", "640", "480", "--disable-depth"},
             {},
             1,
             kBanner,
             "failed to parse depth_width \"--disable-depth\"\n"},
        Case{"both_disabled",
             {"0", "0", "0", "0", "0", "--disable-color", "--disable-depth"},
             {},
             1,
             kBanner + kNotes,
             "cannot disable both color and depth\n"},
        Case{"empty_size", {"0", ""}, {}, 1, kBanner, "failed to parse color_width \"\"\n"},
        Case{"no_digits",
             {"0", "1280", "abc"},
             {},
             1,
             kBanner,
             "failed to parse color_height \"abc\"\n"},
        Case{"size_beyond_32_bits",
             {"0", "4294967936", "480"},
             {},
             1,
             kBanner,
             "failed to parse color_width \"4294967936\"\n"}),
    [](const testing::TestParamInfo<Case>& info) { return info.param.name; });

}  // namespace
}  // namespace depthwell_test
