#pragma once

#include <string>
#include <string_view>

namespace testsupport {

// A fresh directory under the system's temporary directory, removed with everything in it when
// the object goes.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  const std::string& path() const { return path_; }
  // Writes `bytes` to `name`, a path relative to the directory or a full path inside it, with
  // permissions `mode` (parents created); returns the full path.
  std::string WriteFile(std::string_view name, std::string_view bytes, int mode = 0644) const;

 private:
  std::string path_;
};

std::string ReadFile(const std::string& path);

}  // namespace testsupport
