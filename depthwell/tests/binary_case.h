#pragma once

// Runs the real depthwell binary with one command line and compares what it prints, text
// for text, and how it ends.

#include <gtest/gtest.h>

#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "depthwell/tests/child_process.h"

namespace depthwell_test {

inline const std::string kBanner = "Depthwell\n";
inline const std::string kUsage =
    "usage: depthwell [port_number] [color_width] [color_height] [depth_width] "
    "[depth_height][--disable-depth] [--disable-color]\n";
inline const std::string kColorNote = "note: will pick any suitable color_width and color_height\n";
inline const std::string kDepthNote = "note: will pick any suitable depth_width and depth_height\n";
inline const std::string kNotes = kColorNote + kDepthNote;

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
  ChildProcess child(
      DEPTHWELL_BINARY, c.args,
      {{"RSSIM_DEVICES", c.devices}, {"RSSIM_CONTROL", std::nullopt}, {"GRPC_VERBOSITY", "NONE"}});
  if (c.status == kKeepsRunning) {
    ASSERT_TRUE(child.waitForOutput("listening on ", 30s)) << child.out() << child.err();
    EXPECT_TRUE(child.running());
    child.kill();
  } else {
    EXPECT_EQ(child.wait(30s), c.status);
  }
  EXPECT_EQ(child.out(), c.out);
  EXPECT_EQ(child.err(), c.err);
}

}  // namespace depthwell_test
