/*
 * Starts a plugin executable with posix_spawnp, reads its handshake line from standard output,
 * checks that line against the config, and connects a gRPC channel to the announced unix socket,
 * with mutual TLS when asked. Process owns the child: its pid, a pidfd that becomes readable when
 * it exits, the stdout pipe and, after the handshake, a thread that collects any further output.
 * Start must finish reading the handshake before that thread starts, because both read the same
 * pipe. After connecting, Start runs a health check and only then opens the broker stream.
 * Client::Wait and Kill go through Process::Wait, which reaps the child once and caches the
 * result.
 */
#include "platform/pluginserve/client.h"

#include <fcntl.h>
#include <grpcpp/grpcpp.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <thread>

#include "platform/clock.h"
#include "platform/errno_text.h"
#include "platform/fd.h"
#include "platform/gofmt/quote.h"
#include "platform/pluginserve/proto/grpc_broker.grpc.pb.h"
#include "platform/pluginserve/proto/grpc_controller.grpc.pb.h"
#include "platform/pluginserve/proto/grpc_health.grpc.pb.h"

extern char** environ;

namespace senlo::pluginserve {
namespace {

using Clock = std::chrono::steady_clock;

// Deadline for each unary call (Health, Shutdown), set on that call's own ClientContext.
constexpr auto kCallTimeout = std::chrono::seconds(5);
// How long Kill waits after a successful Shutdown call, and how long ExitedEarly waits to learn
// how the plugin ended.
constexpr auto kKillGrace = std::chrono::seconds(2);

Error OsError(std::string_view op) { return Error(std::string(op) + ": " + platform::ErrnoText(errno)); }

// Inherited entries come first, minus any whose name a setting uses; then the settings follow,
// where a later pair for a name overrides an earlier one, so config.env can override the cookie,
// versions and socket settings. For example, with PATH inherited and config.env holding PATH=a
// then PATH=b, the result has only PATH=b.
std::vector<std::string> ChildEnvironment(const ClientConfig& config, const std::optional<Certificate>& cert) {
  std::vector<std::pair<std::string, std::string>> settings = {
      {config.handshake.magic_cookie_key, config.handshake.magic_cookie_value},
      {std::string(kEnvProtocolVersions), std::to_string(config.handshake.protocol_version)},
  };
  if (cert) settings.emplace_back(kEnvClientCert, cert->cert_pem);
  if (!config.socket_dir.empty()) settings.emplace_back(kEnvSocketDir, config.socket_dir);
  if (!config.socket_group.empty()) settings.emplace_back(kEnvSocketGroup, config.socket_group);
  settings.insert(settings.end(), config.env.begin(), config.env.end());

  std::vector<std::string> out;
  for (char** entry = environ; *entry != nullptr; ++entry) {
    std::string_view text(*entry);
    // An entry without '=' gets npos here, so its whole text counts as its name.
    std::string_view name = text.substr(0, text.find('='));
    bool replaced = false;
    for (const auto& setting : settings) replaced = replaced || setting.first == name;
    if (!replaced) out.emplace_back(text);
  }
  for (auto it = settings.begin(); it != settings.end(); ++it) {
    bool later = false;  // The last setting of a name wins.
    for (auto next = it + 1; next != settings.end(); ++next) later = later || next->first == it->first;
    if (!later) out.push_back(it->first + "=" + it->second);
  }
  return out;
}

}  // namespace

// Destroyed last of Client's members, because process_ is declared first.
struct Client::Process {
  pid_t pid = -1;
  platform::UniqueFd pidfd;
  platform::UniqueFd stdout_fd;
  // Set once the child is reaped; a second waitpid on the same pid would fail, so Wait returns
  // this instead.
  std::optional<ExitStatus> ended;
  std::string trailing;  // Written by `reader` until it ends.
  std::thread reader;

  // Kills and reaps a child that was never waited for, so no zombie is left, then joins the
  // reader, which returns once the pipe reaches end of file.
  ~Process() {
    if (pid > 0 && !ended) {
      ::kill(pid, SIGKILL);
      int status = 0;
      ::waitpid(pid, &status, 0);
    }
    if (reader.joinable()) reader.join();
  }

