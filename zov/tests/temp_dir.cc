/*
 * Gives each test a fresh directory under /tmp that lives as long as its TempDir object, plus
 * small file helpers and Fill, which replaces placeholders in text.
 */
#include "zov/tests/temp_dir.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

namespace zov::testing {

TempDir::TempDir() {
  char tmpl[] = "/tmp/zov-test-XXXXXX";
  // mkdtemp writes the chosen name into tmpl, which is why it is a writable array.
  if (mkdtemp(tmpl) == nullptr) std::abort();
  path_ = tmpl;
}

TempDir::~TempDir() {
  std::error_code ec;
  // The error_code form keeps removal failures from throwing out of the destructor.
  std::filesystem::remove_all(path_, ec);
}

void WriteFile(const std::string& path, const std::string& content, int mode) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << content;
  out.close();
  // chmod sets the mode after writing, so the process umask does not trim it.
  if (!out || chmod(path.c_str(), mode) != 0) std::abort();
}

std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

void MakeDirs(const std::string& path) { std::filesystem::create_directories(path); }

std::string Fill(std::string text, const std::string& key, const std::string& value) {
  const std::string marker = "{" + key + "}";
  for (size_t pos = text.find(marker); pos != std::string::npos;
       pos = text.find(marker, pos + value.size())) {
    text.replace(pos, marker.size(), value);
  }
  return text;
}

}  // namespace zov::testing
