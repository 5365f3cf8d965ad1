#pragma once

// The running process: its paths, and ending it.

#include <filesystem>

#include "platform/error.h"

namespace senlo::platform {

// Flushes standard output and error, then ends the process at once with `status`, whatever
// other threads are doing (no static destructors run).
[[noreturn]] void ExitProcess(int status);

// The current working directory.
[[nodiscard]] Result<std::filesystem::path> WorkingDirectory();

// The path of the running executable.
[[nodiscard]] Result<std::filesystem::path> ExecutablePath();

}  // namespace senlo::platform
