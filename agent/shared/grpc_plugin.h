#pragma once

// The framework adapter for TarvinCloudAgentPlugin: the value of the plugin set. On the plugin
// side it serves an implementation as the gRPC service "proto.plugin"; on the host side it
// turns a connection into a TarvinCloudAgentPlugin that calls the remote one. Only the gRPC
// transport exists. No gRPC headers here (see grpc_adapters.h for the gRPC side).

#include <any>
#include <memory>

#include "agent/shared/plugin.h"
#include "platform/pluginserve/plugin.h"

namespace senlo::shared {

class TarvinCloudAgentGRPCPlugin final : public pluginserve::GRPCPlugin {
 public:
  // `impl` is borrowed and must outlive serving; it is null on the host side.
  explicit TarvinCloudAgentGRPCPlugin(TarvinCloudAgentPlugin* impl = nullptr) : impl_(impl) {}

  // Registers "proto.plugin" served by a GRPCServer around the implementation.
  [[nodiscard]] Result<void> GRPCServer(pluginserve::GRPCBroker* broker,
                                        pluginserve::ServiceRegistrar& server) override;
  // A std::shared_ptr<TarvinCloudAgentPlugin> (a GRPCClient) over `connection`.
  [[nodiscard]] Result<std::any> GRPCClient(pluginserve::GRPCBroker* broker,
                                            std::shared_ptr<grpc::Channel> connection) override;

  TarvinCloudAgentPlugin* Impl() const { return impl_; }

 private:
  TarvinCloudAgentPlugin* impl_;
};

}  // namespace senlo::shared
