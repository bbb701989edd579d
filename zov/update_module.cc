// The update command lives in a module of its own, loaded only when an update is asked for:
// the HTTP, TLS and ELF libraries it needs would otherwise slow down every start of a target.
#include <dlfcn.h>
#include <limits.h>
#include <unistd.h>

#include <string>

#include "zov/process.h"
#include "zov/update_command.h"
#include "zov/update_module_entry.h"

namespace zov {
namespace {

std::string ModulePath() {
  char self[PATH_MAX];
  ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
  if (n <= 0) return kUpdateModuleName;
  std::string path(self, n);
  return path.substr(0, path.rfind('/') + 1) + kUpdateModuleName;
}

}  // namespace

std::optional<int> RunUpdateCommand(WrapperOptions& options) {
  const std::string path = ModulePath();
  void* module = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  auto entry =
      module ? reinterpret_cast<UpdateModuleEntry>(dlsym(module, kUpdateModuleEntry)) : nullptr;
  if (entry == nullptr) {
    const char* why = dlerror();
    PrintLine("Error during update:  can't load " + path + ": " + (why ? why : "no entry point"));
    if (options.AutoUpdate) return std::nullopt;
    return 1;
  }
  int status = entry(&options);
  if (status < 0) return std::nullopt;
  return status;
}

}  // namespace zov
