/*
 * Helpers for header parsing: a strict UTF-8 decoder and encoder, lower-casing through towlower_l
 * in the C.UTF-8 locale, trimming of Unicode white space at both ends, and decimal parsing that
 * takes digits only. Invalid UTF-8 never causes an error: ToLowerUnicode copies such bytes
 * unchanged and TrimUnicodeSpace stops at them.
 */
#include "zsync/control/text.h"

#include <locale.h>
#include <wctype.h>

#include <charconv>

namespace zsync::control {

namespace {

// One decoded code point and its length in bytes; length 0 for an invalid sequence.
struct Decoded {
  char32_t cp = 0;
  size_t len = 0;
};

Decoded decodeUtf8(std::string_view s, size_t i) {
  auto byte = [&](size_t k) { return static_cast<uint8_t>(s[k]); };
  uint8_t b0 = byte(i);
  if (b0 < 0x80) return {b0, 1};
  // The lead byte sets the length: F0 to F4 give four, E0 to EF three, C2 to DF two; continuation
  // bytes and C0, C1 give 0.
  size_t len = b0 >= 0xF0 && b0 <= 0xF4 ? 4 : b0 >= 0xE0 ? 3 : b0 >= 0xC2 && b0 < 0xE0 ? 2 : 0;
  if (len == 0 || i + len > s.size()) return {};
  // The mask keeps the lead byte's payload bits: 0x1F for two bytes, 0x0F for three, 0x07 for
  // four.
  char32_t cp = b0 & (0xFF >> (len + 1));
  for (size_t k = 1; k < len; ++k) {
    if ((byte(i + k) & 0xC0) != 0x80) return {};
    cp = cp << 6 | (byte(i + k) & 0x3F);
  }
  static constexpr char32_t kMin[] = {0, 0, 0x80, 0x800, 0x10000};
  // Rejects overlong forms, values past 0x10FFFF and surrogates. For example, E0 80 80 decodes to
  // 0, which is below 0x800, so it gets length 0.
  if (cp < kMin[len] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return {};
  return {cp, len};
}

void appendUtf8(std::string& out, char32_t cp) {
  if (cp < 0x80) {
    out += static_cast<char>(cp);
  } else if (cp < 0x800) {
    out += static_cast<char>(0xC0 | cp >> 6);
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    out += static_cast<char>(0xE0 | cp >> 12);
    out += static_cast<char>(0x80 | (cp >> 6 & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | cp >> 18);
    out += static_cast<char>(0x80 | (cp >> 12 & 0x3F));
    out += static_cast<char>(0x80 | (cp >> 6 & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  }
}

// The C.UTF-8 locale carries the Unicode case tables whatever the process locale is.
locale_t unicodeLocale() {
  // Created once. If the locale is missing this is zero, and ToLowerUnicode then leaves non-ASCII
  // code points unchanged.
  static const locale_t kLocale = newlocale(LC_CTYPE_MASK, "C.UTF-8", static_cast<locale_t>(0));
  return kLocale;
}

bool isUnicodeSpace(char32_t cp) {
  switch (cp) {
    case '\t':
    case '\n':
    case '\v':
    case '\f':
    case '\r':
    case ' ':
    case 0x85:
    case 0xA0:
    case 0x1680:
    case 0x2028:
    case 0x2029:
    case 0x202F:
    case 0x205F:
    case 0x3000:
      return true;
    default:
      return cp >= 0x2000 && cp <= 0x200A;
  }
}

// Length of the code point that ends at `end` (exclusive), or 0 when the bytes there are invalid.
Decoded decodeLast(std::string_view s, size_t end) {
  // Tries each start up to four bytes back and takes the first whose sequence ends exactly at end.
  for (size_t len = 1; len <= 4 && len <= end; ++len) {
    Decoded d = decodeUtf8(s, end - len);
    if (d.len == len) return d;
  }
  return {};
}

}  // namespace

std::string ToLowerUnicode(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size();) {
    uint8_t b = static_cast<uint8_t>(text[i]);
    if (b < 0x80) {
      // ASCII is lowered directly, without the locale.
      out += static_cast<char>(b >= 'A' && b <= 'Z' ? b + ('a' - 'A') : b);
      ++i;
      continue;
    }
    Decoded d = decodeUtf8(text, i);
    if (d.len == 0) {
      // An invalid byte is copied alone and the scan moves on by one, so valid bytes after it are
      // still decoded.
      out += static_cast<char>(b);
      ++i;
      continue;
    }
    char32_t lower = d.cp;
    if (locale_t loc = unicodeLocale()) lower = static_cast<char32_t>(towlower_l(d.cp, loc));
    appendUtf8(out, lower);
    i += d.len;
  }
  return out;
}

std::string_view TrimUnicodeSpace(std::string_view text) {
  size_t begin = 0;
  while (begin < text.size()) {
    Decoded d = decodeUtf8(text, begin);
    if (d.len == 0 || !isUnicodeSpace(d.cp)) break;
    begin += d.len;
  }
  size_t end = text.size();
  while (end > begin) {
    Decoded d = decodeLast(text, end);
    if (d.len == 0 || !isUnicodeSpace(d.cp)) break;
    end -= d.len;
  }
  return text.substr(begin, end - begin);
}

base::Result<uint64_t> ParseUint64(std::string_view text) {
  uint64_t value = 0;
  auto [ptr, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  // Requiring a leading digit rejects an empty text, signs and spaces; the end check rejects
  // trailing text such as "5 x" or "0x10".
  bool digitsOnly = !text.empty() && text.front() >= '0' && text.front() <= '9';
  if (!digitsOnly || ec == std::errc::invalid_argument || ptr != text.data() + text.size()) {
    return std::unexpected(base::Error::Corrupt("invalid number \"" + std::string(text) + "\""));
  }
  // from_chars consumes all the digits even when they overflow, so "18446744073709551616" passes
  // the end check and fails here.
  if (ec == std::errc::result_out_of_range) {
    return std::unexpected(
        base::Error::Corrupt("number out of range \"" + std::string(text) + "\""));
  }
  return value;
}

base::Result<int64_t> ParseInt64(std::string_view text) {
  std::string_view digits = text;
  bool negative = false;
  if (!digits.empty() && (digits.front() == '+' || digits.front() == '-')) {
    negative = digits.front() == '-';
    digits.remove_prefix(1);
  }
  base::Result<uint64_t> magnitude = ParseUint64(digits);
  if (!magnitude) {
    return std::unexpected(base::Error::Corrupt("invalid number \"" + std::string(text) + "\""));
  }
  constexpr uint64_t kMax = static_cast<uint64_t>(INT64_MAX);
  // A negative number may reach 2^63; 0 minus that wraps in uint64 and casts to INT64_MIN.
  if (*magnitude > kMax + (negative ? 1 : 0)) {
    return std::unexpected(
        base::Error::Corrupt("number out of range \"" + std::string(text) + "\""));
  }
  if (negative) return static_cast<int64_t>(0 - *magnitude);
  return static_cast<int64_t>(*magnitude);
}

}  // namespace zsync::control
