/*
 * Opens the lock file, then blocks in flock until the lock is granted; the returned FileLock owns
 * the descriptor, and closing it releases the lock.
 */
#include "platform/filelock/filelock.h"

#include <fcntl.h>
#include <sys/file.h>

#include <cerrno>

#include "platform/errno_text.h"
#include "platform/gofmt/sprintf.h"

namespace senlo::filelock {

Result<FileLock> FileLock::Acquire(const std::string& path, Mode mode) {
  Result<platform::UniqueFd> fd = platform::OpenFile(path, O_RDONLY | O_CREAT, 0644);
  if (!fd) return Fail(std::move(fd.error()));
  int rc;
  // Retried when a signal interrupts the wait.
  do {
    rc = ::flock(fd->Get(), mode == Mode::kShared ? LOCK_SH : LOCK_EX);
  } while (rc != 0 && errno == EINTR);
  if (rc != 0) return Fail(gofmt::Sprintf("lock %s: %s", path, platform::ErrnoText(errno)));
  return FileLock(std::move(*fd));
}

}  // namespace senlo::filelock
