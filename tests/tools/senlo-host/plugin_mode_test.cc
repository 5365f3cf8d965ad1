// End to end: the built plugin executable driven the way a host agent drives it, through our
// host tool and through the framework's host side. Runs under `unshare -n` when root, so a
// plugin that tried to reach the network could not.

#include <dirent.h>
#include <fcntl.h>
#include <grp.h>
#include <grpcpp/generic/generic_stub.h>
#include <grpcpp/grpcpp.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <set>
#include <sstream>
#include <thread>
#include <vector>

#include "agent/shared/handshake.h"
#include "agent/shared/plugin.h"
#include "platform/pluginserve/client.h"
#include "platform/pluginserve/handshake.h"
#include "platform/pluginserve/mtls.h"
#include "platform/pluginserve/proto/grpc_stdio.grpc.pb.h"
#include "tests/testing/matchers.h"
#include "tests/testing/temp_dir.h"
#include "tests/testing/threads.h"
#include "tests/tools/senlo-host/run_process.h"

// Passed to posix_spawn, so senlo-host inherits the test's environment.
extern char** environ;

namespace senlo {
namespace {

using nlohmann::json;
using ::testing::ContainsRegex;
using ::testing::EndsWith;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using testing::IsOk;
using testing::IsOkAndHolds;
using ::testing::StartsWith;
namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Computed once per process. Isolation needs root and an `unshare -n` that actually succeeds.
bool CanIsolateNetwork() {
  static const bool can = ::geteuid() == 0 && testing::RunProcess({"unshare", "-n", "true"}, {}).exit_code == 0;
  return can;
}

// Prefixes the command with `unshare -n` when that works; otherwise it returns the command
// unchanged.
std::vector<std::string> Isolated(std::vector<std::string> argv) {
  if (CanIsolateNetwork()) argv.insert(argv.begin(), {"unshare", "-n"});
  return argv;
}

// Seeks to the start first, because the descriptor is shared with the plugin and its offset sits
// at the end of what was written. It then reads to end of file.
std::string ReadFd(int fd) {
  std::string text;
  char buffer[4096];
  ssize_t n = 0;
  ::lseek(fd, 0, SEEK_SET);
  while ((n = ::read(fd, buffer, sizeof buffer)) > 0) text.append(buffer, static_cast<size_t>(n));
  return text;
}

// Every line must be JSON. A line that is not makes json::parse throw, which fails the test.
std::vector<json> JsonLines(const std::string& out) {
  std::vector<json> lines;
  std::istringstream in(out);
  for (std::string line; std::getline(in, line);) lines.push_back(json::parse(line));
  return lines;
}

class PluginModeTest : public ::testing::Test {
 protected:
  PluginModeTest() {
    fs::create_directories(SocketDir());
    fs::create_directories(dir_.path() / "log");
    // No post within any test's life: the first one would come after 30 cycles of an hour.
    config_ = dir_.WriteFile("config.yml", "logDir: " + (dir_.path() / "log").string() +
                                               "\ntelemetryInterval: 3600s\ntelemetryBatchSize: 30\n");
    // O_APPEND keeps the plugin's writes at the end even after ReadFd seeks to the start or a test
    // truncates the file. O_CLOEXEC keeps the descriptor out of children except where it is handed
    // over explicitly.
    stderr_fd_ =
        ::open((dir_.path() / "plugin.stderr").c_str(), O_RDWR | O_CREAT | O_TRUNC | O_APPEND | O_CLOEXEC, 0600);
  }
  ~PluginModeTest() override { ::close(stderr_fd_); }

  fs::path SocketDir() const { return dir_.path() / "sock"; }

  // Only the real plugin gets -agent-config. Both plugins are run network-isolated when possible.
  std::vector<std::string> PluginCommand(const std::string& path = SENLO_PLUGIN_PATH) const {
    std::vector<std::string> argv = {path};
    if (path != SENLO_FAKE_PLUGIN_PATH) argv.insert(argv.end(), {"-agent-config", config_.string()});
    return Isolated(std::move(argv));
  }

  // The socket group is the effective gid as a number, a group the test can give the socket
  // without root. Start waits up to 20 s for the handshake.
  pluginserve::ClientConfig Config(const std::string& path = SENLO_PLUGIN_PATH) const {
    return {.handshake = shared::Handshake(),
            .plugins = shared::PluginMap(),
            .command = PluginCommand(path),
            .socket_dir = SocketDir().string(),
            .socket_group = std::to_string(::getegid()),
            .start_timeout = std::chrono::seconds(20),
            .stderr_fd = stderr_fd_};
  }

  // The plugin's standard error so far.
  std::string PluginStderr() const { return ReadFd(stderr_fd_); }

  // senlo-host's output lines, as JSON.
  std::vector<json> RunHost(const std::vector<std::string>& flags_and_calls, int& exit_code) const {
    // Host flags and calls come first, then "--", then the plugin command the host is to start.
    std::vector<std::string> argv = {SENLO_HOST_PATH, "-socket-dir", SocketDir().string()};
    argv.insert(argv.end(), flags_and_calls.begin(), flags_and_calls.end());
    argv.push_back("--");
    for (const std::string& arg : PluginCommand()) argv.push_back(arg);
    testing::ProcessResult run = testing::RunProcess(argv, {});
    exit_code = run.exit_code;
    return JsonLines(run.out);
  }

