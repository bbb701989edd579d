#pragma once

#include "zov/update_source.h"

namespace zov {

// The update source of the real launcher: the zsync library with the shared HTTP client.
class ZSyncUpdateSource : public UpdateSource {
 public:
  zsync::Result<std::unique_ptr<RemoteImage>> Open(const std::string& url) override;
};

}  // namespace zov
