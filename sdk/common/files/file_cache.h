#pragma once

// Whole-file reads for the client library's configuration: key files and configuration files are
// read once per process and served from memory afterwards, so a credentials file that changes under
// a running process keeps its first contents. Every read is bounded (platform::ReadRegularFile):
// the caller gives the cap fit for the kind of file.
//
// Thread-safe: every read, cached or not, runs under one lock.

#include <cstddef>
#include <map>
#include <string>

#include "platform/error.h"
#include "platform/file_read.h"
#include "platform/mutex.h"

namespace senlo::common::files {

class FileCache {
 public:
  FileCache() = default;
  FileCache(const FileCache&) = delete;
  FileCache& operator=(const FileCache&) = delete;

  // The bytes of `path` (at most `max_bytes`), read on the first call for that path and
  // remembered. A failed read is not remembered, so a later call tries again.
  [[nodiscard]] Result<std::string> ReadFromCache(const std::string& path, size_t max_bytes) SENLO_EXCLUDES(mu_);

  // The bytes of `path` (at most `max_bytes`), read now and not remembered.
  [[nodiscard]] Result<std::string> Read(const std::string& path, size_t max_bytes) SENLO_EXCLUDES(mu_);

 private:
  platform::Mutex mu_;  // Leaf lock; held across the file read.
  std::map<std::string, std::string, std::less<>> files_ SENLO_GUARDED_BY(mu_);
};

// The process-wide cache shared by the region tables and the configuration providers.
FileCache& ProcessFileCache();

}  // namespace senlo::common::files
