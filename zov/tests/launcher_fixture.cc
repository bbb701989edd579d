/*
 * Builds the scratch tree that the launcher tests share and runs the real launcher binary against
 * it. The constructor lays out directories and links once per test, and Expand turns placeholders
 * in expected text and arguments into paths of that tree. RunZov and RunZovFrom both go through
 * runLauncher, which fixes the working directory and the environment. ExpectedHelp80 gives the
 * exact usage text that several tests compare against.
 */
#include "zov/tests/launcher_fixture.h"

#include <unistd.h>

#include <filesystem>

#include "zov/tests/fill.h"

namespace zov::tests {

LauncherFixture::LauncherFixture() {
  const std::string d = dir_.path();
  for (const char* sub : {"/run", "/m/bin", "/start"}) std::filesystem::create_directories(d + sub);
  for (const char* link : {"/run/x=y", "/run/my app", "/m/bin/app", "/m/x"}) {
    // A failed link is recorded but the constructor goes on, so the test still runs and its later
    // expectations show what is missing.
    if (symlink(PRINT_TARGET, (d + link).c_str()) != 0) ADD_FAILURE() << link;
  }
  // Mode 0644 leaves it without execute permission, which the not-executable case relies on.
  dir_.WriteFile("run/plain", "#!/bin/sh\n", 0644);
}

// Takes the text by value and returns it with each placeholder replaced; for example "{R}/plain"
// becomes the temporary directory followed by "/run/plain".
std::string LauncherFixture::Expand(std::string text) const {
  const std::string d = dir_.path();
  text = Fill(text, "R", d + "/run");
  text = Fill(text, "M", d + "/m");
  text = Fill(text, "S", d + "/start");
  text = Fill(text, "T", PRINT_TARGET);
  return Fill(text, "D", d);
}

testsupport::RunResult LauncherFixture::RunZov(const std::vector<std::string>& args,
                                               const std::map<std::string, std::string>& env,
                                               int stdinFd, const std::string& argv0) const {
  // The program run is always ZOV_BINARY; argv0 only changes argument 0 as the launcher sees it.
  return runLauncher(argv0, args, env, {.stdinFd = stdinFd});
}

testsupport::RunResult LauncherFixture::RunZovFrom(
    const testsupport::SubprocessOptions& parent, const std::vector<std::string>& args,
    const std::map<std::string, std::string>& env) const {
  // Only the three signal fields are carried over; all other fields start at their defaults here.
  return runLauncher(ZOV_BINARY, args, env,
                     {.defaultSignals = parent.defaultSignals,
                      .ignoredSignals = parent.ignoredSignals,
                      .blockedSignals = parent.blockedSignals});
}

testsupport::RunResult LauncherFixture::runLauncher(const std::string& argv0,
                                                    const std::vector<std::string>& args,
                                                    const std::map<std::string, std::string>& env,
                                                    testsupport::SubprocessOptions options) const {
  std::vector<std::string> argv{argv0};
  argv.insert(argv.end(), args.begin(), args.end());
  // With wholeEnv set, the map becomes the child's entire environment, so nothing of the test's
  // own environment reaches the launcher.
  options.wholeEnv = true;
  options.cwd = dir_.path() + "/start";
  // Entries of env overwrite any that the options already hold.
  for (const auto& [name, value] : env) options.env[name] = value;
  return testsupport::RunProgram(ZOV_BINARY, argv, options);
}

std::string ExpectedHelp80(const std::string& program) {
  // Wrapped lines carry their environment variable or the rest of a description on a continuation
  // line indented to the description column, and the text ends with a single line feed.
  return "Usage:\n"
         "  " +
         program +
         " (Zovwrap) is a wrapper layer for use in AppImages.\n"
         "  It allows self-updates and the running of non-default targets (such as install "
         "scripts) from within a single AppImage.\n"
         "  Note that the options/arguments in this help message ONLY apply to the wrapper layer.\n"
         "  All other options are passed through to the target application.\n"
         "\n"
         "Application Options:\n"
         "  --zov-update         Update and exit\n"
         "  --zov-auto-update    Update and run main app from new version\n"
         "                       [$ZOV_AUTO_UPDATE]\n"
         "  --zov-use-zsync      Use zSync for update (slow, but bandwidth efficient)\n"
         "  --zov-update-url=    Force ZSync (source) URL [$ZOV_UPDATE_URL]\n"
         "  --zov-update-file=   Force local AppImage (destination) file path for update\n"
         "                       [$APPIMAGE]\n"
         "  --zov-target=        Run internal tool/script (instead of main application)\n"
         "                       [$ZOV_TARGET]\n"
         "  --zov-install        Shortcut for --zov-target=zov.d/install\n"
         "  --zov-post-update    Run post-update tool/script at zov.d/postupdate (runs\n"
         "                       automatically after updates) [$ZOV_POST_UPDATE]\n"
         "  --zov-help           Show this help message\n";
}

}  // namespace zov::tests
