#include "zov/update_command.h"

#include <signal.h>

#include <cstdlib>

#include "base/guarded.h"
#include "zov/do_update.h"
#include "zov/print.h"
#include "zov/process.h"
#include "zov/update_info.h"

namespace zov {
std::optional<int> RunUpdateCommand(WrapperOptions& options, UpdateSource& source) {
  // Output that can no longer be written (a reader that went away) must not end the update;
  // the writes then fail and are ignored. Children and the target start with what the
  // launcher was started with.
  signal(SIGPIPE, SIG_IGN);
  const bool autoUpdate = options.AutoUpdate;
  if (options.UpdateFile.empty()) {
    PrintLine("No AppImage file to update!");
    if (!autoUpdate) return 1;
  }
  if (options.UpdateURL.empty()) {
    base::Result<std::string> url =
        base::Guarded([&] { return GetURLFromImage(options.UpdateFile); });
    if (url) {
      options.UpdateURL = *url;
    } else {
      PrintLine(url.error().text());
      if (!autoUpdate) return 1;
    }
  }
  PrintLine("UpdateURL:  " + options.UpdateURL);
  PrintLine("UpdateFile:  " + options.UpdateFile);

  // Every failure of an update, exceptions included, is reported as one and the target still
  // starts after it.
  base::Result<bool> updated =
      doUpdate(options.UpdateFile, options.UpdateURL, options.UseZSync, source);
  if (!updated) {
    PrintLine("Error during update:  " + updated.error().text());
    if (!autoUpdate) return 1;
  } else if (*updated) {
    PrintLine("Successfully updated.");
    setenv("ZOV_POST_UPDATE", "1", 1);
    // The path reaches the shell as an argument, never as command text, so blanks and shell
    // characters in it stay part of the name, and as the command word itself (not an argument
    // of a builtin). A relative path gets "./": a bare name is then no PATH search, and a name
    // that starts with "-" is no option to the interpreter that the kernel hands a script to.
    std::string image = options.UpdateFile;
    if (!image.starts_with('/')) image = "./" + image;
    ChildResult child = RunChild("bash", {"bash", "-c", "\"$0\"", image},
                                 /*searchPath=*/true);
    Print("Running post-update: " + child.output + "\n");
    if (!child.status) {
      PrintLine(child.status.error().text());
      if (!autoUpdate) return 1;
    }
    if (autoUpdate) {
      unsetenv("ZOV_POST_UPDATE");
      options.Target = options.UpdateFile;
    }
  } else {
    PrintLine("No update needed.");
  }
  if (!autoUpdate) return 0;
  return {};
}

}  // namespace zov
