/*
 * Formats and writes log lines. AppendLinePrefix renders the date, time and source-position parts
 * selected by flag bits. LineLogger keeps its writer, flags and clock under one mutex; Output
 * builds each entry in a reused buffer as fixed prefix, flag prefix, message and a missing
 * newline, and passes it to the writer while still holding the lock.
 */
#include "platform/logging/line_logger.h"

#include "platform/gofmt/time.h"

namespace senlo::logging {
namespace {

std::string_view BaseName(std::string_view path) {
  const size_t slash = path.rfind('/');
  // "src/net/client.cc" gives "client.cc"; a path without a slash is returned whole.
  return slash == std::string_view::npos ? path : path.substr(slash + 1);
}

}  // namespace

void AppendLinePrefix(std::string& out, unsigned flags, std::chrono::system_clock::time_point now,
                      const std::source_location& where) {
  if (flags & (kDate | kTime | kMicroseconds)) {
    const auto instant = std::chrono::time_point_cast<std::chrono::nanoseconds>(now);
    // The offset is looked up for this instant, so the local time follows any offset change.
    const gofmt::CivilTime t = gofmt::ToCivil(instant, gofmt::LocalUtcOffset(instant));
    if (flags & kDate) {
      gofmt::AppendPadded(out, t.year, 4);
      out += '/';
      gofmt::AppendPadded(out, t.month, 2);
      out += '/';
      gofmt::AppendPadded(out, t.day, 2);
      out += ' ';
    }
    // kMicroseconds alone also prints the time.
    if (flags & (kTime | kMicroseconds)) {
      gofmt::AppendPadded(out, t.hour, 2);
      out += ':';
      gofmt::AppendPadded(out, t.minute, 2);
      out += ':';
      gofmt::AppendPadded(out, t.second, 2);
      if (flags & kMicroseconds) {
        out += '.';
        // Example: 123456789 nanoseconds prints "123456".
        gofmt::AppendPadded(out, t.nanos / 1000, 6);
      }
      out += ' ';
    }
  }
  if (flags & kShortFile) {
    out += BaseName(where.file_name());
    out += ':';
    // Width 1 means the line number is not padded.
    gofmt::AppendPadded(out, where.line(), 1);
    out += ": ";
  }
}

LineLogger::LineLogger(platform::Writer& output, std::string prefix, unsigned flags, platform::Clock& clock)
    : output_(&output), prefix_(std::move(prefix)), flags_(flags), clock_(&clock) {}

void LineLogger::SetOutput(platform::Writer& output) {
  platform::MutexLock lock(mu_);
  output_ = &output;
}

void LineLogger::SetFlags(unsigned flags) {
  platform::MutexLock lock(mu_);
  flags_ = flags;
}

unsigned LineLogger::Flags() const {
  platform::MutexLock lock(mu_);
  return flags_;
}

void LineLogger::SetClockForTest(platform::Clock& clock) {
  platform::MutexLock lock(mu_);
  clock_ = &clock;
}

void LineLogger::Output(std::string_view message, const std::source_location& where) {
  platform::MutexLock lock(mu_);
  // Assigning into line_ reuses its capacity; the lock keeps the buffer to one entry at a time.
  line_ = prefix_;
  AppendLinePrefix(line_, flags_, clock_->Now(), where);
  line_ += message;
  // An empty message still writes a line holding just the prefixes.
  if (message.empty() || message.back() != '\n') line_ += '\n';
  (void)output_->Write(line_);
}

}  // namespace senlo::logging
