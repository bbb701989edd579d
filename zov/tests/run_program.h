#pragma once

#include <map>
#include <string>
#include <vector>

namespace zov::testing {

struct RunResult {
  std::string out;
  std::string err;
  int status = -1;  // exit status, or 128 + signal number
};

struct RunOptions {
  std::map<std::string, std::string> env;  // the whole environment of the child
  std::string cwd;                         // empty: the test's own
  int stdin_fd = -1;                       // -1: /dev/null
  int stderr_fd = -1;                      // -1: captured into RunResult::err
  unsigned uid = 0;                        // non-zero: run as this user (and group nogroup)
  int stdout_fd = -1;                      // -1: captured into RunResult::out
  long nproc = -1;                         // >= 0: limit of processes and threads of the user
};

// Runs `path` with `argv` (argument 0 included) and waits for it, capturing standard output
// and standard error separately.
RunResult RunProgram(const std::string& path, const std::vector<std::string>& argv,
                     const RunOptions& options);

}  // namespace zov::testing
