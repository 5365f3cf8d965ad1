#pragma once

// Test doubles for the scheduler: a logger that keeps what it is told and a job that counts its
// runs and can take time on the fake clock or fail.

#include <condition_variable>
#include <mutex>
#include <stdexcept>
#include <string>
#include <vector>

#include "platform/clock.h"
#include "platform/cron/cron.h"
#include "platform/logging/structured_logger.h"

namespace senlo::cron {

struct LogRecord {
  bool is_error = false;
  std::string error;
  std::string message;
  std::vector<std::pair<std::string, std::string>> fields;
};

// Keeps each entry; an error-level entry's field "error" becomes the record's `error`.
class RecordingLogger final : public logging::StructuredLogger {
 public:
  void Log(logging::LogLevel level, std::string_view message, std::initializer_list<Field> fields,
           std::source_location) override {
    LogRecord record{.is_error = level == logging::LogLevel::kError, .message = std::string(message)};
    for (const auto& [key, value] : fields) {
      if (record.is_error && key == "error") {
        record.error = value;
      } else {
        record.fields.emplace_back(key, value);
      }
    }
    Add(std::move(record));
  }

  std::vector<LogRecord> Records() const {
    std::lock_guard lock(mu_);
    return records_;
  }
  std::vector<LogRecord> Errors() const {
    std::vector<LogRecord> errors;
    for (LogRecord& r : Records()) {
      if (r.is_error) errors.push_back(std::move(r));
    }
    return errors;
  }
  // Blocks until `count` records have the message `message`.
  void WaitFor(std::string_view message, size_t count) {
    std::unique_lock lock(mu_);
    changed_.wait(lock, [&] {
      size_t seen = 0;
      for (const LogRecord& r : records_) seen += r.message == message;
      return seen >= count;
    });
  }

 private:
  void Add(LogRecord record) {
    std::lock_guard lock(mu_);
    records_.push_back(std::move(record));
    changed_.notify_all();
  }

  mutable std::mutex mu_;
  std::condition_variable changed_;
  std::vector<LogRecord> records_;
};

// Records the wall time at which each run starts; optionally takes `duration` of fake time, or
// throws what `fault` throws.
class CountingJob final : public Job {
 public:
  explicit CountingJob(platform::Clock& clock, std::chrono::nanoseconds duration = {})
      : clock_(clock), duration_(duration) {}

  std::function<void()> fault;

  void Run() override {
    {
      std::lock_guard lock(mu_);
      starts_.push_back(clock_.Now());
      changed_.notify_all();
    }
    if (duration_.count() > 0) clock_.SleepFor(duration_);
    {
      std::lock_guard lock(mu_);
      ++finished_;
      changed_.notify_all();
    }
    if (fault) fault();
  }

  std::vector<std::chrono::system_clock::time_point> Starts() const {
    std::lock_guard lock(mu_);
    return starts_;
  }
  void WaitForStarts(size_t count) {
    std::unique_lock lock(mu_);
    changed_.wait(lock, [&] { return starts_.size() >= count; });
  }
  void WaitForFinished(size_t count) {
    std::unique_lock lock(mu_);
    changed_.wait(lock, [&] { return finished_ >= count; });
  }

 private:
  platform::Clock& clock_;
  const std::chrono::nanoseconds duration_;
  mutable std::mutex mu_;
  std::condition_variable changed_;
  std::vector<std::chrono::system_clock::time_point> starts_;
  size_t finished_ = 0;
};

}  // namespace senlo::cron
