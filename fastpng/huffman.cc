/*
 * Turns symbol frequencies into length-limited Huffman code lengths, then into bit-reversed
 * canonical deflate codes. BuildCodeLengths sorts the used symbols by frequency, gets tree depths
 * from huffmanDepths, caps them at maxBits and hands lengths out longest-first to the rarest
 * symbols. BuildCanonicalCodes needs only those lengths.
 */
#include "fastpng/huffman.h"

#include <algorithm>
#include <array>
#include <vector>

namespace fpng::detail {
namespace {

struct Leaf {
  std::uint32_t freq;
  int symbol;
};

// Depth of each leaf in a Huffman tree built by the two-queue method over
// leaves sorted by ascending frequency.
void huffmanDepths(const std::vector<Leaf>& leaves, std::vector<int>& depth) {
  const int m = static_cast<int>(leaves.size());
  std::vector<std::uint64_t> weight(2 * m - 1);
  std::vector<int> parent(2 * m - 1, -1);
  for (int i = 0; i < m; ++i) weight[i] = leaves[i].freq;
  int nextLeaf = 0;
  int nextInner = m;
  auto takeSmallest = [&](int created) {
    // Leaves win ties. Inner nodes are made in nondecreasing weight order, so both queues stay
    // sorted and no heap is needed. `created` keeps the inner queue to nodes already built.
    if (nextLeaf < m && (nextInner >= created || weight[nextLeaf] <= weight[nextInner])) {
      return nextLeaf++;
    }
    return nextInner++;
  };
  for (int node = m; node < 2 * m - 1; ++node) {
    const int a = takeSmallest(node);
    const int b = takeSmallest(node);
    weight[node] = weight[a] + weight[b];
    parent[a] = node;
    parent[b] = node;
  }
  std::vector<int> nodeDepth(2 * m - 1, 0);
  // Each parent has a higher index than its children, and the root (2m-2) keeps depth 0. Walking
  // down from 2m-3 therefore sees every parent's depth before its children's.
  for (int node = 2 * m - 3; node >= 0; --node) nodeDepth[node] = nodeDepth[parent[node]] + 1;
  depth.assign(nodeDepth.begin(), nodeDepth.begin() + m);
}

}  // namespace

void BuildCodeLengths(const std::uint32_t* freq, int n, int maxBits, std::uint8_t* lengths) {
  std::fill(lengths, lengths + n, 0);
  std::vector<Leaf> leaves;
  leaves.reserve(n);
  for (int s = 0; s < n; ++s) {
    if (freq[s] != 0) leaves.push_back({freq[s], s});
  }
  if (leaves.empty()) return;
  if (leaves.size() == 1) {
    lengths[leaves[0].symbol] = 1;
    return;
  }
  std::stable_sort(leaves.begin(), leaves.end(),
                   [](const Leaf& a, const Leaf& b) { return a.freq < b.freq; });
  std::vector<int> depth;
  huffmanDepths(leaves, depth);

  // Count codes per length, folding over-long ones into maxBits, then split
  // shorter codes until the Kraft sum is exactly 1 again.
  std::array<int, 64> count{};
  for (int d : depth) ++count[std::min(d, maxBits)];
  std::uint64_t kraft = 0;
  for (int len = 1; len <= maxBits; ++len) kraft += std::uint64_t(count[len]) << (maxBits - len);
  // Each pass drops one maxBits code and splits the longest shorter code into two codes one bit
  // longer. That split leaves the sum unchanged, so the Kraft sum, counted in units of 2^-maxBits,
  // falls by exactly one per pass.
  while (kraft > (std::uint64_t(1) << maxBits)) {
    --count[maxBits];
    for (int len = maxBits - 1; len > 0; --len) {
      if (count[len] != 0) {
        --count[len];
        count[len + 1] += 2;
        break;
      }
    }
    --kraft;
  }

  // Longest codes go to the rarest symbols; leaves are sorted rarest first.
  int leaf = 0;
  for (int len = maxBits; len > 0; --len) {
    for (int k = 0; k < count[len]; ++k)
      lengths[leaves[leaf++].symbol] = static_cast<std::uint8_t>(len);
  }
}

void BuildCanonicalCodes(const std::uint8_t* lengths, int n, std::uint16_t* codes) {
  std::array<int, 16> count{};
  for (int s = 0; s < n; ++s) ++count[lengths[s]];
  // Unused symbols were counted under length 0; clearing that count keeps them from shifting the
  // first codes.
  count[0] = 0;
  std::array<std::uint32_t, 16> next{};
  std::uint32_t code = 0;
  for (int len = 1; len < 16; ++len) {
    // Example: lengths {2,1,3,3} give one code of length 1, one of length 2 and two of length 3,
    // so the first codes are 0, 10 and 110 in binary.
    code = (code + count[len - 1]) << 1;
    next[len] = code;
  }
  for (int s = 0; s < n; ++s) {
    const int len = lengths[s];
    if (len == 0) {
      codes[s] = 0;
      continue;
    }
    std::uint32_t c = next[len]++;
    std::uint32_t reversed = 0;
    for (int i = 0; i < len; ++i) {
      reversed = (reversed << 1) | (c & 1);
      c >>= 1;
    }
    codes[s] = static_cast<std::uint16_t>(reversed);
  }
}

}  // namespace fpng::detail
