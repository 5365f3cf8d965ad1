#pragma once

// A line logger: each entry is one line made of a fixed prefix text, an optional date, time and
// source-position prefix, and the message, written with a single Write so lines from concurrent
// threads never interleave. The agent's plain logger and the client library's level writers are
// both LineLoggers. Thread-safe.
//
//   LineLogger debug(StderrWriter(), "DEBUG ", kDate | kTime | kMicroseconds | kShortFile, clock);
//   debug.Output("sent", std::source_location::current());
//   // DEBUG 2024/05/01 12:30:05.123456 client.cc:42: sent

#include <chrono>
#include <source_location>
#include <string>
#include <string_view>

#include "platform/clock.h"
#include "platform/mutex.h"
#include "platform/writer.h"

namespace senlo::logging {

enum LineFlag : unsigned {
  kDate = 1,          // 2009/01/23
  kTime = 2,          // 01:23:23
  kMicroseconds = 4,  // 01:23:23.123123 (with kTime)
  kShortFile = 8,     // file.cc:23:
  kStandardFlags = kDate | kTime,
};

class LineLogger {
 public:
  // `prefix` starts every line, ahead of the date. `output` and `clock` must outlive the logger
  // (process-wide ones are never destroyed).
  LineLogger(platform::Writer& output, std::string prefix, unsigned flags, platform::Clock& clock);

  void SetOutput(platform::Writer& output) SENLO_EXCLUDES(mu_);
  void SetFlags(unsigned flags) SENLO_EXCLUDES(mu_);
  unsigned Flags() const SENLO_EXCLUDES(mu_);
  void SetClockForTest(platform::Clock& clock) SENLO_EXCLUDES(mu_);

  // Writes one entry; a newline is added unless `message` ends with one. Errors of the output
  // are ignored: the line is lost and the caller goes on.
  void Output(std::string_view message, const std::source_location& where) SENLO_EXCLUDES(mu_);

 private:
  mutable platform::Mutex mu_;
  platform::Writer* output_ SENLO_GUARDED_BY(mu_);
  const std::string prefix_;
  unsigned flags_ SENLO_GUARDED_BY(mu_);
  platform::Clock* clock_ SENLO_GUARDED_BY(mu_);
  std::string line_ SENLO_GUARDED_BY(mu_);  // Reused buffer.
};

// Appends the prefix of `flags` for local time `now` and call site `where`.
void AppendLinePrefix(std::string& out, unsigned flags, std::chrono::system_clock::time_point now,
                      const std::source_location& where);

}  // namespace senlo::logging
