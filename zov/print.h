#pragma once

#include <string_view>

namespace zov {

// Writes to standard output, unbuffered by us, so that the order with children and exec holds.
void Print(std::string_view text);
void PrintLine(std::string_view text);
// The same on standard error, for warnings that are not part of the launcher's messages.
void PrintError(std::string_view text);

}  // namespace zov
