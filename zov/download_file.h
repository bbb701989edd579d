#pragma once

#include <string>

#include "base/error.h"
#include "base/io.h"
#include "zsync/http/client.h"

namespace zov {

// Plain download: GET `url` and copy the body, whatever the status, into `file` in pieces of at
// most 32 KiB. The client asks for gzip and decodes it itself.
base::Status downloadFile(const std::string& url, base::WriteSeeker& file,
                          zsync::http::Client& client);

}  // namespace zov
