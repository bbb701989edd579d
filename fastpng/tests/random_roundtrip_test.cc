// Seeded randomized round trips through independent decoders: deflate blocks through zlib,
// whole images through libpng, lodepng and libspng.
#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>
#include <vector>

#include "fastpng/deflate_block.h"
#include "fastpng/fpng.h"
#include "fastpng/tests/reference_decoders.h"
#include "fastpng/tests/test_images.h"

namespace fpng {
namespace {

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr int kScale = 4;  // sanitized builds run a quarter of the cases
#else
constexpr int kScale = 1;
#endif

// Longer than deflate's longest match of 258 bytes, so some runs need more than one match.
constexpr int kLongestRun = 300;

// Appends `length` copies of one byte, or of one pixel when `pixel` is set.
void appendRun(std::vector<std::uint8_t>& out, std::size_t length, std::mt19937& random,
               bool pixel) {
  // Three values are drawn per run in both modes, though a byte run uses only the first.
  const std::uint8_t value[3] = {std::uint8_t(random()), std::uint8_t(random()),
                                 std::uint8_t(random())};
  for (std::size_t i = 0; i < length; ++i) {
    if (pixel) {
      out.insert(out.end(), value, value + 3);
    } else {
      out.push_back(value[0]);
    }
  }
}

void appendNoise(std::vector<std::uint8_t>& out, std::size_t length, std::mt19937& random) {
  for (std::size_t i = 0; i < length; ++i) out.push_back(std::uint8_t(random()));
}

// Runs of the given length and random ones from 1 to 300, separated by noise.
std::vector<std::uint8_t> runsAndNoise(std::size_t forcedRun, std::size_t units,
                                       std::mt19937& random, bool pixels) {
  std::uniform_int_distribution<std::size_t> runLength(1, kLongestRun);
  std::uniform_int_distribution<std::size_t> noiseLength(0, 12);
  // units counts bytes, or pixels of three bytes each.
  const std::size_t unit = pixels ? 3 : 1;
  std::vector<std::uint8_t> out;
  // The forced run comes first, so its length always appears unless units is smaller and the final
  // resize cuts it short.
  appendRun(out, forcedRun, random, pixels);
  while (out.size() < units * unit) {
    appendNoise(out, noiseLength(random) * unit, random);
    appendRun(out, runLength(random), random, pixels);
  }
  // The loop overshoots by up to one noise stretch and one run; the resize trims to exactly units
  // * unit bytes.
  out.resize(units * unit);
  return out;
}

// Writes `data` as one to three deflate blocks, each continuing the previous one.
std::vector<std::uint8_t> deflateInBlocks(const std::vector<std::uint8_t>& data,
                                          std::mt19937& random) {
  std::vector<std::size_t> cuts = {0, data.size()};
  const int extraCuts = int(random() % 3);
  // random() % (size - 1) lies in [0, size - 2], so each cut lands in [1, size - 1] and no block
  // is empty.
  for (int i = 0; i < extraCuts && data.size() > 2; ++i)
    cuts.push_back(1 + random() % (data.size() - 1));
  std::sort(cuts.begin(), cuts.end());
  // Two equal random cuts collapse into one, which leaves one to three blocks.
  cuts.erase(std::unique(cuts.begin(), cuts.end()), cuts.end());

  // A byte in front for the previous byte, slack behind for the block reader.
  std::vector<std::uint8_t> input(1 + data.size() + detail::kBlockSlack);
  std::copy(data.begin(), data.end(), input.begin() + 1);
  // Each block's bound is taken for the whole input, with one block more than needed and 64 bytes
  // of headroom.
  std::vector<std::uint8_t> out(cuts.size() * detail::DeflateBlockBound(data.size()) + 64);
  detail::BitWriter bits(out.data());
  for (std::size_t k = 0; k + 1 < cuts.size(); ++k) {
    // Block k starts one byte into input. The third argument is false only for the first block and
    // the fourth is true only for the last, which zlib must see to reach the end of the stream.
    detail::WriteDeflateBlock(bits, input.data() + 1 + cuts[k], cuts[k + 1] - cuts[k], k != 0,
                              k + 2 == cuts.size());
  }
  bits.AlignToByte();
  // Once the last partial byte is flushed, Position() minus the start is the number of bytes
  // written.
  out.resize(std::size_t(bits.Position() - out.data()));
  return out;
}

TEST(RandomDeflateBlocks, RunsOfEveryLengthInflateWithZlib) {
  // A fixed seed makes any failing stream reproducible from its index.
  std::mt19937 random(20240613);
  const int streams = 3000 / kScale;
  for (int i = 0; i < streams; ++i) {
    // The forced run cycles through 1 to 300, so 3000 streams cover each length ten times, or two
    // to three times under sanitizers.
    const std::size_t forcedRun = 1 + std::size_t(i) % kLongestRun;
    const std::size_t size = forcedRun + random() % 2000;
    const std::vector<std::uint8_t> data = runsAndNoise(forcedRun, size, random, false);
    const auto inflated = tests::InflateWithZlib(deflateInBlocks(data, random));
    ASSERT_TRUE(inflated.has_value()) << "stream " << i << " (run " << forcedRun << ")";
    ASSERT_TRUE(*inflated == data) << "stream " << i << " (run " << forcedRun << ")";
  }
}

// An ASSERT here returns only from this helper, so the caller must check HasFatalFailure to stop.
void expectDecodes(const std::optional<tests::DecodedRgb>& decoded, const tests::TestImage& image,
                   const char* decoder) {
  ASSERT_TRUE(decoded.has_value()) << decoder << " could not decode " << image.name;
  ASSERT_EQ(decoded->width, image.width) << decoder << " " << image.name;
  ASSERT_EQ(decoded->height, image.height) << decoder << " " << image.name;
  ASSERT_TRUE(decoded->rgb == image.rgb) << decoder << " decoded other pixels for " << image.name;
}

// Each image goes to one of the three decoders in turn, so all three see every kind.
void expectRoundTrip(const tests::TestImage& image, int turn) {
  std::vector<std::uint8_t> png;
  ASSERT_TRUE(fpng_encode_image_to_memory(image.rgb.data(), image.width, image.height, 3, png, 0))
      << image.name;
  switch (turn % 3) {
    case 0:
      expectDecodes(tests::DecodeRgbWithLibpng(png), image, "libpng");
      break;
    case 1:
      expectDecodes(tests::DecodeRgbWithLodepng(png), image, "lodepng");
      break;
    default:
      expectDecodes(tests::DecodeRgbWithSpng(png), image, "libspng");
  }
}

TEST(RandomImages, PixelRunsOfEveryLengthMixedWithNoise) {
  fpng_init();
  std::mt19937 random(613);
  const int count = 3000 / kScale;
  for (int i = 0; i < count; ++i) {
    // Heights of 1 to 4 rows let a run of up to 300 pixels cross row boundaries of narrow images.
    const std::uint32_t width = 1 + std::uint32_t(random() % 400);
    const std::uint32_t height = 1 + std::uint32_t(random() % 4);
    const std::size_t forcedRun = 1 + std::size_t(i) % kLongestRun;
    tests::TestImage image{"runs_" + std::to_string(i), width, height,
                           runsAndNoise(forcedRun, std::size_t(width) * height, random, true)};
    expectRoundTrip(image, i);
    // Stops at the first failing image, since the ASSERTs in the helpers only left the helpers.
    if (HasFatalFailure()) return;
  }
}

TEST(RandomImages, CameraFramesWithClippedDiscs) {
  fpng_init();
  std::mt19937 random(1280720);
  std::uniform_int_distribution<std::uint32_t> diameter(80, 100);
  // Centres keep 60 pixels from every edge and the radius is at most 50, so each whole disc lies
  // inside the 1280 x 720 frame.
  std::uniform_real_distribution<float> x(60.0f, 1220.0f);
  std::uniform_real_distribution<float> y(60.0f, 660.0f);
  // 12 frames, or 3 in sanitized builds.
  const int count = 12 / kScale;
  for (int i = 0; i < count; ++i) {
    const std::uint32_t d = diameter(random);
    const tests::TestImage image =
        tests::ClippedDisc("disc_" + std::to_string(d) + "_" + std::to_string(i), 1280, 720, d,
                           x(random), y(random), unsigned(random()));
    expectRoundTrip(image, i);
    if (HasFatalFailure()) return;
  }
}

}  // namespace
}  // namespace fpng
