/*
 * Reports that updating is unavailable: returns 1, or nullopt when automatic updates let the
 * target start.
 */
#include "zov/process.h"
#include "zov/update_command.h"

namespace zov {

std::optional<int> RunUpdateCommand(WrapperOptions& options) {
  PrintLine("Update is not yet available.");
  if (options.AutoUpdate) return std::nullopt;
  return 1;
}

}  // namespace zov
