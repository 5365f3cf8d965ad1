// senlo-host: starts a plugin executable as the host agent does and drives it.
//
//   senlo-host [-tls] [-socket-dir DIR] [-socket-group GROUP] [-timeout D] [-wait D] CALL... -- PLUGIN [ARG...]
//
// Prints the handshake, then one JSON line per call, and exits 1 if any call failed (2 on
// usage errors). A plugin still running at the end is shut down as a host would.

#include <unistd.h>

#include <cstdio>
#include <iostream>
#include <optional>
#include <string>
#include <string_view>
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

}  // namespace

int main(int argc, char** argv) {
  Args args;
  if (std::optional<std::string> problem = ParseArgs(argc, argv, args)) return Usage(*problem);
  Result<std::unique_ptr<pluginserve::Client>> client = pluginserve::Client::Start(args.config);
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