  testing::TempDir dir_;
  fs::path config_;
  int stderr_fd_ = -1;
};

TEST_F(PluginModeTest, HostToolDrivesStatusStartStatusAndShutdown) {
  int exit_code = -1;
  std::vector<json> lines = RunHost({"Status", "Start", "Status", "Health", "Shutdown", "Wait"}, exit_code);
  EXPECT_EQ(exit_code, 0);
  // One handshake line, then one line for each of the six calls.
  ASSERT_EQ(lines.size(), 7u);
  EXPECT_EQ(lines[0]["handshake"]["appVersion"], 1);
  EXPECT_EQ(lines[0]["handshake"]["tls"], false);
  EXPECT_THAT(lines[0]["handshake"]["address"].get<std::string>(), StartsWith(SocketDir().string() + "/"));
  EXPECT_EQ(lines[1], json::parse(R"({"call":"Status","ok":true,"name":"senlo","version":"1.55.4-10",
                                      "status":"notStarted","messages":[]})"));
  EXPECT_EQ(lines[2], json::parse(R"({"call":"Start","ok":true,"success":true})"));
  EXPECT_EQ(lines[3]["status"], "running");
  EXPECT_EQ(lines[4], json::parse(R"({"call":"Health","ok":true,"status":"SERVING"})"));
  EXPECT_EQ(lines[5], json::parse(R"({"call":"Shutdown","ok":true})"));
  EXPECT_EQ(lines[6]["exitCode"], 0);
  EXPECT_LT(lines[6]["afterMs"].get<double>(), 500);  // Well inside the host's 2 s before SIGKILL.
}

// Stop leaves the process answering (Status after it says "stopped") and hands the exit to the
// exit timer, whose five seconds its own tests measure on a fake clock; here the log shows the
// exit came from that timer, whatever the load on the machine.
TEST_F(PluginModeTest, StopEndsTheProcessFiveSecondsLater) {
  int exit_code = -1;
  // The 15 s wait leaves room for the plugin's five-second exit timer.
  std::vector<json> lines = RunHost({"-wait", "15s", "Start", "Stop", "Status", "Wait"}, exit_code);
  EXPECT_EQ(exit_code, 0);
  ASSERT_EQ(lines.size(), 5u);
  EXPECT_EQ(lines[2], json::parse(R"({"call":"Stop","ok":true,"success":true})"));
  EXPECT_EQ(lines[3]["status"], "stopped");
  EXPECT_EQ(lines[4]["exitCode"], 0);
  // "will exit after 5s" followed on a later line by "exiting" shows that the timer ended the
  // process.
  EXPECT_THAT(testing::ReadFileOrEmpty(dir_.path() / "log/monitoring.log"),
              ContainsRegex("will exit after 5s\n.*exiting\n"));
}

// The shell command of the README's "Plugin mode by hand" section.
std::string ReadmeCommand() {
  std::ifstream readme(SENLO_SOURCE_DIR "/README.md");
  bool in_section = false;
  bool in_block = false;
  std::string command;
  for (std::string line; std::getline(readme, line);) {
    // Any heading ends the section, and only this exact heading starts it.
    if (line.starts_with('#')) in_section = line == "### Plugin mode by hand";
    if (!in_section) continue;
    if (!in_block) {
      // Lines before the first "```sh" fence are skipped, and the closing "```" ends the command.
      // When the section or block is missing, an empty string is returned and the StartsWith
      // assertion fails.
      in_block = line == "```sh";
    } else if (line == "```") {
      break;
    } else {
      command += line + "\n";
    }
  }
  return command;
}

TEST(HostToolUsageTest, HelpFlagsPrintTheUsageAndExitZero) {
  // Each help spelling comes after a call, so help is printed even when a call is given.
  for (const char* flag : {"-h", "-help", "--help"}) {
    SCOPED_TRACE(flag);
    testing::ProcessResult run = testing::RunProcess({SENLO_HOST_PATH, "Status", flag}, {});
    EXPECT_EQ(run.exit_code, 0);
    EXPECT_THAT(run.err, IsEmpty());
    EXPECT_THAT(run.out, StartsWith("usage: senlo-host "));
    for (const char* call :
         {"Start", "Stop", "Status", "Health", "Shutdown", "Interrupt", "Wait", "Memory", "Sleep=<duration>"}) {
      // Each call is on its own line, indented two spaces and followed by a space.
      EXPECT_THAT(run.out, HasSubstr("\n  " + std::string(call) + " ")) << "one line per call";
    }
    EXPECT_THAT(run.out, HasSubstr("\nexample:\n  senlo-host Status Start"));
  }
  // -socket-dir with no value is a usage error, exiting with 2 and printing the usage to standard
  // error.
  testing::ProcessResult wrong = testing::RunProcess({SENLO_HOST_PATH, "-socket-dir"}, {});
  EXPECT_EQ(wrong.exit_code, 2);
  EXPECT_THAT(wrong.err, HasSubstr("usage: senlo-host "));
}

// Run verbatim from the top of a tree laid out as a clone after `make run`.
TEST_F(PluginModeTest, ReadmeCommandStartsQueriesAndStopsThePlugin) {
  if (!CanIsolateNetwork()) GTEST_SKIP() << "runs the plugin only as root in a loopback-only namespace";
  const std::string command = ReadmeCommand();
  // The command starts with a relative path, hence the tree of symlinks below that mimics a clone
  // with built binaries.
  ASSERT_THAT(command, StartsWith("build/tools/senlo-host/senlo-host "));
  const fs::path clone = dir_.path() / "clone";
  const fs::path tmp = dir_.path() / "tmp";
  fs::create_directories(clone / "build/tools/senlo-host");
  fs::create_directories(clone / "build/plugins/senlo");
  fs::create_directories(tmp);
  fs::create_symlink(SENLO_HOST_PATH, clone / "build/tools/senlo-host/senlo-host");
  fs::create_symlink(SENLO_PLUGIN_PATH, clone / "build/plugins/senlo/senlo");
  fs::create_directory_symlink(SENLO_SOURCE_DIR "/examples", clone / "examples");

  testing::ProcessResult run = testing::RunProcess(
      {"unshare", "-n", "sh", "-c", "cd \"$0\" && " + command, clone.string()}, {{"TMPDIR", tmp.string()}});
  EXPECT_EQ(run.exit_code, 0) << run.err;
  std::vector<json> lines = JsonLines(run.out);
  ASSERT_EQ(lines.size(), 6u) << run.out;
  EXPECT_THAT(lines[0]["handshake"]["address"].get<std::string>(), StartsWith((tmp / "senlo-host-").string()));
  EXPECT_EQ(lines[1], json::parse(R"({"call":"Status","ok":true,"name":"senlo","version":"1.55.4-10",
                                      "status":"notStarted","messages":[]})"));
  EXPECT_EQ(lines[2], json::parse(R"({"call":"Start","ok":true,"success":true})"));
  EXPECT_EQ(lines[3]["status"], "running");
  EXPECT_EQ(lines[4], json::parse(R"({"call":"Stop","ok":true,"success":true})"));
  EXPECT_EQ(lines[5]["exitCode"], 0);
  // An empty `tmp` shows the host removed the socket directory it created.
  EXPECT_TRUE(fs::is_empty(tmp)) << "the socket directory is removed";
  const std::string log = testing::ReadFileOrEmpty(clone / "run/monitoring.log");
  EXPECT_THAT(log, HasSubstr("starting senlo plugin"));
  EXPECT_THAT(log, ContainsRegex("will exit after 5s\n.*exiting\n")) << "ended by the exit timer";
}

TEST_F(PluginModeTest, DefaultSocketDirectoryIsPrivateAndRemoved) {
  const fs::path tmp = dir_.path() / "tmp";
  fs::create_directories(tmp);
  // No -socket-dir, so the host makes its default directory under TMPDIR. The shell prints that
  // directory's mode, type and name to standard error, then execs the plugin. The lone "sh"
  // becomes `$0`, so the plugin command lands in "$@".
  std::vector<std::string> argv = {SENLO_HOST_PATH,
                                   "Status",
                                   "--",
                                   "sh",
                                   "-c",
                                   R"(stat -c '%a %F %n' "$PLUGIN_UNIX_SOCKET_DIR" >&2; exec "$@")",
                                   "sh"};
  for (const std::string& arg : PluginCommand()) argv.push_back(arg);
  testing::ProcessResult run = testing::RunProcess(argv, {{"TMPDIR", tmp.string()}});
  EXPECT_EQ(run.exit_code, 0) << run.err;
  // Mode 700: only the owner may enter the directory.
  EXPECT_THAT(run.err, HasSubstr("700 directory " + (tmp / "senlo-host-").string()));
  std::vector<json> lines = JsonLines(run.out);
  ASSERT_EQ(lines.size(), 2u) << run.out;
  EXPECT_THAT(lines[0]["handshake"]["address"].get<std::string>(), StartsWith((tmp / "senlo-host-").string()));
  EXPECT_EQ(lines[1]["status"], "notStarted");
  EXPECT_TRUE(fs::is_empty(tmp));
}

TEST_F(PluginModeTest, PluginEndingBeforeItsHandshakeIsReportedWithItsCause) {
  const std::string log_file = (dir_.path() / "log/monitoring.log").string();
  const struct {
    const char* name;
    std::vector<std::string> plugin;
    const char* error;
    std::vector<std::string> stderr_tail;  // Its last lines, when given.
    const char* log_tail;                  // In the last log line; none when null.
  } kCases[] = {
      {"exit status and standard error",
       {"sh", "-c", "for i in $(seq 1 15); do echo line $i >&2; done; printf 'no config' >&2; exit 3"},
       "(exit status 3)",
       {"line 7", "line 8", "line 9", "line 10", "line 11", "line 12", "line 13", "line 14", "line 15", "no config"},
       nullptr},
      {"signal", {"sh", "-c", "kill -9 $$"}, "(killed by signal 9)", {}, nullptr},
      {"senlo with its log file",
       {SENLO_PLUGIN_PATH, "-agent-config", config_.string()},
       "(exit status 0)",
       {},
       "plugin init error: error=\"open "},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    // The plugin is not wrapped here, so that its flags show where it logs.
    std::vector<std::string> argv =
        Isolated({SENLO_HOST_PATH, "-socket-dir", (SocketDir() / "missing").string(), "Status", "--"});
    argv.insert(argv.end(), c.plugin.begin(), c.plugin.end());
    testing::ProcessResult run = testing::RunProcess(argv, {});
    EXPECT_EQ(run.exit_code, 1);
    std::vector<json> lines = JsonLines(run.out);
    ASSERT_EQ(lines.size(), 1u) << run.out;
    const json& line = lines[0];
    EXPECT_TRUE(line["handshake"].is_null());
    EXPECT_EQ(line["error"], "plugin exited before we could connect " + std::string(c.error));
    if (!c.stderr_tail.empty()) {
      EXPECT_EQ(line["stderr"], json(c.stderr_tail));
    }
    // Cases with no log tail must not report a log file at all.
    if (c.log_tail == nullptr) {
      EXPECT_FALSE(line.contains("logFile")) << line;
      continue;
    }
    EXPECT_EQ(line["logFile"], log_file);
    // Defaults to an empty array, so a missing logTail fails the assertion instead of throwing.
    const json log_tail = line.value("logTail", json::array());
    ASSERT_FALSE(log_tail.empty()) << line;
    EXPECT_THAT(log_tail.back().get<std::string>(), HasSubstr(c.log_tail));
  }
}

TEST_F(PluginModeTest, StatusBeforeStartHasNoMessagesFieldOnTheWire) {
  auto client = pluginserve::Client::Start(Config());
  ASSERT_THAT(client, IsOk());
  grpc::GenericStub stub((*client)->Channel());
  grpc::ClientContext context;
  // The Status request is an empty message, zero bytes long.
  grpc::Slice empty_message("");
  grpc::ByteBuffer request(&empty_message, 1);
  grpc::ByteBuffer response;
  std::mutex mu;
  std::condition_variable cv;
  std::optional<grpc::Status> done;
  // A generic call keeps the reply as raw bytes. The callback records the status under the mutex,
  // and the test waits on the condition variable until it arrives.
  stub.UnaryCall(&context, "/proto.plugin/Status", grpc::StubOptions(), &request, &response, [&](grpc::Status s) {
    std::lock_guard lock(mu);
    done = s;
    cv.notify_one();
  });
  std::unique_lock lock(mu);
  cv.wait(lock, [&] { return done.has_value(); });
  ASSERT_TRUE(done->ok()) << done->error_message();
  std::vector<grpc::Slice> slices;
  ASSERT_TRUE(response.Dump(&slices).ok());
  std::string wire;
  for (const grpc::Slice& s : slices) wire.append(reinterpret_cast<const char*>(s.begin()), s.size());
  // Compared byte for byte, so any extra field the plugin serialized makes the bytes differ even
  // where a parsed message would look the same.
  EXPECT_EQ(wire, std::string("\x0a\x05senlo\x12\x09"
                              "1.55.4-10\x1a\x0anotStarted"));
}

TEST_F(PluginModeTest, WrongOrMissingCookieIsRefused) {
  const struct {
    const char* name;
    std::optional<std::string> cookie;
  } kCases[] = {
      {"missing", std::nullopt},
      {"empty", ""},
      {"lower case",
       [] {
         // Lowercasing the right value checks that the comparison is case-sensitive. The trailing
         // newline case checks that the match is exact.
         std::string v(shared::kMagicCookieValue);
         for (char& c : v) c = static_cast<char>(std::tolower(c));
         return v;
       }()},
      {"trailing newline", std::string(shared::kMagicCookieValue) + "\n"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    // Everything a host sets is present except the cookie, which is added only when the case has
    // one.
    testing::EnvSettings env = {{"PLUGIN_UNIX_SOCKET_DIR", SocketDir().string()},
                                {"PLUGIN_UNIX_SOCKET_GROUP", std::to_string(::getegid())},
                                {"PLUGIN_PROTOCOL_VERSIONS", "1"}};
    if (c.cookie) env.emplace_back(shared::kMagicCookieKey, *c.cookie);
    testing::ProcessResult run = testing::RunProcess(PluginCommand(), env, {std::string(shared::kMagicCookieKey)});
    EXPECT_EQ(run.exit_code, 1);
    EXPECT_THAT(run.out, IsEmpty());
    // Refusal prints no handshake on standard output and leaves the socket directory empty.
    EXPECT_THAT(run.err, EndsWith(std::string(pluginserve::kRefusal)));
    EXPECT_TRUE(fs::is_empty(SocketDir()));
  }
}

TEST_F(PluginModeTest, InvalidVersionsAreReportedAndVersionOneAnswered) {
  const struct {
    std::string versions;
    std::string report;
  } kCases[] = {
      {"x,1, 2", R"(server sent invalid plugin version "x"server sent invalid plugin version " 2")"},
      {"2,3", ""},
      {"", R"(server sent invalid plugin version "")"},
      {"1,+-1,1.0", R"(server sent invalid plugin version "+-1"server sent invalid plugin version "1.0")"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.versions);
    // Emptied so that each case's report starts at the beginning of the file, which StartsWith
    // requires.
    ASSERT_EQ(::ftruncate(stderr_fd_, 0), 0);
    pluginserve::ClientConfig config = Config(SENLO_FAKE_PLUGIN_PATH);
    config.env = {{"PLUGIN_PROTOCOL_VERSIONS", c.versions}};
    auto client = pluginserve::Client::Start(config);
    ASSERT_THAT(client, IsOk());
    EXPECT_EQ((*client)->Handshake().app_version, 1);
    EXPECT_THAT(PluginStderr(), StartsWith(c.report));
  }
}

TEST_F(PluginModeTest, MultiplexFieldFollowsTheHostsVariable) {
  const struct {
    std::optional<std::string> value;
    bool field;
    bool warned;
  } kCases[] = {{std::nullopt, false, false}, {"false", true, false}, {"true", true, true}};
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.value.value_or("<unset>"));
    ASSERT_EQ(::ftruncate(stderr_fd_, 0), 0);
    pluginserve::ClientConfig config = Config(SENLO_FAKE_PLUGIN_PATH);
    if (c.value) config.env = {{"PLUGIN_MULTIPLEX_GRPC", *c.value}};
    auto client = pluginserve::Client::Start(config);
    ASSERT_THAT(client, IsOk());
    EXPECT_EQ((*client)->Handshake().multiplex, c.field);
    // The connection stays plain gRPC either way.
    EXPECT_THAT((*client)->Health(""), IsOkAndHolds("SERVING"));
    EXPECT_EQ(PluginStderr().find("does not serve") != std::string::npos, c.warned);
  }
}

TEST_F(PluginModeTest, SocketHasModeSixSixtyAndTheGivenGroup) {
  gid_t own = ::getegid();
  struct group* named = ::getgrgid(own);
  ASSERT_NE(named, nullptr);
  struct Case {
    std::string group;
    gid_t want;
  };
  // The effective gid is given both as a number and as its group name.
  std::vector<Case> cases = {{std::to_string(own), own}, {named->gr_name, own}};
  if (::geteuid() == 0) cases.push_back({"54321", 54321});  // Root may give any group, named or not.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.group);
    pluginserve::ClientConfig config = Config();
    config.socket_group = c.group;
    auto client = pluginserve::Client::Start(config);
    ASSERT_THAT(client, IsOk());
    const std::string& path = (*client)->Handshake().address;
    EXPECT_EQ(fs::path(path).parent_path(), SocketDir());
    EXPECT_THAT(fs::path(path).filename().string(), StartsWith("plugin"));
    struct stat st {};
    ASSERT_EQ(::stat(path.c_str(), &st), 0);
    EXPECT_TRUE(S_ISSOCK(st.st_mode));
    // The permission bits must be exactly 0660, with no setuid, setgid or sticky bits.
    EXPECT_EQ(st.st_mode & 07777, 0660u);
    EXPECT_EQ(st.st_gid, c.want);
    ASSERT_THAT((*client)->Shutdown(), IsOk());
    auto ended = (*client)->Wait(std::chrono::seconds(5));
    ASSERT_THAT(ended, IsOk());
    EXPECT_EQ(ended->code, 0);
    // A clean shutdown removes the socket file.
    EXPECT_FALSE(fs::exists(path));
  }
}

