#pragma once

// The context of one library call: ended by Cancel() or by its optional deadline. The caller
// owns it; every task of the call borrows it. Thread-safe.
//
//   common::Context ctx(clock, 5s);   // Ends 5 seconds from now on `clock`.
//   auto result = client.PostMetricData(ctx, request);

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <stop_token>

#include "platform/clock.h"
#include "platform/error.h"

namespace senlo::common::context {

inline constexpr std::string_view kContextCanceled = "context canceled";
inline constexpr std::string_view kContextDeadlineExceeded = "context deadline exceeded";

class Context {
 public:
  // Without a deadline. `clock` must outlive the context.
  explicit Context(platform::Clock& clock);
  // Ends `timeout` after now.
  Context(platform::Clock& clock, std::chrono::nanoseconds timeout);
  // A child that ends with `parent` (same deadline, cancelled with it) and can be cancelled
  // on its own. `parent` must outlive it.
  static std::unique_ptr<Context> WithCancel(const Context& parent);
  Context(const Context&) = delete;
  Context& operator=(const Context&) = delete;

  void Cancel() { cancel_.request_stop(); }
  // Wall time of the deadline, if any.
  std::optional<std::chrono::system_clock::time_point> Deadline() const { return wall_deadline_; }
  // None while the context lives; then kContextCanceled or kContextDeadlineExceeded.
  std::optional<Error> Err() const;
  bool Done() const { return Err().has_value(); }
  // Stopped by Cancel() only; pair it with the deadline for waits (see Wait).
  std::stop_token CancelToken() const { return cancel_.get_token(); }
  // Blocks until the context ends or `also` is stopped; true when the context ended.
  bool Wait(const std::stop_token& also) const;
  // Sleeps `duration` unless the context ends first; true when the whole duration passed.
  bool Sleep(std::chrono::nanoseconds duration) const;
  platform::Clock& Clock() const { return clock_; }

 private:
  platform::Clock& clock_;
  std::stop_source cancel_;
  std::unique_ptr<std::stop_callback<std::function<void()>>> parent_link_;
  std::optional<std::chrono::steady_clock::time_point> deadline_;
  std::optional<std::chrono::system_clock::time_point> wall_deadline_;
};

}  // namespace senlo::common::context
