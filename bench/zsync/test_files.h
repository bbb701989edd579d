#pragma once

#include <cstdint>
#include <string>

namespace zsync::bench {

// A pair of generated files: an old version (the seed) and a new version that differs from it in
// `changedPercent` of its blocks, in short runs at scattered places, plus a few insertions that
// shift everything after them.
struct FilePair {
  std::string oldPath;
  std::string newPath;
  int64_t newSize = 0;
};

struct FilePairOptions {
  int64_t size = 256 << 20;
  int64_t blockSize = 4096;
  double changedPercent = 1.0;
  int64_t changedRun = 8;  // blocks per changed run
  int insertions = 4;
  int64_t insertionSize = 777;
  // Bytes of zeros, in whole blocks from the middle of the file on, in both versions (the
  // padding of an image file); changed blocks that fall in it hold data in the new version.
  int64_t zeroPadding = 0;
};

// Streams both files to `dir` without holding either in memory.
FilePair GenerateFilePair(const std::string& dir, const FilePairOptions& options);

// Writes `size` bytes unrelated to any generated pair.
void GenerateUnrelatedFile(const std::string& path, int64_t size);

}  // namespace zsync::bench
