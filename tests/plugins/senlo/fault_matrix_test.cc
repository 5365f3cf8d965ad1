// The fault matrix: the built program in plugin mode (sample values, one cycle a second, one
// cycle per post, a ring of five) against devcloud, one row per fault, all rows at once. Each row
// checks that the process keeps running, that a failing run ends within its bound, that Status
// names the failure while it lasts, that the plugin recovers once the fault is cleared, and that
// every collected cycle reached devcloud exactly once. A line per row is printed.

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <iostream>
#include <map>
#include <mutex>
#include <nlohmann/json.hpp>
#include <set>
#include <thread>

#include "agent/shared/handshake.h"
#include "agent/shared/plugin.h"
#include "platform/pluginserve/client.h"
#include "tests/plugins/senlo/child_process.h"
#include "tests/testing/file_watch.h"
#include "tests/testing/temp_dir.h"
#include "tools/devcloud/devcloud.h"
#include "tools/devcloud/isolate.h"

extern char** environ;

namespace senlo {
namespace {

using namespace std::chrono_literals;
using devcloud::Fault;
using devcloud::FaultKind;
using devcloud::Service;
using nlohmann::json;
namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

enum class Outcome {
  kRecovers,      // Fails while the fault lasts, then every collected cycle arrives once.
  kBreakerOpens,  // The third failed post opens the post breaker, which empties the ring.
  kExits1,        // The process ends with status 1, as it must when the CSV file cannot be written.
  kUnaffected,    // Posts go on being accepted.
};

struct Row {
  std::string name;
  std::optional<Service> service;  // Where the fault is injected.
  Fault fault;
  bool before_start = false;      // Injected before the plugin starts, else once it posted.
  bool fails = true;              // A post fails; else the first post is only held up.
  std::chrono::seconds bound{5};  // A failing run ends this soon after the fault.
  std::string status_says;        // In Status while failing.
  Outcome outcome = Outcome::kRecovers;
  std::optional<std::chrono::seconds> token_lifetime;
  std::string extra_config;  // Appended to config.yml.
  std::function<void(const fs::path& dir, std::vector<std::pair<std::string, std::string>>& env,
                     std::string& log_dir)>
      prepare;  // Changes the run's environment or log directory.
};

// A loaded machine (sanitizer builds, tests in parallel) stretches a bounded run by seconds; a
// hang stretches it by minutes.
constexpr std::chrono::seconds kLoadSlack{10};

struct Tally {
  std::string what;  // The row's outcome, for the table.
  bool ok = false;
};

std::string ReadFile(const fs::path& path) { return testing::ReadFileOrEmpty(path); }

int CountLines(const std::string& log, std::string_view needle) {
  int n = 0;
  for (size_t at = log.find(needle); at != std::string::npos; at = log.find(needle, at + 1)) ++n;
  return n;
}

// Waits until `ready` holds or `patience` passes; whether it held.
bool WaitFor(const std::function<bool()>& ready, std::chrono::seconds patience) {
  const auto deadline = Clock::now() + patience;
  while (!ready()) {
    if (Clock::now() > deadline) return false;
    std::this_thread::sleep_for(100ms);  // A real process writes the log; there is no clock to advance.
  }
  return true;
}

// Accepted cycles (one CpuUtilization point each) and data points accepted more than once.
std::pair<int, int> AcceptedCycles(const devcloud::DevCloud& cloud) {
  std::set<std::pair<std::string, std::string>> seen;
  int cycles = 0, duplicates = 0;
  for (const devcloud::IngestionPost& post : cloud.Posts()) {
    if (!post.accepted) continue;
    const json body = json::parse(post.body);
    for (const json& details : body["metricData"]) {
      const std::string name = details["name"];
      for (const json& point : details["datapoints"]) {
        if (!seen.emplace(name, point["timestamp"].get<std::string>()).second) ++duplicates;
        if (name == "CpuUtilization") ++cycles;
      }
    }
  }
  return {cycles, duplicates};
}

std::mutex cwd_mu;  // The plugin finds the endpoint overrides in the working directory it inherits.

class FaultMatrixTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    if (const Result<void> done = devcloud::IsolateNetwork(); !done) {
      std::cerr << "not in a network namespace of its own (" << done.error().Message() << ")\n";
    }
    std::vector<std::string> foreign;
    for (char** entry = environ; *entry != nullptr; ++entry) {
      const std::string name(*entry, std::strcspn(*entry, "="));
      if (name.starts_with("KIV_") || name.find("proxy") != std::string::npos ||
          name.find("PROXY") != std::string::npos) {
        foreign.push_back(name);
      }
    }
    for (const std::string& name : foreign) ::unsetenv(name.c_str());
  }

