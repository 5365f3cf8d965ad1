/*
 * Thin wrappers over the running process: ending it at once after flushing the C streams, and
 * reporting its working directory and executable path as Results.
 */
#include "platform/process.h"

#include <unistd.h>

#include <cstdio>
#include <system_error>

#include "platform/errno_text.h"

namespace senlo::platform {

void ExitProcess(int status) {
  // _exit runs no atexit handlers and does not flush stdio buffers, so both streams are flushed
  // here or their buffered output would be lost.
  std::fflush(stdout);
  std::fflush(stderr);
  ::_exit(status);
}

Result<std::filesystem::path> WorkingDirectory() {
  std::error_code error;
  std::filesystem::path path = std::filesystem::current_path(error);
  if (error) return Fail("getwd: " + ErrnoText(error.value()));
  return path;
}

Result<std::filesystem::path> ExecutablePath() {
  std::error_code error;
  // /proc/self/exe is Linux's symlink to the running binary.
  std::filesystem::path path = std::filesystem::read_symlink("/proc/self/exe", error);
  if (error) return Fail("executable path: " + ErrnoText(error.value()));
  return path;
}

}  // namespace senlo::platform
