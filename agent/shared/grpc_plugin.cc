/*
 * Bridges TarvinCloudAgentPlugin and the "proto.plugin" gRPC service in both directions. On the
 * plugin side, GRPCServer runs each call on the implementation and answers at once through the
 * default reactor. On the host side, GRPCClient makes a blocking stub call and turns the response
 * back into the interface's result. Errors cross the wire only as a status message, so an Error's
 * message text is all that survives the trip.
 */
#include "agent/shared/grpc_plugin.h"

#include "agent/shared/grpc_adapters.h"

namespace senlo::shared {
namespace {

// Every implementation error maps to UNKNOWN; only the message is carried.
grpc::Status ToStatus(const Error& error) { return grpc::Status(grpc::StatusCode::UNKNOWN, error.Message()); }

// The status code is dropped; the host sees just the message text.
Error FromStatus(const grpc::Status& status) { return Error(status.error_message()); }

// Answers a unary call at once.
grpc::ServerUnaryReactor* Answer(grpc::CallbackServerContext* context, const grpc::Status& status) {
  // The default reactor is finished inside the handler itself, so the call is answered before the
  // handler returns.
  grpc::ServerUnaryReactor* reactor = context->DefaultReactor();
  reactor->Finish(status);
  return reactor;
}

}  // namespace

grpc::ServerUnaryReactor* GRPCServer::Start(grpc::CallbackServerContext* context, const ::proto::Empty*,
                                            ::proto::StartResponse* response) {
  Result<bool> started = impl_.Start();
  // On error the response fields are left unset, and only the status is sent.
  if (!started) return Answer(context, ToStatus(started.error()));
  response->set_success(*started);
  return Answer(context, grpc::Status::OK);
}

grpc::ServerUnaryReactor* GRPCServer::Stop(grpc::CallbackServerContext* context, const ::proto::Empty*,
                                           ::proto::StopResponse* response) {
  Result<bool> stopped = impl_.Stop();
  if (!stopped) return Answer(context, ToStatus(stopped.error()));
  response->set_success(*stopped);
  return Answer(context, grpc::Status::OK);
}

grpc::ServerUnaryReactor* GRPCServer::Status(grpc::CallbackServerContext* context, const ::proto::Empty*,
                                             ::proto::StatusResponse* response) {
  Result<PluginStatus> status = impl_.Status();
  if (!status) return Answer(context, ToStatus(status.error()));
  response->set_name(status->name);
  response->set_version(status->version);
  response->set_status(status->status);
  for (const std::string& message : status->messages) response->add_messages(message);
  return Answer(context, grpc::Status::OK);
}

Result<bool> GRPCClient::Start() {
  // A fresh context for each call with no deadline set, so a call waits until the plugin answers
  // or the channel fails.
  grpc::ClientContext context;
  ::proto::StartResponse response;
  grpc::Status status = client_->Start(&context, ::proto::Empty(), &response);
  if (!status.ok()) return Fail(FromStatus(status));
  return response.success();
}

Result<bool> GRPCClient::Stop() {
  grpc::ClientContext context;
  ::proto::StopResponse response;
  grpc::Status status = client_->Stop(&context, ::proto::Empty(), &response);
  if (!status.ok()) return Fail(FromStatus(status));
  return response.success();
}

Result<PluginStatus> GRPCClient::Status() {
  grpc::ClientContext context;
  ::proto::StatusResponse response;
  grpc::Status status = client_->Status(&context, ::proto::Empty(), &response);
  if (!status.ok()) return Fail(FromStatus(status));
  return PluginStatus{.name = response.name(),
                      .version = response.version(),
                      .status = response.status(),
                      .messages = {response.messages().begin(), response.messages().end()}};
}

Result<void> TarvinCloudAgentGRPCPlugin::GRPCServer(pluginserve::GRPCBroker*, pluginserve::ServiceRegistrar& server) {
  // Only the plugin side has an implementation; the host-side adapter built by PluginMap cannot
  // serve.
  if (impl_ == nullptr) return Fail("no implementation to serve");
  server.RegisterService(std::make_unique<shared::GRPCServer>(*impl_));
  return {};
}

Result<std::any> TarvinCloudAgentGRPCPlugin::GRPCClient(pluginserve::GRPCBroker*,
                                                        std::shared_ptr<grpc::Channel> connection) {
  // The value holds a shared_ptr to the interface, not to GRPCClient, so the host must
  // std::any_cast to exactly std::shared_ptr<TarvinCloudAgentPlugin>.
  return std::any(std::shared_ptr<TarvinCloudAgentPlugin>(std::make_shared<shared::GRPCClient>(std::move(connection))));
}

}  // namespace senlo::shared
