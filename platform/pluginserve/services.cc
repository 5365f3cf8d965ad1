#include "platform/pluginserve/services.h"

namespace senlo::pluginserve {

using grpc::health::v1::HealthCheckResponse;

void ShutdownSignal::Request() {
  platform::MutexLock lock(mu_);
  requested_ = true;
  requested_cv_.NotifyAll();
}

void ShutdownSignal::HostGone(std::string reason) {
  platform::MutexLock lock(mu_);
  if (requested_) return;
  requested_ = true;
  host_gone_ = std::move(reason);
  requested_cv_.NotifyAll();
}

std::optional<std::string> ShutdownSignal::Wait() {
  platform::MutexLock lock(mu_);
  while (!requested_) requested_cv_.Wait(mu_);
  return host_gone_;
}

grpc::Status HealthService::Check(grpc::ServerContext*, const grpc::health::v1::HealthCheckRequest* request,
                                  HealthCheckResponse* response) {
  if (request->service().empty() || request->service() == "plugin") {
    response->set_status(HealthCheckResponse::SERVING);
    return grpc::Status::OK;
  }
  return grpc::Status(grpc::StatusCode::NOT_FOUND, "unknown service");
}

grpc::ServerUnaryReactor* ControllerService::Shutdown(grpc::CallbackServerContext*, const ::plugin::Empty*,
                                                      ::plugin::Empty*) {
  // Signalling from OnDone rather than the handler keeps the server's shutdown from racing the
  // answer, which it would otherwise hold until the shutdown deadline.
  class Reactor final : public grpc::ServerUnaryReactor {
   public:
    explicit Reactor(ShutdownSignal& shutdown) : shutdown_(shutdown) { Finish(grpc::Status::OK); }
    void OnDone() override {
      shutdown_.Request();
      delete this;
    }

   private:
    ShutdownSignal& shutdown_;
  };
  return new Reactor(shutdown_);
}

grpc::Status BrokerService::StartStream(grpc::ServerContext* context,
                                        grpc::ServerReaderWriter<::plugin::ConnInfo, ::plugin::ConnInfo>* stream) {
  {
    platform::MutexLock lock(mu_);
    if (stopped_) return grpc::Status(grpc::StatusCode::UNAVAILABLE, "plugin is shutting down");
    open_.insert(context);
  }
  ::plugin::ConnInfo ignored;
  while (stream->Read(&ignored)) {
  }
  bool host_gone = false;
  {
    platform::MutexLock lock(mu_);
    open_.erase(context);
    host_gone = !stopped_;
  }
  if (host_gone) shutdown_.HostGone("broker stream from the host ended");
  return grpc::Status::OK;
}

void BrokerService::Stop() {
  platform::MutexLock lock(mu_);
  stopped_ = true;
  for (grpc::ServerContext* context : open_) context->TryCancel();
}

grpc::Status StdioService::StreamStdio(grpc::ServerContext*, const google::protobuf::Empty*,
                                       grpc::ServerWriter<::plugin::StdioData>* writer) {
  StdioCapture::Stream stream(capture_);
  // Tells the host the stream is held before any output flows.
  writer->SendInitialMetadata();
  StdioChunk chunk;
  ::plugin::StdioData data;
  while (stream.Next(chunk)) {
    data.set_channel(chunk.channel == StdioChannel::kStdout ? ::plugin::StdioData::STDOUT
                                                            : ::plugin::StdioData::STDERR);
    data.set_data(chunk.data);
    if (!writer->Write(data)) {
      stream.Return(chunk);
      break;
    }
  }
  return grpc::Status::OK;
}

}  // namespace senlo::pluginserve