TEST_F(PluginModeTest, MutualTlsRoundTripAndForeignCertificateRefused) {
  pluginserve::ClientConfig config = Config();
  config.tls = pluginserve::ClientTls::kMutual;
  config.clock = &platform::RealClock();  // Certificates must be valid now for the TLS library.
  auto client = pluginserve::Client::Start(config);
  ASSERT_THAT(client, IsOk());
  // The handshake carries the server certificate, which must decode as Base64.
  EXPECT_THAT(pluginserve::DecodeBase64Raw((*client)->Handshake().server_cert), IsOk());
  auto plugin = (*client)->Dispense<shared::TarvinCloudAgentPlugin>(shared::kPluginSetKey);
  ASSERT_THAT(plugin, IsOk());
  auto status = (*plugin)->Status();
  ASSERT_THAT(status, IsOk());
  EXPECT_EQ(status->status, "notStarted");

  // A certificate the plugin never saw is presented in place of the client's own, so the
  // connection check at start fails.
  auto foreign = pluginserve::GenerateCertificate(std::chrono::system_clock::now());
  ASSERT_THAT(foreign, IsOk());
  config.presented_cert_for_test = *foreign;
  EXPECT_THAT(pluginserve::Client::Start(config), testing::HasError(HasSubstr("error pinging plugin")));
}