  // Runs command[0], searched on PATH, with standard input from /dev/null, standard output into a
  // new pipe and standard error onto stderr_fd. Both pipe ends carry O_CLOEXEC; dup2 in the file
  // actions gives the child's fd 1 without that flag. When stderr_fd is already 2, the child
  // simply inherits it.
  Result<void> Spawn(const std::vector<std::string>& command, const std::vector<std::string>& env, int stderr_fd) {
    int out[2];
    if (::pipe2(out, O_CLOEXEC) != 0) return Fail(OsError("pipe"));
    std::vector<char*> argv;
    argv.reserve(command.size() + 1);
    for (const std::string& arg : command) argv.push_back(const_cast<char*>(arg.c_str()));
    argv.push_back(nullptr);
    std::vector<char*> envp;
    envp.reserve(env.size() + 1);
    for (const std::string& entry : env) envp.push_back(const_cast<char*>(entry.c_str()));
    envp.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
    if (stderr_fd != STDERR_FILENO) posix_spawn_file_actions_adddup2(&actions, stderr_fd, STDERR_FILENO);
    int err = ::posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    ::close(out[1]);
    stdout_fd.Reset(out[0]);
    if (err != 0) {
      // Reset so the destructor does not kill or wait on a pid that never started.
      pid = -1;
      return Fail("starting " + command[0] + ": " + platform::ErrnoText(err));
    }
    // The pidfd lets Wait poll with a timeout instead of blocking in waitpid.
    pidfd.Reset(static_cast<int>(::syscall(SYS_pidfd_open, pid, 0)));
    if (!pidfd.Valid()) return Fail(OsError("pidfd_open"));
    return {};
  }

  // The first line of standard output, or an error when the plugin ends or the time runs out.
  Result<std::string> ReadLine(Clock::time_point deadline) {
    std::string line;
    // Reads one byte at a time, so nothing after the newline leaves the pipe; those bytes stay for
    // the reader thread that Start launches afterwards. The time left is recomputed on each pass,
    // so a poll timeout or EINTR just brings the loop back to the deadline check.
    for (;;) {
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
      if (left.count() <= 0) return Fail("timeout while waiting for plugin to start");
      pollfd ready{stdout_fd.Get(), POLLIN, 0};
      int n = ::poll(&ready, 1, static_cast<int>(left.count()));
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) return Fail(OsError("poll"));
      if (n == 0) continue;
      char byte = 0;
      ssize_t got = ::read(stdout_fd.Get(), &byte, 1);
      if (got < 0 && errno == EINTR) continue;
      // Zero bytes means end of file: the child closed stdout, usually by exiting.
      if (got <= 0) return Fail(ExitedEarly());
      if (byte == '\n') return line;
      line += byte;
    }
  }

  // Its standard output closed: says how it ended, which usually follows at once.
  std::string ExitedEarly() {
    std::string text = "plugin exited before we could connect";
    // Waits up to kKillGrace for the exit to become observable; if the child still runs, the error
    // text is appended instead.
    Result<ExitStatus> status = Wait(kKillGrace);
    if (!status) return text + " (" + status.error().Message() + ")";
    if (status->exited) return text + " (exit status " + std::to_string(status->code) + ")";
    return text + " (killed by signal " + std::to_string(status->signal) + ")";
  }

  // Polls the pidfd for at most timeout and calls waitpid only once it is readable, so waitpid
  // does not block here. A timeout returns an error and leaves the child running.
  Result<ExitStatus> Wait(std::chrono::milliseconds timeout) {
    if (ended) return *ended;
    pollfd ready{pidfd.Get(), POLLIN, 0};
    int n = 0;
    // EINTR restarts the poll with the full timeout.
    while ((n = ::poll(&ready, 1, static_cast<int>(timeout.count()))) < 0 && errno == EINTR) {
    }
    if (n < 0) return Fail(OsError("poll"));
    if (n == 0) return Fail("plugin still running");
    int status = 0;
    if (::waitpid(pid, &status, 0) < 0) return Fail(OsError("waitpid"));
    // Example: exit(3) gives exited=true and code=3; SIGKILL gives exited=false and signal=9.
    ended = WIFEXITED(status) ? ExitStatus{.exited = true, .code = WEXITSTATUS(status)}
                              : ExitStatus{.exited = false, .signal = WTERMSIG(status)};
    return *ended;
  }
};

