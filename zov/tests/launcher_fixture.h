#pragma once

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "testsupport/subprocess.h"
#include "testsupport/temp_dir.h"

namespace zov::tests {

// A scratch tree for launcher runs:
//   {D}        the temporary directory
//   {R}        {D}/run, the runtime directory, holding "x=y" and "my app" (the print target),
//              "plain" (not executable)
//   {M}        {D}/m, the mount directory, holding bin/app and x (the print target)
//   {S}        {D}/start, where the launcher is started
//   {T}        the print target itself
class LauncherFixture : public ::testing::Test {
 protected:
  LauncherFixture();

  std::string Expand(std::string text) const;

  testsupport::RunResult RunZov(const std::vector<std::string>& args,
                                const std::map<std::string, std::string>& env, int stdinFd = -1,
                                const std::string& argv0 = ZOV_BINARY) const;
  // As RunZov, started by a parent that sets the signals of `parent` (its other fields unused).
  testsupport::RunResult RunZovFrom(const testsupport::SubprocessOptions& parent,
                                    const std::vector<std::string>& args,
                                    const std::map<std::string, std::string>& env) const;

  testsupport::TempDir dir_;

 private:
  // The launcher started as `argv0` in {S} with `env` as its whole environment, the rest as
  // `options` has it.
  testsupport::RunResult runLauncher(const std::string& argv0, const std::vector<std::string>& args,
                                     const std::map<std::string, std::string>& env,
                                     testsupport::SubprocessOptions options) const;
};

// The help text for a program name at 80 columns, without the extra line break of printing.
std::string ExpectedHelp80(const std::string& program);

}  // namespace zov::tests
