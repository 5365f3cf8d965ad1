#pragma once

// What the plugin-serving framework knows of a plugin: the handshake both ends share, and the
// gRPC adapter through which a plugin registers its services (plugin side) or is reached
// (host side). Only the gRPC transport exists. No gRPC headers here: the adapters name gRPC
// types by forward declaration, so code that merely builds a plugin set compiles without them.

#include <any>
#include <functional>
#include <map>
#include <memory>
#include <string>

#include "platform/error.h"

namespace grpc {
class Channel;
class Service;
}  // namespace grpc

namespace senlo::pluginserve {

// Agreed between host and plugin before any connection: a plugin started without the cookie
// value in the environment variable named by the key refuses to run.
struct HandshakeConfig {
  int protocol_version = 0;        // The application protocol version the plugin serves.
  std::string magic_cookie_key;    // Environment variable name.
  std::string magic_cookie_value;  // Compared byte for byte.
};

// Brokers extra connections between host and plugin. This framework brokers none; the type
// keeps the adapters' signatures and is always passed as null.
class GRPCBroker;

// Where a plugin registers its services. The registrar owns them for the life of the server.
class ServiceRegistrar {
 public:
  virtual ~ServiceRegistrar() = default;
  virtual void RegisterService(std::unique_ptr<grpc::Service> service) = 0;
};

// A plugin as the framework serves or reaches it over gRPC.
class GRPCPlugin {
 public:
  virtual ~GRPCPlugin() = default;
  // Plugin side: registers the plugin's services on the server being built.
  [[nodiscard]] virtual Result<void> GRPCServer(GRPCBroker* broker, ServiceRegistrar& server) = 0;
  // Host side: a client of the plugin over `connection`, as a std::shared_ptr to the plugin's
  // interface type inside the std::any (see Client::Dispense).
  [[nodiscard]] virtual Result<std::any> GRPCClient(GRPCBroker* broker, std::shared_ptr<grpc::Channel> connection) = 0;
};

// Plugins by name; a host dispenses one by its name.
using PluginSet = std::map<std::string, std::shared_ptr<GRPCPlugin>, std::less<>>;

}  // namespace senlo::pluginserve
