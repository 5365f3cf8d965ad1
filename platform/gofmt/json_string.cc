#include "platform/gofmt/json_string.h"

#include <array>

#include "platform/gofmt/quote.h"

namespace senlo::gofmt {

namespace {

constexpr char kHex[] = "0123456789abcdef";

// Bytes that go out unchanged: printable ASCII except '"', '\', '<', '>', '&'. A table, as this
// test runs once per byte of every request body.
constexpr auto kPlain = [] {
  std::array<bool, 256> plain{};
  // Bytes below 0x20 and from 0x80 up stay false, sending control bytes and all non-ASCII to the
  // slow path.
  for (int c = 0x20; c < 0x80; ++c) plain[c] = c != '"' && c != '\\' && c != '<' && c != '>' && c != '&';
  return plain;
}();
constexpr bool IsPlain(unsigned char c) { return kPlain[c]; }

void AppendUnicodeEscape(std::string& out, unsigned code) {
  out += "\\u";
  out += kHex[(code >> 12) & 15];
  out += kHex[(code >> 8) & 15];
  out += kHex[(code >> 4) & 15];
  out += kHex[code & 15];
}

}  // namespace

void AppendJsonString(std::string& out, std::string_view text) {
  out += '"';
  size_t i = 0;
  while (i < text.size()) {
    size_t run = i;
    while (run < text.size() && IsPlain(static_cast<unsigned char>(text[run]))) ++run;
    out.append(text.data() + i, run - i);
    i = run;
    if (i == text.size()) break;
    const auto c = static_cast<unsigned char>(text[i]);
    if (c < 0x80) {
      switch (c) {
        case '"':
          out += "\\\"";
          break;
        case '\\':
          out += "\\\\";
          break;
        case '\n':
          out += "\\n";
          break;
        case '\r':
          out += "\\r";
          break;
        case '\t':
          out += "\\t";
          break;
        case '\b':
          out += "\\b";
          break;
        case '\f':
          out += "\\f";
          break;
        default:
          AppendUnicodeEscape(out, c);
      }
      ++i;
      continue;
    }
    char32_t rune = 0;
    const size_t size = DecodeRune(text.substr(i), rune);
    // The replacement rune with size 1 marks an invalid byte; a real U+FFFD decodes with size 3
    // and is copied as is.
    if (rune == 0xFFFD && size == 1) {
      out += "\\ufffd";
    } else if (rune == 0x2028 || rune == 0x2029) {
      AppendUnicodeEscape(out, rune);
    } else {
      out.append(text.data() + i, size);
    }
    i += size;
  }
  out += '"';
}

}  // namespace senlo::gofmt
