#pragma once

// Where the kernel statistics live: the proc root from HOST_PROC, or /proc.

#include <initializer_list>
#include <string>
#include <string_view>

#include "platform/env.h"
#include "platform/path.h"

namespace senlo::hoststats {

inline constexpr std::string_view kHostProcVar = "HOST_PROC";
inline constexpr std::string_view kDefaultProcRoot = "/proc";

using platform::CleanPath;

// `base` and `elements` joined with "/" and cleaned; empty elements are skipped.
std::string JoinPath(std::string_view base, std::initializer_list<std::string_view> elements);

// The value of `key` in `env`, or `fallback` when unset or empty, joined with `elements`
// when there are any.
std::string EnvPath(const platform::Env& env, std::string_view key, std::string_view fallback,
                    std::initializer_list<std::string_view> elements = {});

// HOST_PROC, or /proc when unset or empty, joined with `elements`.
inline std::string ProcPath(const platform::Env& env, std::initializer_list<std::string_view> elements = {}) {
  return EnvPath(env, kHostProcVar, kDefaultProcRoot, elements);
}

}  // namespace senlo::hoststats
