#include "sdk/common/files/file_cache.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

#include "platform/errno_text.h"

namespace senlo::common {
namespace {

Error ErrnoError(std::string_view op, const std::string& path, int err) {
  return Error(std::string(op) + " " + path + ": " + platform::ErrnoText(err));
}

}  // namespace

Result<std::string> ReadWholeFile(const std::string& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return Fail(ErrnoError("open", path, errno));
  std::string out;
  char buffer[8192];
  for (;;) {
    const ssize_t n = ::read(fd, buffer, sizeof(buffer));
    if (n == 0) break;
    if (n < 0) {
      if (errno == EINTR) continue;
      const int err = errno;
      ::close(fd);
      return Fail(ErrnoError("read", path, err));
    }
    out.append(buffer, static_cast<size_t>(n));
  }
  ::close(fd);
  return out;
}

Result<std::string> FileCache::ReadFromCache(const std::string& path) {
  platform::MutexLock lock(mu_);
  if (auto it = files_.find(path); it != files_.end()) return it->second;
  Result<std::string> bytes = ReadWholeFile(path);
  if (bytes) files_.emplace(path, *bytes);
  return bytes;
}

Result<std::string> FileCache::Read(const std::string& path) {
  platform::MutexLock lock(mu_);
  return ReadWholeFile(path);
}

FileCache& ProcessFileCache() {
  static FileCache* const cache = new FileCache();  // Never destroyed.
  return *cache;
}

}  // namespace senlo::common
