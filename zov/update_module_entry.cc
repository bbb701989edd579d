#include "zov/update_module_entry.h"

#include "zov/update_command.h"
#include "zov/zsync_update_source.h"

#if __has_include("zov/update_info.h")
#include "zov/update_info.h"
#define ZOV_HAVE_UPDATE_INFO 1
#endif

namespace zov {

extern "C" int ZovRunUpdateCommand(WrapperOptions* options) {
  ZSyncUpdateSource source;
#ifdef ZOV_HAVE_UPDATE_INFO
  UrlFromImage urlFromImage = GetURLFromImage;
#else
  UrlFromImage urlFromImage = [](const std::string&) -> zsync::Result<std::string> {
    return std::unexpected(zsync::Error("No .upd_info reader in this build"));
  };
#endif
  std::optional<int> status = RunUpdateCommand(*options, source, urlFromImage);
  return status ? *status : -1;
}

}  // namespace zov
