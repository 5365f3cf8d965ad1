#pragma once

// File descriptors: one owner, one way to open, one way to write everything.
//
//   Result<UniqueFd> fd = platform::OpenFile(path, O_WRONLY | O_APPEND | O_CREAT, 0644);
//   if (!fd) return Fail(std::move(fd.error()));           // "open <path>: permission denied"
//   if (Result<void> ok = platform::WriteAll(fd->Get(), text); !ok) ...

#include <sys/types.h>

#include <string>
#include <string_view>
#include <utility>

#include "platform/error.h"

namespace senlo::platform {

// Owns one file descriptor and closes it when destroyed; -1 owns nothing. Move-only.
class UniqueFd {
 public:
  UniqueFd() = default;
  explicit UniqueFd(int fd) : fd_(fd) {}
  UniqueFd(UniqueFd&& other) noexcept : fd_(other.Release()) {}
  UniqueFd& operator=(UniqueFd&& other) noexcept {
    Reset(other.Release());
    return *this;
  }
  UniqueFd(const UniqueFd&) = delete;
  UniqueFd& operator=(const UniqueFd&) = delete;
  ~UniqueFd() { Reset(); }

  // The descriptor, borrowed for a call; -1 when none.
  int Get() const { return fd_; }
  bool Valid() const { return fd_ >= 0; }
  // Gives up ownership without closing.
  [[nodiscard]] int Release() { return std::exchange(fd_, -1); }
  // Closes the owned descriptor, if any, and owns `fd` instead.
  void Reset(int fd = -1);

 private:
  int fd_ = -1;
};

// Opens `path` with `flags` and O_CLOEXEC; `mode` applies when O_CREAT makes the file. Errors
// read "open <path>: <reason>".
[[nodiscard]] Result<UniqueFd> OpenFile(const std::string& path, int flags, mode_t mode = 0);

// Writes all of `bytes` to `fd`, going on after short writes and interrupted calls. The error is
// the reason alone ("broken pipe"); the caller names what was written.
[[nodiscard]] Result<void> WriteAll(int fd, std::string_view bytes);

}  // namespace senlo::platform
