/*
 * Makes a unique directory with mkdtemp under TMPDIR or /tmp, removes it recursively on
 * destruction while ignoring errors, and writes files only inside it.
 */
#include "testsupport/temp_dir.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>

namespace testsupport {

TempDir::TempDir() {
  const char* base = std::getenv("TMPDIR");
  // An empty TMPDIR falls back to /tmp just like an unset one.
  std::string pattern = std::string(base && *base ? base : "/tmp") + "/zsync-test.XXXXXX";
  if (mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
  path_ = pattern;
}

TempDir::~TempDir() {
  std::error_code ignored;
  std::filesystem::remove_all(path_, ignored);
}

std::string TempDir::WriteFile(std::string_view name, std::string_view bytes, int mode) const {
  // A full `name` replaces the directory's path here.
  const std::filesystem::path full = (std::filesystem::path(path_) / name).lexically_normal();
  // The path is normalised first, so ".." cannot climb out. The trailing '/' rejects a sibling
  // such as path_ + "-outside" that shares the prefix.
  if (!full.string().starts_with(path_ + "/"))
    throw std::runtime_error(full.string() + " is outside " + path_);
  std::filesystem::create_directories(full.parent_path());
  std::ofstream out(full, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  out.close();
  // chmod sets the exact mode, whatever the umask, and also resets it on a file that already
  // existed.
  if (!out || chmod(full.c_str(), static_cast<mode_t>(mode)) != 0)
    throw std::runtime_error("cannot write " + full.string());
  return full.string();
}

std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

}  // namespace testsupport
