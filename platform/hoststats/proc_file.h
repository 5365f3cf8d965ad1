#pragma once

// One kernel statistics file, read whole on each call into a buffer that is reused, so a steady
// read costs an open, usually two reads and a close, and no allocation.

#include <string>
#include <string_view>

#include "platform/error.h"

namespace senlo::hoststats {

class ProcFile {
 public:
  // Larger files are refused, so that a file that never ends (a device, a crafted tree) cannot
  // hang or exhaust the process.
  static constexpr size_t kMaxSize = 4 << 20;

  explicit ProcFile(std::string path) : path_(std::move(path)) {}

  const std::string& Path() const { return path_; }

  // The whole file. The view is valid until the next Read. Not thread-safe: the owner
  // serialises calls. Errors name the file: "open /proc/stat: no such file or directory".
  [[nodiscard]] Result<std::string_view> Read();

 private:
  std::string path_;
  std::string buffer_;  // Grows to the largest file seen, then reused.
};

// "<op> <path>: <reason>", the reason as the system words errno, in lower case.
Error FileError(std::string_view op, std::string_view path, int errno_value);

}  // namespace senlo::hoststats