  Tally RunRow(const Row& row, const fs::path& dir);
};

Tally FaultMatrixTest::RunRow(const Row& row, const fs::path& dir) {
  SCOPED_TRACE(row.name);
  fs::create_directories(dir / "logs");
  Result<std::unique_ptr<devcloud::DevCloud>> started = devcloud::DevCloud::Start(
      {.token_lifetime = row.token_lifetime.value_or(3600s), .records = 10000, .server_threads = 6});
  if (!started) return {"devcloud: " + started.error().Message()};
  devcloud::DevCloud& cloud = **started;
  if (!cloud.WriteClientFiles(dir)) return {"cannot write client files"};
  std::vector<std::pair<std::string, std::string>> env = cloud.ClientEnvironment(dir);
  for (const char* name : {"ASAN_OPTIONS", "UBSAN_OPTIONS", "PATH"}) {
    if (const char* value = std::getenv(name)) env.emplace_back(name, value);
  }
  env.emplace_back("HOME", dir.string());
  std::string log_dir = (dir / "logs").string();
  if (row.prepare) row.prepare(dir, env, log_dir);
  const fs::path config = dir / "config.yml";
  {
    std::ofstream out(config);
    out << "logDir: " << log_dir << "\ntelemetryInterval: 1s\ntelemetryBatchSize: 1\ntelemetryBatchCountInRing: 5\n"
        << (row.extra_config.empty() ? "telemetry:\n  sample: true\n  metrics:\n"
                                       "    - {name: CpuUtilization, unit: percent, sample: 12.5}\n"
                                       "    - {name: SampleGauge, unit: count, sample: 3}\n"
                                     : row.extra_config);
  }
  const fs::path log = fs::path(log_dir) / "monitoring.log";
  if (row.service && row.before_start) cloud.SetFault(*row.service, row.fault);

  if (row.outcome == Outcome::kExits1) {
    std::vector<std::string> env_entries;
    for (const auto& [name, value] : env) env_entries.push_back(name + "=" + value);
    testing::Child child({SENLO_BINARY, "-cli", "-csv", "-agent-config", config.string()}, dir, env_entries);
    std::promise<void> ended;
    std::thread stopper([&child, ended = ended.get_future()] {
      if (ended.wait_for(20s) == std::future_status::timeout) child.Signal(SIGINT);
    });
    const int code = testing::ExitCode(child.Wait());
    ended.set_value();
    stopper.join();
    // A record fits the write buffer: the flush after the batch meets the full device.
    const bool said = ReadFile(log).find("no space left on device") != std::string::npos;
    EXPECT_EQ(code, 1);
    EXPECT_TRUE(said) << ReadFile(log);
    return {"exits " + std::to_string(code) + (said ? ", logging \"no space left on device\"" : ""), code == 1 && said};
  }

  std::unique_ptr<pluginserve::Client> client;
  {
    std::lock_guard lock(cwd_mu);
    const fs::path cwd = fs::current_path();
    fs::current_path(dir);
    auto made = pluginserve::Client::Start({.handshake = shared::Handshake(),
                                            .plugins = shared::PluginMap(),
                                            .command = {SENLO_BINARY, "-debug", "-agent-config", config.string()},
                                            .socket_dir = (dir / "logs").string(),
                                            .socket_group = std::to_string(::getegid()),
                                            .env = env,
                                            .start_timeout = 30s});
    fs::current_path(cwd);
    if (!made) return {"plugin did not start: " + made.error().Message()};
    client = *std::move(made);
  }
  auto plugin = client->Dispense<shared::TarvinCloudAgentPlugin>(shared::kPluginSetKey);
  if (!plugin || !(*plugin)->Start()) return {"plugin did not take Start"};
  const auto accepted_posts = [&] {
    int n = 0;
    for (const devcloud::IngestionPost& p : cloud.Posts()) n += p.accepted;
    return n;
  };
  const bool watch_log = log_dir == (dir / "logs").string();

  std::string what;
  bool ok = true;
  if (row.service) {
    if (!row.before_start) {
      if (!WaitFor([&] { return accepted_posts() >= 2; }, 60s)) return {"never posted before the fault"};
      cloud.SetFault(*row.service, row.fault);
    }
    const auto faulted_at = Clock::now();
    if (!row.fails) {
      const bool posted = WaitFor([&] { return accepted_posts() >= 1; }, row.bound + kLoadSlack + 5s);
      const auto took = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - faulted_at);
      EXPECT_TRUE(posted);
      EXPECT_LE(took, row.bound + kLoadSlack);
      ok &= posted && took <= row.bound + kLoadSlack;
      what = "first post held up " + std::to_string(took.count()) + " ms";
    }
    const bool failed = !row.fails || WaitFor(
                                          [&] {
                                            const Result<shared::PluginStatus> s = (*plugin)->Status();
                                            return s && !s->messages.empty();
                                          },
                                          row.bound + kLoadSlack + 5s);
    const auto took = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - faulted_at);
    Result<shared::PluginStatus> status = (*plugin)->Status();
    EXPECT_TRUE(failed) << ReadFile(log);
    EXPECT_LE(took, row.bound + kLoadSlack) << "the failing run took too long";
    ok &= failed && took <= row.bound + kLoadSlack;
    const bool named =
        status && status->status == "running" &&
        (row.fails ? status->messages.size() == 1 && status->messages[0].find(row.status_says) != std::string::npos
                   : status->messages.empty());
    EXPECT_TRUE(named) << (status && !status->messages.empty() ? status->messages[0] : "no message");
    ok &= named;
    if (row.fails) {
      what = "failed in " + std::to_string(took.count()) + " ms, Status: \"" +
             (status && !status->messages.empty() ? status->messages[0].substr(0, 70) : "") + "\"";
    }
    if (row.outcome == Outcome::kRecovers) cloud.ClearFault(*row.service);
  }
  if (row.outcome == Outcome::kBreakerOpens) {
    const bool opened = testing::WaitForFileText(log, "resetting counter to 0", 30s).find("resetting counter to 0") !=
                        std::string::npos;
    EXPECT_TRUE(opened);
    ok &= opened;
    what += "; post breaker opened and emptied the ring";
  } else {
    const int before = accepted_posts();
    const bool recovered = WaitFor(
        [&] {
          const Result<shared::PluginStatus> s = (*plugin)->Status();
          return accepted_posts() >= before + 3 && s && s->messages.empty();
        },
        60s);
    EXPECT_TRUE(recovered) << ReadFile(log);
    ok &= recovered;
    what += recovered ? (row.service ? "; recovered" : "posts accepted") : "; did not recover";
  }
  const Result<shared::PluginStatus> final_status = (*plugin)->Status();
  const bool alive = final_status && final_status->status == "running";
  EXPECT_TRUE(alive);
  ok &= alive;
  if (row.token_lifetime) (void)cloud.WaitForFederationCalls(2, 30s);
  (void)(*plugin)->Stop();
  std::this_thread::sleep_for(2s);  // The run in flight, if any, posts before the count.
  const auto [cycles, duplicates] = AcceptedCycles(cloud);
  EXPECT_EQ(duplicates, 0);
  ok &= duplicates == 0;
  if (watch_log && row.extra_config.empty()) {
    const int collected = CountLines(ReadFile(log), "collected metric cycle: counter ");
    const int lost = collected - cycles;
    if (row.outcome == Outcome::kBreakerOpens) {
      EXPECT_GT(lost, 0);
      ok &= lost > 0;
    } else {
      EXPECT_EQ(lost, 0) << "collected " << collected << ", accepted " << cycles;
      ok &= lost == 0;
    }
    what += "; " + std::to_string(collected) + " cycles collected, " + std::to_string(cycles) + " accepted once";
  } else {
    what += "; " + std::to_string(accepted_posts()) + " posts accepted, no point twice";
  }
  if (row.token_lifetime) {
    // A token that is due for renewal when issued is renewed on use, at most every 10 seconds.
    const size_t federations = cloud.FederationCalls().size();
    EXPECT_GE(federations, 2u);
    ok &= federations >= 2;
    what += "; " + std::to_string(federations) + " federations";
  }
  (void)client->Shutdown();
  (void)client->Wait(10s);
  return {what, ok};
}

