#pragma once

// The command line of the depthwell binary under test (DEPTHWELL_BINARY, set by the build).

#include <string>
#include <vector>

namespace depthwell_test {

// Argument 0 (the binary) followed by `args`.
inline std::vector<std::string> depthwellArgv(const std::vector<std::string>& args) {
  std::vector<std::string> argv = {DEPTHWELL_BINARY};
  argv.insert(argv.end(), args.begin(), args.end());
  return argv;
}

}  // namespace depthwell_test
