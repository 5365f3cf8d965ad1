#pragma once

// Quoted text as "%q" prints it: double quotes, Go escapes, invalid UTF-8 as \x bytes.

#include <string>
#include <string_view>

namespace senlo::gofmt {

std::string Quote(std::string_view text);
void AppendQuoted(std::string& out, std::string_view text);

// Decodes one UTF-8 sequence at the front of `text`. Returns its length (1 for an invalid byte,
// with `rune` set to U+FFFD) and the code point in `rune`. `text` must not be empty.
size_t DecodeRune(std::string_view text, char32_t& rune);

}  // namespace senlo::gofmt
