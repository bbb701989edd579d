#pragma once

#include "zov/progress_display.h"
#include "zsync/io.h"

namespace zov {

// Feeds every write to the progress display first and then to the output file; seeks go to
// the file alone. Owns neither; no lock of its own (one writing thread).
class progressMultiWriter : public zsync::WriteSeeker {
 public:
  progressMultiWriter(ProgressDisplay& progressBar, zsync::WriteSeeker& outFile)
      : progressBar_(progressBar), outFile_(outFile) {}

  zsync::IoCount Write(std::span<const uint8_t> bytes) override;
  zsync::Result<int64_t> Seek(int64_t offset, int whence) override;

 private:
  ProgressDisplay& progressBar_;
  zsync::WriteSeeker& outFile_;
};

}  // namespace zov
