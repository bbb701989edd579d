// The update command lives in a module of its own, loaded only when an update is asked for:
// the HTTP, TLS and ELF libraries it needs would otherwise slow down every start of a target.
#include "zov/update_module.h"

#include <dlfcn.h>
#include <limits.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "base/system_error.h"
#include "zov/print.h"

namespace zov {
namespace {

// An error of the kind of `cause` (from SystemError: NotFound or IOError) with `text`.
base::Error ofKind(const base::Error& cause, std::string text) {
  if (cause.IsNotFound()) return base::Error::NotFound(std::move(text));
  return base::Error::IOError(std::move(text));
}

// The module is loaded only from the launcher's own directory, by absolute path: a bare name
// would let the library search path (LD_LIBRARY_PATH) choose the code that runs.
base::Result<std::string> modulePath() {
  char self[PATH_MAX];
  ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
  if (n <= 0) {
    base::Error cause = base::SystemError("readlink", "/proc/self/exe", errno);
    return std::unexpected(
        ofKind(cause, std::string("can't load ") + kUpdateModuleName + ": " + cause.text()));
  }
  std::string path(self, n);
  return path.substr(0, path.rfind('/') + 1) + kUpdateModuleName;
}

}  // namespace

base::Result<UpdateModuleEntry> OpenUpdateModule(const std::string& path) {
  void* module = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (module == nullptr) {
    const char* text = dlerror();
    std::string why = "can't load " + path + ": " + (text ? text : "cannot be loaded");
    // dlopen gives its cause only as text (errno is left as it was), and that text reads the
    // same for a missing module and for a missing library of the module. So the module file
    // itself decides the kind; dlerror's text is what the user sees.
    struct stat st;
    if (stat(path.c_str(), &st) != 0) {
      return std::unexpected(ofKind(base::SystemError("stat", path, errno), std::move(why)));
    }
    return std::unexpected(base::Error::IOError(std::move(why)));
  }
  dlerror();  // clears an earlier error: a missing symbol is told by dlerror(), not by null
  auto entry = reinterpret_cast<UpdateModuleEntry>(dlsym(module, kUpdateModuleEntry));
  if (entry == nullptr) {
    const char* text = dlerror();
    std::string why = "can't load " + path + ": " + (text ? text : "no entry point");
    dlclose(module);
    return std::unexpected(base::Error::Corrupt(std::move(why)));
  }
  return entry;
}

std::optional<int> LoadUpdateModule(WrapperOptions& options) {
  base::Result<std::string> path = modulePath();
  base::Result<UpdateModuleEntry> entry =
      path ? OpenUpdateModule(*path) : std::unexpected(path.error());
  if (!entry) {
    PrintLine("Error during update:  " + entry.error().text());
    if (options.AutoUpdate) return std::nullopt;
    return 1;
  }
  int status = (*entry)(&options);
  if (status < 0) return std::nullopt;
  return status;
}

}  // namespace zov
