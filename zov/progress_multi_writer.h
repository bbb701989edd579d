#pragma once

#include "base/io.h"
#include "zov/progress_display.h"

namespace zov {

// Feeds every write to the progress display first and then to the output file; seeks go to
// the file alone. Owns neither; no lock of its own (one writing thread).
class progressMultiWriter : public base::WriteSeeker {
 public:
  progressMultiWriter(ProgressDisplay& progressBar, base::WriteSeeker& outFile)
      : progressBar_(progressBar), outFile_(outFile) {}

  base::IoCount Write(std::span<const uint8_t> bytes) override;
  base::Result<int64_t> Seek(int64_t offset, int whence) override;

 private:
  ProgressDisplay& progressBar_;
  base::WriteSeeker& outFile_;
};

}  // namespace zov
