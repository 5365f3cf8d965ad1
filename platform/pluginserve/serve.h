#pragma once

// Serving plugins to the host agent that started this process, as the host's plugin framework
// expects: cookie check, version negotiation, a Unix-domain socket, the handshake line on
// standard output, then gRPC with the framework's own services (health, shutdown, connection
// broker, forwarding of standard output and error).
//
//   pluginserve::Serve({.handshake = shared::Handshake(),
//                       .plugins = {{"AgentPlugin", adapter}},
//                       .grpc_server = pluginserve::DefaultGRPCServer,
//                       .logger = logger});

#include "platform/error.h"
#include "platform/logging/structured_logger.h"
#include "platform/platform.h"
#include "platform/pluginserve/plugin.h"

namespace grpc {
class ServerBuilder;
}  // namespace grpc

namespace senlo::pluginserve {

// Configures the gRPC server before the framework adds its listener and services.
using GRPCServerFactory = void (*)(grpc::ServerBuilder& builder);

// The default server: no message size limit a host could hit.
void DefaultGRPCServer(grpc::ServerBuilder& builder);

struct ServeConfig {
  HandshakeConfig handshake;
  PluginSet plugins;
  GRPCServerFactory grpc_server = DefaultGRPCServer;
  // The framework's log; null means JSON lines on standard error, which hosts parse.
  logging::StructuredLogger* logger = nullptr;
};

// Serves until the host shuts the plugin down or is gone: its process ended (the plugin's parent
// changed), its broker stream ended, or the pipes it reads the plugin's output from lost their
// reader. A host that is gone is logged as "host is gone, plugin is stopping" with the reason,
// and Serve returns within a fraction of a second. Without the cookie it writes the refusal to
// standard error and fails (the process should end with status 1). A failure to set up the
// socket or the server is logged as "plugin init error" and Serve returns without a handshake
// line. `platform` gives the environment, the clock, the random source and standard error.
// From the start SIGPIPE is ignored; from the handshake line on, file descriptors 1 and 2 are
// pipes forwarded to the host and SIGINT is absorbed. Call once, from the main thread; nothing
// may write to standard output before.
[[nodiscard]] Result<void> Serve(const ServeConfig& config, const platform::Platform& platform);

}  // namespace senlo::pluginserve
