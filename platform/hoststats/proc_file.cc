#include "platform/hoststats/proc_file.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

#include "platform/errno_text.h"
#include "platform/fd.h"
#include "platform/file_read.h"

namespace senlo::hoststats {
namespace {

constexpr size_t kInitialSize = 8192;  // Holds every usual statistics file in one read.

}  // namespace

Error FileError(std::string_view op, std::string_view path, int errno_value) {
  return platform::FileError(op, path, platform::ErrnoText(errno_value));
}

Result<std::string_view> ProcFile::Read() {
  // O_NONBLOCK: a FIFO in a crafted tree must not block the cycle on open or read.
  const platform::UniqueFd fd(::open(path_.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
  if (!fd.Valid()) return Fail(FileError("open", path_, errno));
  if (buffer_.size() < kInitialSize) buffer_.resize(kInitialSize);
  size_t used = 0;
  for (;;) {
    if (used == buffer_.size()) {
      if (buffer_.size() >= kMaxSize) return Fail(Error("read " + path_ + ": file too large"));
      buffer_.resize(buffer_.size() * 2);
    }
    const ssize_t n = ::read(fd.Get(), buffer_.data() + used, buffer_.size() - used);
    if (n < 0) {
      if (errno == EINTR) continue;
      return Fail(FileError("read", path_, errno));
    }
    if (n == 0) break;
    used += static_cast<size_t>(n);
  }
  return std::string_view(buffer_.data(), used);
}

}  // namespace senlo::hoststats
