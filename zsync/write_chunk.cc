#include "zsync/write_chunk.h"

#include <algorithm>
#include <array>
#include <string>

namespace zsync {
namespace {

constexpr int64_t kCopyBufferSize = 64 * 1024;

// Writes all of `bytes`; a write that moves fewer bytes without saying why is a failure.
IoCount WriteAll(WriteSeeker& target, std::span<const uint8_t> bytes) {
  IoCount total;
  while (!bytes.empty()) {
    IoCount w = target.Write(bytes);
    int64_t n = std::clamp<int64_t>(w.count, 0, static_cast<int64_t>(bytes.size()));
    total.count += n;
    if (w.error) {
      total.error = std::move(w.error);
      return total;
    }
    if (n == 0) {
      total.error = Error("short write");
      return total;
    }
    bytes = bytes.subspan(static_cast<size_t>(n));
  }
  return total;
}

}  // namespace

MaybeError WriteChunk(ReadSeeker& source, WriteSeeker& target, const chunks::ChunkInfo& chunk) {
  if (!source.Seek(chunk.SourceOffset, kSeekStart)) {
    return Error("unable to seek source offset: " + std::to_string(chunk.SourceOffset));
  }
  if (!target.Seek(chunk.TargetOffset, kSeekStart)) {
    return Error("unable to seek target offset: " + std::to_string(chunk.TargetOffset));
  }

  std::array<uint8_t, kCopyBufferSize> buffer;
  int64_t copied = 0;
  MaybeError failure;
  bool sourceEnded = false;
  while (copied < chunk.Size) {
    int64_t want = std::min<int64_t>(kCopyBufferSize, chunk.Size - copied);
    IoCount r = source.Read(std::span(buffer.data(), static_cast<size_t>(want)));
    int64_t got = std::clamp<int64_t>(r.count, 0, want);
    if (got > 0) {
      IoCount w = WriteAll(target, std::span<const uint8_t>(buffer.data(), static_cast<size_t>(got)));
      copied += w.count;
      if (w.error) {
        failure = std::move(w.error);
        break;
      }
    }
    if (r.error) {
      if (r.error->IsEndOfData()) {
        sourceEnded = true;
      } else {
        failure = std::move(r.error);
      }
      break;
    }
    if (got == 0) {
      sourceEnded = true;
      break;
    }
  }

  // A window that ran past the end of the seed was matched with zeros there; write them.
  if (!failure && sourceEnded && copied < chunk.Size) {
    buffer.fill(0);
    int64_t left = chunk.Size - copied;
    while (left > 0 && !failure) {
      int64_t n = std::min<int64_t>(left, kCopyBufferSize);
      IoCount w = WriteAll(target, std::span<const uint8_t>(buffer.data(), static_cast<size_t>(n)));
      left -= w.count;
      failure = std::move(w.error);
    }
  }

  if (failure) return Error("unable to copy bytes: " + std::to_string(copied) + " " + failure->text());
  return std::nullopt;
}

}  // namespace zsync
