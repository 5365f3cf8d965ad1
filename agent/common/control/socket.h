#pragma once

// The environment the plugin framework reads before it creates its Unix-domain socket. Both
// functions run at start-up, before other threads exist.

#include <filesystem>
#include <string_view>

#include "platform/env.h"

namespace senlo::control {

inline constexpr std::string_view kTmpDirVariable = "TMPDIR";
inline constexpr std::string_view kSocketTmpDir = "/var/lib/tarvin-cloud-agent/tmp";
inline constexpr std::string_view kSocketGroupVariable = "PLUGIN_UNIX_SOCKET_GROUP";
inline constexpr std::string_view kSnapGroup = "snap_daemon";
inline constexpr std::string_view kAgentGroup = "tarvin-cloud-agent";
// Present when the host agent is a snap installation.
inline constexpr std::string_view kSnapMarker = "/snap/tarvin-cloud-agent";

// Sets TMPDIR to kSocketTmpDir, overwriting any value, then SetPluginUnixSocketGroup.
void SetSocketTempDir(platform::Env& env, const std::filesystem::path& snap_marker);

// When PLUGIN_UNIX_SOCKET_GROUP is unset or empty, sets it to "snap_daemon" if `snap_marker`
// exists and to "tarvin-cloud-agent" otherwise (also when it cannot be examined). Logs the value.
void SetPluginUnixSocketGroup(platform::Env& env, const std::filesystem::path& snap_marker);

}  // namespace senlo::control
