/*
 * Builds control files and block checksum records for test data. A RecordWriter is fed consecutive
 * blocks. It pads each one with zeros to the block size, computes a two-sum weak checksum and an
 * MD4 digest, and appends their first weakBytes and strongBytes to a raw record string, optionally
 * keeping a ChunkChecksum as well. Alongside, it hashes the unpadded input with SHA-1 and counts
 * its length. Control then writes the headers and the raw records. BlockChecksums and
 * MakeControlFile feed a buffer through addAll; MakeControlFileFromPath reads the file one block
 * at a time.
 */
#include "zsync/tests/control_maker.h"

#include <nettle/md4.h>

#include <fstream>
#include <stdexcept>

#include "base/sha1.h"

namespace zsync::tests {
namespace {

// Computes the records of consecutive blocks and, alongside, the SHA-1 of the whole input.
class RecordWriter {
 public:
  RecordWriter(const ControlOptions& options, bool keepRecords)
      : options_(options), keepRecords_(keepRecords) {}

  // `block` holds up to blockSize real bytes; the rest of the block counts as zeros.
  void AddBlock(const uint8_t* block, size_t n) {
    // SHA-1 and Length cover only the real bytes, not the padding, so they describe the file
    // itself.
    sha1_.Update(std::span(block, n));
    length_ += static_cast<int64_t>(n);
    std::vector<uint8_t> padded(block, block + n);
    padded.resize(static_cast<size_t>(options_.blockSize), 0);
    uint64_t a = 0, b = 0;
    for (size_t i = 0; i < padded.size(); ++i) {
      a += padded[i];
      // b weighs each byte by its distance from the block end. For block size 4 and bytes 1,2,3,4:
      // a = 10 and b = 4·1 + 3·2 + 2·3 + 1·4 = 20.
      b += (padded.size() - i) * padded[i];
    }
    // Only the low 16 bits of each sum are kept, b before a, high byte first. A weakBytes of 2
    // therefore keeps just b.
    uint8_t weak[4] = {static_cast<uint8_t>(b >> 8), static_cast<uint8_t>(b),
                       static_cast<uint8_t>(a >> 8), static_cast<uint8_t>(a)};
    md4_ctx md4;
    md4_init(&md4);
    md4_update(&md4, padded.size(), padded.data());
    uint8_t strong[16];
    md4_digest(&md4, sizeof(strong), strong);

    raw_.append(reinterpret_cast<char*>(weak), static_cast<size_t>(options_.weakBytes));
    raw_.append(reinterpret_cast<char*>(strong), static_cast<size_t>(options_.strongBytes));
    if (!keepRecords_) return;
    chunks::ChunkChecksum record;
    // ChunkOffset is the block's index, not a byte offset.
    record.ChunkOffset = records_.size();
    std::vector<uint8_t> stored(weak, weak + options_.weakBytes);
    record.WeakChecksum = chunks::TransformToInternalRepresentation(stored);
    record.StrongChecksum.assign(strong, strong + options_.strongBytes);
    records_.push_back(std::move(record));
  }

  std::string Control() {
    std::string hex = sha1_.HexDigest();
    // A non-empty options_.sha1 replaces the computed digest in the header.
    if (!options_.sha1.empty()) hex = options_.sha1;
    std::string out = "zsync: 0.6.2\nFilename: " + options_.filename + "\n";
    if (!options_.mtime.empty()) out += "MTime: " + options_.mtime + "\n";
    out += "Blocksize: " + std::to_string(options_.blockSize) + "\n";
    out += "Length: " + std::to_string(length_) + "\n";
    out += "Hash-Lengths: 1," + std::to_string(options_.weakBytes) + "," +
           std::to_string(options_.strongBytes) + "\n";
    out += "URL: " + options_.url + "\n";
    out += "SHA-1: " + hex + "\n\n";
    return out + raw_;
  }

  std::vector<chunks::ChunkChecksum> TakeRecords() { return std::move(records_); }

 private:
  const ControlOptions& options_;
  bool keepRecords_;
  base::Sha1 sha1_;
  int64_t length_ = 0;
  std::vector<chunks::ChunkChecksum> records_;
  std::string raw_;
};

void addAll(RecordWriter& writer, const std::vector<uint8_t>& data, int64_t blockSize) {
  // The last step may be shorter than blockSize. Empty data adds no block at all.
  for (size_t at = 0; at < data.size(); at += static_cast<size_t>(blockSize)) {
    writer.AddBlock(data.data() + at, std::min(data.size() - at, static_cast<size_t>(blockSize)));
  }
}

}  // namespace

std::vector<chunks::ChunkChecksum> BlockChecksums(const std::vector<uint8_t>& data,
                                                  const ControlOptions& options) {
  RecordWriter writer(options, true);
  addAll(writer, data, options.blockSize);
  return writer.TakeRecords();
}

std::string MakeControlFile(const std::vector<uint8_t>& data, const ControlOptions& options) {
  RecordWriter writer(options, false);
  addAll(writer, data, options.blockSize);
  return writer.Control();
}

std::string MakeControlFileFromPath(const std::string& path, const ControlOptions& options) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw std::runtime_error("cannot open " + path);
  RecordWriter writer(options, false);
  std::vector<uint8_t> block(static_cast<size_t>(options.blockSize));
  while (true) {
    in.read(reinterpret_cast<char*>(block.data()), options.blockSize);
    std::streamsize got = in.gcount();
    // gcount is 0 once the file is exhausted. A short final read still adds its partial block, and
    // the failed stream state then ends the loop.
    if (got <= 0) break;
    writer.AddBlock(block.data(), static_cast<size_t>(got));
    if (!in) break;
  }
  return writer.Control();
}

}  // namespace zsync::tests
