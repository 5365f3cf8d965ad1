#pragma once

// The handshake settings host and plugin share, and the host side's plugin set.

#include <string_view>

#include "platform/pluginserve/plugin.h"

namespace senlo::shared {

inline constexpr int kProtocolVersion = 1;
inline constexpr std::string_view kMagicCookieKey = "TARVIN_CLOUD_AGENT_PLUGIN_COOKIE";
// An upper-case UUID, set at build time (CMake cache variable SENLO_PLUGIN_COOKIE).
extern const std::string_view kMagicCookieValue;
// The key of the plugin in every plugin set.
inline constexpr std::string_view kPluginSetKey = "AgentPlugin";

pluginserve::HandshakeConfig Handshake();

// The host side's set: kPluginSetKey mapped to an adapter without an implementation.
pluginserve::PluginSet PluginMap();

}  // namespace senlo::shared