TEST_F(PluginModeTest, InterruptDoesNotStopPluginMode) {
  auto client = pluginserve::Client::Start(Config());
  ASSERT_THAT(client, IsOk());
  // Two interrupts are sent, so that neither a first nor a repeated one ends plugin mode.
  ASSERT_EQ(::kill((*client)->Pid(), SIGINT), 0);
  ASSERT_EQ(::kill((*client)->Pid(), SIGINT), 0);
  EXPECT_THAT((*client)->Health("plugin"), IsOkAndHolds("SERVING"));
  ASSERT_THAT((*client)->Shutdown(), IsOk());
  auto ended = (*client)->Wait(std::chrono::seconds(5));
  ASSERT_THAT(ended, IsOk());
  EXPECT_TRUE(ended->exited);
  EXPECT_EQ(ended->code, 0);
}

TEST_F(PluginModeTest, NothingButTheHandshakeReachesStandardOutput) {
  for (const char* path : {SENLO_PLUGIN_PATH, SENLO_FAKE_PLUGIN_PATH}) {
    SCOPED_TRACE(path);
    // Emptied so the stray-output checks below see only what these runs wrote.
    ASSERT_EQ(::ftruncate(stderr_fd_, 0), 0);
    auto client = pluginserve::Client::Start(Config(path));
    ASSERT_THAT(client, IsOk());
    auto plugin = (*client)->Dispense<shared::TarvinCloudAgentPlugin>(shared::kPluginSetKey);
    ASSERT_THAT(plugin, IsOk());
    EXPECT_THAT((*plugin)->Start(), IsOkAndHolds(true));
    EXPECT_THAT((*plugin)->Status(), IsOk());
    ASSERT_THAT((*client)->Shutdown(), IsOk());
    ASSERT_THAT((*client)->Wait(std::chrono::seconds(5)), IsOk());
    // Nothing may follow the handshake on the plugin's standard output.
    EXPECT_THAT((*client)->TrailingStdout(), IsEmpty());
  }
  // The fake's stray writes went to the host's log instead, with no stdio stream open.
  EXPECT_THAT(PluginStderr(), HasSubstr("fake plugin: stdout on start\n"));
  EXPECT_THAT(PluginStderr(), HasSubstr("fake plugin: stderr on start\n"));
}

