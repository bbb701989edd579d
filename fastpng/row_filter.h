#pragma once

#include <cstddef>
#include <cstdint>

namespace fpng::detail {

// PNG filter types of one scanline.
enum class RowFilter : std::uint8_t { kNone = 0, kSub = 1, kUp = 2, kAverage = 3, kPaeth = 4 };

// Writes the filter type byte and then the filtered bytes of `row` (rowBytes
// long, bpp bytes per pixel) to `out`. `previous` is the row above, or nullptr
// for the first row.
void FilterRow(RowFilter filter, const std::uint8_t* row, const std::uint8_t* previous,
               std::size_t rowBytes, std::size_t bpp, std::uint8_t* out);

}  // namespace fpng::detail
