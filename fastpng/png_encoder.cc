#include "fastpng/png_encoder.h"

#include <libdeflate.h>

#include <algorithm>
#include <cstring>

#include "base/big_endian.h"
#include "fastpng/bit_writer.h"
#include "fastpng/deflate_block.h"
#include "fastpng/row_filter.h"

namespace fpng::detail {
namespace {

constexpr std::uint8_t kSignature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
constexpr std::size_t kBytesPerPixel = 3;
// Rows are filtered and coded in blocks of about this many bytes: small enough
// to stay in cache, large enough that each block's Huffman table pays off.
constexpr std::size_t kTargetBlockBytes = 128 * 1024;
// Signature, IHDR chunk, IDAT chunk head.
constexpr std::size_t kIdatDataOffset = 8 + 25 + 8;

// Writes a chunk's length and type at `p`; its data must follow at p + 8.
void putChunkHead(std::uint8_t* p, std::size_t length, const char* type) {
  base::StoreBigEndian32(p, static_cast<std::uint32_t>(length));
  std::memcpy(p + 4, type, 4);
}

// CRC of the chunk whose head is at `p`, written after its data.
std::uint8_t* putChunkCrc(std::uint8_t* p, std::size_t length) {
  const std::uint32_t crc = libdeflate_crc32(0, p + 4, length + 4);
  base::StoreBigEndian32(p + 8 + length, crc);
  return p + 12 + length;
}

std::uint8_t* writeHeader(std::uint8_t* p, std::uint32_t w, std::uint32_t h) {
  std::memcpy(p, kSignature, 8);
  p += 8;
  putChunkHead(p, 13, "IHDR");
  base::StoreBigEndian32(p + 8, w);
  base::StoreBigEndian32(p + 12, h);
  p[16] = 8;  // bit depth
  p[17] = 2;  // colour type: RGB
  p[18] = 0;  // deflate
  p[19] = 0;  // adaptive filtering
  p[20] = 0;  // not interlaced
  return putChunkCrc(p, 13);
}

std::uint8_t* writeEnd(std::uint8_t* p) {
  putChunkHead(p, 0, "IEND");
  return putChunkCrc(p, 0);
}

// Writes the zlib stream of the filtered image at `out`; returns its end.
std::uint8_t* writeZlibStream(const std::uint8_t* pixels, std::uint32_t w, std::uint32_t h,
                              std::uint8_t* out) {
  const std::size_t rowBytes = std::size_t(w) * kBytesPerPixel;
  const std::size_t filteredRow = rowBytes + 1;
  const std::size_t rowsPerBlock = std::max<std::size_t>(1, kTargetBlockBytes / filteredRow);

  // One byte in front keeps the stream's previous byte for runs across blocks.
  std::vector<std::uint8_t> block(1 + rowsPerBlock * filteredRow + kBlockSlack);
  std::uint8_t* const blockData = block.data() + 1;

  out[0] = 0x78;  // deflate, 32K window
  out[1] = 0x01;  // no dictionary; (0x7801 % 31) == 0
  BitWriter bits(out + 2);
  std::uint32_t adler = 1;
  bool first = true;
  for (std::uint32_t y = 0; y < h;) {
    const std::size_t rows = std::min<std::size_t>(rowsPerBlock, h - y);
    std::uint8_t* p = blockData;
    for (std::size_t r = 0; r < rows; ++r, ++y, p += filteredRow) {
      const std::uint8_t* row = pixels + std::size_t(y) * rowBytes;
      // Average predicts sensor noise better than Sub or Up; the first row has no row above.
      if (y == 0) {
        FilterRow(RowFilter::kSub, row, nullptr, rowBytes, kBytesPerPixel, p);
      } else {
        FilterRow(RowFilter::kAverage, row, row - rowBytes, rowBytes, kBytesPerPixel, p);
      }
    }
    const std::size_t size = rows * filteredRow;
    adler = libdeflate_adler32(adler, blockData, size);
    WriteDeflateBlock(bits, blockData, size, !first, y == h);
    block[0] = blockData[size - 1];
    first = false;
  }
  bits.AlignToByte();
  std::uint8_t* end = bits.Position();
  base::StoreBigEndian32(end, adler);
  return end + 4;
}

}  // namespace

void EncodeRgbPng(const std::uint8_t* pixels, std::uint32_t w, std::uint32_t h,
                  std::vector<std::uint8_t>& out, std::size_t maxIdatData) {
  const std::size_t rowBytes = std::size_t(w) * kBytesPerPixel;
  const std::size_t rowsPerBlock = std::max<std::size_t>(1, kTargetBlockBytes / (rowBytes + 1));
  const std::size_t blocks = (h + rowsPerBlock - 1) / rowsPerBlock;
  const std::size_t filtered = std::size_t(h) * (rowBytes + 1);
  const std::size_t zlibBound =
      2 + DeflateBlockBound(filtered) + blocks * (DeflateBlockBound(0) + 8) + 4;
  out.resize(kIdatDataOffset + zlibBound + 12 + 12 + kBlockSlack);

  std::uint8_t* const begin = out.data();
  writeHeader(begin, w, h);
  std::uint8_t* const zlib = begin + kIdatDataOffset;
  const std::size_t zlibSize = static_cast<std::size_t>(writeZlibStream(pixels, w, h, zlib) - zlib);

  if (zlibSize <= maxIdatData) {
    std::uint8_t* idat = zlib - 8;
    putChunkHead(idat, zlibSize, "IDAT");
    std::uint8_t* end = writeEnd(putChunkCrc(idat, zlibSize));
    out.resize(static_cast<std::size_t>(end - begin));
    return;
  }

  // Rare: the stream does not fit one chunk, so copy it out in several.
  const std::size_t chunks = (zlibSize + maxIdatData - 1) / maxIdatData;
  std::vector<std::uint8_t> split(kIdatDataOffset - 8 + zlibSize + chunks * 12 + 12);
  std::memcpy(split.data(), begin, kIdatDataOffset - 8);
  std::uint8_t* p = split.data() + kIdatDataOffset - 8;
  for (std::size_t done = 0; done < zlibSize;) {
    const std::size_t length = std::min(maxIdatData, zlibSize - done);
    putChunkHead(p, length, "IDAT");
    std::memcpy(p + 8, zlib + done, length);
    p = putChunkCrc(p, length);
    done += length;
  }
  writeEnd(p);
  out.swap(split);
}

}  // namespace fpng::detail
