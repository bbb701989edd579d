#include "depthwell/depth_conversion.h"

#include <gtest/gtest.h>

#include <bit>
#include <cstdint>
#include <limits>
#include <random>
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
        Case{"one", 1.0f, {0, 1, 7, 1000, 65534, 65535}, {0, 1, 7, 1000, 65534, 65535}},
        Case{"quarter", 0.25f, {0, 3, 4, 7, 8, 65535}, {0, 0, 1, 1, 2, 16383}},
        // A depth unit of 0.0001 m gives 0.099999994 per unit, so 10 units are 0 mm.
        Case{"tenth_from_single_precision",
             0.0001f * 1000.0f,
             {10, 11, 20, 10000, 65535},
             {0, 1, 1, 999, 6553}},
        // Products of 65536 and more would wrap to a near value; they saturate.
        Case{"saturation", 2.0f, {32767, 32768, 40000, 65535}, {65534, 65535, 65535, 65535}},
        Case{"saturation_just_above", 1.5f, {43690, 43691, 50000}, {65535, 65535, 65535}},
        Case{"product_beyond_32_bits", 100000.0f, {1, 30000, 65535}, {65535, 65535, 65535}},
        // A broken scale: negative products are no depth, whatever their size.
        Case{"negative_scale", -0.5f, {0, 1, 3, 65535}, {0, 0, 0, 0}},
        Case{"negative_beyond_32_bits", -100000.0f, {0, 1, 30000, 65535}, {0, 0, 0, 0}},
        Case{"plus_infinity", std::numeric_limits<float>::infinity(), {1, 65535}, {65535, 65535}},
        Case{"minus_infinity", -std::numeric_limits<float>::infinity(), {1, 65535}, {0, 0}},
        // 0 times infinity and any sample times NaN are no number: no depth.
        Case{"zero_times_infinity", std::numeric_limits<float>::infinity(), {0, 0}, {0, 0}},
        Case{"nan_scale", std::numeric_limits<float>::quiet_NaN(), {0, 1, 65535}, {0, 0, 0}}),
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

// Converted one at a time, every sample takes the path without vectors; in one long call
// all but the tail take the vectorised path. Both must agree for any scale.
TEST(DepthConversion, VectorisedAndSingleConversionsAgreeForAnyScale) {
  std::mt19937 random(4711);
  std::vector<float> scales = {0.0f,
                               -0.0f,
                               1e-45f,
                               0.001f,
                               65535.0f,
                               3e38f,
                               -3e38f,
                               std::numeric_limits<float>::infinity(),
                               -std::numeric_limits<float>::infinity(),
                               std::numeric_limits<float>::quiet_NaN()};
  std::uniform_real_distribution<float> ordinary(-3.0f, 3.0f);
  for (int k = 0; k < 100; ++k) scales.push_back(ordinary(random));
  for (int k = 0; k < 100; ++k) scales.push_back(std::bit_cast<float>(std::uint32_t(random())));

  std::vector<uint16_t> raw(1031);
  raw[0] = 0;
  raw[1] = 65535;
  for (size_t i = 2; i < raw.size(); ++i) raw[i] = static_cast<uint16_t>(random());
  for (float scale : scales) {
    std::vector<uint16_t> together(raw.size(), 0xBEEF);
    depthToMillimetres(raw.data(), together.data(), raw.size(), scale);
    for (size_t i = 0; i < raw.size(); ++i) {
      uint16_t alone = 0xBEEF;
      depthToMillimetres(&raw[i], &alone, 1, scale);
      ASSERT_EQ(together[i], alone) << "raw " << raw[i] << " scale " << scale;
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
