// senlo-host: starts a plugin executable as the host agent does and drives it.
//
//   senlo-host [-tls] [-socket-dir DIR] [-socket-group GROUP] [-timeout D] [-wait D] CALL... -- PLUGIN [ARG...]
//
// Prints the handshake, then one JSON line per call, and exits 1 if any call failed (2 on
// usage errors). Without -socket-dir the socket goes in a private temporary directory, removed
// at the end. A plugin that ends before its handshake is reported with its exit status, the last
// lines of its standard error and, for senlo, where its log file is. A plugin still running at
// the end is shut down as a host would. Like real hosts, it reads the plugin's standard output and error from pipes
// (the error is copied to ours), holds the broker stream open, and asks the kernel for no signal to the plugin should
// this process die: a plugin learns that its host is gone by itself.

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "agent/common/logger/setup.h"
#include "agent/shared/handshake.h"
#include "platform/env.h"
#include "platform/gofmt/duration.h"
#include "platform/pluginserve/client.h"
#include "plugins/senlo/config/config.h"
#include "plugins/senlo/options/run_options.h"
#include "plugins/senlo/plugin_main.h"
#include "tools/senlo-host/calls.h"

namespace {

using namespace senlo;

constexpr std::string_view kUsage =
    "usage: senlo-host [flags] CALL... -- PLUGIN [ARG...]\n"
    "Starts PLUGIN as the host agent does, prints its handshake and then one JSON line per call.\n"
    "calls:\n"
    "  Start                start the plugin's work\n"
    "  Stop                 stop it (the plugin ends 5 seconds later)\n"
    "  Status               name, version, status and messages\n"
    "  Health               the framework's health check\n"
    "  Shutdown             ask the framework to end the plugin now\n"
    "  Interrupt            send SIGINT to the plugin\n"
    "  Wait                 wait for the plugin to end, with its exit status\n"
    "  Memory               peak and current resident set, threads, processor time\n"
    "  Sleep=<duration>     pause, e.g. Sleep=2s\n"
    "flags:\n"
    "  -h, -help, --help    this text\n"
    "  -tls                 mutual TLS with a fresh certificate\n"
    "  -socket-dir DIR      PLUGIN_UNIX_SOCKET_DIR for the plugin (default: a private temporary directory)\n"
    "  -socket-group GROUP  PLUGIN_UNIX_SOCKET_GROUP (default: our group id)\n"
    "  -timeout D           time allowed for the handshake (default 60s)\n"
    "  -wait D              time allowed for Wait (default 10s)\n"
    "example:\n"
    "  senlo-host Status Start Status Stop Wait -- build/plugins/senlo/senlo \\\n"
    "      -agent-config examples/config.yml -metadata-config examples/instance-metadata.json\n";

struct Args {
  bool help = false;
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
    if (arg == "-h" || arg == "-help" || arg == "--help") {
      args.help = true;
      return std::nullopt;
    }
    if (!arg.starts_with('-')) {
      args.calls.emplace_back(arg);
      continue;
    }
    if (arg == "-tls") {
      args.config.tls = pluginserve::ClientTls::kMutual;
      args.config.clock = &senlo::platform::RealClock();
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
    reader_ = std::thread([this, fd = fds[0]] {
      char buffer[4096];
      for (;;) {
        ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        (void)!::write(STDERR_FILENO, buffer, static_cast<size_t>(n));
        Keep(std::string_view(buffer, static_cast<size_t>(n)));
      }
      ::close(fd);
    });
  }
  // Waits for the end of the plugin's output.
  ~StderrRelay() { Finish(); }
  StderrRelay(const StderrRelay&) = delete;
  StderrRelay& operator=(const StderrRelay&) = delete;

  // For the plugin; 2 when there is no pipe.
  int WriteEnd() const { return write_fd_ >= 0 ? write_fd_ : STDERR_FILENO; }
  // Once the plugin has its copy.
  void CloseWriteEnd() {
    if (write_fd_ >= 0) ::close(write_fd_);
    write_fd_ = -1;
  }
  // Waits for the end of the plugin's output and returns its last lines.
  std::vector<std::string> Finish() {
    CloseWriteEnd();
    if (reader_.joinable()) reader_.join();
    if (!partial_.empty()) tail_.push_back(std::exchange(partial_, ""));
    if (tail_.size() > kTailLines) tail_.pop_front();
    return {tail_.begin(), tail_.end()};
  }

