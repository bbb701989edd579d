#pragma once

#include "zov/update_source.h"

namespace zov {

// The update source of the real launcher: the zsync library over an HTTP client of each opened
// image's own, destroyed with it, so that no descriptor of the update's transfers is open when
// the post-update run or the target starts. The first Open of the process prints, on standard
// error, a warning for each ZSYNC_HTTP_* variable whose value is no bound.
class ZSyncUpdateSource : public UpdateSource {
 public:
  base::Result<std::unique_ptr<RemoteImage>> Open(const std::string& url) override;
};

}  // namespace zov
