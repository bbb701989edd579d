#include "depthwell/rgba_expand.h"

#include <gtest/gtest.h>

#include <random>
#include <vector>

namespace {

using Expand = void (*)(const std::uint8_t*, std::size_t, std::uint8_t*);

// Both variants, on pixel counts around their step sizes.
TEST(RgbaExpand, EveryVariantCopiesRgbAndSetsOpaqueAlpha) {
  std::mt19937 random(11);
  for (Expand expand : {&expandToRgba, &expandToRgbaPortable}) {
    for (std::size_t pixels : {0, 1, 3, 4, 5, 6, 7, 8, 9, 15, 16, 17, 1001}) {
      std::vector<std::uint8_t> rgb(3 * pixels);
      for (auto& b : rgb) b = static_cast<std::uint8_t>(random());
      // One guard byte past the end catches an overrun.
      std::vector<std::uint8_t> out(4 * pixels + 1, 0xEE);
      expand(rgb.data(), pixels, out.data());
      std::vector<std::uint8_t> expected;
      for (std::size_t i = 0; i < pixels; ++i) {
        expected.insert(expected.end(), {rgb[3 * i], rgb[3 * i + 1], rgb[3 * i + 2], 255});
      }
      expected.push_back(0xEE);
      EXPECT_EQ(out, expected) << pixels << " pixels";
    }
  }
}

}  // namespace
