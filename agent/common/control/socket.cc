/*
 * Prepares the plugin socket's environment: SetSocketTempDir always sets TMPDIR, while the socket
 * group is set only when it is absent.
 */
#include "agent/common/control/socket.h"

#include <system_error>

#include "agent/common/logger/logger.h"

namespace senlo::control {

void SetSocketTempDir(platform::Env& env, const std::filesystem::path& snap_marker) {
  env.Set(kTmpDirVariable, kSocketTmpDir);
  SetPluginUnixSocketGroup(env, snap_marker);
}

void SetPluginUnixSocketGroup(platform::Env& env, const std::filesystem::path& snap_marker) {
  if (env.Get(kSocketGroupVariable).empty()) {
    std::error_code error;
    const bool snap = std::filesystem::exists(snap_marker, error) && !error;
    env.Set(kSocketGroupVariable, snap ? kSnapGroup : kAgentGroup);
  }
  // The value is read back from the environment, so an inherited group is logged just like a
  // chosen one.
  logger::Printf("setting UnixSocketGroup as %s", env.Get(kSocketGroupVariable));
}

}  // namespace senlo::control
