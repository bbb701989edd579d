#pragma once

#include <sys/stat.h>

#include <string>
#include <vector>

#include "base/error.h"

namespace zov {

// Process services of the launcher. Error texts name the operation, the path and the system's
// reason.

base::Status ChangeDirectory(const std::string& path);

// Status of `path`, following symbolic links; a path that does not exist fails with NotFound.
base::Result<struct stat> StatPath(const std::string& path);

// access(2): checks `mode` (R_OK, W_OK, X_OK) for the real user and group IDs.
base::Status CheckAccess(const std::string& path, int mode);

// Records the signal dispositions and the signal mask of this moment as those that every child
// and the target start with, whatever the launcher does with signals later. The launcher calls it
// first, before it changes any; each module of the launcher holds a record of its own. Without a
// call, the first start of a child or of the target records.
void RecordStartSignals();

// Runs `program` with the argument vector `argv` (argument 0 included), standard input from
// /dev/null and standard output and standard error captured together, in the launcher's
// environment and working directory, and waits for it. A program without "/" is looked up in
// PATH only when `searchPath` is set. `status` fails when the child could not start or did not
// end with status 0. The child starts with the recorded signal dispositions and mask, and is
// waited for also when the launcher was started with SIGCHLD ignored.
struct ChildResult {
  std::string output;
  base::Status status;
};
ChildResult RunChild(const std::string& program, const std::vector<std::string>& argv,
                     bool searchPath);

// Replaces the process image, with the recorded signal dispositions and mask; returns only on
// failure.
base::Error ReplaceProcess(const std::string& path, const std::vector<std::string>& argv);

}  // namespace zov
