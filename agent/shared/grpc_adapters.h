#pragma once

// The two gRPC adapters of TarvinCloudAgentPlugin. Includes gRPC: only .cc files and tests
// include this; everyone else goes through grpc_plugin.h.

#include <grpcpp/grpcpp.h>

#include <memory>

#include "agent/proto/tarvin_cloud_agent_plugin.grpc.pb.h"
#include "agent/shared/plugin.h"

namespace senlo::shared {

// Plugin side: serves "proto.plugin" by calling the implementation, on the callback API like
// the framework's own services (one server, no thread pool of its own). An error of the
// implementation becomes the call's error status with the error's text.
class GRPCServer final : public ::proto::plugin::CallbackService {
 public:
  explicit GRPCServer(TarvinCloudAgentPlugin& impl) : impl_(impl) {}
  grpc::ServerUnaryReactor* Start(grpc::CallbackServerContext* context, const ::proto::Empty* request,
                                  ::proto::StartResponse* response) override;
  grpc::ServerUnaryReactor* Stop(grpc::CallbackServerContext* context, const ::proto::Empty* request,
                                 ::proto::StopResponse* response) override;
  grpc::ServerUnaryReactor* Status(grpc::CallbackServerContext* context, const ::proto::Empty* request,
                                   ::proto::StatusResponse* response) override;

 private:
  TarvinCloudAgentPlugin& impl_;
};

// Host side: a TarvinCloudAgentPlugin whose calls go to the remote plugin, without deadline.
// A failed call returns its status message as the error. Thread-safe.
class GRPCClient final : public TarvinCloudAgentPlugin {
 public:
  explicit GRPCClient(std::shared_ptr<grpc::Channel> connection)
      : client_(::proto::plugin::NewStub(std::move(connection))) {}
  Result<bool> Start() override;
  Result<PluginStatus> Status() override;
  Result<bool> Stop() override;

 private:
  std::unique_ptr<::proto::plugin::Stub> client_;
};

}  // namespace senlo::shared
