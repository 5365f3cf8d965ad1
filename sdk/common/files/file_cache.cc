/*
 * Caches file contents by exact path for the whole process; one mutex serialises cached and
 * uncached reads alike.
 */
#include "sdk/common/files/file_cache.h"

namespace senlo::common::files {

Result<std::string> FileCache::ReadFromCache(const std::string& path, size_t max_bytes) {
  platform::MutexLock lock(mu_);
  if (auto it = files_.find(path); it != files_.end()) return it->second;
  Result<std::string> bytes = platform::ReadRegularFile(path, max_bytes);
  // Only successful reads are stored, so a missing file is tried again on every call.
  if (bytes) files_.emplace(path, *bytes);
  return bytes;
}

Result<std::string> FileCache::Read(const std::string& path, size_t max_bytes) {
  platform::MutexLock lock(mu_);
  return platform::ReadRegularFile(path, max_bytes);
}

FileCache& ProcessFileCache() {
  static FileCache* const cache = new FileCache();  // Never destroyed.
  return *cache;
}

}  // namespace senlo::common::files
