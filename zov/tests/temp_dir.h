#pragma once

#include <string>

namespace zov::testing {

// A fresh directory under /tmp, removed with everything in it at the end of the scope.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  const std::string& path() const { return path_; }

 private:
  std::string path_;
};

// Small file helpers for fixtures; they abort the test program on failure.
void WriteFile(const std::string& path, const std::string& content, int mode = 0644);
std::string ReadFile(const std::string& path);
void MakeDirs(const std::string& path);

// Replaces every "{key}" in `text`.
std::string Fill(std::string text, const std::string& key, const std::string& value);

}  // namespace zov::testing
