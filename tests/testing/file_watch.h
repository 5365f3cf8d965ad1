#pragma once

// Waiting for another process to write a file, without polling: the kernel's notice of each
// change in the file's directory (or, until the directory exists, in its parent) wakes the wait.

#include <chrono>
#include <filesystem>
#include <string>
#include <string_view>

namespace senlo::testing {

// The file's text once it holds `needle`; what it held when `patience` ran out otherwise (empty
// while the file does not exist).
std::string WaitForFileText(const std::filesystem::path& path, std::string_view needle,
                            std::chrono::milliseconds patience);

}  // namespace senlo::testing
