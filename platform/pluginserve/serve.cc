#include "platform/pluginserve/serve.h"

#include <grpc/grpc.h>
#include <grpcpp/grpcpp.h>
#include <unistd.h>

#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "platform/clock.h"
#include "platform/env.h"
#include "platform/fd.h"
#include "platform/pluginserve/event_engine.h"
#include "platform/pluginserve/handshake.h"
#include "platform/pluginserve/host_watch.h"
#include "platform/pluginserve/interrupts.h"
#include "platform/pluginserve/json_logger.h"
#include "platform/pluginserve/mtls.h"
#include "platform/pluginserve/services.h"
#include "platform/pluginserve/unix_socket.h"
#include "platform/random.h"
#include "platform/writer.h"

// gRPC's executor switch, internal to the library and so not in its headers (bound by its symbol):
// two threads that run closures gRPC hands off. With threading off gRPC runs them on the thread
// that handed them off, as it does around a fork.
void SenloSetGrpcExecutorThreading(bool enable) __asm__("_ZN9grpc_core8Executor15SetThreadingAllEb");

namespace senlo::pluginserve {
namespace {

using logging::LogLevel;

// For calls still running when the host asks to shut down. The Shutdown call's own answer has
// left by then, and the streams are ended first; what remains is the host closing its
// connection, which a deadline cuts short.
constexpr auto kShutdownGrace = std::chrono::milliseconds(100);

class Registrar final : public ServiceRegistrar {
 public:
  void RegisterService(std::unique_ptr<grpc::Service> service) override { services_.push_back(std::move(service)); }
  void AddTo(grpc::ServerBuilder& builder) {
    for (const auto& service : services_) builder.RegisterService(service.get());
  }

 private:
  std::vector<std::unique_ptr<grpc::Service>> services_;
};

// The socket file goes when the listener does, whoever removed it first.
class SocketFile {
 public:
  explicit SocketFile(std::string path) : path_(std::move(path)) {}
  ~SocketFile() { ::unlink(path_.c_str()); }
  SocketFile(const SocketFile&) = delete;
  SocketFile& operator=(const SocketFile&) = delete;

