/*
 * Decodes a double-quoted literal with backslash escapes into raw bytes. Unquote strips the outer
 * quotes and walks the body once. It copies plain characters and decodes escapes with readHex and,
 * for code points, with appendUtf8. The first malformed piece makes the call return nullopt rather
 * than a partial result.
 */
#include "zov/unquote.h"

#include <cstdint>

namespace zov {
namespace {

int hexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Reads `digits` hex digits at `pos`; nullopt when any is missing or not hex.
std::optional<uint32_t> readHex(std::string_view s, size_t pos, int digits) {
  // The bounds check comes first, so a short tail such as \x4 fails without reading past the body.
  if (pos + digits > s.size()) return std::nullopt;
  uint32_t value = 0;
  for (int i = 0; i < digits; ++i) {
    int d = hexDigit(s[pos + i]);
    if (d < 0) return std::nullopt;
    value = value * 16 + d;
  }
  return value;
}

// Standard UTF-8 encoding: U+263A gives 0xE0|0x2, 0x80|0x18 and 0x80|0x3A, that is, bytes E2 98
// BA.
void appendUtf8(std::string& out, uint32_t cp) {
  if (cp < 0x80) {
    out += static_cast<char>(cp);
  } else if (cp < 0x800) {
    out += static_cast<char>(0xC0 | (cp >> 6));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    out += static_cast<char>(0xE0 | (cp >> 12));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (cp >> 18));
    out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  }
}

}  // namespace

std::optional<std::string> Unquote(std::string_view s) {
  // The literal needs at least two characters, so a lone quote cannot serve as both the opening
  // and the closing quote.
  if (s.size() < 2 || s.front() != '"' || s.back() != '"') return std::nullopt;
  std::string_view body = s.substr(1, s.size() - 2);
  std::string out;
  for (size_t i = 0; i < body.size();) {
    char c = body[i];
    // An unescaped quote or a raw newline in the body means the input is not one single-line
    // literal.
    if (c == '"' || c == '\n') return std::nullopt;
    if (c != '\\') {
      out += c;
      ++i;
      continue;
    }
    // A backslash as the last body character escapes the closing quote, so the literal is
    // unterminated.
    if (i + 1 >= body.size()) return std::nullopt;
    char e = body[i + 1];
    i += 2;
    switch (e) {
      case 'a':
        out += '\a';
        break;
      case 'b':
        out += '\b';
        break;
      case 'f':
        out += '\f';
        break;
      case 'n':
        out += '\n';
        break;
      case 'r':
        out += '\r';
        break;
      case 't':
        out += '\t';
        break;
      case 'v':
        out += '\v';
        break;
      case '\\':
        out += '\\';
        break;
      case '"':
        out += '"';
        break;
      case 'x': {
        auto v = readHex(body, i, 2);
        if (!v) return std::nullopt;
        out += static_cast<char>(*v);
        i += 2;
        break;
      }
      case 'u':
      case 'U': {
        int digits = e == 'u' ? 4 : 8;
        auto v = readHex(body, i, digits);
        // Surrogate halves and values above U+10FFFF are not encodable code points.
        if (!v || *v > 0x10FFFF || (*v >= 0xD800 && *v <= 0xDFFF)) return std::nullopt;
        appendUtf8(out, *v);
        i += digits;
        break;
      }
      default: {
        // Any other escape must be exactly three octal digits, with e as the first. \101 is
        // 1*64+0*8+1 = 65, which is 'A', while \400 is 256 and fails below.
        if (e < '0' || e > '7' || i + 2 > body.size()) return std::nullopt;
        uint32_t v = e - '0';
        for (int k = 0; k < 2; ++k) {
          char d = body[i + k];
          if (d < '0' || d > '7') return std::nullopt;
          v = v * 8 + (d - '0');
        }
        if (v > 255) return std::nullopt;
        out += static_cast<char>(v);
        i += 2;
      }
    }
  }
  return out;
}

}  // namespace zov
