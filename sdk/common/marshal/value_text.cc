/*
 * Converts scalar record values to and from plain text, dispatching on the kind in the value's
 * TypeOps and casting the untyped pointer to the matching C++ type. ValueToText follows an
 * optional to its target and prints numbers, booleans, times and dates. TextToValue works the
 * other way, creating an optional's target first and removing it again if the text does not
 * convert. Integer and float parsing goes through std::from_chars and reports errors in
 * strconv-style messages naming the parse function, the text and the reason.
 */
#include "sdk/common/marshal/value_text.h"

#include <charconv>
#include <cmath>
#include <limits>

#include "platform/gofmt/sprintf.h"
#include "sdk/common/marshal/json_codec.h"

namespace senlo::common::marshal {
namespace {

template <class F>
std::string ShortestFixed(F value) {
  if (std::isnan(value)) return "NaN";
  if (std::isinf(value)) return value > 0 ? "+Inf" : "-Inf";
  char buf[400];
  auto [end, ec] = std::to_chars(buf, buf + sizeof(buf), value, std::chars_format::fixed);
  return std::string(buf, end);
}

Result<void> SyntaxError(std::string_view function, std::string_view text, std::string_view reason) {
  return Fail(gofmt::Sprintf("strconv.%s: parsing %q: %s", function, text, reason));
}

template <class T>
Result<void> ParseInteger(std::string_view function, std::string_view text, T& out) {
  std::string_view digits = text;
  // std::from_chars accepts a leading '-' but never '+', so one '+' is stripped here. Nothing
  // after it or a second '+', e.g. "+" or "++1", is a syntax error, and so is '-' for unsigned
  // types.
  if (!digits.empty() && digits[0] == '+') digits.remove_prefix(1);
  if (digits.empty() || digits[0] == '+' || (std::is_unsigned_v<T> && digits[0] == '-')) {
    return SyntaxError(function, text, "invalid syntax");
  }
  T value{};  // `out` changes only on success: from_chars stores the digits before trailing junk.
  auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
  if (ec == std::errc::result_out_of_range) return SyntaxError(function, text, "value out of range");
  // Trailing characters fail the whole parse: for "12ab" parsing stops at 'a', end falls short of
  // the text's end, and the result is invalid syntax with out untouched.
  if (ec != std::errc() || end != digits.data() + digits.size()) return SyntaxError(function, text, "invalid syntax");
  out = value;
  return {};
}

template <class T>
Result<void> ParseFloating(std::string_view text, T& out) {
  T value{};
  // No sign handling is done here; the text goes to from_chars exactly as given.
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (ec == std::errc::result_out_of_range) return SyntaxError("ParseFloat", text, "value out of range");
  if (ec != std::errc() || end != text.data() + text.size()) return SyntaxError("ParseFloat", text, "invalid syntax");
  out = value;
  return {};
}

}  // namespace

Result<void> ParseInt64(std::string_view text, int64_t& out) { return ParseInteger("ParseInt", text, out); }

Result<std::string> ValueToText(const TypeOps& t, const void* v, std::string_view field_name) {
  switch (t.kind) {
    case ValueKind::kOptional:
      // An absent optional cannot be printed, which sets it apart from an empty string that prints
      // as nothing.
      if (!t.present(v)) return Fail("can not marshal a nil pointer");
      return ValueToText(*t.elem, t.target(v), field_name);
    case ValueKind::kString:
      return *static_cast<const std::string*>(v);
    case ValueKind::kBool:
      return std::string(*static_cast<const bool*>(v) ? "true" : "false");
    case ValueKind::kInt32:
      return std::to_string(*static_cast<const int32_t*>(v));
    case ValueKind::kInt64:
      return std::to_string(*static_cast<const int64_t*>(v));
    case ValueKind::kUint32:
      return std::to_string(*static_cast<const uint32_t*>(v));
    case ValueKind::kUint64:
      return std::to_string(*static_cast<const uint64_t*>(v));
    case ValueKind::kFloat32:
      return ShortestFixed(*static_cast<const float*>(v));
    case ValueKind::kFloat64:
      return ShortestFixed(*static_cast<const double*>(v));
    case ValueKind::kTime:
      return static_cast<const SDKTime*>(v)->RFC3339();
    case ValueKind::kDate:
      return static_cast<const SDKDate*>(v)->String();
    default:
      return Fail(gofmt::Sprintf("can not marshal field %s of type %s to a string", field_name, TypeName(t)));
  }
}

Result<void> TextToValue(std::string_view text, const TypeOps& t, void* v, std::string_view field_name) {
  switch (t.kind) {
    case ValueKind::kOptional: {
      Result<void> ok = TextToValue(text, *t.elem, t.emplace(v), field_name);
      if (!ok) t.clear(v);  // A text that does not convert is no value, not a default one.
      return ok;
    }
    case ValueKind::kString:
      *static_cast<std::string*>(v) = std::string(text);
      return {};
    case ValueKind::kBool: {
      Result<bool> b = ParseBoolText(text);
      if (!b) return Fail(std::move(b.error()));
      *static_cast<bool*>(v) = *b;
      return {};
    }
    case ValueKind::kInt32: {
      // Parsed at 64 bits and narrowed afterwards, so "3000000000" parses but then fails with the
      // ParseInt out-of-range message.
      int64_t wide = 0;
      if (Result<void> ok = ParseInteger("ParseInt", text, wide); !ok) return ok;
      if (wide < std::numeric_limits<int32_t>::min() || wide > std::numeric_limits<int32_t>::max()) {
        return SyntaxError("ParseInt", text, "value out of range");
      }
      *static_cast<int32_t*>(v) = static_cast<int32_t>(wide);
      return {};
    }
    case ValueKind::kInt64:
      return ParseInteger("ParseInt", text, *static_cast<int64_t*>(v));
    case ValueKind::kUint32:
      return ParseInteger("ParseUint", text, *static_cast<uint32_t*>(v));
    case ValueKind::kUint64:
      return ParseInteger("ParseUint", text, *static_cast<uint64_t*>(v));
    case ValueKind::kFloat32:
      return ParseFloating(text, *static_cast<float*>(v));
    case ValueKind::kFloat64:
      return ParseFloating(text, *static_cast<double*>(v));
    case ValueKind::kTime: {
      // The field name decides the accepted layouts: date and lastmodified fields also take the
      // HTTP date forms besides RFC 3339.
      Result<SDKTime> time = SDKTimeFromHeader(field_name, text);
      if (!time) return Fail(std::move(time.error()));
      *static_cast<SDKTime*>(v) = *time;
      return {};
    }
    default:
      return Fail(gofmt::Sprintf("value for kind: %s not supported", TypeName(t)));
  }
}

}  // namespace senlo::common::marshal
