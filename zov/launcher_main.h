#pragma once

namespace zov {

// One run of the launcher: help, a script run, the update command or the start of the target.
// Returns the exit status; does not return when the process becomes the target.
int LauncherMain(int argc, char** argv);

}  // namespace zov