TEST_F(PluginModeTest, StdioStreamCarriesOutputWhileOpen) {
  auto client = pluginserve::Client::Start(Config(SENLO_FAKE_PLUGIN_PATH));
  ASSERT_THAT(client, IsOk());
  auto stdio = ::plugin::GRPCStdio::NewStub((*client)->Channel());
  grpc::ClientContext context;
  auto reader = stdio->StreamStdio(&context, google::protobuf::Empty());
  // Headers arrive once the plugin holds the stream; only then is Start's output routed to it.
  reader->WaitForInitialMetadata();
  auto plugin = (*client)->Dispense<shared::TarvinCloudAgentPlugin>(shared::kPluginSetKey);
  ASSERT_THAT(plugin, IsOk());
  ASSERT_THAT((*plugin)->Start(), IsOkAndHolds(true));
  std::string out;
  std::string err;
  ::plugin::StdioData data;
  // Reads until both channels have carried something or the stream ends. No chunk may exceed 1024
  // bytes.
  while ((out.empty() || err.empty()) && reader->Read(&data)) {
    ASSERT_LE(data.data().size(), 1024u);
    (data.channel() == ::plugin::StdioData::STDOUT ? out : err) += data.data();
  }
  EXPECT_EQ(out, "fake plugin: stdout on start\n");
  EXPECT_THAT(err, HasSubstr("fake plugin: stderr on start\n"));
  ASSERT_THAT((*client)->Shutdown(), IsOk());
  // Shutting down ends the stream.
  EXPECT_FALSE(reader->Read(&data));
}

