// Runs the real depthwell binary on the simulated cameras: command line, pipeline-start
// failures and the start-up printout, compared text for text.

#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

#include "depthwell/tests/binary_case.h"
#include "testsupport/subprocess.h"

namespace {

using namespace std::chrono_literals;
using namespace depthwell_test;

// Port "0": the server takes any free port, so tests running at once never collide.
const std::string kListening = "listening on 0.0.0.0:0\n";

// The line the binary prints when an exception ends its start, with the exception text in quotes.
std::string caught(const std::string& text) { return "caught exception: \"" + text + "\"\n"; }

using Case = depthwell_test::BinaryCase;

// As used below, each Case gives a name, the arguments after the binary, the simulated devices,
// the exit status or kKeepsRunning, then the expected standard output and standard error.
class DepthwellBinary : public testing::TestWithParam<Case> {};

TEST_P(DepthwellBinary, PrintsAndEndsAsExpected) { depthwell_test::runBinaryCase(GetParam()); }

// Printout of a start with every size at 0, which gives 1280x720 for both streams, up to the ready
// line.
const std::string kDefaultStart = kBanner + kNotes + kD435 + summary(1280, 720, 1280, 720) + kReady;
const std::string kDefaultServing = kDefaultStart + kListening;

// The first argument is the port. The cases show lenient size parsing: trailing text, a plus sign
// and a leading space pass, and unknown flags are ignored. A negative size is rejected only by the
// camera, as "Couldn't resolve requests".
INSTANTIATE_TEST_SUITE_P(
    CommandLine, DepthwellBinary,
    testing::Values(
        Case{"help_with_more_arguments_is_the_port",
             {"--help", "1"},
             {},
             1,
             kBanner + kNotes + kD435 + caught("Couldn't resolve requests"),
             ""},
        Case{"text_after_digits_ignored",
             {"0", "640x480"},
             {},
             kKeepsRunning,
             kBanner + kNotes + kD435 + summary(640, 480, 640, 480) + kReady + kListening,
             ""},
        Case{"debug_as_port_is_no_flag",
             {"--debug"},
             {},
             1,
             kDefaultStart,
             "failed to listen on 0.0.0.0:--debug\n"},
        Case{"color_note_even_when_color_disabled",
             {"0", "0", "0", "640", "480", "--disable-color"},
             {},
             kKeepsRunning,
             kBanner + kColorNote + kD435 + summary(0, 0, 640, 480) + kReady + kListening,
             ""},
        Case{"plus_sign_parses",
             {"0", "+640", " 480"},
             {},
             kKeepsRunning,
             kBanner + kDepthNote + kD435 + summary(640, 480, 640, 480) + kReady + kListening,
             ""},
        Case{"negative_size_reaches_the_camera",
             {"0", "-640", "480"},
             {},
             1,
             kBanner + kDepthNote + kD435 + caught("Couldn't resolve requests"),
             ""},
        Case{"unknown_flags_ignored",
             {"0", "0", "0", "0", "0", "--Disable-Depth", "x"},
             {},
             kKeepsRunning,
             kDefaultServing,
             ""}),
    [](const testing::TestParamInfo<Case>& info) { return info.param.name; });

// The devices string picks the simulated cameras: "" for none, "rgb" for one without a depth
// sensor, and a list of which the first is used.
INSTANTIATE_TEST_SUITE_P(
    PipelineStart, DepthwellBinary,
    testing::Values(
        Case{"no_camera",
             {},
             "",
             1,
             kBanner + kNotes +
                 caught("no device connected; please connect an Intel RealSense device"),
             ""},
        Case{"no_depth_sensor",
             {},
             "rgb",
             1,
             kBanner + kNotes + kRgb + caught("Device does not have a depth sensor"),
             ""},
        Case{"no_depth_sensor_with_depth_disabled",
             {"0", "0", "0", "0", "0", "--disable-depth"},
             "rgb",
             kKeepsRunning,
             kBanner + kNotes + kRgb + summary(1280, 720, 0, 0) + kReady + kListening,
             ""},
        Case{"undeliverable_size",
             {"0", "641", "480"},
             {},
             1,
             kBanner + kDepthNote + kD435 + caught("Couldn't resolve requests"),
             ""},
        Case{"depth_aligned_to_color_size",
             {"0", "1280", "720", "848", "480"},
             {},
             kKeepsRunning,
             kBanner + kD435 + summary(1280, 720, 1280, 720) + kReady + kListening,
             ""},
        Case{"depth_own_size_without_color",
             {"0", "0", "0", "424", "240", "--disable-color"},
             {},
             kKeepsRunning,
             kBanner + kColorNote + kD435 + summary(0, 0, 424, 240) + kReady + kListening,
             ""},
        Case{"first_of_two_cameras_is_used",
             {"0", "0", "0", "0", "0", "--disable-color"},
             "d415,d435",
             kKeepsRunning,
             kBanner + kNotes + kD415 + summary(0, 0, 1280, 720) + kReady + kListening,
             ""}),
    [](const testing::TestParamInfo<Case>& info) { return info.param.name; });

// True when a socket can take `port` on all interfaces right now (no SO_REUSEPORT).
bool portIsFree(int port) {
  // If socket fails, bind on -1 fails too, and the port is reported as taken.
  const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_ANY);
  addr.sin_port = htons(static_cast<uint16_t>(port));
  // Closing releases the port at once, so the answer holds only for this moment; the server may
  // still find the port taken when it binds.
  const bool free = bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
  close(fd);
  return free;
}

