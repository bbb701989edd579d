#pragma once

// Runs the real depthwell binary with one command line and compares what it prints, text
// for text, and how it ends.

#include <gtest/gtest.h>

#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "depthwell/tests/depthwell_argv.h"
#include "depthwell/tests/startup_text.h"
#include "testsupport/subprocess.h"

namespace depthwell_test {

inline constexpr int kKeepsRunning = -2;

struct BinaryCase {
  const char* name;
  std::vector<std::string> args;
  std::optional<std::string> devices;  // RSSIM_DEVICES; unset means one D435
  int status;                          // kKeepsRunning: must reach "listening on" and go on
  std::string out;
  std::string err;
};

inline void PrintTo(const BinaryCase& c, std::ostream* os) { *os << c.name; }

inline void runBinaryCase(const BinaryCase& c) {
  using namespace std::chrono_literals;
  // gRPC's own log lines carry times; the server's message is what is compared.
  testsupport::Subprocess child(DEPTHWELL_BINARY, depthwellArgv(c.args),
                                {.env = {{"RSSIM_DEVICES", c.devices},
                                         {"RSSIM_CONTROL", std::nullopt},
                                         {"GRPC_VERBOSITY", "NONE"}}});
  if (c.status == kKeepsRunning) {
    ASSERT_TRUE(child.WaitForOut("listening on ", 30s)) << child.out() << child.err();
    EXPECT_TRUE(child.Running());
    child.Kill();
  } else {
    child.Wait(30s);
    EXPECT_EQ(child.ExitCode(), c.status);
  }
  EXPECT_EQ(child.out(), c.out);
  EXPECT_EQ(withoutNoProgressNote(child.err()), c.err);
}

}  // namespace depthwell_test
