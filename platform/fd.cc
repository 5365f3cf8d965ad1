/*
 * Implements the owning descriptor, an open call that always adds close-on-exec, and a loop that
 * writes a buffer completely.
 */
#include "platform/fd.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

#include "platform/errno_text.h"
#include "platform/file_read.h"

namespace senlo::platform {

void UniqueFd::Reset(int fd) {
  if (fd_ >= 0) ::close(fd_);
  fd_ = fd;
}

Result<UniqueFd> OpenFile(const std::string& path, int flags, mode_t mode) {
  // O_CLOEXEC keeps the descriptor out of child processes started later.
  const int fd = ::open(path.c_str(), flags | O_CLOEXEC, mode);
  if (fd < 0) return Fail(FileError("open", path, ErrnoText(errno)));
  return UniqueFd(fd);
}

Result<void> WriteAll(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return Fail(ErrnoText(errno));
    }
    // A write that makes no progress ends the loop instead of repeating it forever.
    if (n == 0) return Fail("short write");
    bytes.remove_prefix(static_cast<size_t>(n));
  }
  return {};
}

}  // namespace senlo::platform
