#pragma once

#include "zov/wrapper_options.h"

namespace zov {

// The update module's one entry point: runs the update command and returns its exit status,
// or -1 when the launcher goes on with the start of the target.
extern "C" int ZovRunUpdateCommand(WrapperOptions* options);
using UpdateModuleEntry = int (*)(WrapperOptions*);

inline constexpr char kUpdateModuleName[] = "zov-update.so";
inline constexpr char kUpdateModuleEntry[] = "ZovRunUpdateCommand";

}  // namespace zov
