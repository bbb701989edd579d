// The update command lives in a module of its own, loaded only when an update is asked for:
// the HTTP, TLS and ELF libraries it needs would otherwise slow down every start of a target.
#include "zov/update_module.h"

#include <dlfcn.h>
#include <limits.h>
#include <string.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include "base/error.h"
#include "zov/print.h"
#include "zov/update_module_entry.h"

namespace zov {
namespace {

// The module is loaded only from the launcher's own directory, by absolute path: a bare name
// would let the library search path (LD_LIBRARY_PATH) choose the code that runs.
base::Result<std::string> modulePath() {
  char self[PATH_MAX];
  ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
  if (n <= 0) {
    return std::unexpected(base::Error::NotFound(std::string("can't load ") + kUpdateModuleName +
                                                 ": readlink /proc/self/exe: " + strerror(errno)));
  }
  std::string path(self, n);
  return path.substr(0, path.rfind('/') + 1) + kUpdateModuleName;
}

}  // namespace

std::optional<int> LoadUpdateModule(WrapperOptions& options) {
  base::Result<std::string> path = modulePath();
  void* module = path ? dlopen(path->c_str(), RTLD_NOW | RTLD_LOCAL) : nullptr;
  auto entry =
      module ? reinterpret_cast<UpdateModuleEntry>(dlsym(module, kUpdateModuleEntry)) : nullptr;
  if (entry == nullptr) {
    std::string why;
    if (!path) {
      why = path.error().text();
    } else {
      const char* text = dlerror();
      why = "can't load " + *path + ": " + (text ? text : "no entry point");
    }
    PrintLine("Error during update:  " + why);
    if (options.AutoUpdate) return std::nullopt;
    return 1;
  }
  int status = entry(&options);
  if (status < 0) return std::nullopt;
  return status;
}

}  // namespace zov
