#pragma once

// The Unix-domain socket the plugin serves on: where it lives, its fresh name, its group.

#include <string>
#include <string_view>

#include "platform/env.h"
#include "platform/error.h"
#include "platform/random.h"

namespace senlo::pluginserve {

// PLUGIN_UNIX_SOCKET_DIR, else TMPDIR, else /tmp.
std::string SocketDir(const platform::Env& env);

// A fresh path "<dir>/plugin<decimal digits>" that no other file holds, reserved the way a temp
// file is (created exclusively, then removed for the listener to bind). Fails when the
// directory is unusable or the path does not fit a socket address.
[[nodiscard]] Result<std::string> ReserveSocketPath(std::string_view dir, platform::Random& random);

// Gives the socket file `group` (all digits: a group id; otherwise a group name looked up) and
// mode 0660, so the host's group may connect.
[[nodiscard]] Result<void> SetSocketGroup(const std::string& path, std::string_view group);

}  // namespace senlo::pluginserve
