/*
 * File helpers for test fixtures that abort the program instead of reporting failure.
 */
#include "zov/tests/fixture_files.h"

#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

namespace zov::testing {

void WriteFile(const std::string& path, const std::string& content, int mode) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << content;
  out.close();
  // The stream is checked after close so that a failed flush also aborts. chmod sets the exact
  // mode, whatever the umask.
  if (!out || chmod(path.c_str(), mode) != 0) std::abort();
}

void MakeDirs(const std::string& path) { std::filesystem::create_directories(path); }

std::string Fill(std::string text, const std::string& key, const std::string& value) {
  const std::string marker = "{" + key + "}";
  // As in the other Fill, the search restarts past the inserted value, so the value is never
  // expanded.
  for (size_t pos = text.find(marker); pos != std::string::npos;
       pos = text.find(marker, pos + value.size())) {
    text.replace(pos, marker.size(), value);
  }
  return text;
}

}  // namespace zov::testing
