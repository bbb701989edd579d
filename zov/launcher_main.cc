/*
 * Runs the launcher: records the start signal state, moves to the runtime directory, and parses
 * the wrapper options from the command line and the environment. It then does exactly one of
 * these: help, the post-update script, the install script, the update module, or replacing itself
 * with the target. They are checked in that order, so post-update wins over install and update.
 */
#include "zov/launcher_main.h"

#include <unistd.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "zov/option_parser.h"
#include "zov/print.h"
#include "zov/process.h"
#include "zov/terminal_width.h"
#include "zov/update_module.h"
#include "zov/wrapper_options.h"

namespace zov {
namespace {

std::string envOrEmpty(const char* name) {
  const char* v = std::getenv(name);
  return v ? v : "";
}

// Unlike envOrEmpty, keeps an unset variable apart from an empty one, which the parser needs: an
// empty flag variable counts as true, while an unset one is skipped.
std::optional<std::string> lookupEnv(const std::string& name) {
  const char* v = std::getenv(name.c_str());
  if (v == nullptr) return std::nullopt;
  return std::string(v);
}

// Runs an image script and reports it; `what` is "Post-update" or "Install".
int runScript(const std::string& path, const std::string& what) {
  // With searchPath false the script runs from this exact path with no PATH lookup; its captured
  // output is printed whether it succeeds or fails.
  ChildResult child = RunChild(path, {path}, /*searchPath=*/false);
  if (!child.status) {
    Print(what + " run failed: " + child.output + "\n");
    PrintLine(child.status.error().text());
    return 1;
  }
  Print(what + " run complete: " + child.output + "\n");
  return 0;
}

int postUpdateRun(const std::string& appDir) {
  const std::string path = appDir + "/zov.d/postupdate";
  base::Result<struct stat> st = StatPath(path);
  // A missing script means there is nothing to do and counts as success; any other stat failure is
  // an error.
  if (!st && st.error().IsNotFound()) {
    PrintLine("No post-update needed");
    return 0;
  }
  if (!st) {
    PrintLine(st.error().text());
    return 1;
  }
  return runScript(path, "Post-update");
}

int installRun(const WrapperOptions& options, const std::string& appDir) {
  // AutoUpdate has already set Update by this point, so it is refused here too.
  if (options.Update) {
    PrintLine("Can't update and install at the same time. Please update first.");
    return 1;
  }
  const std::string path = appDir + "/zov.d/install";
  base::Result<struct stat> st = StatPath(path);
  // Unlike post-update, a missing install script is an error.
  if (!st && st.error().IsNotFound()) {
    PrintLine("No install target executable (zov.d/install) found!");
    return 1;
  }
  if (!st) {
    PrintLine(st.error().text());
    return 1;
  }
  return runScript(path, "Install");
}

int startTarget(const std::string& target, const std::vector<std::string>& args,
                const std::string& help) {
  if (target.empty()) {
    PrintLine("Error: no exectuable target set!");
    PrintLine(help);
    return 1;
  }
  if (base::Status access = CheckAccess(target, X_OK); !access) {
    Print("Can't execute target '" + target + "': " + access.error().text());
    return 1;
  }
  std::vector<std::string> newArgs{target};
  newArgs.insert(newArgs.end(), args.begin(), args.end());
  // Only returns on failure; nothing else may run after a failed replacement.
  base::Error e = ReplaceProcess(target, newArgs);
  Print("Can't execute target '" + target + "': " + e.text());
  return 1;
}

}  // namespace

int LauncherMain(int argc, char** argv) {
  // Done first, before anything changes a disposition, so children and the target start with the
  // signals the launcher was started with.
  RecordStartSignals();
  const std::string appDir = envOrEmpty("APPDIR");

  if (base::Status changed = ChangeDirectory(envOrEmpty("APPRUN_RUNTIME")); !changed) {
    PrintLine("Can't switch AppImage runtime, further errors may be encountered.");
    PrintLine(changed.error().text());
  }

  WrapperOptions options;
  OptionParser parser(ProgramName(argc > 0 ? argv[0] : ""), kUsageText, "Application Options");
  DeclareWrapperOptions(parser, options);
  std::vector<std::string> commandLine(argv + (argc > 0 ? 1 : 0), argv + argc);
  auto args = parser.Parse(commandLine, lookupEnv);
  if (!args) {
    PrintLine(args.error().text());
    return 1;
  }
  const std::string help = parser.Help(TerminalColumns());

  if (options.Help) {
    PrintLine(help);
    return 0;
  }
  if (options.AutoUpdate) options.Update = true;
  if (!appDir.empty() && !options.Target.empty()) {
    std::string_view t = options.Target;
    if (t.front() == '/') t.remove_prefix(1);
    // The target is resolved inside the image: one leading slash is dropped, so with APPDIR
    // /tmp/app both /bin/run and bin/run become /tmp/app/bin/run.
    options.Target = appDir + "/" + std::string(t);
  }
  if (options.PostUpdate) return postUpdateRun(appDir);
  if (options.Install) return installRun(options, appDir);
  if (options.Update) {
    // No status means the update module did not end the run, and the target starts next.
    if (std::optional<int> status = LoadUpdateModule(options)) return *status;
  }
  return startTarget(options.Target, *args, help);
}

}  // namespace zov
