#include "zov/progress_multi_writer.h"

#include <optional>

namespace zov {
namespace {

// One sink's outcome: its own error, or "short write" when it took less than all.
std::optional<zsync::IoCount> Failed(zsync::IoCount r, size_t wanted) {
  if (!r.status) return r;
  if (r.count < static_cast<int64_t>(wanted))
    return zsync::IoCount{r.count, zsync::Error::IOError("short write")};
  return {};
}

}  // namespace

zsync::IoCount progressMultiWriter::Write(std::span<const uint8_t> bytes) {
  if (auto f = Failed(progressBar_.Write(bytes), bytes.size())) return *f;
  if (auto f = Failed(outFile_.Write(bytes), bytes.size())) return *f;
  return {static_cast<int64_t>(bytes.size()), {}};
}

zsync::Result<int64_t> progressMultiWriter::Seek(int64_t offset, int whence) {
  return outFile_.Seek(offset, whence);
}

}  // namespace zov