// The broker stream, open from the health check on, as hosts keep it for the plugin's life.
struct Client::BrokerStream {
  // Declared before stream, so it outlives the stream that was started with it.
  grpc::ClientContext context;
  std::unique_ptr<::plugin::GRPCBroker::Stub> stub;
  std::unique_ptr<grpc::ClientReaderWriter<::plugin::ConnInfo, ::plugin::ConnInfo>> stream;
  std::thread reader;  // Reads until the stream ends; nothing is brokered.

  // The stream is opened at once and drained on its own thread, since it ends only when its
  // context is cancelled or the server closes it.
  explicit BrokerStream(const std::shared_ptr<grpc::Channel>& channel)
      : stub(::plugin::GRPCBroker::NewStub(channel)), stream(stub->StartStream(&context)) {
    reader = std::thread([this] {
      ::plugin::ConnInfo ignored;
      while (stream->Read(&ignored)) {
      }
      (void)stream->Finish();
    });
  }
  ~BrokerStream() {
    // Cancelling makes the pending Read return false, so the reader reaches Finish and the join
    // does not hang.
    context.TryCancel();
    reader.join();
  }
};

// pid_ is read from process_ here, which works because process_ is declared before pid_.
Client::Client(std::unique_ptr<Process> process) : process_(std::move(process)), pid_(process_->pid) {}

Client::~Client() {
  // Runs before any member is destroyed, so the channel is still there for Kill's Shutdown call.
  if (!process_->ended) Kill();
}

// Steps, in order: certificate, spawn, handshake line, checks, reader thread, channel, health
// check, broker. A failure after the Client exists returns while its unique_ptr owns it, so the
// destructor kills the plugin; an earlier failure leaves the Process to its own destructor, which
// sends SIGKILL.
Result<std::unique_ptr<Client>> Client::Start(const ClientConfig& config) {
  if (config.command.empty()) return Fail("no plugin command");
  std::optional<Certificate> cert;
  if (config.tls == ClientTls::kMutual) {
    if (config.clock == nullptr) return Fail("mutual TLS needs a clock");
    Result<Certificate> made = GenerateCertificate(config.clock->Now());
    if (!made) return Fail(Wrap("generating host certificate", std::move(made.error())));
    cert = std::move(*made);
  }
  auto process = std::make_unique<Process>();
  // Taken before the spawn, so both the start timeout and the reported latency include process
  // start-up.
  Clock::time_point started = Clock::now();
  if (Result<void> spawned = process->Spawn(config.command, ChildEnvironment(config, cert), config.stderr_fd);
      !spawned) {
    return Fail(std::move(spawned.error()));
  }
  Result<std::string> text = process->ReadLine(started + config.start_timeout);
  Clock::time_point answered = Clock::now();
  if (!text) return Fail(std::move(text.error()));
  Result<HandshakeLine> line = ParseHandshakeLine(*text);
  if (!line) return Fail(std::move(line.error()));
  if (line->app_version != config.handshake.protocol_version) {
    return Fail("plugin answered protocol version " + std::to_string(line->app_version));
  }
  if (line->network != "unix" || line->protocol != "grpc") {
    return Fail("unsupported transport " + gofmt::Quote(line->network) + "/" + gofmt::Quote(line->protocol));
  }
  // Presence must match on both sides. Equal booleans mean a mismatch: cert set with an empty
  // server_cert gives true == true, and no cert with a certificate sent gives false == false.
  if (cert.has_value() == line->server_cert.empty()) {
    return Fail(cert ? "plugin sent no certificate for mutual TLS" : "plugin sent a certificate unasked");
  }

  std::unique_ptr<Client> client(new Client(std::move(process)));
  client->plugins_ = config.plugins;
  client->handshake_ = *line;
  client->handshake_latency_ = answered - started;
  // The thread captures this by reference; it is joined in TrailingStdout or in the Process
  // destructor before the Process goes.
  Process& child = *client->process_;
  // Started only now: ReadLine took exactly the handshake line, so every later byte of stdout
  // lands in trailing.
  child.reader = std::thread([&child] {
    char buffer[4096];
    for (;;) {
      ssize_t n = ::read(child.stdout_fd.Get(), buffer, sizeof buffer);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) return;
      child.trailing.append(buffer, static_cast<size_t>(n));
    }
  });

  grpc::ChannelArguments args;
  std::shared_ptr<grpc::ChannelCredentials> credentials = grpc::InsecureChannelCredentials();
  if (cert) {
    // The line carries base64 DER without padding, while gRPC takes PEM; the plugin's certificate
    // then becomes the only trusted root.
    Result<std::string> der = DecodeBase64Raw(line->server_cert);
    if (!der) return Fail(Wrap("decoding plugin certificate", std::move(der.error())));
    Result<std::string> server_pem = DerToPem(*der);
    if (!server_pem) return Fail(Wrap("decoding plugin certificate", std::move(server_pem.error())));
    // Lets a test present a certificate other than the one the plugin was told to expect.
    const Certificate& presented = config.presented_cert_for_test ? *config.presented_cert_for_test : *cert;
    credentials = grpc::SslCredentials(
        {.pem_root_certs = *server_pem, .pem_private_key = presented.key_pem, .pem_cert_chain = presented.cert_pem});
    // Hostname verification then uses the name localhost, not the socket path.
    args.SetSslTargetNameOverride("localhost");
  } else {
    // Gives the channel a fixed authority rather than one derived from the unix socket path.
    args.SetString(GRPC_ARG_DEFAULT_AUTHORITY, "unused");
  }
  client->channel_ = grpc::CreateCustomChannel("unix:" + line->address, credentials, args);
  // Start fails if the plugin does not answer within kCallTimeout or the call fails; the returned
  // status name is not checked.
  if (Result<std::string> health = client->Health("plugin"); !health) {
    return Fail(Wrap("error pinging plugin", std::move(health.error())));
  }
  client->broker_ = std::make_unique<BrokerStream>(client->channel_);
  return client;
}

