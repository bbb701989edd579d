#pragma once

#include <string>

namespace zov::testing {

// A zsync control file for `content` in blocks of `blockSize` bytes (the last one padded with
// zeros), with 4 weak and 16 strong checksum bytes per block.
std::string MakeControlFile(const std::string& content, const std::string& url,
                            const std::string& sha1, int blockSize = 2048);

}  // namespace zov::testing
