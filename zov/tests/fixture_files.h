#pragma once

#include <string>

#include "testsupport/temp_dir.h"

namespace zov::testing {

using testsupport::ReadFile;
using testsupport::TempDir;

// Small file helpers for fixtures; they abort the test program on failure.
void WriteFile(const std::string& path, const std::string& content, int mode = 0644);
void MakeDirs(const std::string& path);

// Replaces every "{key}" in `text`.
std::string Fill(std::string text, const std::string& key, const std::string& value);

}  // namespace zov::testing
