#pragma once

#include <cstdint>
#include <optional>
#include <string>

struct IntArgument {
  bool failed;
  int32_t value;
};

// Parses the size argument at `position` as a base-10 integer the way strtol does (text
// after the digits is ignored). An absent argument is 0. Without digits, or beyond the
// 32-bit range, reports "failed to parse <name> "<arg>"" on standard error and fails.
IntArgument parseIntArgument(int argc, const char* const* argv, int position, const char* name);

struct CommandLine {
  std::string port = "8085";
  int32_t colorWidth = 0;
  int32_t colorHeight = 0;
  int32_t depthWidth = 0;
  int32_t depthHeight = 0;
  bool disableColor = false;
  bool disableDepth = false;
  bool debug = false;
};

// Reads the command line after the banner: "--help", the port, the four sizes with their
// notes, and the flags from position 6 on. Returns the exit status when start-up ends here.
std::optional<int> parseCommandLine(int argc, const char* const* argv, CommandLine& out);
