/*
 * Copies a chunk of the seed into the output at its target offset through a buffer, and pads with
 * zeros where the seed ends early. WriteChunk hands WriteChunkRun a 64 KiB stack buffer, with the
 * chunk's own size as unit. WriteChunkRun seeks both sides, then alternates ReadUntilFull and
 * writeAll until the size is copied or one side stops. writeAll loops over partial writes.
 */
#include "zsync/write_chunk.h"

#include <algorithm>
#include <array>
#include <string>

#include "base/read_at_least.h"

namespace zsync {
namespace {

constexpr int64_t kCopyBufferSize = 64 * 1024;

// Writes all of `bytes`; a write that moves fewer bytes without saying why is a failure.
base::IoCount writeAll(base::WriteSeeker& target, std::span<const uint8_t> bytes) {
  base::IoCount total;
  while (!bytes.empty()) {
    base::IoCount w = target.Write(bytes);
    // Clamping keeps a reported count outside 0..remaining from moving the span past its end or
    // backwards.
    int64_t n = std::clamp<int64_t>(w.count, 0, static_cast<int64_t>(bytes.size()));
    total.count += n;
    if (!w.status) {
      total.status = std::move(w.status);
      return total;
    }
    // A write that moves nothing and reports no error would otherwise loop forever.
    if (n == 0) {
      total.status = std::unexpected(base::Error::IOError("short write"));
      return total;
    }
    bytes = bytes.subspan(static_cast<size_t>(n));
  }
  return total;
}

}  // namespace

base::Status WriteChunk(base::ReadSeeker& source, base::WriteSeeker& target,
                        const chunks::ChunkInfo& chunk) {
  std::array<uint8_t, kCopyBufferSize> buffer;
  return WriteChunkRun(source, target, chunk, chunk.Size, buffer);
}

base::Status WriteChunkRun(base::ReadSeeker& source, base::WriteSeeker& target,
                           const chunks::ChunkInfo& chunk, int64_t unit,
                           std::span<uint8_t> buffer) {
  if (!source.Seek(chunk.SourceOffset, base::kSeekStart)) {
    return std::unexpected(base::Error::IOError("unable to seek source offset: " +
                                                std::to_string(chunk.SourceOffset)));
  }
  if (!target.Seek(chunk.TargetOffset, base::kSeekStart)) {
    return std::unexpected(base::Error::IOError("unable to seek target offset: " +
                                                std::to_string(chunk.TargetOffset)));
  }

  const int64_t bufferSize = static_cast<int64_t>(buffer.size());
  int64_t copied = 0;
  base::Status failure;
  bool sourceEnded = false;
  while (copied < chunk.Size) {
    int64_t want = std::min<int64_t>(bufferSize, chunk.Size - copied);
    base::IoCount r = base::ReadUntilFull(source, buffer.first(static_cast<size_t>(want)));
    // Bytes read before an error or end of data are still written.
    if (r.count > 0) {
      base::IoCount w = writeAll(target, buffer.first(static_cast<size_t>(r.count)));
      copied += w.count;
      if (!w.status) {
        failure = std::move(w.status);
        break;
      }
    }
    if (!r.status) {
      if (r.status.error().IsEndOfData()) {
        sourceEnded = true;
      } else {
        failure = std::move(r.status);
      }
      break;
    }
  }

  // A window that ran past the end of the seed was matched with zeros there; write them.
  if (failure && sourceEnded && copied < chunk.Size) {
    std::fill(buffer.begin(), buffer.end(), uint8_t{0});
    int64_t left = chunk.Size - copied;
    // The loop stops at the first failed write, whose status becomes the result. copied is not
    // advanced here, so a padding failure reports only the seed bytes.
    while (left > 0 && failure) {
      int64_t n = std::min<int64_t>(left, bufferSize);
      base::IoCount w = writeAll(target, buffer.first(static_cast<size_t>(n)));
      left -= w.count;
      failure = std::move(w.status);
    }
  }

  if (!failure) {
    // Counted within the chunk of the run in which the copy stopped.
    int64_t lastStart = unit > 0 ? (chunk.Size - 1) / unit * unit : 0;
    int64_t start = unit > 0 ? std::min(copied / unit * unit, lastStart) : 0;
    return std::unexpected(base::Error::IOError(
        "unable to copy bytes: " + std::to_string(copied - start) + " " + failure.error().text()));
  }
  return {};
}

}  // namespace zsync
