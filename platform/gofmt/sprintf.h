#pragma once

// Go-style text formatting for log lines and error messages.
//
//   gofmt::Sprintf("config option:%v value:%v is less than min", name, value)
//
// Verbs: %v (default form), %s, %d, %q (quoted text), %w (an error's text), %.Nf, %%.
// Operands: bool, integers, floating point, text, Error (its message), const Error* (null is
// "<nil>"), std::chrono durations (compact form), lists of text ("[a b]"), and any type with a
// `std::string String() const` member.

#include <chrono>
#include <concepts>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/error.h"

namespace senlo::gofmt {

class Arg {
 public:
  enum class Kind { kBool, kInt, kUint, kFloat, kText, kOther };

  Arg(bool value) : kind_(Kind::kBool), int_(value) {}
  template <std::signed_integral T>
  Arg(T value) : kind_(Kind::kInt), int_(value) {}
  template <std::unsigned_integral T>
  Arg(T value) : kind_(Kind::kUint), uint_(value) {}
  Arg(double value) : kind_(Kind::kFloat), float_(value) {}
  Arg(float value) : kind_(Kind::kFloat), float_(value) {}
  Arg(const char* value) : kind_(Kind::kText), text_(value) {}
  Arg(std::string_view value) : kind_(Kind::kText), text_(value) {}
  Arg(const std::string& value) : kind_(Kind::kText), text_(value) {}
  Arg(const Error& error) : kind_(Kind::kOther), text_(error.Message()) {}
  Arg(const Error* error) : kind_(Kind::kOther), text_(error ? std::string_view(error->Message()) : "<nil>") {}
  template <class Rep, class Period>
  Arg(std::chrono::duration<Rep, Period> value)
      : Arg(Rendered{}, RenderDuration(std::chrono::duration_cast<std::chrono::nanoseconds>(value))) {}
  Arg(std::span<const std::string> values) : Arg(Rendered{}, RenderList(values)) {}
  Arg(const std::vector<std::string>& values) : Arg(std::span<const std::string>(values)) {}
  template <class T>
  requires requires(const T& t) {
    { t.String() } -> std::convertible_to<std::string>;
  }
  Arg(const T& value) : Arg(Rendered{}, value.String()) {}

  // A copy views the original's text and must not outlive it; Args live for one call only.
  Arg(const Arg& other) : kind_(other.kind_), int_(other.int_), text_(other.text_) {}
  Arg& operator=(const Arg&) = delete;

  Kind kind() const { return kind_; }
  void AppendTo(std::string& out, char verb, int precision) const;

 private:
  struct Rendered {};
  Arg(Rendered, std::string text) : kind_(Kind::kOther), owned_(std::move(text)), text_(owned_) {}
  static std::string RenderDuration(std::chrono::nanoseconds value);
  static std::string RenderList(std::span<const std::string> values);

  Kind kind_;
  union {
    int64_t int_ = 0;
    uint64_t uint_;
    double float_;
  };
  std::string owned_;
  std::string_view text_;
};

// Arguments are built in the caller's full expression, so views into temporaries stay valid.
std::string Format(std::string_view format, std::span<const Arg> args);
// Operands one after another, a space between two only when neither is text.
std::string FormatPrint(std::span<const Arg> args);
// Operands separated by single spaces, then a newline.
std::string FormatPrintln(std::span<const Arg> args);

template <class... A>
std::string Sprintf(std::string_view format, const A&... args) {
  const Arg list[] = {Arg(args)..., Arg(false)};  // The sentinel keeps the array non-empty.
  return Format(format, std::span<const Arg>(list, sizeof...(A)));
}
template <class... A>
std::string Sprint(const A&... args) {
  const Arg list[] = {Arg(args)..., Arg(false)};
  return FormatPrint(std::span<const Arg>(list, sizeof...(A)));
}
template <class... A>
std::string Sprintln(const A&... args) {
  const Arg list[] = {Arg(args)..., Arg(false)};
  return FormatPrintln(std::span<const Arg>(list, sizeof...(A)));
}

// Go's fmt.Errorf: the formatted text as an Error. When an operand is an Error used with %w,
// wrap it explicitly with senlo::Wrap or the Error(message, cause) constructor instead.
template <class... A>
Error Errorf(std::string_view format, const A&... args) {
  return Error(Sprintf(format, args...));
}

}  // namespace senlo::gofmt
