#pragma once

// The text side of the handshake: the cookie check, the host's protocol versions and the line
// that tells the host where to connect.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "platform/env.h"
#include "platform/error.h"
#include "platform/pluginserve/plugin.h"
#include "platform/writer.h"

namespace senlo::pluginserve {

inline constexpr std::string_view kRefusal =
    "This binary is a plugin. These are not meant to be executed directly.\n"
    "Please execute the program that consumes these plugins, which will\n"
    "load any plugins automatically\n";

// The framework's own protocol version, the first field of the handshake line.
inline constexpr int kCoreProtocolVersion = 1;

// Set by the host.
inline constexpr std::string_view kEnvProtocolVersions = "PLUGIN_PROTOCOL_VERSIONS";
inline constexpr std::string_view kEnvSocketDir = "PLUGIN_UNIX_SOCKET_DIR";
inline constexpr std::string_view kEnvSocketGroup = "PLUGIN_UNIX_SOCKET_GROUP";
inline constexpr std::string_view kEnvClientCert = "PLUGIN_CLIENT_CERT";
inline constexpr std::string_view kEnvMultiplex = "PLUGIN_MULTIPLEX_GRPC";

// True when the cookie variable holds exactly the cookie value.
bool CookieMatches(const platform::Env& env, const HandshakeConfig& handshake);

// The host's comma-separated versions. Each entry must be a base-10 integer as it stands (no
// trimming); a bad entry is reported on `err` as `server sent invalid plugin version "x"`,
// without a newline, and skipped. An empty text is one empty, bad entry.
std::vector<int64_t> ParseProtocolVersions(std::string_view text, platform::Writer& err);

struct HandshakeLine {
  int core_version = kCoreProtocolVersion;
  int64_t app_version = 0;
  std::string network;      // "unix".
  std::string address;      // The socket path.
  std::string protocol;     // "grpc".
  std::string server_cert;  // DER, standard base64 without padding; empty without TLS.
  bool multiplex = false;   // A seventh field "true".
};

// The line with its newline.
std::string FormatHandshakeLine(const HandshakeLine& line);

// The host's reading of a line (the newline may be present).
[[nodiscard]] Result<HandshakeLine> ParseHandshakeLine(std::string_view text);

}  // namespace senlo::pluginserve
