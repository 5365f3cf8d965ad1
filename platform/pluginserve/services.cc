#include "platform/pluginserve/services.h"

#include <sys/eventfd.h>
#include <unistd.h>

#include <cstdint>

namespace senlo::pluginserve {

using grpc::health::v1::HealthCheckResponse;

ShutdownSignal::ShutdownSignal() : fd_(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {}

void ShutdownSignal::Request() {
  platform::MutexLock lock(mu_);
  if (requested_) return;
  requested_ = true;
  SignalLocked();
}

void ShutdownSignal::HostGone(std::string reason) {
  platform::MutexLock lock(mu_);
  if (requested_) return;
  requested_ = true;
  host_gone_ = std::move(reason);
  SignalLocked();
}

void ShutdownSignal::SignalLocked() {
  requested_cv_.NotifyAll();
  if (fd_.Valid()) {
    const uint64_t one = 1;
    // Cannot fail short of a full counter, which one write per signal never reaches.
    (void)!::write(fd_.Get(), &one, sizeof one);
  }
}

std::optional<std::string> ShutdownSignal::Wait() {
  platform::MutexLock lock(mu_);
  while (!requested_) requested_cv_.Wait(mu_);
  return host_gone_;
}

grpc::ServerUnaryReactor* HealthService::Check(grpc::CallbackServerContext* context,
                                               const grpc::health::v1::HealthCheckRequest* request,
                                               HealthCheckResponse* response) {
  grpc::ServerUnaryReactor* reactor = context->DefaultReactor();
  if (request->service().empty() || request->service() == "plugin") {
    response->set_status(HealthCheckResponse::SERVING);
    reactor->Finish(grpc::Status::OK);
  } else {
    reactor->Finish(grpc::Status(grpc::StatusCode::NOT_FOUND, "unknown service"));
  }
  return reactor;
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

// Reads until the host ends the stream or Stop cancels it; what is read is ignored.
class BrokerService::Stream final : public grpc::ServerBidiReactor<::plugin::ConnInfo, ::plugin::ConnInfo> {
 public:
  Stream(BrokerService& service, grpc::CallbackServerContext* context) : service_(service), context_(context) {
    StartRead(&ignored_);
  }
  void OnReadDone(bool ok) override {
    if (ok) {
      StartRead(&ignored_);
      return;
    }
    service_.Ended(context_);
    Finish(grpc::Status::OK);
  }
  void OnDone() override { delete this; }

 private:
  BrokerService& service_;
  grpc::CallbackServerContext* const context_;
  ::plugin::ConnInfo ignored_;
};

grpc::ServerBidiReactor<::plugin::ConnInfo, ::plugin::ConnInfo>* BrokerService::StartStream(
    grpc::CallbackServerContext* context) {
  class Refusal final : public grpc::ServerBidiReactor<::plugin::ConnInfo, ::plugin::ConnInfo> {
   public:
    Refusal() { Finish(grpc::Status(grpc::StatusCode::UNAVAILABLE, "plugin is shutting down")); }
    void OnDone() override { delete this; }
  };
  platform::MutexLock lock(mu_);
  if (stopped_) return new Refusal();
  open_.insert(context);
  return new Stream(*this, context);
}

void BrokerService::Ended(grpc::CallbackServerContext* context) {
  bool host_gone = false;
  {
    platform::MutexLock lock(mu_);
    open_.erase(context);
    host_gone = !stopped_;
  }
  if (host_gone) shutdown_.HostGone("broker stream from the host ended");
}

void BrokerService::Stop() {
  platform::MutexLock lock(mu_);
  stopped_ = true;
  // A context stays valid until its stream's reads have ended, which takes it out of open_.
  for (grpc::CallbackServerContext* context : open_) context->TryCancel();
}

// Writes each chunk the capture feeds it, one at a time, until the capture ends or the host
// leaves.
class StdioStream final : public grpc::ServerWriteReactor<::plugin::StdioData> {
 public:
  explicit StdioStream(StdioCapture& capture)
      : feed_(capture, [this](std::optional<StdioChunk> chunk) { Take(std::move(chunk)); }) {
    // Tells the host the stream is held before any output flows.
    StartSendInitialMetadata();
    feed_.Ready();
  }
  void OnWriteDone(bool ok) override {
    if (ok) {
      feed_.Ready();
      return;
    }
    feed_.Undelivered(chunk_);
  }
  void OnCancel() override { feed_.End(); }
  void OnDone() override { delete this; }

 private:
  // Called by the feed, under the capture's lock: the next chunk, or none when the stream ends.
  void Take(std::optional<StdioChunk> chunk) {
    if (!chunk) {
      Finish(grpc::Status::OK);
      return;
    }
    chunk_ = std::move(*chunk);
    data_.set_channel(chunk_.channel == StdioChannel::kStdout ? ::plugin::StdioData::STDOUT
                                                              : ::plugin::StdioData::STDERR);
    data_.set_data(chunk_.data);
    StartWrite(&data_);
  }

  StdioChunk chunk_;
  ::plugin::StdioData data_;
  StdioCapture::Feed feed_;  // Last: leaves the capture before the rest goes.
};

grpc::ServerWriteReactor<::plugin::StdioData>* StdioService::StreamStdio(grpc::CallbackServerContext*,
                                                                         const google::protobuf::Empty*) {
  return new StdioStream(capture_);
}

}  // namespace senlo::pluginserve
