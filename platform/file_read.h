#pragma once

// Whole-file reads of files that an operator or a configuration names: keys, certificates, CA
// bundles, configuration files, the instance document file. Such a path may point anywhere, so
// only a regular file is read, and at most a cap fit for its kind: a directory, a device, a FIFO
// or a file over the cap gives an error naming the path, never a hang or a process that grows
// without bound.
//
//   Result<std::string> pem = platform::ReadRegularFile(path, platform::kMaxCredentialFileBytes);

#include <cstddef>
#include <string>
#include <string_view>

#include "platform/error.h"

namespace senlo::platform {

// Caps by kind of file.
inline constexpr size_t kMaxCredentialFileBytes = size_t{1} << 20;  // A key, a certificate, a token.
inline constexpr size_t kMaxCaBundleBytes = size_t{4} << 20;        // Many certificates in one file.
inline constexpr size_t kMaxConfigFileBytes = size_t{1} << 20;      // A configuration file.

// The bytes of the regular file `path`, at most `max_bytes` of them. Errors name the step and the
// path, with the reason of the call that failed: "open <path>: permission denied",
// "read <path>: is a directory", "read <path>: not a regular file",
// "read <path>: file is larger than <max_bytes> bytes".
[[nodiscard]] Result<std::string> ReadRegularFile(const std::string& path, size_t max_bytes);

// "<step> <path>: <reason>", the form of every file error of the program.
Error FileError(std::string_view step, std::string_view path, std::string_view reason);

}  // namespace senlo::platform
