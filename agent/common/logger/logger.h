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

#include "platform/gofmt/sprintf.h"
#include "platform/logging/call_site.h"
#include "platform/logging/line_logger.h"

namespace senlo::logger {

using logging::FirstOperand;
using logging::FormatAt;

// The plain logger. Never destroyed.
logging::LineLogger& Plain();

// Debug lines (Debugf, Debugln) are written only when enabled; set once at start-up.
void SetDebugEnabled(bool enabled);
bool DebugEnabled();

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
