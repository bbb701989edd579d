#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <utility>

#include "base/error.h"
#include "base/io.h"
#include "zsync/control/line_reader.h"
#include "zsync/index/checksum_index.h"

namespace zsync::control {

// The Hash-Lengths header: all zero until a value is accepted.
struct ControlHeaderHashLengths {
  uint64_t ConsecutiveMatchNeeded = 0;  // 1 or 2; not used further
  uint64_t WeakCheckSumBytes = 0;       // W, 1 to 4
  uint64_t StrongCheckSumBytes = 0;     // S, 4 to 16
};

// One parsed control file.
struct Control {
  std::string Version;
  std::string MTime;
  std::string FileName;
  uint64_t Blocks = 0;
  uint64_t BlockSize = 0;
  int64_t FileLength = 0;
  ControlHeaderHashLengths HashLengths;
  std::string URL;
  std::string SHA1;
  std::shared_ptr<const index::ChecksumIndex> ChecksumIndex;

  // Reads header lines up to the empty line.
  base::Status readHeaders(LineReader& reader);
  // Reads the block records that follow the headers and indexes them.
  base::Status readChecksums(LineReader& reader);

  // Why the last rejected Hash-Lengths value was refused; reported if none is ever accepted.
  std::string hashLengthsRejection;
};

// Parses a whole control file from `input`, to its end. Prints one line for each unknown key.
base::Result<Control> ReadControl(base::Reader& input);

// Splits one header line at its first ":" into the lower-cased key and the trimmed value.
std::pair<std::string, std::string> parseHeaderLine(std::string_view line);

void setHeaderValue(Control& c, const std::string& k, const std::string& v);

base::Result<ControlHeaderHashLengths> parseHashLengths(std::string_view s);

}  // namespace zsync::control
