/*
 * Splits statistics text without copying it: Lines and Fields each keep the unread rest of their
 * input as a view and return views into it, so every result lives only as long as the caller's
 * buffer. ParseUint64 and ParseNonNegativeDouble wrap std::from_chars and require the whole field
 * to be consumed; ParseError builds their failure texts, quoting at most 64 characters of the bad
 * input.
 */
#include "platform/hoststats/text.h"

#include <charconv>
#include <cmath>
#include <string>

#include "platform/gofmt/quote.h"

namespace senlo::hoststats {
namespace {

constexpr size_t kQuotedLimit = 64;  // Long garbage is cut in error texts.

Error ParseError(std::string_view text, std::string_view problem) {
  std::string message = "parsing ";
  gofmt::AppendQuoted(message, text.substr(0, kQuotedLimit));
  if (text.size() > kQuotedLimit) message += "...";
  message += ": ";
  message += problem;
  return Error(std::move(message));
}

}  // namespace

std::optional<std::string_view> Lines::Next() {
  // An empty rest ends iteration, so a trailing newline gives no last empty line: "a\nb\n" yields
  // "a" then "b".
  if (rest_.empty()) return std::nullopt;
  const size_t end = rest_.find('\n');
  std::string_view line = rest_.substr(0, end);
  rest_.remove_prefix(end == std::string_view::npos ? rest_.size() : end + 1);
  return line;
}

std::optional<std::string_view> Lines::NextTerminated() {
  // Example: "a\nb" yields "a", then nullopt, dropping "b".
  const size_t end = rest_.find('\n');
  if (end == std::string_view::npos) {
    rest_ = {};
    return std::nullopt;
  }
  std::string_view line = rest_.substr(0, end);
  rest_.remove_prefix(end + 1);
  return line;
}

bool IsSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r'; }

std::optional<std::string_view> Fields::Next() {
  size_t begin = 0;
  while (begin < rest_.size() && IsSpace(rest_[begin])) ++begin;
  // Only white space is left: the rest is cleared so a later Rest returns empty.
  if (begin == rest_.size()) {
    rest_ = {};
    return std::nullopt;
  }
  size_t end = begin;
  while (end < rest_.size() && !IsSpace(rest_[end])) ++end;
  std::string_view field = rest_.substr(begin, end - begin);
  // The separator after the field stays in the rest; the next call skips it.
  rest_.remove_prefix(end);
  return field;
}

std::string_view Fields::Rest() {
  while (!rest_.empty() && IsSpace(rest_.front())) rest_.remove_prefix(1);
  return rest_;
}

Result<uint64_t> ParseUint64(std::string_view text) {
  uint64_t value = 0;
  const char* end = text.data() + text.size();
  // from_chars of an unsigned type accepts no sign; a leading '+' or '-' is invalid syntax.
  const auto [ptr, ec] = std::from_chars(text.data(), end, value, 10);
  // A partial parse counts as bad syntax: "12a" parses 12 but stops at 'a', so ptr differs from
  // end.
  if (text.empty() || ptr != end || ec == std::errc::invalid_argument) {
    return Fail(ParseError(text, "invalid syntax"));
  }
  // Example: "99999999999999999999" is above 2^64 - 1.
  if (ec == std::errc::result_out_of_range) return Fail(ParseError(text, "value out of range"));
  return value;
}

Result<double> ParseNonNegativeDouble(std::string_view text) {
  double value = 0;
  const char* end = text.data() + text.size();
  // Fixed format accepts no exponent: "1e3" stops at 'e' and fails the ptr check below.
  const auto [ptr, ec] = std::from_chars(text.data(), end, value, std::chars_format::fixed);
  // Out-of-range, infinite and negative values all share the "invalid syntax" text.
  if (text.empty() || ptr != end || ec != std::errc() || !std::isfinite(value) || value < 0) {
    return Fail(ParseError(text, "invalid syntax"));
  }
  return value;
}

}  // namespace senlo::hoststats
