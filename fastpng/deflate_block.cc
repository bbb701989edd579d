#include "fastpng/deflate_block.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cstring>

#include "fastpng/huffman.h"

namespace fpng::detail {
namespace {

constexpr int kLitLenSymbols = 286;
constexpr int kEndOfBlock = 256;
constexpr int kDistSymbols = 2;  // only distance 1 is used; two codes keep the tree complete
constexpr int kCodeLengthSymbols = 19;
constexpr int kMaxMatch = 258;
constexpr std::size_t kMaxStored = 65535;

constexpr std::array<std::uint16_t, 29> kLengthBase = {3,  4,  5,  6,   7,   8,   9,   10,  11, 13,
                                                       15, 17, 19, 23,  27,  31,  35,  43,  51, 59,
                                                       67, 83, 99, 115, 131, 163, 195, 227, 258};
constexpr std::array<std::uint8_t, 29> kLengthExtra = {0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 2, 2, 2,
                                                       2, 3, 3, 3, 3, 4, 4, 4, 4, 5, 5, 5, 5, 0};
constexpr std::array<std::uint8_t, kCodeLengthSymbols> kCodeLengthOrder = {
    16, 17, 18, 0, 8, 7, 9, 6, 10, 5, 11, 4, 12, 3, 13, 2, 14, 1, 15};

struct LengthCode {
  std::uint16_t symbol;  // 257..285
  std::uint8_t extraBits;
  std::uint8_t extraValue;
};

constexpr std::array<LengthCode, kMaxMatch + 1> makeLengthCodes() {
  std::array<LengthCode, kMaxMatch + 1> table{};
  for (int code = 0; code < 29; ++code) {
    const int span = code == 28 ? 1 : (1 << kLengthExtra[code]);
    for (int k = 0; k < span && kLengthBase[code] + k <= kMaxMatch; ++k) {
      table[kLengthBase[code] + k] = {static_cast<std::uint16_t>(257 + code), kLengthExtra[code],
                                      static_cast<std::uint8_t>(k)};
    }
  }
  return table;
}
constexpr std::array<LengthCode, kMaxMatch + 1> kLengthCodes = makeLengthCodes();

constexpr bool kLittleEndian = std::endian::native == std::endian::little;

// Length of the run of `b` at q, given that q[0..2] already equal b.
inline std::size_t runLength(const std::uint8_t* q, std::size_t limit, std::uint8_t b) {
  std::size_t len = 3;
  const std::uint64_t pattern = b * 0x0101010101010101ull;
  while (len + 8 <= limit) {
    std::uint64_t word;
    std::memcpy(&word, q + len, 8);
    const std::uint64_t diff = word ^ pattern;
    if (diff != 0) {
      return len + (kLittleEndian ? std::countr_zero(diff) : std::countl_zero(diff)) / 8;
    }
    len += 8;
  }
  while (len < limit && q[len] == b) ++len;
  return len;
}

// True when no run (three bytes equal to the byte before them) starts at
// q[0..5]. Reads q[-1..7]. Little-endian only.
inline bool noRunStartsInSix(const std::uint8_t* q) {
  std::uint64_t before, here;
  std::memcpy(&before, q - 1, 8);
  std::memcpy(&here, q, 8);
  const std::uint64_t differs = before ^ here;  // byte k is 0 when q[k] == q[k-1]
  // Byte k is 0 when q[k], q[k+1] and q[k+2] all equal q[k-1]; bytes 6 and 7 lack their
  // followers, so they are masked off.
  const std::uint64_t starts = differs | (differs >> 8) | (differs >> 16) | 0xFFFF000000000000ull;
  return ((starts - 0x0101010101010101ull) & ~starts & 0x8080808080808080ull) == 0;
}

// Splits the block into literals and distance-1 matches; both passes over a
// block use it, so the histogram and the emitted symbols agree exactly.
template <class Sink>
inline void scan(const std::uint8_t* data, std::size_t size, bool hasPrevious, Sink& sink) {
  const std::uint8_t* q = data;
  const std::uint8_t* const end = data + size;
  if (!hasPrevious) sink.Literal(*q++);
  constexpr std::uint32_t kFirstThree = kLittleEndian ? 0x00FFFFFFu : 0xFFFFFF00u;
  while (q < end) {
    if constexpr (kLittleEndian) {
      // Camera noise rarely repeats a byte: take six literals at a time while no run starts.
      while (end - q >= 8 && noRunStartsInSix(q)) {
        sink.Literals6(q);
        q += 6;
      }
      if (q == end) break;
    }
    std::uint32_t word;
    std::memcpy(&word, q, 4);
    const std::uint32_t previous = q[-1] * 0x01010101u;
    if (((word ^ previous) & kFirstThree) == 0 && end - q >= 3) {
      const std::size_t len =
          runLength(q, std::min<std::size_t>(kMaxMatch, static_cast<std::size_t>(end - q)), q[-1]);
      sink.Match(len);
      q += len;
    } else {
      sink.Literal(*q++);
    }
  }
}

struct Histogram {
  std::array<std::uint32_t, kLitLenSymbols> litLen{};
  // Neighbouring bytes count into separate tables, so that repeated bytes do not
  // wait on each other's increments; merged by Total().
  std::array<std::array<std::uint32_t, 256>, 2> extra{};
  std::uint64_t matches = 0;
  void Literal(std::uint8_t b) { ++litLen[b]; }
  void Literals6(const std::uint8_t* p) {
    ++litLen[p[0]];
    ++extra[0][p[1]];
    ++extra[1][p[2]];
    ++litLen[p[3]];
    ++extra[0][p[4]];
    ++extra[1][p[5]];
  }
  void Total() {
    for (int b = 0; b < 256; ++b) litLen[b] += extra[0][b] + extra[1][b];
  }
  void Match(std::size_t len) {
    ++litLen[kLengthCodes[len].symbol];
    ++matches;
  }
};

struct Code {
  std::uint64_t bits;
  int count;
};

// Holds the writer by value so its state stays in registers in the hot loop.
struct Emitter {
  BitWriter out;
  const std::array<std::uint32_t, 256>& literalCodes;  // code | length << 16
  const std::array<Code, kMaxMatch + 1>& matchCodes;
  void Append(std::uint8_t b) {
    const std::uint32_t code = literalCodes[b];
    out.Append(code & 0xFFFF, static_cast<int>(code >> 16));
  }
  void Literal(std::uint8_t b) {
    Append(b);
    out.Flush();
  }
  // Three codes of at most 15 bits fit between flushes.
  void Literals6(const std::uint8_t* p) {
    Append(p[0]);
    Append(p[1]);
    Append(p[2]);
    out.Flush();
    Append(p[3]);
    Append(p[4]);
    Append(p[5]);
    out.Flush();
  }
  void Match(std::size_t len) { out.Put(matchCodes[len].bits, matchCodes[len].count); }
};

// One run-length coded entry of the code-length sequence.
struct CodeLengthToken {
  std::uint8_t symbol;
  std::uint8_t extra;
};

constexpr std::array<std::uint8_t, kCodeLengthSymbols> kCodeLengthExtraBits = {
    0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 2, 3, 7};

int tokenizeCodeLengths(const std::uint8_t* lengths, int n, CodeLengthToken* tokens) {
  int count = 0;
  int i = 0;
  while (i < n) {
    const std::uint8_t v = lengths[i];
    int run = 1;
    while (i + run < n && lengths[i + run] == v) ++run;
    i += run;
    if (v == 0) {
      while (run >= 11) {
        const int r = std::min(run, 138);
        tokens[count++] = {18, static_cast<std::uint8_t>(r - 11)};
        run -= r;
      }
      if (run >= 3) {
        tokens[count++] = {17, static_cast<std::uint8_t>(run - 3)};
        run = 0;
      }
    } else {
      tokens[count++] = {v, 0};
      --run;
      while (run >= 3) {
        const int r = std::min(run, 6);
        tokens[count++] = {16, static_cast<std::uint8_t>(r - 3)};
        run -= r;
      }
    }
    for (; run > 0; --run) tokens[count++] = {v, 0};
  }
  return count;
}

// Gives a second symbol a count when fewer than two are used, so the tree is complete.
template <std::size_t N>
void ensureTwoSymbols(std::array<std::uint32_t, N>& freq) {
  int used = 0;
  for (std::uint32_t f : freq) used += f != 0;
  for (std::size_t s = 0; used < 2 && s < N; ++s) {
    if (freq[s] == 0) {
      freq[s] = 1;
      ++used;
    }
  }
}

void writeStored(BitWriter& out, const std::uint8_t* data, std::size_t size, bool final) {
  do {
    const std::size_t piece = std::min(size, kMaxStored);
    const bool last = piece == size;
    out.Put(final && last ? 1 : 0, 1);
    out.Put(0, 2);
    out.AlignToByte();
    out.Put(piece | (std::uint64_t(~piece & 0xFFFF) << 16), 32);
    out.PutBytes(data, piece);
    data += piece;
    size -= piece;
  } while (size != 0);
}

// The block's symbol counts, with the end-of-block code and enough symbols for a
// complete tree.
Histogram countSymbols(const std::uint8_t* data, std::size_t size, bool hasPrevious) {
  Histogram histogram;
  scan(data, size, hasPrevious, histogram);
  histogram.Total();
  histogram.litLen[kEndOfBlock] = 1;
  ensureTwoSymbols(histogram.litLen);
  return histogram;
}

// The literal/length code lengths and the code-length code that sends them.
struct BlockTables {
  std::array<std::uint8_t, kLitLenSymbols> lengths{};
  int hlit = kLitLenSymbols;
  std::array<CodeLengthToken, kLitLenSymbols + kDistSymbols> tokens;
  int tokenCount = 0;
  std::array<std::uint8_t, kCodeLengthSymbols> clLengths{};
  std::array<std::uint16_t, kCodeLengthSymbols> clCodes{};
  int hclen = kCodeLengthSymbols;
};

BlockTables buildTables(const std::array<std::uint32_t, kLitLenSymbols>& freq) {
  BlockTables t;
  BuildCodeLengths(freq.data(), kLitLenSymbols, 15, t.lengths.data());
  while (t.hlit > 257 && t.lengths[t.hlit - 1] == 0) --t.hlit;
  // The header sends the literal/length lengths and then those of distance codes 0 and 1
  // (one bit each) as one sequence. It is a copy: the literal/length codes are assigned
  // over `lengths` alone, which must not see the distance lengths.
  std::array<std::uint8_t, kLitLenSymbols + kDistSymbols> sequence{};
  std::copy_n(t.lengths.begin(), t.hlit, sequence.begin());
  sequence[t.hlit] = 1;
  sequence[t.hlit + 1] = 1;

  t.tokenCount = tokenizeCodeLengths(sequence.data(), t.hlit + kDistSymbols, t.tokens.data());
  std::array<std::uint32_t, kCodeLengthSymbols> clFreq{};
  for (int k = 0; k < t.tokenCount; ++k) ++clFreq[t.tokens[k].symbol];
  ensureTwoSymbols(clFreq);
  BuildCodeLengths(clFreq.data(), kCodeLengthSymbols, 7, t.clLengths.data());
  BuildCanonicalCodes(t.clLengths.data(), kCodeLengthSymbols, t.clCodes.data());
  while (t.hclen > 4 && t.clLengths[kCodeLengthOrder[t.hclen - 1]] == 0) --t.hclen;
  return t;
}

// Size in bits of the block coded with `tables`.
std::uint64_t codedBits(const BlockTables& tables, const Histogram& histogram) {
  std::uint64_t bits = 3 + 5 + 5 + 4 + 3 * std::uint64_t(tables.hclen);
  for (int k = 0; k < tables.tokenCount; ++k) {
    const std::uint8_t symbol = tables.tokens[k].symbol;
    bits += tables.clLengths[symbol] + kCodeLengthExtraBits[symbol];
  }
  const auto& freq = histogram.litLen;
  for (int s = 0; s < kLitLenSymbols; ++s) bits += std::uint64_t(freq[s]) * tables.lengths[s];
  for (int code = 8; code < 28; ++code)
    bits += std::uint64_t(freq[257 + code]) * kLengthExtra[code];
  bits += histogram.matches;  // one bit per distance code
  return bits;
}

// Block header of a dynamic-Huffman block: the counts and the code lengths.
void writeHeader(BitWriter& out, const BlockTables& tables, bool final) {
  out.Put(final ? 1 : 0, 1);
  out.Put(2, 2);
  out.Put(tables.hlit - 257, 5);
  out.Put(kDistSymbols - 1, 5);
  out.Put(tables.hclen - 4, 4);
  for (int k = 0; k < tables.hclen; ++k) out.Put(tables.clLengths[kCodeLengthOrder[k]], 3);
  for (int k = 0; k < tables.tokenCount; ++k) {
    const CodeLengthToken token = tables.tokens[k];
    out.Put(tables.clCodes[token.symbol], tables.clLengths[token.symbol]);
    if (kCodeLengthExtraBits[token.symbol] != 0) {
      out.Put(token.extra, kCodeLengthExtraBits[token.symbol]);
    }
  }
}

// Each match length's whole code: length symbol, its extra bits, distance code 0.
std::array<Code, kMaxMatch + 1> makeMatchCodes(
    const BlockTables& tables, const std::array<std::uint16_t, kLitLenSymbols>& codes) {
  const std::uint16_t distanceOneCode = 0;  // canonical code of distance symbol 0 with length 1
  std::array<Code, kMaxMatch + 1> matchCodes{};
  for (int len = 3; len <= kMaxMatch; ++len) {
    const LengthCode lc = kLengthCodes[len];
    const int symbolLength = tables.lengths[lc.symbol];
    if (symbolLength == 0) continue;
    std::uint64_t value = codes[lc.symbol];
    int count = symbolLength;
    value |= std::uint64_t(lc.extraValue) << count;
    count += lc.extraBits;
    value |= std::uint64_t(distanceOneCode) << count;
    count += 1;
    matchCodes[len] = {value, count};
  }
  return matchCodes;
}

// The block's symbols and its end-of-block code.
void writeBody(BitWriter& out, const BlockTables& tables, const std::uint8_t* data,
               std::size_t size, bool hasPrevious, bool hasMatches) {
  std::array<std::uint16_t, kLitLenSymbols> codes{};
  BuildCanonicalCodes(tables.lengths.data(), kLitLenSymbols, codes.data());
  std::array<std::uint32_t, 256> literalCodes;
  for (int b = 0; b < 256; ++b) literalCodes[b] = codes[b] | std::uint32_t(tables.lengths[b]) << 16;
  std::array<Code, kMaxMatch + 1> matchCodes{};
  if (hasMatches) matchCodes = makeMatchCodes(tables, codes);
  Emitter emitter{out, literalCodes, matchCodes};
  scan(data, size, hasPrevious, emitter);
  out = emitter.out;
  out.Put(codes[kEndOfBlock], tables.lengths[kEndOfBlock]);
}

}  // namespace

std::size_t DeflateBlockBound(std::size_t size) {
  const std::size_t pieces = std::max<std::size_t>(1, (size + kMaxStored - 1) / kMaxStored);
  return size + pieces * 5 + 1;
}

void WriteDeflateBlock(BitWriter& out, const std::uint8_t* data, std::size_t size, bool hasPrevious,
                       bool final) {
  const Histogram histogram = countSymbols(data, size, hasPrevious);
  const BlockTables tables = buildTables(histogram.litLen);
  // Stored, when a Huffman-coded block would be no smaller.
  const std::uint64_t storedBits = 8 * std::uint64_t(DeflateBlockBound(size)) - 8 + 10;
  if (storedBits <= codedBits(tables, histogram)) {
    writeStored(out, data, size, final);
    return;
  }
  writeHeader(out, tables, final);
  writeBody(out, tables, data, size, hasPrevious, histogram.matches != 0);
}

}  // namespace fpng::detail
