#pragma once

// The host side of the plugin protocol, for our host tool and end-to-end tests: starts a plugin
// executable as a host agent does, reads its handshake line, connects and checks its health,
// holds the broker stream open as hosts do, and hands out the plugins of a plugin set as clients
// over that connection.

#include <sys/types.h>

#include <any>
#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/clock.h"
#include "platform/error.h"
#include "platform/pluginserve/handshake.h"
#include "platform/pluginserve/mtls.h"
#include "platform/pluginserve/plugin.h"

namespace senlo::pluginserve {

enum class ClientTls { kOff, kMutual };

struct ClientConfig {
  HandshakeConfig handshake;
  PluginSet plugins;
  std::vector<std::string> command;        // The executable's path, then its arguments.
  ClientTls tls = ClientTls::kOff;         // kMutual: a fresh certificate, handed over in PLUGIN_CLIENT_CERT.
  const platform::Clock* clock = nullptr;  // Dates that certificate; required with kMutual.
  std::string socket_dir;                  // PLUGIN_UNIX_SOCKET_DIR when not empty.
  std::string socket_group;                // PLUGIN_UNIX_SOCKET_GROUP when not empty.
  // Added to (or replacing in) the inherited environment, after the settings above.
  std::vector<std::pair<std::string, std::string>> env;
  std::chrono::milliseconds start_timeout = std::chrono::seconds(60);  // Until the handshake line.
  int stderr_fd = 2;                                                   // The plugin's standard error; ours by default.
  // Presented on connect instead of the certificate handed to the plugin.
  std::optional<Certificate> presented_cert_for_test;
};

// How a plugin process ended.
struct ExitStatus {
  bool exited = false;  // Ended by exit(); otherwise by `signal`.
  int code = 0;
  int signal = 0;
};

class Client {
 public:
  // Starts the plugin and connects. Fails if the plugin does not answer with a valid handshake
  // line in time, offers another version or transport, or does not answer the health check.
  [[nodiscard]] static Result<std::unique_ptr<Client>> Start(const ClientConfig& config);
  // Kills the plugin if it still runs.
  ~Client();
  Client(const Client&) = delete;
  Client& operator=(const Client&) = delete;

  const HandshakeLine& Handshake() const { return handshake_; }
  // From the spawn to the complete handshake line.
  std::chrono::nanoseconds HandshakeLatency() const { return handshake_latency_; }
  pid_t Pid() const { return pid_; }
  std::shared_ptr<grpc::Channel> Channel() const { return channel_; }

  // The named plugin's client; T is the interface its adapter hands out.
  template <class T>
  [[nodiscard]] Result<std::shared_ptr<T>> Dispense(std::string_view name) {
    Result<std::any> any = DispenseAny(name);
    if (!any) return Fail(std::move(any.error()));
    if (auto* typed = std::any_cast<std::shared_ptr<T>>(&*any)) return *typed;
    return Fail("plugin " + std::string(name) + " hands out another type");
  }
  [[nodiscard]] Result<std::any> DispenseAny(std::string_view name);

  // The framework's own calls.
  [[nodiscard]] Result<std::string> Health(std::string_view service);  // The serving status name.
  [[nodiscard]] Result<void> Shutdown();

  // Waits up to `timeout` for the plugin to end.
  [[nodiscard]] Result<ExitStatus> Wait(std::chrono::milliseconds timeout);
  // Asks the plugin to shut down and kills it if it has not ended 2 seconds later.
  void Kill();
  // Whatever the plugin wrote to standard output after the handshake line, once it ended.
  std::string TrailingStdout();

 private:
  struct Process;
  struct BrokerStream;
  explicit Client(std::unique_ptr<Process> process);

  std::unique_ptr<Process> process_;
  pid_t pid_ = -1;
  PluginSet plugins_;
  HandshakeLine handshake_;
  std::chrono::nanoseconds handshake_latency_{0};
  std::shared_ptr<grpc::Channel> channel_;
  std::unique_ptr<BrokerStream> broker_;  // Ended before the channel goes.
};

}  // namespace senlo::pluginserve
