#pragma once

// The process-wide plain logger and its call forms. Every line records the call site:
//
//   logger::Printf("setting UnixSocketGroup as %s", group);
//   logger::Println("stopping senlo");
//   logger::Debugf("config option:%v value:%v is less than min, using min:%v", name, value, min);
//
// Before SetupLogger the output is standard error with date and time; afterwards the log file
// with date, microseconds and "file.cc:line: ".

#include <source_location>
#include <string_view>

#include "agent/common/logger/line_logger.h"
#include "platform/gofmt/sprintf.h"

namespace senlo::logger {

// The plain logger. Never destroyed.
LineLogger& Plain();

// Debug lines (Debugf, Debugln) are written only when enabled; set once at start-up.
void SetDebugEnabled(bool enabled);
bool DebugEnabled();

// A format text that remembers where it was written.
struct FormatAt {
  template <class S>
  requires std::convertible_to<const S&, std::string_view> FormatAt(
      const S& text, std::source_location where = std::source_location::current())
      : text(text), where(where) {}
  std::string_view text;
  std::source_location where;
};

namespace internal {
[[noreturn]] void ExitAfterFatal();
}  // namespace internal

template <class... A>
void Printf(FormatAt format, const A&... args) {
  Plain().Output(gofmt::Sprintf(format.text, args...), format.where);
}

template <class... A>
void Debugf(FormatAt format, const A&... args) {
  if (DebugEnabled()) Plain().Output(gofmt::Sprintf(format.text, args...), format.where);
}

template <class... A>
[[noreturn]] void Fatalf(FormatAt format, const A&... args) {
  Plain().Output(gofmt::Sprintf(format.text, args...), format.where);
  internal::ExitAfterFatal();
}

// The first operand of the operand-list forms; it carries the call site.
struct FirstOperand {
  template <class T>
  FirstOperand(const T& value, std::source_location where = std::source_location::current())
      : value(value), where(where) {}
  gofmt::Arg value;
  std::source_location where;
};

namespace internal {
template <class... A>
std::string Print(const FirstOperand& first, const A&... rest) {
  return gofmt::Sprint(first.value, rest...);
}
template <class... A>
std::string Println(const FirstOperand& first, const A&... rest) {
  return gofmt::Sprintln(first.value, rest...);
}
}  // namespace internal

// Print-style: operands one after another, a space only between two non-text operands.
template <class... A>
void Print(FirstOperand first, const A&... rest) {
  Plain().Output(internal::Print(first, rest...), first.where);
}

// Println-style: operands separated by spaces.
template <class... A>
void Println(FirstOperand first, const A&... rest) {
  Plain().Output(internal::Println(first, rest...), first.where);
}
inline void Println(std::source_location where = std::source_location::current()) { Plain().Output("\n", where); }

template <class... A>
void Debugln(FirstOperand first, const A&... rest) {
  if (DebugEnabled()) Plain().Output(internal::Println(first, rest...), first.where);
}

// Logs Print-style, then ends the process with status 1.
template <class... A>
[[noreturn]] void Fatal(FirstOperand first, const A&... rest) {
  Plain().Output(internal::Print(first, rest...), first.where);
  internal::ExitAfterFatal();
}

template <class... A>
[[noreturn]] void Fatalln(FirstOperand first, const A&... rest) {
  Plain().Output(internal::Println(first, rest...), first.where);
  internal::ExitAfterFatal();
}

}  // namespace senlo::logger
