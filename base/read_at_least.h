#pragma once

#include <cstdint>
#include <span>

#include "base/io.h"

namespace base {

// Reads from `reader` into `buffer` until at least `min` bytes are in it (at most its size), the
// reader ends or the reader fails; the one loop of the library and the launcher that reads
// until a buffer holds enough (the control-file line reader, which takes what one read gives,
// asks a reader that gives nothing a few times instead).
//
// The count is the bytes read. The status is success when `min` bytes were read and the last
// read reported nothing more; EndOfData when the reader ended, before `min` bytes or with its
// last bytes; otherwise the reader's failure, after the bytes it gave before it. A read that
// gives no byte and reports nothing is taken as the end of data: a reader that makes no progress
// is not asked again, so no caller waits on it for ever. A count outside what was asked for is
// taken as 0 or as all of it. A `min` of 0 or below, or an empty buffer, reads nothing.
IoCount ReadAtLeast(Reader& reader, std::span<uint8_t> buffer, int64_t min);

// ReadAtLeast for the whole buffer: fills it unless the reader ends or fails first.
inline IoCount ReadUntilFull(Reader& reader, std::span<uint8_t> buffer) {
  return ReadAtLeast(reader, buffer, static_cast<int64_t>(buffer.size()));
}

}  // namespace base
