#include "platform/file_read.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "platform/errno_text.h"
#include "platform/fd.h"

namespace senlo::platform {
namespace {

// Refuses what is not a regular file, or is one over the cap.
Result<void> CheckKind(const struct stat& info, const std::string& path, size_t max_bytes) {
  if (S_ISDIR(info.st_mode)) return Fail(FileError("read", path, ErrnoText(EISDIR)));
  if (!S_ISREG(info.st_mode)) return Fail(FileError("read", path, "not a regular file"));
  if (static_cast<uint64_t>(info.st_size) > max_bytes) {
    return Fail(FileError("read", path, "file is larger than " + std::to_string(max_bytes) + " bytes"));
  }
  return {};
}

}  // namespace

Error FileError(std::string_view step, std::string_view path, std::string_view reason) {
  std::string message(step);
  message += ' ';
  message += path;
  message += ": ";
  message += reason;
  return Error(std::move(message));
}

Result<std::string> ReadRegularFile(const std::string& path, size_t max_bytes) {
  // Examined before it is opened: opening some devices has effects of its own.
  struct stat info {};
  if (::stat(path.c_str(), &info) != 0) return Fail(FileError("open", path, ErrnoText(errno)));
  if (Result<void> ok = CheckKind(info, path, max_bytes); !ok) return Fail(std::move(ok.error()));
  // O_NONBLOCK: a FIFO swapped in after the check must not block the open.
  Result<UniqueFd> fd = OpenFile(path, O_RDONLY | O_NOCTTY | O_NONBLOCK);
  if (!fd) return Fail(std::move(fd.error()));
  if (::fstat(fd->Get(), &info) != 0) return Fail(FileError("stat", path, ErrnoText(errno)));
  if (Result<void> ok = CheckKind(info, path, max_bytes); !ok) return Fail(std::move(ok.error()));

  // Files of the proc tree report size 0: the cap, not the size, bounds the read.
  std::string bytes;
  bytes.reserve(std::min(static_cast<size_t>(info.st_size), max_bytes) + 1);
  char buffer[16384];
  for (;;) {
    const ssize_t n = ::read(fd->Get(), buffer, sizeof buffer);
    if (n == 0) return bytes;
    if (n < 0) {
      if (errno == EINTR) continue;
      return Fail(FileError("read", path, ErrnoText(errno)));
    }
    if (bytes.size() + static_cast<size_t>(n) > max_bytes) {
      return Fail(FileError("read", path, "file is larger than " + std::to_string(max_bytes) + " bytes"));
    }
    bytes.append(buffer, static_cast<size_t>(n));
  }
}

}  // namespace senlo::platform
