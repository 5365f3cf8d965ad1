// devcloud: the loopback cloud of devcloud.h as a program. Prints where each service listens,
// writes the files a client needs into --dir, and runs a command against it when one follows
// "--" (in --dir, with devcloud.env's variables), until Ctrl+C or the command ends.

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <charconv>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <fstream>
#include <iostream>
#include <map>
#include <thread>

#include "platform/file_read.h"
#include "tools/devcloud/devcloud.h"
#include "tools/devcloud/isolate.h"

// Spawn reads environ to copy this process's environment into the command's.
extern char** environ;

namespace senlo::devcloud {
namespace {

constexpr std::string_view kUsage = R"(usage: devcloud [flags] [-- command [args...]]
  --dir DIR              write ca.pem, client-endpoint-overrides.yml and devcloud.env into DIR;
                         a command runs in DIR with devcloud.env's variables
  --region NAME          canonical region name (default xq-dev-1)
  --metadata-port N, --auth-port N, --ingestion-port N, --console-port N
                         ports on 127.0.0.1 (default: free ones)
  --token-lifetime S     seconds a token lasts, or "none" for tokens without expiry (default 3600)
  --api-key ID=FILE      also accept posts signed with this key id and the public key in FILE
  --points N             accepted points kept per metric (default 600)
  --isolate              as root: the services and the command in a network namespace with only
                         loopback; the console stays on this machine's 127.0.0.1
  --follow FILE          copy what is appended to FILE to standard output
  --quiet                do not log each request
)";

struct Flags {
  Options options;
  std::string dir, follow;
  bool isolate = false, quiet = false;
  std::vector<std::string> command;
};

// Accepts only a whole non-negative decimal int. "80" gives 80, while "", "-1", "8x" or a number
// past int's range give nothing.
std::optional<int> Number(std::string_view text) {
  int value = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (text.empty() || ec != std::errc() || end != text.data() + text.size() || value < 0) return std::nullopt;
  return value;
}

// Flags are read left to right, and a repeated flag overrides the earlier one, except --api-key,
// which adds a key each time. Everything after "--" becomes the command and is not read as flags.
Result<Flags> ParseFlags(int argc, char** argv) {
  Flags flags;
  std::map<std::string_view, int*> ports = {{"--metadata-port", &flags.options.metadata_port},
                                            {"--auth-port", &flags.options.auth_port},
                                            {"--ingestion-port", &flags.options.ingestion_port},
                                            {"--console-port", &flags.options.console_port}};
  for (int i = 1; i < argc; ++i) {
    const std::string_view flag = argv[i];
    if (flag == "--") {
      flags.command.assign(argv + i + 1, argv + argc);
      break;
    }
    // These two flags take no value. Every other flag consumes the next argument, so a flag that
    // ends the line is reported as unknown or missing its value.
    if (flag == "--isolate" || flag == "--quiet") {
      (flag == "--isolate" ? flags.isolate : flags.quiet) = true;
      continue;
    }
    if (i + 1 >= argc) return Fail("unknown flag or missing value: " + std::string(flag));
    const std::string value = argv[++i];
    if (flag == "--dir") {
      flags.dir = value;
    } else if (flag == "--follow") {
      flags.follow = value;
    } else if (flag == "--region") {
      flags.options.region = value;
    } else if (ports.contains(flag)) {
      const std::optional<int> port = Number(value);
      // 0 passes, which the usage describes as taking a free port.
      if (!port || *port > 65535) return Fail(std::string(flag) + " needs a port number");
      *ports[flag] = *port;
    } else if (flag == "--points") {
      const std::optional<int> points = Number(value);
      if (!points || *points < 1) return Fail("--points needs a positive number");
      flags.options.points_per_metric = static_cast<size_t>(*points);
    } else if (flag == "--token-lifetime") {
      const std::optional<int> seconds = Number(value);
      // "none" gives tokens without expiry. Otherwise the value must be a whole number of seconds,
      // at least 1, for example "3600".
      if (value != "none" && (!seconds || *seconds < 1)) return Fail("--token-lifetime needs seconds or none");
      flags.options.token_lifetime =
          value == "none" ? std::nullopt : std::optional<std::chrono::seconds>(std::chrono::seconds(*seconds));
    } else if (flag == "--api-key") {
      // The split is at the first '=', so a key id cannot contain '=' but the file path can.
      const size_t eq = value.find('=');
      if (eq == std::string::npos) return Fail("--api-key needs ID=FILE");
      Result<std::string> pem = platform::ReadRegularFile(value.substr(eq + 1), platform::kMaxCredentialFileBytes);
      if (!pem) return Fail("--api-key: " + pem.error().Message());
      flags.options.api_keys.push_back({.key_id = value.substr(0, eq), .public_key_pem = *pem});
    } else {
      return Fail("unknown flag: " + std::string(flag));
    }
  }
  // The command runs in --dir, where its client files are written, so a command without --dir is
  // refused.
  if (!flags.command.empty() && flags.dir.empty()) return Fail("a command needs --dir");
  return flags;
}

void Say(std::string_view line) {
  const std::time_t now = std::time(nullptr);
  tm local{};
  char stamp[16] = "";
  // "HH:MM:SS" plus its terminator fits in the 16 bytes of stamp.
  std::strftime(stamp, sizeof stamp, "%H:%M:%S", ::localtime_r(&now, &local));
  std::cerr << "[devcloud " << stamp << "] " << line << "\n" << std::flush;
}

// Copies what is appended to `path` to standard output until `stop`.
void Follow(const std::string& path, const std::atomic<bool>& stop) {
  // offset counts the bytes already copied. Each pass reopens the file, so a replaced file is
  // picked up.
  std::streamoff offset = 0;
  while (!stop) {
    std::ifstream in(path, std::ios::binary);
    in.seekg(0, std::ios::end);
    // A file shorter than what was copied is read again from byte 0. For example, with offset 500
    // and 100 bytes now in the file, offset becomes 0.
    if (in && in.tellg() < offset) offset = 0;  // Rotated or truncated: start again.
    if (in && in.seekg(offset)) {
      std::string chunk((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
      offset += static_cast<std::streamoff>(chunk.size());
      std::cout << chunk << std::flush;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
  }
}

// Starts `command` in `dir` with `env` added; its pid, or -1.
pid_t Spawn(const std::vector<std::string>& command, const std::string& dir,
            const std::vector<std::pair<std::string, std::string>>& env) {
  std::vector<std::string> entries;
  // A parent entry whose name env also sets is dropped, so the command sees only env's value for
  // that name.
  for (char** e = environ; *e != nullptr; ++e) {
    const std::string_view entry = *e;
    bool replaced = false;
    for (const auto& [name, value] : env) replaced |= entry.starts_with(name + "=");
    if (!replaced) entries.emplace_back(entry);
  }
  for (const auto& [name, value] : env) entries.emplace_back(name).append("=").append(value);
  // envp and argv point into entries and args. Those strings must stay alive until execve, and the
  // child keeps this frame after fork.
  std::vector<char*> envp, argv;
  for (std::string& e : entries) envp.push_back(e.data());
  envp.push_back(nullptr);
  std::vector<std::string> args = command;
  for (std::string& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  const pid_t pid = ::fork();
  // The parent returns the child's pid, or -1 when fork failed. Only the child goes on past this
  // line.
  if (pid != 0) return pid;
  // The child inherits Run's mask, in which SIGINT, SIGTERM and SIGCHLD are blocked. Clearing it
  // lets the command be interrupted.
  sigset_t none;
  sigemptyset(&none);
  ::pthread_sigmask(SIG_SETMASK, &none, nullptr);
  // 127 is the exit status when chdir or execve fails. execve takes argv[0] as a path and does not
  // search PATH.
  if (::chdir(dir.c_str()) != 0) ::_exit(127);
  ::execve(argv[0], argv.data(), envp.data());
  ::_exit(127);
}

int Run(int argc, char** argv) {
  // Help is looked for only before "--", so a command's own -h or --help reaches the command.
  for (int i = 1; i < argc; ++i) {
    if (std::string_view(argv[i]) == "--") break;
    if (std::string_view(argv[i]) == "-h" || std::string_view(argv[i]) == "--help") {
      std::cout << kUsage;
      return 0;
    }
  }
  Result<Flags> flags = ParseFlags(argc, argv);
  if (!flags) {
    std::cerr << "devcloud: " << flags.error().Message() << "\n" << kUsage;
    return 2;
  }
  if (!flags->quiet) flags->options.log = Say;
  if (flags->isolate) flags->options.before_services = [] { return IsolateNetwork(); };
  // Signals are taken by sigwait below; every thread started from here on has them blocked.
  ::signal(SIGINT, SIG_DFL);
  ::signal(SIGTERM, SIG_DFL);
  // The mask is set before DevCloud::Start, so the threads started from here inherit it. That
  // leaves these signals to the sigtimedwait loop below.
  sigset_t waited;
  sigemptyset(&waited);
  for (int s : {SIGINT, SIGTERM, SIGCHLD}) sigaddset(&waited, s);
  ::pthread_sigmask(SIG_BLOCK, &waited, nullptr);

  Result<std::unique_ptr<DevCloud>> cloud = DevCloud::Start(flags->options);
  if (!cloud) {
    std::cerr << "devcloud: " << cloud.error().Message() << "\n";
    return 1;
  }
  if (!flags->dir.empty()) {
    if (Result<void> written = (*cloud)->WriteClientFiles(flags->dir); !written) {
      std::cerr << "devcloud: " << written.error().Message() << "\n";
      return 1;
    }
  }
  std::cout << "devcloud: page http://127.0.0.1:" << (*cloud)->ConsolePort() << "/  (control: POST /control/...)\n"
            << "devcloud: metadata http://127.0.0.1:" << (*cloud)->MetadataPort() << ", auth https://"
            << (*cloud)->AuthHost() << ":" << (*cloud)->AuthPort() << ", ingestion https://"
            << (*cloud)->TelemetryHost() << ":" << (*cloud)->IngestionPort() << "\n";
  if (!flags->dir.empty()) std::cout << "devcloud: client files in " << flags->dir << "\n";
  std::cout << std::flush;

  std::atomic<bool> stop_following = false;
  std::thread follower;
  if (!flags->follow.empty()) follower = std::thread(Follow, flags->follow, std::cref(stop_following));
  pid_t child =
      flags->command.empty() ? -1 : Spawn(flags->command, flags->dir, (*cloud)->ClientEnvironment(flags->dir));
  int status = 0;
  // The deadline stays at max until the first SIGINT or SIGTERM arrives while a command runs.
  auto stop_deadline = std::chrono::steady_clock::time_point::max();
  while (true) {
    const timespec tick{.tv_sec = 0, .tv_nsec = 200'000'000};
    // The call wakes on a waited signal or after 200 ms. SIGCHLD only wakes the loop, and the
    // child is reaped by waitpid.
    const int signal = ::sigtimedwait(&waited, nullptr, &tick);
    // When the command ends, devcloud ends too and keeps the command's status.
    if (child > 0 && ::waitpid(child, &status, WNOHANG) == child) {
      child = -1;
      break;
    }
    if (signal == SIGINT || signal == SIGTERM) {
      // Without a running command, the first SIGINT or SIGTERM ends the loop.
      if (child <= 0) break;
      // The terminal's Ctrl+C reached the command too; a SIGTERM did not.
      if (signal == SIGTERM) ::kill(child, SIGINT);
      // The deadline is set only by the first signal, so later signals do not extend it. A command
      // still running 15 seconds later is killed.
      if (stop_deadline == std::chrono::steady_clock::time_point::max()) {
        stop_deadline = std::chrono::steady_clock::now() + std::chrono::seconds(15);
      }
    }
    if (child > 0 && std::chrono::steady_clock::now() > stop_deadline) {
      ::kill(child, SIGKILL);
      ::waitpid(child, &status, 0);
      child = -1;
      break;
    }
  }
  stop_following = true;
  if (follower.joinable()) follower.join();
  // The DevCloud is destroyed only after the follower thread has joined.
  cloud->reset();
  // The exit status mirrors the command's: its exit code, or 128 plus the signal number, for
  // example 137 after SIGKILL.
  if (!flags->command.empty()) return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  return 0;
}

}  // namespace
}  // namespace senlo::devcloud

int main(int argc, char** argv) { return senlo::devcloud::Run(argc, argv); }
