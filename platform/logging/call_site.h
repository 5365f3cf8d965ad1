#pragma once

// The call-site carriers of the logging front-ends: a logging call records where it was written
// without the caller spelling it out.
//
//   template <class... A> void Printf(FormatAt format, const A&... args);   // Printf("x %v", 1)
//   template <class... A> void Println(FirstOperand first, const A&... rest); // Println("a", 1)

#include <concepts>
#include <source_location>
#include <string_view>

#include "platform/gofmt/sprintf.h"

namespace senlo::logging {

// A format text that remembers where it was written.
struct FormatAt {
  template <class S>
  requires std::convertible_to<const S&, std::string_view> FormatAt(
      const S& text, std::source_location where = std::source_location::current())
      : text(text), where(where) {}
  std::string_view text;
  std::source_location where;
};

// The first operand of an operand-list form; it carries the call site. Valid for the call only.
struct FirstOperand {
  template <class T>
  FirstOperand(const T& value, std::source_location where = std::source_location::current())
      : value(value), where(where) {}
  gofmt::Arg value;
  std::source_location where;
};

}  // namespace senlo::logging
