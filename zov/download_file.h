#pragma once

#include <cstdint>
#include <string>

#include "base/error.h"
#include "base/io.h"
#include "zsync/http/client.h"

namespace zov {

// Plain download: GET `url` and copy the body, whatever the status, into `file` in pieces of at
// most 32 KiB. The client asks for gzip and decodes it itself. `length` is the size that the
// control file announces: a body that goes past it ends the copy with an error, and nothing past
// `length` is written, so a server that never stops cannot fill the disk. A shorter body is no
// error here; the caller's digest check rejects it.
base::Status downloadFile(const std::string& url, base::WriteSeeker& file,
                          zsync::http::Client& client, int64_t length);

}  // namespace zov
