/*
 * Keeps the end of an eventual-consistency window, either in memory under a reader-writer lock or
 * as the modification time of a file that several processes can share. FromEnv picks the mode from
 * a variable. GetEndOfWindow reads the end, and SetEndOfWindow stores it or, given nullopt, clears
 * it. In file mode a separate ".lock" file is locked shared for reads and exclusive for writes.
 * ProcessEcContext builds one context from the process environment on first use.
 */
#include "sdk/common/retry/ec_context.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "platform/ascii.h"
#include "platform/errno_text.h"
#include "platform/fd.h"
#include "platform/filelock/filelock.h"
#include "platform/gofmt/sprintf.h"
#include "platform/gofmt/time.h"
#include "platform/platform.h"
#include "sdk/common/retry/sdk_log.h"

namespace senlo::common::retry {
namespace {

using std::chrono::system_clock;

// Every line of the context names the process and the thread.
std::string Prefixed(std::string_view line) {
  // getpid and gettid are cast to int to match the %d conversions.
  return gofmt::Sprintf("(pid=%d, gid=%d) %s", static_cast<int>(::getpid()), static_cast<int>(::gettid()), line);
}

template <class... A>
void EcLogf(std::string_view format, const A&... args) {
  // Formatting or logging errors are swallowed, so a logging failure never escapes a context call.
  try {
    LogInfo(Prefixed(gofmt::Sprintf(format, args...)));
  } catch (...) {
    LogDebug("ecLogf failed");
  }
}

template <class... A>
void EcDebugf(std::string_view format, const A&... args) {
  try {
    LogDebug(Prefixed(gofmt::Sprintf(format, args...)));
  } catch (...) {
    LogDebug("ecDebugf failed");
  }
}

std::string TimeText(system_clock::time_point t) {
  const gofmt::TimePoint nanos = std::chrono::time_point_cast<std::chrono::nanoseconds>(t);
  return gofmt::FormatTimeString(nanos, std::chrono::seconds(0), "UTC");
}

}  // namespace

EventuallyConsistentContext::EventuallyConsistentContext(const platform::Clock& clock, Mode mode, std::string file_name)
    : clock_(clock),
      mode_(mode),
      file_name_(std::move(file_name)),
      lock_file_name_(mode == Mode::kFile ? file_name_ + ".lock" : std::string()) {}

std::unique_ptr<EventuallyConsistentContext> EventuallyConsistentContext::InProcess(const platform::Clock& clock) {
  return std::unique_ptr<EventuallyConsistentContext>(new EventuallyConsistentContext(clock, Mode::kInProcess, ""));
}

std::unique_ptr<EventuallyConsistentContext> EventuallyConsistentContext::File(const platform::Clock& clock,
                                                                               std::string file_name) {
  return std::unique_ptr<EventuallyConsistentContext>(
      new EventuallyConsistentContext(clock, Mode::kFile, std::move(file_name)));
}

std::unique_ptr<EventuallyConsistentContext> EventuallyConsistentContext::FromEnv(const platform::Env& env,
                                                                                  const platform::Clock& clock) {
  const std::string value = env.Get(kEcConfigEnv);
  // Everything before the first comma is the mode, compared case-insensitively, and the rest is
  // the file name. "File,/tmp/ec" gives mode "file" and file "/tmp/ec", while a value without a
  // comma is all mode.
  const size_t comma = value.find(',');
  const std::string mode = platform::ToLower(value.substr(0, comma));
  const std::string file_name = comma == std::string::npos ? std::string() : value.substr(comma + 1);
  if (mode == "file") {
    if (file_name.empty()) {
      EcLogf("%s: Expected file name after comma for 'File' mode ('file,/path/to/file'), was: '%s'", kEcConfigEnv,
             value);
      // File mode without a name yields no context at all rather than falling back to in-process.
      return nullptr;
    }
    auto context = File(clock, file_name);
    EcDebugf("%s: Using file modification time of file '%s' and lock file '%s'", kEcConfigEnv, context->file_name_,
             context->lock_file_name_);
    return context;
  }
  // An empty or unset variable also lands here and is logged as an unknown mode before the
  // in-process default.
  if (mode != "inprocess") EcLogf("%s: Unknown ec mode '%s', assuming 'inprocess'", kEcConfigEnv, mode);
  return InProcess(clock);
}

std::optional<EventuallyConsistentContext::TimePoint> EventuallyConsistentContext::GetEndOfWindow() const {
  std::optional<TimePoint> end;
  if (mode_ == Mode::kFile) {
    end = ReadFileWindow();
  } else {
    platform::ReaderLock lock(mu_);
    end = end_of_window_;
  }
  if (end) {
    EcDebugf("EcContext.GetEndOfWindow returns %s", TimeText(*end));
  } else {
    EcDebugf("EcContext.GetEndOfWindow returns <nil>");
  }
  return end;
}

std::optional<EventuallyConsistentContext::TimePoint> EventuallyConsistentContext::ReadFileWindow() const {
  Result<filelock::FileLock> lock = filelock::FileLock::Acquire(lock_file_name_, filelock::FileLock::Mode::kShared);
  // A failed lock is logged and the read goes ahead without it.
  if (!lock) EcLogf("%s: Error read-locking file '%s': %s", kEcConfigEnv, lock_file_name_, lock.error());
  struct stat st {};
  if (::stat(file_name_.c_str(), &st) != 0) {
    if (errno == ENOENT) {
      EcDebugf("%s: File '%s' does not exist, meaning no EC in effect", kEcConfigEnv, file_name_);
    } else {
      EcLogf("%s: Error getting modified time from file '%s', assuming no EC in effect: %s", kEcConfigEnv, file_name_,
             platform::ErrnoText(errno));
    }
    return std::nullopt;
  }
  // The modification time itself is the end of the window, rebuilt from its seconds and
  // nanoseconds.
  const TimePoint modified{std::chrono::duration_cast<system_clock::duration>(
      std::chrono::seconds(st.st_mtim.tv_sec) + std::chrono::nanoseconds(st.st_mtim.tv_nsec))};
  EcDebugf("%s: Read modified time of file '%s' as '%s'", kEcConfigEnv, file_name_, TimeText(modified));
  return modified;
}

Result<void> EventuallyConsistentContext::SetEndOfWindow(std::optional<TimePoint> end) {
  if (mode_ == Mode::kInProcess) {
    platform::WriterLock lock(mu_);
    end_of_window_ = end;
    return {};
  }
  Result<filelock::FileLock> lock = filelock::FileLock::Acquire(lock_file_name_, filelock::FileLock::Mode::kExclusive);
  if (!lock) return Fail(std::move(lock.error()));
  // Clearing the window removes the file; a file that is already gone counts as success.
  if (!end) {
    if (::unlink(file_name_.c_str()) != 0 && errno != ENOENT) {
      return Fail(gofmt::Sprintf("remove %s: %s", file_name_, platform::ErrnoText(errno)));
    }
    return {};
  }
  // The file is created if missing but its contents are never written; only its timestamps carry
  // the value.
  Result<platform::UniqueFd> fd = platform::OpenFile(file_name_, O_WRONLY | O_CREAT, 0644);
  if (!fd) return Fail(std::move(fd.error()));
  const auto nanos = std::chrono::duration_cast<std::chrono::nanoseconds>(end->time_since_epoch()).count();
  // Both access and modification time are set to the end, split into seconds and nanoseconds:
  // 1500000000 ns becomes {1, 500000000}.
  const timespec times[2] = {{nanos / 1000000000, nanos % 1000000000}, {nanos / 1000000000, nanos % 1000000000}};
  if (::futimens(fd->Get(), times) != 0) {
    return Fail(gofmt::Sprintf("touch %s: %s", file_name_, platform::ErrnoText(errno)));
  }
  return {};
}

const EventuallyConsistentContext* ProcessEcContext() {
  // The context is released from its owner and never deleted, so it lives for the rest of the
  // process; the static is initialised once, on the first call.
  static const EventuallyConsistentContext* const context =
      EventuallyConsistentContext::FromEnv(platform::Platform::Process().env, platform::Platform::Process().clock)
          .release();
  return context;
}

}  // namespace senlo::common::retry
