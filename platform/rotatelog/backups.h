#pragma once

// Naming, listing, pruning and compressing the backups of a rotating log file.

#include <chrono>
#include <string>
#include <string_view>
#include <vector>

#include "platform/error.h"

namespace senlo::rotatelog {

// The backup of `filename` rotated at `when`: "dir/name-2024-05-01T12-30-05.123.ext" in UTC.
std::string BackupName(std::string_view filename, std::chrono::system_clock::time_point when);

struct Backup {
  std::string path;
  std::chrono::system_clock::time_point rotated;  // From the name.
  bool compressed = false;
};

// The backups of `filename` in its directory, newest first. Files that merely look alike
// (wrong time text, other suffixes) are not backups.
std::vector<Backup> ListBackups(std::string_view filename);

struct Retention {
  int max_backups = 0;                             // 0 keeps any number.
  std::chrono::system_clock::duration max_age{0};  // 0 keeps any age.
};

// Splits `backups` (newest first) into those to keep and those to remove. A file and its ".gz"
// twin count as one backup.
void SelectForRemoval(const std::vector<Backup>& backups, const Retention& retention,
                      std::chrono::system_clock::time_point now, std::vector<Backup>& keep,
                      std::vector<Backup>& remove);

// Gzips `path` into `path.gz` with the same mode and owner, then removes `path`. On failure the
// original stays and no partial ".gz" is left.
[[nodiscard]] Result<void> CompressFile(const std::string& path);

// "<what> <path>: <reason>" for the current errno.
std::string PathError(std::string_view what, std::string_view path);

}  // namespace senlo::rotatelog
