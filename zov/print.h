#pragma once

#include <string_view>

namespace zov {

// Writes to standard output, unbuffered by us, so that the order with children and exec holds.
void Print(std::string_view text);
void PrintLine(std::string_view text);
// The same on standard error, for warnings that are not part of the launcher's messages.
void PrintError(std::string_view text);

// Writes all of `text` to `fd`, resuming after a partial or interrupted write; on any other
// failure the rest is dropped (output that cannot be written must not end the launcher). The
// helpers above write through it, and so does the interactive progress bar.
void WriteAll(int fd, std::string_view text);

}  // namespace zov