// gRPC's executor runs no threads of its own while the plugin serves.
TEST_F(PluginModeTest, ServingStartsNoExecutorThreads) {
  auto client = pluginserve::Client::Start(Config());
  ASSERT_THAT(client, IsOk());
  auto plugin = (*client)->Dispense<shared::TarvinCloudAgentPlugin>(shared::kPluginSetKey);
  ASSERT_THAT(plugin, IsOk());
  ASSERT_THAT((*plugin)->Start(), IsOkAndHolds(true));
  EXPECT_THAT((*client)->Health("plugin"), IsOkAndHolds("SERVING"));
  // Thread names are taken while the plugin is serving, before the shutdown.
  const std::vector<std::string> names = testing::ThreadNames((*client)->Pid());
  ASSERT_THAT((*client)->Shutdown(), IsOk());

  EXPECT_THAT(names, ::testing::Contains("grpc-tasks"));  // Names are there to be seen.
  // Linux caps thread names at 15 characters, so "executo" also matches a name that was cut short.
  EXPECT_THAT(names, ::testing::Not(::testing::Contains(HasSubstr("executo")))) << ::testing::PrintToString(names);
}

// The main thread has nothing to do but wait for the shutdown, so it watches the host meanwhile:
// it waits in poll, where a thread of its own would leave it waiting on a lock.
TEST_F(PluginModeTest, MainThreadWatchesTheHostWhileServing) {
  auto client = pluginserve::Client::Start(Config());
  ASSERT_THAT(client, IsOk());
  EXPECT_THAT((*client)->Health("plugin"), IsOkAndHolds("SERVING"));
  // wchan names the kernel function the main thread is blocked in.
  const fs::path wchan = fs::path("/proc") / std::to_string((*client)->Pid()) / "wchan";
  std::string waits_in;
  // Looked at a few times: the thread may be between two waits at any one look.
  for (int look = 0; look < 20 && waits_in.find("poll") == std::string::npos; ++look) {
    // At most 20 looks, 50 ms apart, so about one second in all.
    if (look > 0) std::this_thread::sleep_for(50ms);
    std::ifstream in(wchan);
    std::getline(in, waits_in);
  }
  ASSERT_THAT((*client)->Shutdown(), IsOk());

  EXPECT_THAT(waits_in, HasSubstr("poll"));
}