// The default port is a fixed one, which a server outside this test may hold; the server
// refuses a held port, so the test can only run while it is free.
TEST(DepthwellBinaryDefaults, NoArgumentsServeOnPort8085) {
  // No arguments at all: the server must pick the fixed port itself and keep running.
  if (!portIsFree(8085)) GTEST_SKIP() << "port 8085 is in use by another program";
  runBinaryCase(
      {"NoArguments", {}, {}, kKeepsRunning, kDefaultStart + "listening on 0.0.0.0:8085\n", ""});
}

TEST(DepthwellBinaryDebug, PrintsTimingLinesOnlyWithTheFlag) {
  // Both run with RSSIM_CONTROL unset, so neither reads control commands; port 0 lets them run
  // side by side.
  testsupport::Subprocess quiet(DEPTHWELL_BINARY, depthwellArgv({"0", "0", "0", "0", "0"}),
                                {.env = {{"RSSIM_CONTROL", std::nullopt}}});
  testsupport::Subprocess loud(DEPTHWELL_BINARY,
                               depthwellArgv({"0", "0", "0", "0", "0", "--debug"}),
                               {.env = {{"RSSIM_CONTROL", std::nullopt}}});
  ASSERT_TRUE(quiet.WaitForOut(" ready!\n", 30s));
  // The padded total line must appear before ready, since the first frame pass runs during
  // start-up.
  ASSERT_TRUE(loud.WaitForOut("[frameLoop] total:           ", 30s));
  ASSERT_TRUE(loud.WaitForOut(" ready!\n", 30s));
  // A few more frames.
  ASSERT_TRUE(loud.WaitForOut("[frameLoop] total:", 30s, loud.out().find(" ready!") + 1));
  quiet.Kill();
  loud.Kill();
  // quiet ran at least until ready, yet printed no frame-loop line.
  EXPECT_EQ(quiet.out().find("[frameLoop]"), std::string::npos);
  EXPECT_NE(loud.out().find("[frameLoop] wait for frames: "), std::string::npos);
  EXPECT_NE(loud.out().find("[frameLoop] frame alignment: "), std::string::npos);
  // The first pass's lines come before " ready!" completes the waiting line.
  EXPECT_LT(loud.out().find("[frameLoop] total:           "), loud.out().find(" ready!"));
}

}  // namespace
