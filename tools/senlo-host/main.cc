// senlo-host: starts a plugin executable as the host agent does and drives it.
//
//   senlo-host [-tls] [-socket-dir DIR] [-socket-group GROUP] [-timeout D] [-wait D] CALL... -- PLUGIN [ARG...]
//
// Prints the handshake, then one JSON line per call, and exits 1 if any call failed (2 on
// usage errors). A plugin still running at the end is shut down as a host would. Like real
// hosts, it reads the plugin's standard output and error from pipes (the error is copied to
// ours), holds the broker stream open, and asks the kernel for no signal to the plugin should
// this process die: a plugin learns that its host is gone by itself.

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <iostream>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "agent/shared/handshake.h"
#include "platform/gofmt/duration.h"
#include "platform/pluginserve/client.h"
#include "tools/senlo-host/calls.h"

namespace {

using namespace senlo;

constexpr std::string_view kUsage =
    "usage: senlo-host [flags] CALL... -- PLUGIN [ARG...]\n"
    "calls: Start Stop Status Health Shutdown Interrupt Wait Memory Sleep=<duration>\n"
    "  -tls                 mutual TLS with a fresh certificate\n"
    "  -socket-dir DIR      PLUGIN_UNIX_SOCKET_DIR for the plugin\n"
    "  -socket-group GROUP  PLUGIN_UNIX_SOCKET_GROUP (default: our group id)\n"
    "  -timeout D           time allowed for the handshake (default 60s)\n"
    "  -wait D              time allowed for Wait (default 10s)\n";

struct Args {
  pluginserve::ClientConfig config;
  senlohost::CallOptions options;
  std::vector<std::string> calls;
};

int Usage(std::string_view problem) {
  std::cerr << "senlo-host: " << problem << "\n" << kUsage;
  return 2;
}

std::optional<std::string> ParseArgs(int argc, char** argv, Args& args) {
  args.config.handshake = shared::Handshake();
  args.config.plugins = shared::PluginMap();
  args.config.socket_group = std::to_string(::getegid());
  int i = 1;
  for (; i < argc; ++i) {
    std::string_view arg = argv[i];
    if (arg == "--") break;
    if (!arg.starts_with('-')) {
      args.calls.emplace_back(arg);
      continue;
    }
    if (arg == "-tls") {
      args.config.tls = pluginserve::ClientTls::kMutual;
      continue;
    }
    if (i + 1 >= argc) return "flag needs an argument: " + std::string(arg);
    std::string value = argv[++i];
    if (arg == "-socket-dir") {
      args.config.socket_dir = value;
    } else if (arg == "-socket-group") {
      args.config.socket_group = value;
    } else if (arg == "-timeout" || arg == "-wait") {
      Result<std::chrono::nanoseconds> d = gofmt::ParseDuration(value);
      if (!d) return d.error().Message();
      auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(*d);
      (arg == "-timeout" ? args.config.start_timeout : args.options.wait_timeout) = ms;
    } else {
      return "flag provided but not defined: " + std::string(arg);
    }
  }
  for (++i; i < argc; ++i) args.config.command.emplace_back(argv[i]);
  if (args.config.command.empty()) return "no plugin given after --";
  return std::nullopt;
}

// Copies what the plugin writes to its standard error to ours, until every writer has closed it.
class StderrRelay {
 public:
  StderrRelay() {
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) return;
    write_fd_ = fds[1];
    reader_ = std::thread([fd = fds[0]] {
      char buffer[4096];
      for (;;) {
        ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        (void)!::write(STDERR_FILENO, buffer, static_cast<size_t>(n));
      }
      ::close(fd);
    });
  }
  // Waits for the end of the plugin's output.
  ~StderrRelay() {
    CloseWriteEnd();
    if (reader_.joinable()) reader_.join();
  }
  StderrRelay(const StderrRelay&) = delete;
  StderrRelay& operator=(const StderrRelay&) = delete;

  // For the plugin; 2 when there is no pipe.
  int WriteEnd() const { return write_fd_ >= 0 ? write_fd_ : STDERR_FILENO; }
  // Once the plugin has its copy.
  void CloseWriteEnd() {
    if (write_fd_ >= 0) ::close(write_fd_);
    write_fd_ = -1;
  }

 private:
  int write_fd_ = -1;
  std::thread reader_;
};

int Run(Args& args, StderrRelay& relay) {
  args.config.stderr_fd = relay.WriteEnd();
  Result<std::unique_ptr<pluginserve::Client>> client = pluginserve::Client::Start(args.config);
  relay.CloseWriteEnd();
  if (!client) {
    std::cout << "{\"handshake\":null,\"error\":" << senlohost::JsonString(client.error().Message()) << "}"
              << std::endl;
    return 1;
  }
  std::cout << senlohost::HandshakeJson(**client) << std::endl;
  bool all_ok = true;
  for (const std::string& call : args.calls) {
    bool ok = true;
    std::cout << senlohost::RunCall(call, **client, args.options, ok) << std::endl;
    all_ok = all_ok && ok;
  }
  return all_ok ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
  Args args;
  if (std::optional<std::string> problem = ParseArgs(argc, argv, args)) return Usage(*problem);
  StderrRelay relay;
  return Run(args, relay);
}
