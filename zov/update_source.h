#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "base/error.h"
#include "base/io.h"

namespace zov {

// What the update needs from the zsync library and the HTTP client: the fetched control file
// and the two ways of building the new file. The real one is ZSyncUpdateSource; tests may
// substitute their own.
class RemoteImage {
 public:
  virtual ~RemoteImage() = default;
  virtual std::string RemoteFileUrl() const = 0;
  virtual int64_t RemoteFileSize() const = 0;
  virtual std::string RemoteFileSHA1() const = 0;
  // zsync transfer with `seedPath` as the seed; writes and seeks only through `output`.
  virtual base::Status Sync(const std::string& seedPath, base::WriteSeeker& output) = 0;
  // Plain download of the whole new file from `url` into `file`; a body longer than
  // RemoteFileSize is an error, and nothing past that size is written.
  virtual base::Status Download(const std::string& url, base::WriteSeeker& file) = 0;
};

class UpdateSource {
 public:
  virtual ~UpdateSource() = default;
  // Fetches and parses the control file at `url`.
  virtual base::Result<std::unique_ptr<RemoteImage>> Open(const std::string& url) = 0;
};

}  // namespace zov
