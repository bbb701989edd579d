#include "depthwell/depth_conversion.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

struct Case {
  const char* name;
  float depthScale;
  std::vector<uint16_t> raw;
  std::vector<uint16_t> millimetres;
};

void PrintTo(const Case& c, std::ostream* os) { *os << c.name; }

class DepthConversion : public testing::TestWithParam<Case> {};

TEST_P(DepthConversion, TruncatesTowardZeroAndSaturates) {
  const Case& c = GetParam();
  // Repeated so that the values pass through the vectorised body and the remainder.
  std::vector<uint16_t> raw, expected;
  for (int r = 0; r < 9; ++r) {
    raw.insert(raw.end(), c.raw.begin(), c.raw.end());
    expected.insert(expected.end(), c.millimetres.begin(), c.millimetres.end());
  }
  std::vector<uint16_t> out(raw.size(), 0xBEEF);
  depthToMillimetres(raw.data(), out.data(), raw.size(), c.depthScale);
  EXPECT_EQ(out, expected);
}

INSTANTIATE_TEST_SUITE_P(
    Scales, DepthConversion,
    testing::Values(
        Case{"One", 1.0f, {0, 1, 7, 1000, 65534, 65535}, {0, 1, 7, 1000, 65534, 65535}},
        Case{"Quarter", 0.25f, {0, 3, 4, 7, 8, 65535}, {0, 0, 1, 1, 2, 16383}},
        // A depth unit of 0.0001 m gives 0.099999994 per unit, so 10 units are 0 mm.
        Case{"TenthFromSinglePrecision",
             0.0001f * 1000.0f,
             {10, 11, 20, 10000, 65535},
             {0, 1, 1, 999, 6553}},
        // Products of 65536 and more would wrap to a near value; they saturate.
        Case{"Saturation", 2.0f, {32767, 32768, 40000, 65535}, {65534, 65535, 65535, 65535}},
        Case{"SaturationJustAbove", 1.5f, {43690, 43691, 50000}, {65535, 65535, 65535}},
        Case{"ProductBeyond32Bits", 100000.0f, {1, 30000, 65535}, {65535, 65535, 65535}}),
    [](const testing::TestParamInfo<Case>& info) { return info.param.name; });

TEST(DepthConversion, EveryElementOfALongRowIsConverted) {
  // Long enough for the vectorised body and an odd remainder; values on both sides of 32768.
  std::vector<uint16_t> raw(1031);
  for (size_t i = 0; i < raw.size(); ++i) raw[i] = static_cast<uint16_t>(i * 61);
  for (float scale : {0.5f, 1.0f, 1.7f}) {
    std::vector<uint16_t> out(raw.size(), 0);
    depthToMillimetres(raw.data(), out.data(), raw.size(), scale);
    for (size_t i = 0; i < raw.size(); ++i) {
      float product = float(raw[i]) * scale;
      uint16_t expected = product >= 65535.0f ? 65535 : uint16_t(int32_t(product));
      ASSERT_EQ(out[i], expected) << "at " << i << " scale " << scale;
    }
  }
}

TEST(DepthImage, ReadsRowsWithoutGapsAndHasWidthTimesHeightValues) {
  const std::vector<uint16_t> raw = {10, 20, 30, 40, 50, 60, 70};
  auto image = makeDepthImage(raw.data(), 3, 2, 1.0f);
  ASSERT_NE(image, nullptr);
  EXPECT_EQ(std::vector<uint16_t>(image.get(), image.get() + 6),
            (std::vector<uint16_t>{10, 20, 30, 40, 50, 60}));
}

}  // namespace
