/*
 * Tests the Huffman helpers. A parameterized suite runs BuildCodeLengths over several frequency
 * tables and checks four things: exactly the used symbols get lengths, no length exceeds maxBits,
 * the Kraft sum shows a complete prefix code, and rarer symbols never get shorter codes. Fixed
 * cases pin exact lengths for a tiny skewed alphabet and for a lone symbol. A last case compares
 * BuildCanonicalCodes with the deflate worked example after bit reversal.
 */
#include "fastpng/huffman.h"

#include <gtest/gtest.h>

#include <numeric>
#include <vector>

namespace fpng::detail {
namespace {

struct LengthCase {
  const char* name;
  std::vector<std::uint32_t> freq;
  int maxBits;
};

// Lets GoogleTest name a case by its label instead of dumping the frequency vector.
void PrintTo(const LengthCase& c, std::ostream* os) { *os << c.name; }

double kraftSum(const std::vector<std::uint8_t>& lengths) {
  double sum = 0;
  for (auto len : lengths) {
    // A code of length L uses 2^-L of the code space, so lengths {1, 2, 2} sum to 0.5 + 0.25 +
    // 0.25 = 1, and unused symbols add nothing.
    if (len != 0) sum += 1.0 / double(1u << len);
  }
  return sum;
}

// Needs n of at least 2. Each term is the sum of the two before it, so Huffman merging keeps
// pairing the newest sum with the next term and builds a chain n - 1 deep.
std::vector<std::uint32_t> fibonacci(int n) {
  std::vector<std::uint32_t> f(n);
  f[0] = f[1] = 1;
  for (int i = 2; i < n; ++i) f[i] = f[i - 1] + f[i - 2];
  return f;
}

class CodeLengths : public ::testing::TestWithParam<LengthCase> {};

TEST_P(CodeLengths, CompleteLimitedAndOnlyForUsedSymbols) {
  const auto& c = GetParam();
  // Prefilled with 99 so that a symbol the builder leaves unwritten fails both the zero check and
  // the maxBits check.
  std::vector<std::uint8_t> lengths(c.freq.size(), 99);
  BuildCodeLengths(c.freq.data(), int(c.freq.size()), c.maxBits, lengths.data());
  for (std::size_t s = 0; s < c.freq.size(); ++s) {
    EXPECT_EQ(c.freq[s] == 0, lengths[s] == 0) << "symbol " << s;
    EXPECT_LE(lengths[s], c.maxBits) << "symbol " << s;
  }
  EXPECT_DOUBLE_EQ(kraftSum(lengths), 1.0);
  // A rarer symbol never gets a shorter code than a more frequent one.
  for (std::size_t a = 0; a < c.freq.size(); ++a) {
    for (std::size_t b = 0; b < c.freq.size(); ++b) {
      // Only used symbols with strictly different counts are compared; equal counts may come out
      // in either order.
      if (c.freq[a] != 0 && c.freq[b] != 0 && c.freq[a] < c.freq[b]) {
        EXPECT_GE(lengths[a], lengths[b]) << a << " vs " << b;
      }
    }
  }
}

std::vector<std::uint32_t> withGaps() {
  std::vector<std::uint32_t> f(286, 0);
  f[0] = 1000;
  f[17] = 3;
  f[256] = 1;
  f[285] = 40;
  return f;
}

std::vector<std::uint32_t> byteHistogram() {
  std::vector<std::uint32_t> f(286, 0);
  // Counts peak at the middle byte: symbol 128 gets 100001, 129 gets 50001 and 0 gets 1 + 100000 /
  // 16385 = 7.
  for (int s = 0; s < 256; ++s) f[s] = 1 + 100000 / (1 + std::abs(s - 128) * std::abs(s - 128));
  f[256] = 1;
  return f;
}

INSTANTIATE_TEST_SUITE_P(Frequencies, CodeLengths,
                         ::testing::Values(LengthCase{"two_symbols", {5, 0, 9}, 15},
                                           LengthCase{"uniform_256",
                                                      std::vector<std::uint32_t>(256, 7), 15},
                                           LengthCase{"gaps", withGaps(), 15},
                                           LengthCase{"peaked_bytes", byteHistogram(), 15},
                                           // Unlimited Huffman depths would reach 29 and 18 here.
                                           LengthCase{"fibonacci_limited_to_15", fibonacci(30), 15},
                                           LengthCase{"fibonacci_limited_to_7", fibonacci(19), 7}),
                         [](const auto& info) { return std::string(info.param.name); });

// Merging 1 + 1 gives 2, then 2 + 2 gives 4, then 4 + 4, so the depths are 3, 3, 2, 1 and the
// limit of 15 never binds.
TEST(CodeLengths, OptimalForASmallSkewedAlphabet) {
  const std::uint32_t freq[] = {1, 1, 2, 4};
  std::uint8_t lengths[4];
  BuildCodeLengths(freq, 4, 15, lengths);
  EXPECT_EQ(std::vector<int>(lengths, lengths + 4), (std::vector<int>{3, 3, 2, 1}));
}

// The lone used symbol still gets one bit; its Kraft sum of 0.5 would fail the completeness check
// of the suite above.
TEST(CodeLengths, SingleSymbolGetsOneBit) {
  const std::uint32_t freq[] = {0, 0, 12, 0};
  std::uint8_t lengths[4];
  BuildCodeLengths(freq, 4, 15, lengths);
  EXPECT_EQ(std::vector<int>(lengths, lengths + 4), (std::vector<int>{0, 0, 1, 0}));
}

// Reverses the low len bits, so 0b011 with len 3 becomes 0b110. The built codes match the expected
// ones only after this reversal, so they are stored lowest bit first.
std::uint16_t reverse(std::uint16_t code, int len) {
  std::uint16_t r = 0;
  for (int i = 0; i < len; ++i) r = std::uint16_t((r << 1) | ((code >> i) & 1));
  return r;
}

TEST(CanonicalCodes, MatchTheDeflateConstruction) {
  // The worked example of the deflate format: lengths (3,3,3,3,3,2,4,4) give
  // 010, 011, 100, 101, 110, 00, 1110, 1111.
  const std::uint8_t lengths[] = {3, 3, 3, 3, 3, 2, 4, 4};
  const std::uint16_t expected[] = {0b010, 0b011, 0b100, 0b101, 0b110, 0b00, 0b1110, 0b1111};
  std::uint16_t codes[8];
  BuildCanonicalCodes(lengths, 8, codes);
  for (int s = 0; s < 8; ++s) {
    EXPECT_EQ(reverse(codes[s], lengths[s]), expected[s]) << "symbol " << s;
  }
}

}  // namespace
}  // namespace fpng::detail