TEST_F(PluginModeTest, SocketFailureIsLoggedWithoutHandshake) {
  const struct {
    const char* name;
    std::string dir;
    std::string group;
    const char* error;
  } kCases[] = {
      {"missing directory", (SocketDir() / "missing").string(), "0", "no such file or directory"},
      {"unknown group", SocketDir().string(), "no-such-group-for-senlo", "unknown group"},
      {"path too long", (SocketDir() / std::string(120, 'd')).string(), "0", "too long"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    testing::ProcessResult run =
        testing::RunProcess(PluginCommand(SENLO_FAKE_PLUGIN_PATH),
                            {{std::string(shared::kMagicCookieKey), std::string(shared::kMagicCookieValue)},
                             {"PLUGIN_PROTOCOL_VERSIONS", "1"},
                             {"PLUGIN_UNIX_SOCKET_DIR", c.dir},
                             {"PLUGIN_UNIX_SOCKET_GROUP", c.group}});
    // The plugin exits 0 after logging the init error. It prints no handshake and leaves no socket
    // behind.
    EXPECT_EQ(run.exit_code, 0);
    EXPECT_THAT(run.out, IsEmpty());
    EXPECT_THAT(run.err, HasSubstr(R"("@message":"plugin init error")"));
    EXPECT_THAT(run.err, HasSubstr(c.error));
    EXPECT_TRUE(fs::is_empty(SocketDir()));
  }
}

TEST_F(PluginModeTest, SocketIsNeverReachableWithWiderPermissions) {
  const gid_t group = ::getegid();
  std::atomic<bool> done{false};
  std::atomic<int> sockets_seen{0};
  std::vector<std::string> wrong;  // Written by the watcher only, read after it is joined.
  // Every socket at a name the host could connect to, and every directory beside it, as often as
  // the watcher can look.
  std::jthread watcher([&] {
    // The watcher loops until the main thread sets `done` after the last start.
    while (!done.load()) {
      DIR* dir = ::opendir(SocketDir().c_str());
      if (dir == nullptr) continue;
      while (const dirent* entry = ::readdir(dir)) {
        const std::string name = entry->d_name;
        if (name == "." || name == "..") continue;
        struct stat st {};
        // AT_SYMLINK_NOFOLLOW inspects the entry itself, never what a link points to.
        if (::fstatat(::dirfd(dir), entry->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
        char mode[8];
        std::snprintf(mode, sizeof mode, "%04o", st.st_mode & 07777);
        if (S_ISSOCK(st.st_mode)) {
          sockets_seen.fetch_add(1);
          // Every socket seen must already be 0660 with the test's group, at every look.
          if ((st.st_mode & 07777) != 0660 || st.st_gid != group) {
            wrong.push_back(name + " socket mode " + mode + " group " + std::to_string(st.st_gid));
          }
        } else if (S_ISDIR(st.st_mode) && (st.st_mode & 07777) != 0700) {
          wrong.push_back(name + " directory mode " + mode);
        }
      }
      ::closedir(dir);
    }
  });
  const mode_t saved = ::umask(0);  // The plugins inherit the widest umask.
  for (int i = 0; i < 5; ++i) {
    auto client = pluginserve::Client::Start(Config(SENLO_FAKE_PLUGIN_PATH));
    EXPECT_THAT(client, IsOk());
  }
  ::umask(saved);
  done.store(true);
  watcher.join();
  // Unless at least one socket was seen, the empty `wrong` list proves nothing.
  EXPECT_GT(sockets_seen.load(), 0);
  EXPECT_THAT(wrong, IsEmpty());
}

// The pids whose parent is `parent`.
std::vector<pid_t> ChildrenOf(pid_t parent) {
  // Scans the numeric entries in /proc, reading each process's parent id from its stat file.
  std::vector<pid_t> children;
  for (const auto& entry : fs::directory_iterator("/proc")) {
    const std::string name = entry.path().filename();
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    std::ifstream stat(entry.path() / "stat");
    std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
    // The last ") " is used because the command name in parentheses may itself hold spaces or
    // parentheses. In "1234 (a b) S 99 ...", the state is S and the parent is 99.
    const size_t after_name = text.rfind(") ");
    if (after_name == std::string::npos) continue;
    std::istringstream fields(text.substr(after_name + 2));
    char state = 0;
    pid_t ppid = 0;
    if (fields >> state >> ppid && ppid == parent) children.push_back(std::stoi(name));
  }
  return children;
}

// senlo-host as a process of its own, its output read line by line, killed when the test says.
class HostProcess {
 public:
  // Standard input comes from /dev/null, standard output goes to a pipe and standard error goes to
  // `stderr_fd`. dup2 clears close-on-exec on the child's copy of the write end.
  HostProcess(const std::vector<std::string>& argv, int stderr_fd) {
    int out[2];
    EXPECT_EQ(::pipe2(out, O_CLOEXEC), 0);
    std::vector<char*> args;
    for (const std::string& arg : argv) args.push_back(const_cast<char*>(arg.c_str()));
    args.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
    posix_spawn_file_actions_adddup2(&actions, stderr_fd, STDERR_FILENO);
    EXPECT_EQ(::posix_spawn(&pid_, args[0], &actions, nullptr, args.data(), environ), 0);
    posix_spawn_file_actions_destroy(&actions);
    ::close(out[1]);
    out_ = out[0];
  }
  // Kills and reaps the host if it is still running, then closes the read end.
  ~HostProcess() {
    Kill();
    ::close(out_);
  }
  HostProcess(const HostProcess&) = delete;
  HostProcess& operator=(const HostProcess&) = delete;

  pid_t Pid() const { return pid_; }

  // The next output line as JSON; null once the output ends or nothing comes for 30 s.
  json NextLine() {
    std::string line;
    char byte = 0;
    for (;;) {
      pollfd ready{out_, POLLIN, 0};
      if (::poll(&ready, 1, 30000) <= 0) return nullptr;
      if (::read(out_, &byte, 1) != 1) return nullptr;
      if (byte == '\n') return json::parse(line);
      line += byte;
    }
  }

  // A second call is a no-op, because `pid_` is set to -1 once the host is reaped.
  void Kill() {
    if (pid_ <= 0) return;
    ::kill(pid_, SIGKILL);
    int status = 0;
    ::waitpid(pid_, &status, 0);
    pid_ = -1;
  }

 private:
  pid_t pid_ = -1;
  int out_ = -1;
};

// The plugin outlives its host here. As the subreaper of everything we start, the test gets the
// orphaned plugin back and can read how it ended.
class HostGoneTest : public PluginModeTest {
 protected:
  // Processes orphaned below the test are reparented to the test process instead of init.
  void SetUp() override { ASSERT_EQ(::prctl(PR_SET_CHILD_SUBREAPER, 1), 0); }
  void TearDown() override {
    // Kills and reaps anything still left, so no plugin outlives its case.
    for (pid_t orphan : ChildrenOf(::getpid())) {
      ::kill(orphan, SIGKILL);
      int status = 0;
      ::waitpid(orphan, &status, 0);
    }
    ::prctl(PR_SET_CHILD_SUBREAPER, 0);
  }
};

TEST_F(HostGoneTest, PluginEndsWithStatusZeroWhenItsHostIsKilled) {
  const std::set<std::string> kAnyReason = {"host process", "pipe to the host closed", "broker stream from the host"};
  const struct {
    std::string name;
    std::vector<std::string> calls;  // Before the host is killed.
    bool wrapped;                    // Started through a shell that stays its parent.
    bool log_file;                   // Without one, the reason goes to the host's dead pipe.
    std::set<std::string> reasons;   // Any of these may be the first to tell.
  } kCases[] = {
      {"killed after Start", {"Start"}, false, true, kAnyReason},
      {"killed before Start", {}, false, true, kAnyReason},
      {"started through a wrapper", {"Start"}, true, true, {"pipe to the host closed", "broker stream from the host"}},
      {"no log file: the reason is written to a broken pipe", {"Start"}, false, false, {}},
  };
  const fs::path log = dir_.path() / "log" / "monitoring.log";
  // Has no logDir, so the plugin has no log file for this case.
  const fs::path no_log_config = dir_.WriteFile("nolog.yml", "telemetryInterval: 3600s\ntelemetryBatchSize: 30\n");
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    // Removed so that each case reads only its own log lines.
    fs::remove(log);
    std::vector<std::string> argv = {SENLO_HOST_PATH, "-socket-dir", SocketDir().string()};
    argv.insert(argv.end(), c.calls.begin(), c.calls.end());
    // The host sleeps until it is killed.
    argv.insert(argv.end(), {"Sleep=120s", "--"});
    // The shell runs the plugin as a child, stays its parent and exits with the plugin's status.
    if (c.wrapped) argv.insert(argv.end(), {"/bin/sh", "-c", R"("$@"; exit $?)", "sh"});
    std::vector<std::string> plugin =
        Isolated({SENLO_PLUGIN_PATH, "-agent-config", c.log_file ? config_.string() : no_log_config.string()});
    argv.insert(argv.end(), plugin.begin(), plugin.end());

    HostProcess host(argv, stderr_fd_);
    // The pid in the handshake is the host's direct child, which is the shell when the plugin is
    // wrapped.
    const json handshake = host.NextLine();
    ASSERT_TRUE(handshake.contains("pid")) << handshake;
    for (const std::string& call : c.calls) ASSERT_EQ(host.NextLine()["ok"], true) << call;
    const pid_t child = handshake["pid"].get<pid_t>();
    pid_t plugin_pid = child;
    if (c.wrapped) {
      std::vector<pid_t> under = ChildrenOf(child);
      ASSERT_EQ(under.size(), 1u);
      plugin_pid = under[0];
    }
    // A pidfd lets the test wait for the plugin's end even when the plugin is not its child. The
    // descriptor becomes readable when the process exits.
    const int pidfd = static_cast<int>(::syscall(SYS_pidfd_open, plugin_pid, 0));
    ASSERT_GE(pidfd, 0);

    const auto killed = std::chrono::steady_clock::now();
    host.Kill();
    pollfd gone{pidfd, POLLIN, 0};
    const bool ended = ::poll(&gone, 1, 3000) == 1;
    const auto after = std::chrono::steady_clock::now() - killed;
    EXPECT_TRUE(ended) << "still running 3 s after its host was killed";
    if (!ended) ::kill(plugin_pid, SIGKILL);
    ::close(pidfd);
    // Ours now, through the wrapper when there is one (the shell ends with the plugin's status).
    int status = 0;
    // The host's child became the test's own through the subreaper, so the test can collect its
    // status here.
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status)) << "ended by signal " << WTERMSIG(status);
    EXPECT_EQ(WEXITSTATUS(status), 0);
    EXPECT_LT(after, 2s);

    if (c.log_file) {
      const std::string text = testing::ReadFileOrEmpty(log);
      const size_t at = text.find("host is gone, plugin is stopping: reason=");
      ASSERT_NE(at, std::string::npos) << text;
      // The reason line, from its start up to the next newline.
      const std::string line = text.substr(at, text.find('\n', at) - at);
      EXPECT_TRUE(std::ranges::any_of(c.reasons, [&](const std::string& r) {
        return line.find(r) != std::string::npos;
      })) << line;
      std::cerr << c.name << ": " << line << "\n";
    }
    std::cerr << c.name << ": gone after " << std::chrono::duration_cast<std::chrono::milliseconds>(after).count()
              << " ms\n";
    // The plugin removed its socket before ending.
    EXPECT_TRUE(fs::is_empty(SocketDir()));
  }
}

}  // namespace
}  // namespace senlo