 private:
  std::string path_;
};

struct Transport {
  std::shared_ptr<grpc::ServerCredentials> credentials;
  std::string server_cert;  // The handshake's sixth field.
};

Result<Transport> MakeTransport(const platform::Env& env, const platform::Clock& clock) {
  std::string client_certs = env.Get(kEnvClientCert);
  if (client_certs.empty()) return Transport{grpc::InsecureServerCredentials(), ""};
  if (Result<int> count = CountPemCertificates(client_certs); !count) {
    return Fail(Wrap("error adding client certificate", std::move(count.error())));
  }
  Result<Certificate> cert = GenerateCertificate(clock.Now());
  if (!cert) return Fail(Wrap("error generating server certificate", std::move(cert.error())));
  grpc::SslServerCredentialsOptions options(GRPC_SSL_REQUEST_AND_REQUIRE_CLIENT_CERTIFICATE_AND_VERIFY);
  options.pem_root_certs = client_certs;
  options.pem_key_cert_pairs.push_back({cert->key_pem, cert->cert_pem});
  return Transport{grpc::SslServerCredentials(options), EncodeBase64Raw(cert->cert_der)};
}

// gRPC initialised for as long as serving lasts, its executor without threads. Turned off before
// the server registers any descriptor, so nothing is queued for the threads that end.
class GrpcRuntime {
 public:
  GrpcRuntime() {
    grpc_init();
    SenloSetGrpcExecutorThreading(false);
  }
  ~GrpcRuntime() { grpc_shutdown(); }
  GrpcRuntime(const GrpcRuntime&) = delete;
  GrpcRuntime& operator=(const GrpcRuntime&) = delete;
};

bool ReadsAsTrue(std::string_view value) {
  return value == "1" || value == "t" || value == "T" || value == "TRUE" || value == "true" || value == "True";
}

Result<void> Run(const ServeConfig& config, const platform::Platform& platform, pid_t host,
                 logging::StructuredLogger& logger) {
  const platform::Env& env = platform.env;
  Result<Transport> transport = MakeTransport(env, platform.clock);
  if (!transport) return Fail(std::move(transport.error()));
  Result<std::string> path = ReserveSocketPath(SocketDir(env), platform.random);
  if (!path) return Fail(std::move(path.error()));
  SocketFile socket_file(*path);
  Result<std::unique_ptr<SocketStaging>> staging = SocketStaging::New(*path);
  if (!staging) return Fail(std::move(staging.error()));

  ShutdownSignal shutdown;
  StdioCapture stdio(STDOUT_FILENO, STDERR_FILENO, [&shutdown](std::string why) { shutdown.HostGone(std::move(why)); });
  auto broker = std::make_unique<BrokerService>(shutdown);
  BrokerService& broker_ref = *broker;
  Registrar registrar;
  registrar.RegisterService(std::make_unique<HealthService>());
  registrar.RegisterService(std::make_unique<ControllerService>(shutdown));
  registrar.RegisterService(std::move(broker));
  registrar.RegisterService(std::make_unique<StdioService>(stdio));
  for (const auto& [name, plugin] : config.plugins) {
    if (Result<void> added = plugin->GRPCServer(nullptr, registrar); !added) {
      return Fail(Wrap("plugin " + name, std::move(added.error())));
    }
  }

  grpc::ServerBuilder builder;
  (config.grpc_server != nullptr ? config.grpc_server : DefaultGRPCServer)(builder);
  builder.AddListeningPort("unix:" + (*staging)->BindPath(), transport->credentials);
  registrar.AddTo(builder);
  std::unique_ptr<grpc::Server> server = builder.BuildAndStart();
  if (server == nullptr) return Fail("failed to serve on unix socket " + *path);
  auto stop = [&] {
    broker_ref.Stop();
    stdio.Close();
    server->Shutdown(std::chrono::system_clock::now() + kShutdownGrace);
    server->Wait();
  };

  if (Result<void> published = (*staging)->Publish(env.Get(kEnvSocketGroup)); !published) {
    stop();
    return Fail(std::move(published.error()));
  }
  HandshakeLine line{.app_version = config.handshake.protocol_version,
                     .network = "unix",
                     .address = *path,
                     .protocol = "grpc",
                     .server_cert = transport->server_cert,
                     .multiplex = !env.Get(kEnvMultiplex).empty()};
  if (line.multiplex && ReadsAsTrue(env.Get(kEnvMultiplex))) {
    logger.Log(LogLevel::kWarn,
               "host asked for multiplexed gRPC, which this plugin does not serve; "
               "connections are plain gRPC");
  }
  if (Result<void> taken = stdio.TakeOver(); !taken) {
    stop();
    return Fail(std::move(taken.error()));
  }
  logger.Log(LogLevel::kDebug, "plugin address", {{"network", "unix"}, {"address", *path}});
  if (Result<void> written = platform::WriteAll(stdio.OriginalStdout(), FormatHandshakeLine(line)); !written) {
    stop();
    return Fail("writing handshake: " + written.error().Message());
  }
  {
    InterruptAbsorber absorber(logger);
    // The host reads the handshake line from this pipe and holds it for as long as it runs.
    const HostWatchSettings watched{
        .host_pid = host, .host_pipe = stdio.OriginalStdout(), .interrupts = absorber.Fd(), .stdio = &stdio};
    auto host_gone = [&shutdown](std::string why) { shutdown.HostGone(std::move(why)); };
    auto interrupted = [&absorber] { absorber.Note(); };
    std::optional<std::string> gone;
    if (shutdown.Fd() >= 0) {
      // This thread has nothing else to do until shutdown, so it watches the host and forwards the
      // plugin's output itself.
      WatchHost(watched, shutdown.Fd(), host_gone, interrupted);
      gone = shutdown.Wait();
    } else {
      HostWatch watch(watched, host_gone, interrupted);
      gone = shutdown.Wait();
    }
    // Nothing forwards the output any more: from here it goes to the host's standard error.
    stdio.Close();
    if (gone) logger.Log(LogLevel::kWarn, "host is gone, plugin is stopping", {{"reason", *gone}});
    stop();
  }
  return {};
}

}  // namespace

void DefaultGRPCServer(grpc::ServerBuilder& builder) {
  builder.SetMaxReceiveMessageSize(-1);
  builder.SetMaxSendMessageSize(-1);
}

Result<void> Serve(const ServeConfig& config, const platform::Platform& platform) {
  // Taken first: a host that goes away later leaves the plugin with another parent.
  const pid_t host = ::getppid();
  IgnoreBrokenPipes();
  const platform::Env& env = platform.env;
  platform::Writer& err = platform.err;
  if (!CookieMatches(env, config.handshake)) {
    (void)err.Write(kRefusal);
    return Fail("the host's magic cookie is missing");
  }
  // Only version reports come of this: the plugin serves one version, offered whatever the host lists.
  (void)ParseProtocolVersions(env.Get(kEnvProtocolVersions), err);

  // Before the first gRPC object: gRPC's own engine would start four threads of its own.
  UseSerialEventEngine();
  GrpcRuntime grpc;
  JsonLogger fallback(err, platform.clock, LogLevel::kDebug);
  logging::StructuredLogger& logger = config.logger != nullptr ? *config.logger : fallback;
  if (Result<void> served = Run(config, platform, host, logger); !served) {
    logger.Log(LogLevel::kError, "plugin init error", {{"error", served.error().Message()}});
  }
  return {};
}

}  // namespace senlo::pluginserve
