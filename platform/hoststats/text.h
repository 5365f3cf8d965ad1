#pragma once

// The one field splitter and number parser for kernel statistics files. Everything works on views
// of a caller's buffer and allocates only to describe a failure.

#include <cstdint>
#include <optional>
#include <string_view>

#include "platform/error.h"

namespace senlo::hoststats {

// Lines of a text, split at '\n', without the newline. Loops take each line in their body
// (`const auto line = lines.Next(); if (!line) break;`): clang-tidy's optional check loses track of a
// `while (const auto line = ...)` condition in longer loops and flags every use.
class Lines {
 public:
  explicit Lines(std::string_view text) : rest_(text) {}
  // The next line, including an unterminated last one; nullopt at the end.
  std::optional<std::string_view> Next();
  // The next newline-terminated line; an unterminated last line is dropped.
  std::optional<std::string_view> NextTerminated();

 private:
  std::string_view rest_;
};

// Fields of a line, split at runs of white space.
class Fields {
 public:
  explicit Fields(std::string_view line) : rest_(line) {}
  // The next field; nullopt when none is left.
  std::optional<std::string_view> Next();
  // The text after the fields taken so far, leading white space removed.
  std::string_view Rest();

 private:
  std::string_view rest_;
};

bool IsSpace(char c);

// An unsigned decimal of at most 64 bits: digits only, no sign, no spaces, no base prefix.
// Errors read `parsing "12a": invalid syntax` or `parsing "99999999999999999999": value out of range`.
[[nodiscard]] Result<uint64_t> ParseUint64(std::string_view text);

// A finite, non-negative decimal such as "0.52".
[[nodiscard]] Result<double> ParseNonNegativeDouble(std::string_view text);

}  // namespace senlo::hoststats
