#include "zov/progress_multi_writer.h"

#include <optional>

namespace zov {
namespace {

// One sink's outcome: its own error, or "short write" when it took less than all.
std::optional<base::IoCount> failed(base::IoCount r, size_t wanted) {
  if (!r.status) return r;
  if (r.count < static_cast<int64_t>(wanted))
    return base::IoCount{r.count, base::Error::IOError("short write")};
  return {};
}

}  // namespace

base::IoCount progressMultiWriter::Write(std::span<const uint8_t> bytes) {
  if (auto f = failed(progressBar_.Write(bytes), bytes.size())) return *f;
  if (auto f = failed(outFile_.Write(bytes), bytes.size())) return *f;
  return {static_cast<int64_t>(bytes.size()), {}};
}

base::Result<int64_t> progressMultiWriter::Seek(int64_t offset, int whence) {
  return outFile_.Seek(offset, whence);
}

}  // namespace zov
