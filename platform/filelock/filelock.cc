#include "platform/filelock/filelock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>

#include "platform/errno_text.h"
#include "platform/gofmt/sprintf.h"

namespace senlo::platform {

Result<FileLock> FileLock::Acquire(const std::string& path, Mode mode) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CREAT | O_CLOEXEC, 0644);
  if (fd < 0) return Fail(gofmt::Sprintf("open %s: %s", path, ErrnoText(errno)));
  FileLock lock(fd);
  int rc;
  do {
    rc = ::flock(fd, mode == Mode::kShared ? LOCK_SH : LOCK_EX);
  } while (rc != 0 && errno == EINTR);
  if (rc != 0) return Fail(gofmt::Sprintf("lock %s: %s", path, ErrnoText(errno)));
  return lock;
}

FileLock::~FileLock() {
  if (fd_ >= 0) ::close(fd_);
}

}  // namespace senlo::platform
