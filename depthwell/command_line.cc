/*
 * Reads the start-up command line into CommandLine: the port at position 1, four sizes at
 * positions 2 to 5, then flags. parseCommandLine returns an exit status when start-up should end
 * (help printed or bad input) and nullopt when it should go on. Each size goes through
 * parseIntArgument, and the first one that fails stops parsing.
 */
#include "depthwell/command_line.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <iostream>

namespace {

constexpr const char* kUsage =
    "usage: depthwell [port_number] [color_width] [color_height] [depth_width] "
    "[depth_height][--disable-depth] [--disable-color]";

}  // namespace

IntArgument parseIntArgument(int argc, const char* const* argv, int position, const char* name) {
  // An absent size yields 0, which the notes below treat as any suitable size.
  if (position >= argc) return {false, 0};
  const char* text = argv[position];
  char* end = nullptr;
  // Cleared first because strtol sets ERANGE on overflow but never resets errno.
  errno = 0;
  long value = std::strtol(text, &end, 10);
  // A number beyond 32 bits would otherwise be cut to its low bits and become another size.
  bool outOfRange = errno == ERANGE || value < INT32_MIN || value > INT32_MAX;
  if (end == text || outOfRange) {
    std::cerr << "failed to parse " << name << " \"" << text << "\"" << std::endl;
    return {true, 0};
  }
  return {false, static_cast<int32_t>(value)};
}

std::optional<int> parseCommandLine(int argc, const char* const* argv, CommandLine& out) {
  if (argc == 2 && std::strcmp(argv[1], "--help") == 0) {
    std::cout << kUsage << std::endl;
    return 0;
  }
  // Whatever the first argument is, it becomes the port.
  if (argc > 1) out.port = argv[1];

  struct Size {
    int position;
    const char* name;
    int32_t* target;
  };
  for (Size size :
       {Size{2, "color_width", &out.colorWidth}, Size{3, "color_height", &out.colorHeight},
        Size{4, "depth_width", &out.depthWidth}, Size{5, "depth_height", &out.depthHeight}}) {
    IntArgument parsed = parseIntArgument(argc, argv, size.position, size.name);
    if (parsed.failed) return 1;
    *size.target = parsed.value;
  }

  if (out.colorWidth == 0 || out.colorHeight == 0)
    std::cout << "note: will pick any suitable color_width and color_height" << std::endl;
  if (out.depthWidth == 0 || out.depthHeight == 0)
    std::cout << "note: will pick any suitable depth_width and depth_height" << std::endl;

  // Flags count only from position 6, after the port and all four sizes; unknown arguments are
  // ignored.
  for (int i = 6; i < argc; ++i) {
    if (std::strcmp(argv[i], "--disable-depth") == 0) out.disableDepth = true;
    if (std::strcmp(argv[i], "--disable-color") == 0) out.disableColor = true;
    if (std::strcmp(argv[i], "--debug") == 0) out.debug = true;
  }

  // At least one stream must stay enabled.
  if (out.disableColor && out.disableDepth) {
    std::cerr << "cannot disable both color and depth" << std::endl;
    return 1;
  }
  return std::nullopt;
}
