#include "platform/gofmt/quote.h"

namespace senlo::gofmt {
namespace {

constexpr char kHex[] = "0123456789abcdef";

bool IsPrintable(char32_t r) {
  if (r < 0x20 || r == 0x7f) return false;
  if (r >= 0x80 && r < 0xa0) return false;
  if (r == 0xad || r == 0x2028 || r == 0x2029 || r == 0xfeff) return false;
  if (r >= 0xe000 && r <= 0xf8ff) return false;  // private use
  if (r >= 0xfff9 && r <= 0xfffb) return false;
  return true;
}

void AppendHex(std::string& out, char prefix, uint32_t value, int digits) {
  out += '\\';
  out += prefix;
  for (int shift = (digits - 1) * 4; shift >= 0; shift -= 4) out += kHex[(value >> shift) & 0xf];
}

}  // namespace

size_t DecodeRune(std::string_view text, char32_t& rune) {
  const auto byte = [&](size_t i) { return static_cast<unsigned char>(text[i]); };
  // REQUIRES non-empty text: byte 0 is read unchecked, and both callers only call this while bytes
  // remain.
  const unsigned char b0 = byte(0);
  rune = 0xfffd;
  if (b0 < 0x80) {
    rune = b0;
    return 1;
  }
  size_t length = 0;
  char32_t value = 0;
  char32_t minimum = 0;
  // Lead bytes 0xc0 and 0xc1 are left out, as they could only start overlong two-byte forms.
  if (b0 >= 0xc2 && b0 <= 0xdf) {
    length = 2, value = b0 & 0x1f, minimum = 0x80;
  } else if (b0 >= 0xe0 && b0 <= 0xef) {
    length = 3, value = b0 & 0x0f, minimum = 0x800;
  } else if (b0 >= 0xf0 && b0 <= 0xf4) {
    length = 4, value = b0 & 0x07, minimum = 0x10000;
  } else {
    return 1;
  }
  // On any failure one byte is consumed with rune U+FFFD, so the caller resumes at the next byte.
  if (text.size() < length) return 1;
  for (size_t i = 1; i < length; ++i) {
    if ((byte(i) & 0xc0) != 0x80) return 1;
    value = (value << 6) | (byte(i) & 0x3f);
  }
  // E0 80 80 would decode to 0, below the three-byte minimum of 0x800, and is refused as overlong.
  if (value < minimum || value > 0x10ffff || (value >= 0xd800 && value <= 0xdfff)) return 1;
  rune = value;
  return length;
}

void AppendQuoted(std::string& out, std::string_view text) {
  out += '"';
  while (!text.empty()) {
    char32_t r = 0;
    const size_t n = DecodeRune(text, r);
    // An invalid byte prints as its own value, so a stray 0xff becomes \xff.
    if (r == 0xfffd && n == 1 && static_cast<unsigned char>(text[0]) >= 0x80) {
      AppendHex(out, 'x', static_cast<unsigned char>(text[0]), 2);
    } else if (r == '"' || r == '\\') {
      out += '\\';
      out += static_cast<char>(r);
    } else if (IsPrintable(r)) {
      out.append(text.substr(0, n));
    } else {
      // One escape a line reads best as a table.
      // clang-format off
      switch (r) {
        case '\a': out += "\\a"; break;
        case '\b': out += "\\b"; break;
        case '\f': out += "\\f"; break;
        case '\n': out += "\\n"; break;
        case '\r': out += "\\r"; break;
        case '\t': out += "\\t"; break;
        case '\v': out += "\\v"; break;
          // clang-format on
        default:
          if (r < 0x20 || r == 0x7f) {
            AppendHex(out, 'x', r, 2);
          } else if (r < 0x10000) {
            AppendHex(out, 'u', r, 4);
          } else {
            AppendHex(out, 'U', r, 8);
          }
      }
    }
    text.remove_prefix(n);
  }
  out += '"';
}

std::string Quote(std::string_view text) {
  std::string out;
  out.reserve(text.size() + 2);
  AppendQuoted(out, text);
  return out;
}

}  // namespace senlo::gofmt
