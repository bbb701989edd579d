#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "zsync/error.h"
#include "zsync/http/client.h"
#include "zsync/index/checksum_index.h"

namespace zsync {

// What a transfer needs from a control file. Never changed after NewZSync returns it, so search
// workers and the syncing thread read it at the same time without a lock.
struct ZSync {
  int64_t BlockSize = 0;
  std::shared_ptr<const index::ChecksumIndex> ChecksumsIndex;
  std::string RemoteFileUrl;
  int64_t RemoteFileSize = 0;
  std::string RemoteFileSHA1;
};

// Fetches the control file at `zsyncFileUrl` with the default HTTP client and reads it. A
// relative file URL is joined onto the directory of `zsyncFileUrl`. The response status is not
// looked at: any body is read as the control file.
Result<ZSync> NewZSync(const std::string& zsyncFileUrl);
Result<ZSync> NewZSync(const std::string& zsyncFileUrl, http::Client& client);

}  // namespace zsync
