/*
 * Applies one of PNG's five scanline filters. It writes the type byte, then each byte minus its
 * prediction modulo 256. The first bpp bytes have no left neighbour, and a missing previous row
 * counts as zeros, so those bytes get a zero in place of the absent input.
 */
#include "fastpng/row_filter.h"

#include <cstdlib>

namespace fpng::detail {
namespace {

inline std::uint8_t paeth(int a, int b, int c) {
  const int p = a + b - c;
  const int pa = std::abs(p - a);
  const int pb = std::abs(p - b);
  const int pc = std::abs(p - c);
  // Ties prefer a, then b, in the order the PNG specification gives.
  if (pa <= pb && pa <= pc) return static_cast<std::uint8_t>(a);
  return static_cast<std::uint8_t>(pb <= pc ? b : c);
}

}  // namespace

void FilterRow(RowFilter filter, const std::uint8_t* row, const std::uint8_t* previous,
               std::size_t rowBytes, std::size_t bpp, std::uint8_t* out) {
  // The filters read original pixels only, so each loop has no carried dependency.
  *out++ = static_cast<std::uint8_t>(filter);
  // Clamped so that copying the first pixel stays inside a row shorter than one pixel.
  const std::size_t head = bpp < rowBytes ? bpp : rowBytes;
  switch (filter) {
    case RowFilter::kNone:
      for (std::size_t i = 0; i < rowBytes; ++i) out[i] = row[i];
      break;
    case RowFilter::kSub:
      for (std::size_t i = 0; i < head; ++i) out[i] = row[i];
      for (std::size_t i = head; i < rowBytes; ++i) out[i] = row[i] - row[i - bpp];
      break;
    case RowFilter::kUp:
      for (std::size_t i = 0; i < rowBytes; ++i) out[i] = row[i] - (previous ? previous[i] : 0);
      break;
    case RowFilter::kAverage:
      if (previous == nullptr) {
        for (std::size_t i = 0; i < head; ++i) out[i] = row[i];
        for (std::size_t i = head; i < rowBytes; ++i) out[i] = row[i] - (row[i - bpp] >> 1);
        break;
      }
      for (std::size_t i = 0; i < head; ++i) out[i] = row[i] - (previous[i] >> 1);
      for (std::size_t i = head; i < rowBytes; ++i) {
        // The sum is taken in int before halving, so 200 and 100 average to 150 instead of
        // wrapping.
        out[i] = row[i] - static_cast<std::uint8_t>((row[i - bpp] + previous[i]) >> 1);
      }
      break;
    case RowFilter::kPaeth:
      for (std::size_t i = 0; i < rowBytes; ++i) {
        const int a = i >= bpp ? row[i - bpp] : 0;
        const int b = previous ? previous[i] : 0;
        const int c = previous && i >= bpp ? previous[i - bpp] : 0;
        out[i] = row[i] - paeth(a, b, c);
      }
      break;
  }
}

}  // namespace fpng::detail
