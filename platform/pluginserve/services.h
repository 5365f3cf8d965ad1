#pragma once

// The framework's own gRPC services, served beside the plugins'. Internal: includes gRPC, so
// only the framework's .cc files and its tests include it. All use the callback API, so a
// stream the host holds open costs no thread of its own.

#include <grpcpp/grpcpp.h>

#include <optional>
#include <set>
#include <string>

#include "platform/fd.h"
#include "platform/mutex.h"
#include "platform/pluginserve/proto/grpc_broker.grpc.pb.h"
#include "platform/pluginserve/proto/grpc_controller.grpc.pb.h"
#include "platform/pluginserve/proto/grpc_health.grpc.pb.h"
#include "platform/pluginserve/proto/grpc_stdio.grpc.pb.h"
#include "platform/pluginserve/stdio.h"

namespace senlo::pluginserve {

// Why serving ends, handed to the serving thread (a server cannot be shut down from inside one
// of its own handlers): the host asked, or the host is gone.
class ShutdownSignal {
 public:
  ShutdownSignal();
  // Readable once Request or HostGone has been called, for a thread that waits on descriptors;
  // -1 when none could be made (Wait still works).
  int Fd() const { return fd_.Get(); }
  // The host asked to shut down.
  void Request() SENLO_EXCLUDES(mu_);
  // The host is gone; `reason` says how that showed. The first of Request and HostGone counts.
  void HostGone(std::string reason) SENLO_EXCLUDES(mu_);
  // Blocks until either; the reason when the host is gone, nothing after a Request.
  std::optional<std::string> Wait() SENLO_EXCLUDES(mu_);

 private:
  void SignalLocked() SENLO_REQUIRES(mu_);

  platform::Mutex mu_;
  platform::CondVar requested_cv_;
  bool requested_ SENLO_GUARDED_BY(mu_) = false;
  std::optional<std::string> host_gone_ SENLO_GUARDED_BY(mu_);
  platform::UniqueFd fd_;
};

// Liveness: SERVING for "" and for "plugin".
class HealthService final : public grpc::health::v1::Health::CallbackService {
 public:
  grpc::ServerUnaryReactor* Check(grpc::CallbackServerContext* context,
                                  const grpc::health::v1::HealthCheckRequest* request,
                                  grpc::health::v1::HealthCheckResponse* response) override;
};

// Shutdown: answers, and once the answer has gone, the serving thread stops the server.
class ControllerService final : public ::plugin::GRPCController::CallbackService {
 public:
  explicit ControllerService(ShutdownSignal& shutdown) : shutdown_(shutdown) {}
  grpc::ServerUnaryReactor* Shutdown(grpc::CallbackServerContext* context, const ::plugin::Empty* request,
                                     ::plugin::Empty* response) override;

 private:
  ShutdownSignal& shutdown_;
};

// Accepts the host's broker stream and holds it open, brokering nothing, until Stop. Hosts hold
// it for as long as they hold the plugin, so a stream that ends before Stop means the host, or
// its connection, is gone.
class BrokerService final : public ::plugin::GRPCBroker::CallbackService {
 public:
  explicit BrokerService(ShutdownSignal& shutdown) : shutdown_(shutdown) {}
  grpc::ServerBidiReactor<::plugin::ConnInfo, ::plugin::ConnInfo>* StartStream(
      grpc::CallbackServerContext* context) override SENLO_EXCLUDES(mu_);
  // Ends open streams and refuses new ones.
  void Stop() SENLO_EXCLUDES(mu_);

 private:
  class Stream;
  // A stream's reads ended: by the host, or by Stop.
  void Ended(grpc::CallbackServerContext* context) SENLO_EXCLUDES(mu_);

  ShutdownSignal& shutdown_;
  platform::Mutex mu_;
  std::set<grpc::CallbackServerContext*> open_ SENLO_GUARDED_BY(mu_);
  bool stopped_ SENLO_GUARDED_BY(mu_) = false;
};

// Streams the captured standard output and error to the host.
class StdioService final : public ::plugin::GRPCStdio::CallbackService {
 public:
  explicit StdioService(StdioCapture& capture) : capture_(capture) {}
  grpc::ServerWriteReactor<::plugin::StdioData>* StreamStdio(grpc::CallbackServerContext* context,
                                                             const google::protobuf::Empty* request) override;

 private:
  StdioCapture& capture_;
};

}  // namespace senlo::pluginserve
