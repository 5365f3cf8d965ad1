#pragma once

// Whole-file reads for the client library's configuration: key files and configuration files are
// read once per process and served from memory afterwards, so a credentials file that changes under
// a running process keeps its first contents.
//
// Thread-safe: every read, cached or not, runs under one lock.

#include <map>
#include <string>

#include "platform/error.h"
#include "platform/mutex.h"

namespace senlo::common {

class FileCache {
 public:
  FileCache() = default;
  FileCache(const FileCache&) = delete;
  FileCache& operator=(const FileCache&) = delete;

  // The bytes of `path`, read on the first call for that path and remembered. A failed read is
  // not remembered, so a later call tries again.
  [[nodiscard]] Result<std::string> ReadFromCache(const std::string& path) SENLO_EXCLUDES(mu_);

  // The bytes of `path`, read now and not remembered.
  [[nodiscard]] Result<std::string> Read(const std::string& path) SENLO_EXCLUDES(mu_);

 private:
  platform::Mutex mu_;  // Leaf lock; held across the file read.
  std::map<std::string, std::string, std::less<>> files_ SENLO_GUARDED_BY(mu_);
};

// The process-wide cache shared by the region tables and the configuration providers.
FileCache& ProcessFileCache();

// Reads a whole file without caching; the error reads "open <path>: <reason>".
[[nodiscard]] Result<std::string> ReadWholeFile(const std::string& path);

}  // namespace senlo::common
