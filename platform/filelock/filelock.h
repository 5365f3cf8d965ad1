#pragma once

// Advisory locks on a lock file (flock), shared between processes that agree to use it.
//
//   Result<FileLock> lock = FileLock::Acquire("/run/x.lock", FileLock::Mode::kShared);
//   if (lock) ReadGuardedFile();   // Released when `lock` is destroyed.

#include <string>

#include "platform/error.h"
#include "platform/fd.h"

namespace senlo::filelock {

class FileLock {
 public:
  enum class Mode { kShared, kExclusive };

  // Opens (creating it, rw-r--r--, when missing) and locks `path`, waiting for other holders.
  [[nodiscard]] static Result<FileLock> Acquire(const std::string& path, Mode mode);

  FileLock(FileLock&& other) noexcept = default;
  FileLock& operator=(FileLock&&) = delete;
  FileLock(const FileLock&) = delete;

 private:
  explicit FileLock(platform::UniqueFd fd) : fd_(std::move(fd)) {}
  platform::UniqueFd fd_;  // Closing the descriptor releases the lock.
};

}  // namespace senlo::filelock
