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
    requires std::convertible_to<const S&, std::string_view>
  FormatAt(const S& text, std::source_location where = std::source_location::current())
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

// Operand-list forms are classes so that a defaulted source_location can follow the pack;
// use them like functions: logger::Println("exiting");
template <class... A>
struct Print {
  explicit Print(const A&... args, std::source_location where = std::source_location::current()) {
    Plain().Output(gofmt::Sprint(args...), where);
  }
};
template <class... A>
Print(const A&...) -> Print<A...>;

template <class... A>
struct Println {
  explicit Println(const A&... args, std::source_location where = std::source_location::current()) {
    Plain().Output(gofmt::Sprintln(args...), where);
  }
};
template <class... A>
Println(const A&...) -> Println<A...>;

template <class... A>
struct Debugln {
  explicit Debugln(const A&... args, std::source_location where = std::source_location::current()) {
    if (DebugEnabled()) Plain().Output(gofmt::Sprintln(args...), where);
  }
};
template <class... A>
Debugln(const A&...) -> Debugln<A...>;

// Logs Print-style, then ends the process with status 1.
template <class... A>
struct Fatal {
  [[noreturn]] explicit Fatal(const A&... args, std::source_location where = std::source_location::current()) {
    Plain().Output(gofmt::Sprint(args...), where);
    internal::ExitAfterFatal();
  }
};
template <class... A>
Fatal(const A&...) -> Fatal<A...>;

template <class... A>
struct Fatalln {
  [[noreturn]] explicit Fatalln(const A&... args, std::source_location where = std::source_location::current()) {
    Plain().Output(gofmt::Sprintln(args...), where);
    internal::ExitAfterFatal();
  }
};
template <class... A>
Fatalln(const A&...) -> Fatalln<A...>;

}  // namespace senlo::logger
