#pragma once

#include <string>

#include "zsync/error.h"
#include "zsync/http/client.h"
#include "zsync/io.h"

namespace zov {

// Plain download: GET `url` and copy the body, whatever the status, into `file` in pieces of at
// most 32 KiB. The client asks for gzip and decodes it itself.
zsync::Status downloadFile(const std::string& url, zsync::WriteSeeker& file,
                           zsync::http::Client& client);

}  // namespace zov