 private:
  static constexpr size_t kTailLines = 10;

  void Keep(std::string_view bytes) {
    for (char c : bytes) {
      if (c != '\n') {
        partial_ += c;
        continue;
      }
      tail_.push_back(std::move(partial_));
      partial_.clear();
      if (tail_.size() > kTailLines) tail_.pop_front();
    }
  }

  int write_fd_ = -1;
  std::thread reader_;
  std::deque<std::string> tail_;  // Written by `reader_` until it ends.
  std::string partial_;
};

// A private directory for the socket, removed with this object.
class SocketDir {
 public:
  static Result<std::unique_ptr<SocketDir>> Make() {
    const char* tmp = std::getenv("TMPDIR");
    std::string pattern = std::string(tmp != nullptr && *tmp != '\0' ? tmp : "/tmp") + "/senlo-host-XXXXXX";
    if (::mkdtemp(pattern.data()) == nullptr) return Fail("making a socket directory in " + pattern);
    return std::unique_ptr<SocketDir>(new SocketDir(pattern));
  }
  ~SocketDir() {
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
  }
  SocketDir(const SocketDir&) = delete;
  SocketDir& operator=(const SocketDir&) = delete;
  const std::string& Path() const { return path_; }

 private:
  explicit SocketDir(std::string path) : path_(std::move(path)) {}
  std::string path_;
};

// Where senlo logs with these arguments, found as senlo finds it; empty for another plugin or
// no log file.
std::string SenloLogFile(const std::vector<std::string>& command) {
  if (command.empty()) return "";
  std::vector<std::string> flags(command.begin() + 1, command.end());
  class Discard : public platform::Writer {
    Result<size_t> Write(std::string_view bytes) override { return bytes.size(); }
  } discard;
  std::expected<plugin::options::RunOptions, int> options = plugin::options::ParseFlags(command[0], flags, discard);
  if (!options) return "";
  std::optional<std::filesystem::path> cwd;
  std::error_code error;
  if (std::filesystem::path here = std::filesystem::current_path(error); !error) cwd = here;
  plugin::config::MonitoringConfig config;
  std::vector<std::string> locations =
      plugin::config::ConfigLocations(options->agent_config, cwd, std::filesystem::path(command[0]));
  if (options->log_file.empty() && !plugin::config::LoadFirst(locations, config)) return "";
  std::string path = plugin::LogFilePath(*options, config);
  return path.empty() ? "" : logger::ExpandEnv(path, platform::RealEnv());
}

// The last `count` lines of a file.
std::vector<std::string> LastLines(const std::string& path, size_t count) {
  std::ifstream in(path);
  std::deque<std::string> lines;
  for (std::string line; std::getline(in, line);) {
    lines.push_back(std::move(line));
    if (lines.size() > count) lines.pop_front();
  }
  return {lines.begin(), lines.end()};
}

std::string JsonLines(const std::vector<std::string>& lines) {
  std::string out = "[";
  for (size_t i = 0; i < lines.size(); ++i) out += (i ? "," : "") + senlohost::JsonString(lines[i]);
  return out + "]";
}

int Run(Args& args, StderrRelay& relay) {
  args.config.stderr_fd = relay.WriteEnd();
  Result<std::unique_ptr<pluginserve::Client>> client = pluginserve::Client::Start(args.config);
  relay.CloseWriteEnd();
  if (!client) {
    std::string line = "{\"handshake\":null,\"error\":" + senlohost::JsonString(client.error().Message()) +
                       ",\"stderr\":" + JsonLines(relay.Finish());
    if (std::string log = SenloLogFile(args.config.command); !log.empty()) {
      line += ",\"logFile\":" + senlohost::JsonString(log) + ",\"logTail\":" + JsonLines(LastLines(log, 5));
    }
    std::cout << line << "}" << std::endl;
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
  if (args.help) {
    std::cout << kUsage;
    return 0;
  }
  std::unique_ptr<SocketDir> socket_dir;  // Outlives the plugin.
  if (args.config.socket_dir.empty()) {
    Result<std::unique_ptr<SocketDir>> made = SocketDir::Make();
    if (!made) {
      std::cerr << "senlo-host: " << made.error().Message() << "\n";
      return 1;
    }
    socket_dir = std::move(*made);
    args.config.socket_dir = socket_dir->Path();
  }
  StderrRelay relay;
  return Run(args, relay);
}
