/*
 * Builds the handshake settings from the shared constants, with the cookie value fixed at build
 * time, and the host's plugin set, which holds an adapter without an implementation.
 */
#include "agent/shared/handshake.h"

#include <memory>
#include <string>

#include "agent/shared/grpc_plugin.h"

namespace senlo::shared {

const std::string_view kMagicCookieValue = SENLO_PLUGIN_COOKIE;

pluginserve::HandshakeConfig Handshake() {
  return {.protocol_version = kProtocolVersion,
          .magic_cookie_key = std::string(kMagicCookieKey),
          .magic_cookie_value = std::string(kMagicCookieValue)};
}

pluginserve::PluginSet PluginMap() {
  return {{std::string(kPluginSetKey), std::make_shared<TarvinCloudAgentGRPCPlugin>()}};
}

}  // namespace senlo::shared
