#pragma once

// The eventual-consistency window: until when the cloud may answer inconsistently. In-process
// mode keeps it in memory; file mode shares it between processes as the modification time of a
// file, read under a shared advisory lock on the file's name plus ".lock".
//
// Thread-safe. One per process (ProcessEcContext()), configured by KIV_SDK_EC_CONFIG:
// "inprocess" or "file,/path/to/file".

#include <chrono>
#include <memory>
#include <optional>
#include <string>

#include "platform/clock.h"
#include "platform/env.h"
#include "platform/error.h"
#include "platform/mutex.h"

namespace senlo::common::retry {

inline constexpr std::string_view kEcConfigEnv = "KIV_SDK_EC_CONFIG";

class EventuallyConsistentContext {
 public:
  enum class Mode { kInProcess, kFile };
  using TimePoint = std::chrono::system_clock::time_point;

  // From KIV_SDK_EC_CONFIG in `env`; null when file mode names no file.
  static std::unique_ptr<EventuallyConsistentContext> FromEnv(const platform::Env& env, const platform::Clock& clock);
  static std::unique_ptr<EventuallyConsistentContext> InProcess(const platform::Clock& clock);
  static std::unique_ptr<EventuallyConsistentContext> File(const platform::Clock& clock, std::string file_name);

  Mode GetMode() const { return mode_; }
  const std::string& FileName() const { return file_name_; }
  const std::string& LockFileName() const { return lock_file_name_; }
  TimePoint Now() const { return clock_.Now(); }

  // The end of the window, or none.
  std::optional<TimePoint> GetEndOfWindow() const;
  // Moves the window's end (none: no window). In file mode the file is touched to that time,
  // or removed, under the exclusive lock.
  [[nodiscard]] Result<void> SetEndOfWindow(std::optional<TimePoint> end);

 private:
  EventuallyConsistentContext(const platform::Clock& clock, Mode mode, std::string file_name);
  std::optional<TimePoint> ReadFileWindow() const;

  const platform::Clock& clock_;
  const Mode mode_;
  const std::string file_name_;
  const std::string lock_file_name_;
  mutable platform::SharedMutex mu_;
  std::optional<TimePoint> end_of_window_ SENLO_GUARDED_BY(mu_);  // In-process mode only.
};

// The process's context, built from the real environment on first use. Null when the
// configuration asks for file mode without a file name: no window is ever in effect then.
const EventuallyConsistentContext* ProcessEcContext();

}  // namespace senlo::common::retry