// Looks the name up in the configured plugin set and returns whatever that entry's GRPCClient
// builds over the shared channel; Dispense then checks its type.
Result<std::any> Client::DispenseAny(std::string_view name) {
  auto it = plugins_.find(name);
  if (it == plugins_.end()) return Fail("unknown plugin type: " + std::string(name));
  return it->second->GRPCClient(nullptr, channel_);
}

// Makes a new stub per call and returns the status enum's name, for example SERVING.
Result<std::string> Client::Health(std::string_view service) {
  auto stub = grpc::health::v1::Health::NewStub(channel_);
  grpc::ClientContext context;
  context.set_deadline(std::chrono::system_clock::now() + kCallTimeout);
  grpc::health::v1::HealthCheckRequest request;
  request.set_service(std::string(service));
  grpc::health::v1::HealthCheckResponse response;
  grpc::Status status = stub->Check(&context, request, &response);
  if (!status.ok()) return Fail(status.error_message());
  return grpc::health::v1::HealthCheckResponse::ServingStatus_Name(response.status());
}

// Success means only that the controller call returned OK, not that the process has ended.
Result<void> Client::Shutdown() {
  auto stub = ::plugin::GRPCController::NewStub(channel_);
  grpc::ClientContext context;
  context.set_deadline(std::chrono::system_clock::now() + kCallTimeout);
  ::plugin::Empty request;
  ::plugin::Empty response;
  grpc::Status status = stub->Shutdown(&context, request, &response);
  if (!status.ok()) return Fail(status.error_message());
  return {};
}

Result<ExitStatus> Client::Wait(std::chrono::milliseconds timeout) { return process_->Wait(timeout); }

// Tries Shutdown when a channel exists and waits up to kKillGrace; if either step fails, sends
// SIGKILL and waits to reap. channel_ is still null when Start failed while decoding the plugin
// certificate, so no call is made then.
void Client::Kill() {
  if (process_->ended) return;
  bool graceful = channel_ != nullptr && Shutdown().has_value();
  if (graceful && Wait(kKillGrace).has_value()) return;
  ::kill(pid_, SIGKILL);
  (void)Wait(std::chrono::hours(1));
}

// Blocks until the reader thread sees end of file on stdout, so call it once the plugin has ended;
// the join also makes the thread's writes to trailing visible here.
std::string Client::TrailingStdout() {
  if (process_->reader.joinable()) process_->reader.join();
  return process_->trailing;
}

}  // namespace senlo::pluginserve