// A copy of the modern proc fixture whose files are cut in half, or replaced by bytes that are
// no statistics.
std::function<void(const fs::path&, std::vector<std::pair<std::string, std::string>>&, std::string&)> BrokenProc(
    bool garbage) {
  return [garbage](const fs::path& dir, std::vector<std::pair<std::string, std::string>>& env, std::string&) {
    const fs::path proc = dir / "proc";
    fs::copy(testing::FixturesDir() / "proc/modern", proc, fs::copy_options::recursive);
    for (const auto& entry : fs::recursive_directory_iterator(proc)) {
      if (!entry.is_regular_file()) continue;
      const std::string text = ReadFile(entry.path());
      std::ofstream out(entry.path(), std::ios::trunc);
      out << (garbage ? std::string("\x01\xff garbage ::: -1e999 \n\n\t", 24) : text.substr(0, text.size() / 2));
    }
    env.emplace_back("HOST_PROC", proc.string());
  };
}

TEST_F(FaultMatrixTest, EveryFaultFailsBoundedlyAndRecoversWithoutLosingACycle) {
  const Fault reset{.kind = FaultKind::kReset};
  const Fault hang{.kind = FaultKind::kHang};
  const Fault not_json{.kind = FaultKind::kNotJson};
  const auto status = [](int code) { return Fault{.kind = FaultKind::kStatus, .status = code}; };
  const std::vector<Row> rows = {
      {.name = "metadata down (every request reset)",
       .service = Service::kMetadata,
       .fault = reset,
       .before_start = true,
       .status_says = "instance"},
      {.name = "metadata 404",
       .service = Service::kMetadata,
       .fault = status(404),
       .before_start = true,
       .status_says = "404"},
      {.name = "metadata not JSON",
       .service = Service::kMetadata,
       .fault = not_json,
       .before_start = true,
       .status_says = "",
       .outcome = Outcome::kBreakerOpens},
      {.name = "metadata never answers",
       .service = Service::kMetadata,
       .fault = hang,
       .before_start = true,
       .bound = 41s,
       .status_says = ""},
      {.name = "federation 401",
       .service = Service::kAuth,
       .fault = status(401),
       .before_start = true,
       .status_says = "401"},
      {.name = "federation 503",
       .service = Service::kAuth,
       .fault = status(503),
       .before_start = true,
       .bound = 8s,
       .status_says = "503"},
      {.name = "federation never answers once",
       .service = Service::kAuth,
       .fault = {.kind = FaultKind::kHang, .count = 1},
       .before_start = true,
       .fails = false,
       .bound = 63s},
      {.name = "token lifetime 200 s", .outcome = Outcome::kUnaffected, .token_lifetime = 200s},
      {.name = "ingestion 500", .service = Service::kIngestion, .fault = status(500), .status_says = "500"},
      {.name = "ingestion 503", .service = Service::kIngestion, .fault = status(503), .status_says = "503"},
      {.name = "ingestion 429", .service = Service::kIngestion, .fault = status(429), .status_says = "429"},
      {.name = "ingestion reset", .service = Service::kIngestion, .fault = reset, .status_says = ""},
      // A post with no answer is tried three times, each try ending at the 60 s limit, 1 s apart.
      {.name = "ingestion never answers",
       .service = Service::kIngestion,
       .fault = hang,
       .bound = 184s,
       .status_says = ""},
      {.name = "ingestion 307", .service = Service::kIngestion, .fault = status(307), .status_says = ""},
      {.name = "ingestion not JSON", .service = Service::kIngestion, .fault = not_json, .status_says = ""},
      {.name = "CSV file on a full device",
       .outcome = Outcome::kExits1,
       .prepare = [](const fs::path& dir, auto&,
                     std::string&) { fs::create_symlink("/dev/full", dir / "logs" / "monitoring.txt"); }},
      {.name = "log directory unwritable (under a regular file)",
       .outcome = Outcome::kUnaffected,
       .prepare =
           [](const fs::path& dir, auto&, std::string& log_dir) {
             std::ofstream(dir / "file") << "x";
             log_dir = (dir / "file" / "logs").string();
           }},
      {.name = "HOST_PROC files truncated",
       .outcome = Outcome::kUnaffected,
       .extra_config = "telemetry:\n  sample: false\n",
       .prepare = BrokenProc(false)},
      {.name = "HOST_PROC files garbage",
       .outcome = Outcome::kUnaffected,
       .extra_config = "telemetry:\n  sample: false\n",
       .prepare = BrokenProc(true)},
  };
  testing::TempDir dir;
  std::vector<Tally> tallies(rows.size());
  std::vector<std::thread> runs;
  for (size_t i = 0; i < rows.size(); ++i) {
    runs.emplace_back([&, i] { tallies[i] = RunRow(rows[i], dir.path() / std::to_string(i)); });
  }
  for (std::thread& run : runs) run.join();
  for (size_t i = 0; i < rows.size(); ++i) {
    std::cout << (tallies[i].ok ? "[ ok   ] " : "[ FAIL ] ") << rows[i].name << ": " << tallies[i].what << "\n";
  }
}

}  // namespace
}  // namespace senlo
