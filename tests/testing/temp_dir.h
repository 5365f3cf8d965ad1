#pragma once

// A fresh directory under the system temp dir, removed with its contents when destroyed.

#include <filesystem>
#include <string>
#include <string_view>

namespace senlo::testing {

class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  const std::filesystem::path& path() const { return path_; }
  // Writes `content` to `relative` (parents created) and returns the full path.
  std::filesystem::path WriteFile(std::string_view relative, std::string_view content) const;

 private:
  std::filesystem::path path_;
};

// Reads a whole file; empty when missing.
std::string ReadFileOrEmpty(const std::filesystem::path& path);

// The repository's tests/fixtures directory.
std::filesystem::path FixturesDir();

}  // namespace senlo::testing
