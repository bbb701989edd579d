/*
 * Parses a zsync control file in two phases on one LineReader: header lines up to the first line
 * that is a bare line feed, then the binary block records, which start with the bytes already
 * buffered past the headers. Each header line is split at its first colon, and setHeaderValue
 * stores the known keys, a repeated key replacing the earlier value, and prints the unknown ones.
 * The records can only be read after a Hash-Lengths value has been accepted, because its weak and
 * strong sizes go to the loader and the index.
 */
#include "zsync/control/control.h"

#include <cstdio>
#include <vector>

#include "zsync/chunks/chunk_checksum.h"
#include "zsync/control/text.h"

namespace zsync::control {

base::Result<Control> ReadControl(base::Reader& input) {
  Control c;
  LineReader reader(input);
  if (auto e = c.readHeaders(reader); !e) return std::unexpected(e.error());
  if (auto e = c.readChecksums(reader); !e) return std::unexpected(e.error());
  return c;
}

base::Status Control::readHeaders(LineReader& reader) {
  for (;;) {
    base::Result<std::string> line = reader.ReadLine();
    if (!line) return std::unexpected(line.error());
    // Only a bare line feed ends the headers; a line of "\r\n" is read as an unknown key and
    // parsing goes on.
    if (*line == "\n") return {};
    auto [key, value] = parseHeaderLine(*line);
    setHeaderValue(*this, key, value);
  }
}

base::Status Control::readChecksums(LineReader& reader) {
  // Without an accepted Hash-Lengths a record would take no bytes and the reading never ends.
  if (HashLengths.WeakCheckSumBytes == 0 || HashLengths.StrongCheckSumBytes == 0) {
    std::string text = "Missing Hash-Lengths in zsync control file";
    if (!hashLengthsRejection.empty()) text += ": " + hashLengthsRejection;
    return std::unexpected(base::Error::Corrupt(text));
  }
  auto records = chunks::LoadChecksumsFromReaderLegacy(
      reader, static_cast<int64_t>(HashLengths.WeakCheckSumBytes),
      static_cast<int64_t>(HashLengths.StrongCheckSumBytes));
  if (!records) return std::unexpected(records.error());
  ChecksumIndex = index::MakeChecksumIndex(std::move(*records), HashLengths.WeakCheckSumBytes);
  // Blocks counts the records actually read, not what the Length and Blocksize headers say.
  Blocks = static_cast<uint64_t>(ChecksumIndex->BlockCount);
  return {};
}

std::pair<std::string, std::string> parseHeaderLine(std::string_view line) {
  size_t colon = line.find(':');
  if (colon == std::string_view::npos) return {ToLowerUnicode(line), ""};
  return {ToLowerUnicode(line.substr(0, colon)),
          std::string(TrimUnicodeSpace(line.substr(colon + 1)))};
}

void setHeaderValue(Control& c, const std::string& k, const std::string& v) {
  if (k == "zsync") {
    c.Version = v;
  } else if (k == "filename") {
    c.FileName = v;
  } else if (k == "mtime") {
    c.MTime = v;
  } else if (k == "blocksize") {
    // A value that fails to parse is ignored and the earlier one is kept: "4096" then "-1" leaves
    // 4096.
    if (auto n = ParseUint64(v)) c.BlockSize = *n;
  } else if (k == "length") {
    if (auto n = ParseInt64(v)) c.FileLength = *n;
  } else if (k == "hash-lengths") {
    if (auto h = parseHashLengths(v)) {
      c.HashLengths = *h;
    } else {
      // The accepted lengths stay as they were; only the reason is kept, and each new rejection
      // replaces the last.
      c.hashLengthsRejection = h.error().text();
    }
  } else if (k == "url") {
    c.URL = v;
  } else if (k == "sha-1") {
    c.SHA1 = v;
  } else {
    // A line without a colon keeps its line feed in the key, so this message then ends in two line
    // feeds.
    std::string message = "Unknown zsync control key: " + k + "\n";
    std::fwrite(message.data(), 1, message.size(), stdout);
    std::fflush(stdout);
  }
}

base::Result<ControlHeaderHashLengths> parseHashLengths(std::string_view s) {
  std::vector<uint64_t> values;
  for (;;) {
    size_t comma = s.find(',');
    // Each piece must be digits only, so "2, 4, 16" fails on " 4" and a trailing comma fails on
    // the empty last piece.
    base::Result<uint64_t> n = ParseUint64(s.substr(0, comma));
    if (!n) return std::unexpected(n.error());
    values.push_back(*n);
    if (comma == std::string_view::npos) break;
    s.remove_prefix(comma + 1);
  }
  // The count is checked only after every piece has parsed, so "2,4,16,x" reports the bad number
  // rather than the count.
  if (values.size() != 3) {
    return std::unexpected(base::Error::Corrupt(
        "Invalid Hash-Lengths entry, expected:  ConsecutiveMatchNeeded, WeakCheckSumBytes, "
        "StrongCheckSumBytes"));
  }
  if (values[0] < 1 || values[0] > 2) {
    return std::unexpected(base::Error::Corrupt(
        "Invalid Hash-Lengths entry: ConsecutiveMatchNeeded must be in rage [1, 2] "));
  }
  if (values[1] < 1 || values[1] > 4) {
    return std::unexpected(base::Error::Corrupt(
        "Invalid Hash-Lengths entry: WeakCheckSumBytes must be in rage [1, 4] "));
  }
  if (values[2] < 4 || values[2] > 16) {
    return std::unexpected(base::Error::Corrupt(
        "Invalid Hash-Lengths entry: StrongCheckSumBytes must be in rage [4, 16] "));
  }
  return ControlHeaderHashLengths{values[0], values[1], values[2]};
}

}  // namespace zsync::control
