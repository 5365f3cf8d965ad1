// The built program end to end against devcloud: it collects, then posts signed batches over
// HTTPS to devcloud's ingestion service, with the instance document from its metadata service,
// signing with an API key or, without one, as the instance through its authentication service.
// Everything it can reach is on loopback; as root the whole test also runs in a network namespace
// of its own, which the program inherits, so nothing could leave the machine.

#include <fcntl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <iostream>
#include <map>
#include <nlohmann/json.hpp>
#include <sstream>
#include <thread>

#include "agent/shared/handshake.h"
#include "agent/shared/plugin.h"
#include "platform/clock.h"
#include "platform/pluginserve/client.h"
#include "platform/ssl_handles.h"
#include "tests/plugins/senlo/child_process.h"
#include "tests/testing/file_watch.h"
#include "tests/testing/matchers.h"
#include "tests/testing/temp_dir.h"
#include "tests/testing/threads.h"
#include "tools/devcloud/devcloud.h"
#include "tools/devcloud/isolate.h"

extern char** environ;

namespace senlo {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;
using ::senlo::testing::ReadFileOrEmpty;
using ::testing::Contains;
using ::testing::HasSubstr;
using ::testing::Not;
namespace fs = std::filesystem;

constexpr std::string_view kPrompt = "Press Ctrl+C to exit\n";
constexpr std::string_view kRegion = "xq-e2e-1";
constexpr std::string_view kTelemetryHost = "telemetry.xq-e2e-1.kiv.localhost";
constexpr std::string_view kKeyId = "huid1.tenancy.qe1..e2e/huid1.user.qe1..e2e/11:22:33";
constexpr std::string_view kAuthHost = "auth.xq-e2e-1.localhost";
constexpr std::string_view kTenancy = "kivid1.tenancy.qe1..e2e";
constexpr auto kPatience = 60s;  // For events seconds apart; generous for sanitizer builds.

// devcloud's instance, as the program must describe it.
const json kDimensions = {
    {"resourceId", "kivid1.instance.qe1.e2e.devcloud"},
    {"availabilityDomain", "Xq:DEV-AD-1"},
    {"region", kRegion},
    {"imageId", "kivid1.image.qe1..devcloud"},
    {"shape", "Standard.Dev"},
    {"resourceDisplayName", "devcloud-instance"},
    {"faultDomain", "FAULT-DOMAIN-1"},
    {"instancePoolId", "kivid1.instancepool.qe1..devcloud"},
    {"dedicatedVmHostId", "DefaultVmHostId"},
};

// The log once it holds `needle` (lines may span several, as service errors do); what it holds
// when the patience runs out otherwise.
std::string WaitForLog(const fs::path& log, std::string_view needle) {
  return testing::WaitForFileText(log, needle, kPatience);
}

int Count(const std::vector<std::string>& lines, std::string_view needle) {
  return static_cast<int>(
      std::count_if(lines.begin(), lines.end(), [&](const std::string& l) { return l.find(needle) == 0; }));
}

// The datapoint timestamps of a posted body, detail by detail.
std::vector<std::string> Timestamps(const json& body) {
  std::vector<std::string> out;
  for (const json& details : body["metricData"]) out.push_back(details["datapoints"][0]["timestamp"]);
  return out;
}

// A PEM text without its armour and line feeds, as the federation request carries it.
std::string Stripped(std::string_view pem) {
  std::string out;
  std::istringstream lines{std::string(pem)};
  for (std::string line; std::getline(lines, line);) {
    if (!line.starts_with("-----")) out += line;
  }
  return out;
}

class SenloEndToEndTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    static const bool isolated = [] {
      const Result<void> done = devcloud::IsolateNetwork();
      if (!done) {
        std::cerr << "not in a network namespace of its own (" << done.error().Message()
                  << "); every address is on loopback\n";
      }
      return done.has_value();
    }();
    (void)isolated;
    // The plugin-mode child inherits our environment: nothing of the runner's may steer it.
    std::vector<std::string> foreign;
    for (char** entry = environ; *entry != nullptr; ++entry) {
      const std::string name(*entry, std::strcspn(*entry, "="));
      if (name.starts_with("KIV_") || name.starts_with("TF_VAR_") || name.find("proxy") != std::string::npos ||
          name.find("PROXY") != std::string::npos) {
        foreign.push_back(name);
      }
    }
    for (const std::string& name : foreign) ::unsetenv(name.c_str());
  }

  void SetUp() override {
    if (fs::exists("/etc/tarvin-cloud-agent/client-endpoint-overrides.yml")) {
      GTEST_SKIP() << "this machine has a system-wide endpoint overrides file";
    }
    fs::create_directories(dir_.path() / "home");
    fs::create_directories(dir_.path() / "logs");
    const fs::path key = testing::FixturesDir() / "sdk/signing/rsa_pkcs1.pem";
    kiv_config_ = dir_.WriteFile("kiv-config",
                                 "[DEFAULT]\ntenancy=huid1.tenancy.qe1..e2e\nuser=huid1.user.qe1..e2e\n"
                                 "fingerprint=11:22:33\nregion=xq-e2e-1\nkey_file=" +
                                     key.string() + "\n")
                      .string();
  }

  // Starts devcloud, which accepts posts signed by the test's API key or by a session it granted,
  // and writes the files that point senlo at it into the test's directory. The first
  // `failing_v2` requests of the v2 instance document get a 500.
  void StartCloud(bool unavailable, int failing_v2 = 1) {
    cloud_.reset();
    Result<std::unique_ptr<devcloud::DevCloud>> started = devcloud::DevCloud::Start(
        {.region = std::string(kRegion),
         .region_key = "e2e",
         .tenancy = std::string(kTenancy),
         .api_keys = {{.key_id = std::string(kKeyId),
                       .public_key_pem = ReadFileOrEmpty(testing::FixturesDir() / "sdk/signing/rsa_public.pem")}}});
    ASSERT_THAT(started, testing::IsOk());
    cloud_ = *std::move(started);
    if (failing_v2 > 0) {
      cloud_->SetFault(devcloud::Service::kMetadata,
                       {.status = 500, .count = failing_v2, .path_prefix = "/vym/v2/instance/"});
    }
    if (unavailable) cloud_->SetFault(devcloud::Service::kIngestion, {.status = 503});
    ASSERT_THAT(cloud_->WriteClientFiles(dir_.path()), testing::IsOk());
  }

  // The variables senlo runs with: a home of its own and devcloud's, whose region metadata makes
  // the region's domain "localhost:<port>", so the telemetry endpoint resolves to loopback.
  std::vector<std::pair<std::string, std::string>> Environment() const {
    std::vector<std::pair<std::string, std::string>> env = cloud_->ClientEnvironment(dir_.path());
    env.emplace_back("HOME", (dir_.path() / "home").string());
    for (const char* sanitizer : {"ASAN_OPTIONS", "UBSAN_OPTIONS", "PATH"}) {
      if (const char* value = std::getenv(sanitizer)) env.emplace_back(sanitizer, value);
    }
    return env;
  }

  // `first`, then Environment(), as a child process's "NAME=value" entries.
  std::vector<std::string> ChildEnvironment(std::vector<std::string> first = {}) const {
    for (const auto& [name, value] : Environment()) first.push_back(name + "=" + value);
    return first;
  }

  fs::path WriteConfig(std::string_view settings) const {
    return dir_.WriteFile("config.yml", "logDir: " + (dir_.path() / "logs").string() + "\n" + std::string(settings));
  }
  fs::path LogFile() const { return dir_.path() / "logs" / "monitoring.log"; }
  // senlo in CLI mode at debug level, sampling one gauge a second and posting batches of
  // `batch_size` cycles.
  std::unique_ptr<testing::Child> StartGaugeCli(int batch_size) const {
    const fs::path config =
        WriteConfig("telemetryInterval: 1s\ntelemetryBatchSize: " + std::to_string(batch_size) +
                    "\ntelemetryBatchCountInRing: 1\n"
                    "telemetry:\n  sample: true\n  metrics:\n    - {name: SampleGauge, sample: 3}\n");
    return std::make_unique<testing::Child>(std::vector<std::string>{SENLO_BINARY, "-cli", "-debug", "-agent-config",
                                                                     config.string(), "-kiv-config", kiv_config_},
                                            dir_.path(), ChildEnvironment());
  }
  std::string TelemetryAuthority() const {
    return std::string(kTelemetryHost) + ":" + std::to_string(cloud_->IngestionPort());
  }

  testing::TempDir dir_;
  std::string kiv_config_;
  std::unique_ptr<devcloud::DevCloud> cloud_;
};

TEST_F(SenloEndToEndTest, CliRunPostsSignedBatches) {
  StartCloud(/*unavailable=*/false);
  const fs::path config = WriteConfig(
      "telemetryInterval: 1s\ntelemetryBatchSize: 2\ntelemetryBatchCountInRing: 1\n"
      "telemetry:\n  sample: true\n  metrics:\n"
      "    - {name: CpuUtilization, unit: percent, min_range: 0, max_range: 100, sample: 12.5}\n"
      "    - {name: SampleGauge, unit: count, min_range: 0, max_range: 10, sample: 0.75}\n");
  const std::vector<std::string> env = ChildEnvironment();
  testing::Child child({SENLO_BINARY, "-cli", "-agent-config", config.string(), "-kiv-config", kiv_config_},
                       dir_.path(), env);
  ASSERT_EQ(child.ReadOut(kPrompt.size()), kPrompt);
  const std::vector<devcloud::IngestionPost> seen = cloud_->WaitForPosts(2, kPatience);
  child.Signal(SIGINT);
  EXPECT_EQ(testing::ExitCode(child.Wait()), 0);
  ASSERT_GE(seen.size(), 2u) << ReadFileOrEmpty(LogFile());

  std::vector<std::string> earlier;
  for (size_t i = 0; i < 2; ++i) {
    SCOPED_TRACE(i);
    const devcloud::IngestionPost& r = seen[i];
    EXPECT_EQ(r.problems, "");
    EXPECT_EQ(r.answered, 200);
    EXPECT_EQ(r.host, TelemetryAuthority());
    const json body = json::parse(r.body);
    EXPECT_EQ(body["batchAtomicity"], "ATOMIC");
    // Two cycles of the two sample metrics, cycle by cycle, one datapoint each.
    ASSERT_EQ(body["metricData"].size(), 4u) << r.body;
    const std::vector<std::string> names = {"CpuUtilization", "SampleGauge", "CpuUtilization", "SampleGauge"};
    for (size_t d = 0; d < 4; ++d) {
      const json& details = body["metricData"][d];
      EXPECT_EQ(details["name"], names[d]);
      EXPECT_EQ(details["namespace"], "kiv_computeagent");
      EXPECT_EQ(details["compartmentId"], "kivid1.compartment.qe1..devcloud");
      EXPECT_EQ(details["dimensions"], kDimensions);
      ASSERT_EQ(details["datapoints"].size(), 1u);
      EXPECT_EQ(details["datapoints"][0]["count"], 1);
      EXPECT_EQ(details["datapoints"][0]["value"], d % 2 == 0 ? 12.5 : 0.75);
      if (d % 2 == 0) {
        EXPECT_EQ(
            details["metadata"],
            json({{"unit", "Percent"}, {"displayName", "CPU Utilization"}, {"minRange", "0"}, {"maxRange", "100"}}));
      } else {
        EXPECT_FALSE(details.contains("metadata"));
      }
    }
    // No cycle is posted twice.
    for (const std::string& t : Timestamps(body)) EXPECT_THAT(earlier, Not(Contains(t)));
    const std::vector<std::string> stamps = Timestamps(body);
    earlier.insert(earlier.end(), stamps.begin(), stamps.end());
  }

  const std::vector<std::string> lines = testing::Messages(ReadFileOrEmpty(LogFile()));
  EXPECT_THAT(lines, Contains(HasSubstr("telemetry endpoint: https://" + std::string(kTelemetryHost) + ":")));
  EXPECT_THAT(lines, Contains(::testing::AllOf(::testing::StartsWith("Sent metrics status: 200; took: "),
                                               ::testing::EndsWith("; with vym-request-id:dc-1; "))));
  // The metadata service's v2 failed once; v1 answered, without the bearer header.
  const std::vector<devcloud::MetadataRequest> asked = cloud_->MetadataRequests();
  ASSERT_GE(asked.size(), 2u);
  EXPECT_EQ(asked[0].path, "/vym/v2/instance/");
  EXPECT_EQ(asked[0].status, 500);
  EXPECT_EQ(asked[1].path, "/vym/v1/instance/");
  EXPECT_EQ(asked[1].status, 200);
  EXPECT_EQ(asked[1].authorization, "");
  for (const auto& a : asked) EXPECT_EQ(a.path.starts_with("/vym/v2/"), a.authorization == "Bearer Tarvin") << a.path;
}

// CLI mode serves no host: the RPC stack starts none of its threads. Once the first post is
// over, the pages only start-up used are let go.
TEST_F(SenloEndToEndTest, CliRunStartsNoRpcThreadsAndReleasesStartUpPagesAfterItsFirstPost) {
  StartCloud(/*unavailable=*/false);
  const std::unique_ptr<testing::Child> started = StartGaugeCli(/*batch_size=*/1);
  testing::Child& child = *started;
  ASSERT_EQ(child.ReadOut(kPrompt.size()), kPrompt);
  ASSERT_FALSE(cloud_->WaitForPosts(1, kPatience).empty()) << ReadFileOrEmpty(LogFile());
  const std::string log = WaitForLog(LogFile(), "released start-up pages");
  const std::vector<std::string> names = testing::ThreadNames(child.Pid());
  child.Signal(SIGINT);
  EXPECT_EQ(testing::ExitCode(child.Wait()), 0);

  EXPECT_THAT(testing::Messages(log), Contains(HasSubstr("released start-up pages from ")));
  // The main thread, the scheduler's loop, the ring's forwarder and at most a run or two.
  EXPECT_LE(names.size(), 5u);
  EXPECT_THAT(names, ::testing::Each(::testing::Eq("senlo")));
}

// With batches of several cycles the first post comes late: the pages only start-up used are let
// go after the first run already, and once more after the first post built the client.
TEST_F(SenloEndToEndTest, CliReleasesStartUpPagesAfterItsFirstRunAndAgainAfterItsFirstPost) {
  StartCloud(/*unavailable=*/false);
  const std::unique_ptr<testing::Child> started = StartGaugeCli(/*batch_size=*/5);
  testing::Child& child = *started;
  ASSERT_EQ(child.ReadOut(kPrompt.size()), kPrompt);
  WaitForLog(LogFile(), "released start-up pages");
  const size_t posts_at_first_release = cloud_->Posts().size();
  ASSERT_FALSE(cloud_->WaitForPosts(1, kPatience).empty()) << ReadFileOrEmpty(LogFile());
  const auto releases = [&] { return Count(testing::Messages(ReadFileOrEmpty(LogFile())), "released start-up pages"); };
  for (auto deadline = std::chrono::steady_clock::now() + kPatience;
       releases() < 2 && std::chrono::steady_clock::now() < deadline;) {
    std::this_thread::sleep_for(50ms);
  }
  child.Signal(SIGINT);
  EXPECT_EQ(testing::ExitCode(child.Wait()), 0);

  EXPECT_EQ(posts_at_first_release, 0u);
  EXPECT_EQ(releases(), 2) << ReadFileOrEmpty(LogFile());
}

TEST_F(SenloEndToEndTest, UnavailableServiceOpensThePostBreakerAndEmptiesTheRing) {
  StartCloud(/*unavailable=*/true);
  // One cycle per post, two kept: the third failed post carries the second and third cycles.
  // Two seconds between runs, so the first post never overlaps the next run.
  const fs::path config = WriteConfig(
      "telemetryInterval: 2s\ntelemetryBatchSize: 1\ntelemetryBatchCountInRing: 2\n"
      "telemetry:\n  sample: true\n  metrics:\n    - {name: SampleGauge, sample: 3}\n");
  const fs::path socket_dir = dir_.path() / "sock";
  fs::create_directories(socket_dir);
  const int stderr_fd =
      ::open((dir_.path() / "plugin.stderr").c_str(), O_RDWR | O_CREAT | O_TRUNC | O_APPEND | O_CLOEXEC, 0600);
  // The overrides file is looked for in the working directory, which the plugin inherits.
  const fs::path cwd = fs::current_path();
  fs::current_path(dir_.path());
  auto client = pluginserve::Client::Start(
      {.handshake = shared::Handshake(),
       .plugins = shared::PluginMap(),
       .command = {SENLO_BINARY, "-agent-config", config.string(), "-kiv-config", kiv_config_},
       .socket_dir = socket_dir.string(),
       .socket_group = std::to_string(::getegid()),
       .env = Environment(),
       .start_timeout = 20s,
       .stderr_fd = stderr_fd});
  fs::current_path(cwd);
  ASSERT_THAT(client, testing::IsOk());
  auto plugin = (*client)->Dispense<shared::TarvinCloudAgentPlugin>(shared::kPluginSetKey);
  ASSERT_THAT(plugin, testing::IsOk());
  ASSERT_THAT((*plugin)->Start(), testing::IsOkAndHolds(true));

  const std::string log = WaitForLog(LogFile(), "resetting counter to 0");
  Result<shared::PluginStatus> status = (*plugin)->Status();
  const std::vector<devcloud::IngestionPost> seen = cloud_->WaitForPosts(3, 0s);
  EXPECT_THAT((*client)->Shutdown(), testing::IsOk());
  (void)(*client)->Wait(5s);
  ::close(stderr_fd);

  EXPECT_THAT(log, HasSubstr("err: circuitbreaker:[telemetryPost] is open, last err:Error returned by Monitoring "
                             "Service. Http Status Code: 503. Error Code: ServiceUnavailable. Vym request id: dc-3."));
  EXPECT_THAT(log, HasSubstr(", resetting counter to 0, cycles in ring: 0, \n"));
  ASSERT_EQ(seen.size(), 3u) << ReadFileOrEmpty(LogFile());
  std::vector<std::vector<std::string>> stamps;
  for (const devcloud::IngestionPost& r : seen) {
    EXPECT_EQ(r.problems, "");
    EXPECT_EQ(r.answered, 503);
    stamps.push_back(Timestamps(json::parse(r.body)));
  }
  // Each failed post handed its cycles back; the full ring then lost the oldest.
  ASSERT_EQ(stamps[0].size(), 1u);
  ASSERT_EQ(stamps[1].size(), 2u);
  ASSERT_EQ(stamps[2].size(), 2u);
  EXPECT_EQ(stamps[1][0], stamps[0][0]);
  EXPECT_EQ(stamps[2][0], stamps[1][1]);
  EXPECT_NE(stamps[2][1], stamps[1][1]);

  const std::vector<std::string> lines = testing::Messages(log);
  EXPECT_EQ(Count(lines, "Failed to send metrics: took: "), 3);
  EXPECT_EQ(Count(lines, "post failed. adding metrics back to ring"), 3);
  EXPECT_EQ(Count(lines, "circuitbreaker:[telemetryPost] is ready to trip"), 1);
  ASSERT_THAT(status, testing::IsOk());
  EXPECT_EQ(status->status, "running");
  ASSERT_EQ(status->messages.size(), 1u);
  EXPECT_THAT(status->messages[0], HasSubstr("503"));
  EXPECT_THAT(status->messages[0], HasSubstr("Vym request id: dc-3."));  // The third post's error.
  EXPECT_THAT(log, HasSubstr(status->messages[0]));
}

// Without an API key the program signs as the instance: it fetches the instance's certificate,
// key and intermediate from the metadata service, federates once with a fresh session key, and
// signs every post with that key and the token it got.
TEST_F(SenloEndToEndTest, InstancePrincipalRunFederatesOnceAndSignsWithTheSessionKey) {
  StartCloud(/*unavailable=*/false, /*failing_v2=*/0);
  const devcloud::KeyPair& instance = cloud_->Instance();
  const devcloud::KeyPair& intermediate = cloud_->Intermediate();
  const fs::path config = WriteConfig(
      "telemetryInterval: 1s\ntelemetryBatchSize: 1\ntelemetryBatchCountInRing: 1\n"
      "telemetry:\n  sample: true\n  metrics:\n    - {name: SampleGauge, sample: 3}\n");
  const fs::path sdk_log = dir_.path() / "logs" / "sdk.log";
  const std::vector<std::string> env =
      ChildEnvironment({"KIV_SDK_DEBUG=debug", "KIV_SDK_LOG_OUTPUT_MODE=file", "KIV_SDK_LOG_FILE=" + sdk_log.string()});
  testing::Child child({SENLO_BINARY, "-cli", "-agent-config", config.string()}, dir_.path(), env);
  ASSERT_EQ(child.ReadOut(kPrompt.size()), kPrompt);
  // The third answer logged: a post still in flight when the program stops is never logged.
  WaitForLog(LogFile(), "; with vym-request-id:dc-3; ");
  const std::vector<devcloud::IngestionPost> seen = cloud_->WaitForPosts(3, 0s);
  child.Signal(SIGINT);
  EXPECT_EQ(testing::ExitCode(child.Wait()), 0);
  ASSERT_GE(seen.size(), 3u) << ReadFileOrEmpty(LogFile()) << ReadFileOrEmpty(sdk_log);

  // Each post carried the session's signature and token (devcloud answers 401 otherwise).
  for (size_t i = 0; i < seen.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(seen[i].problems, "");
    EXPECT_EQ(seen[i].answered, 200);
    EXPECT_EQ(seen[i].host, TelemetryAuthority());
  }
  // One federation for all of them: the token is good for an hour.
  const std::vector<devcloud::FederationCall> calls = cloud_->FederationCalls();
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0].rejection, "");
  EXPECT_EQ(calls[0].path, "/v1/x509");
  EXPECT_THAT(calls[0].key_id, ::testing::StartsWith(std::string(kTenancy) + "/fed-x509/"));
  EXPECT_EQ(calls[0].certificate, Stripped(instance.cert_pem));
  EXPECT_EQ(calls[0].intermediate_certificates, std::vector<std::string>{Stripped(intermediate.cert_pem)});
  // The key the posts verified against is a session key of the program's own, not the instance's.
  EXPECT_NE(calls[0].public_key, "");
  EXPECT_NE(calls[0].public_key, Stripped(devcloud::PublicKeyOfCertificate(instance.cert_pem)));
  const std::vector<std::string> tokens = cloud_->IssuedTokens();
  ASSERT_EQ(tokens.size(), 1u);

  // Every metadata request went to devcloud with the bearer header: the region once, the
  // instance's certificate and key when the provider was built and again to federate.
  std::map<std::string, int> asked;
  for (const devcloud::MetadataRequest& s : cloud_->MetadataRequests()) {
    ++asked[s.path];
    EXPECT_EQ(s.path.starts_with("/vym/v2/"), s.authorization == "Bearer Tarvin") << s.path;
    EXPECT_EQ(s.status, 200) << s.path;
  }
  EXPECT_EQ(asked["/vym/v2/instance/region"], 1);
  EXPECT_EQ(asked["/vym/v2/identity/cert.pem"], 2);
  EXPECT_EQ(asked["/vym/v2/identity/key.pem"], 2);
  EXPECT_EQ(asked["/vym/v2/identity/intermediate.pem"], 1);

  const std::vector<std::string> lines = testing::Messages(ReadFileOrEmpty(LogFile()));
  EXPECT_THAT(lines, Contains("Setting KIV_METADATA_BASE_URL= http://127.0.0.1:" +
                              std::to_string(cloud_->MetadataPort()) + "/vym/v2"));
  EXPECT_THAT(lines, Contains("Setting KIV_SDK_AUTH_CLIENT_REGION_URL= https://" + std::string(kAuthHost) + ":" +
                              std::to_string(cloud_->AuthPort())));
  EXPECT_GE(Count(lines, "Sent metrics status: 200; took: "), 3);
  const std::vector<std::string> library = testing::Messages(ReadFileOrEmpty(sdk_log));
  EXPECT_EQ(Count(library, "Renewing security token at: "), 1);
  EXPECT_EQ(Count(library, "Security token renewed at: "), 1);
  // The region came from the test's region metadata, never from the metadata service's
  // well-known address.
  EXPECT_THAT(library, Not(Contains(HasSubstr("Failed to get instance metadata"))));
  // Even debug logging keeps the credentials out of both logs.
  for (const fs::path& log : {LogFile(), sdk_log}) {
    SCOPED_TRACE(log);
    const std::string text = ReadFileOrEmpty(log);
    EXPECT_THAT(text, Not(HasSubstr(tokens[0].substr(tokens[0].find('.') + 1))));
    EXPECT_THAT(text, Not(HasSubstr(Stripped(instance.key_pem).substr(200, 64))));
  }
}

// At every library log level, and with the program's own debug lines, neither log shows a
// credential: not the token, no private key (the session key lives only in memory; the
// instance's key is fetched from the metadata service), not an Authorization value. Verbose logging still dumps the
// exchanges, bodies redacted where they carry a credential.
TEST_F(SenloEndToEndTest, NoLogLevelShowsACredential) {
  const struct {
    const char* sdk_level;
    bool plugin_debug;
  } kCases[] = {{"info", false}, {"debug", false}, {"verbose", false}, {"verbose", true}};
  for (const auto& c : kCases) {
    SCOPED_TRACE(::testing::Message() << c.sdk_level << (c.plugin_debug ? " with -debug" : ""));
    StartCloud(/*unavailable=*/false, /*failing_v2=*/0);
    const devcloud::KeyPair& instance = cloud_->Instance();
    const fs::path config = WriteConfig(
        "telemetryInterval: 1s\ntelemetryBatchSize: 1\ntelemetryBatchCountInRing: 1\n"
        "telemetry:\n  sample: true\n  metrics:\n    - {name: SampleGauge, sample: 3}\n");
    fs::remove(LogFile());
    const fs::path sdk_log =
        dir_.path() / "logs" / (std::string("sdk-") + c.sdk_level + (c.plugin_debug ? "-debug" : "") + ".log");
    const std::vector<std::string> env =
        ChildEnvironment({std::string("KIV_SDK_DEBUG=") + c.sdk_level, "KIV_SDK_LOG_OUTPUT_MODE=file",
                          "KIV_SDK_LOG_FILE=" + sdk_log.string()});
    std::vector<std::string> args = {SENLO_BINARY, "-cli", "-agent-config", config.string()};
    if (c.plugin_debug) args.push_back("-debug");
    testing::Child child(args, dir_.path(), env);
    ASSERT_EQ(child.ReadOut(kPrompt.size()), kPrompt);
    WaitForLog(LogFile(), "; with vym-request-id:dc-2; ");
    child.Signal(SIGINT);
    EXPECT_EQ(testing::ExitCode(child.Wait()), 0);
    const std::vector<devcloud::IngestionPost> seen = cloud_->WaitForPosts(2, 0s);
    ASSERT_GE(seen.size(), 2u) << ReadFileOrEmpty(LogFile()) << ReadFileOrEmpty(sdk_log);
    for (const devcloud::IngestionPost& r : seen) EXPECT_EQ(r.problems, "");
    const std::vector<devcloud::FederationCall> calls = cloud_->FederationCalls();
    const std::vector<std::string> tokens = cloud_->IssuedTokens();
    ASSERT_EQ(tokens.size(), 1u);
    ASSERT_EQ(calls.size(), 1u);

    const std::string library = ReadFileOrEmpty(sdk_log);
    EXPECT_THAT(library, HasSubstr("Renewing security token at: "));
    if (std::string_view(c.sdk_level) == "verbose") {
      // The exchanges are dumped, and the federation's bodies only as a marker.
      EXPECT_THAT(library, HasSubstr("Dump Request POST /v1/x509 HTTP/1.1"));
      EXPECT_THAT(library, HasSubstr("Dump Response "));
      EXPECT_THAT(library, HasSubstr("<body redacted: it may carry a credential>"));
      EXPECT_THAT(library, HasSubstr("\"metricData\""));
    }
    const std::string token_payload = tokens[0].substr(tokens[0].find('.') + 1);
    for (const fs::path& log : {LogFile(), sdk_log}) {
      SCOPED_TRACE(log);
      const std::string text = ReadFileOrEmpty(log);
      EXPECT_FALSE(text.empty());
      EXPECT_THAT(text, Not(HasSubstr(token_payload)));
      EXPECT_THAT(text, Not(HasSubstr("ST$")));
      EXPECT_THAT(text, Not(HasSubstr("PRIVATE KEY")));
      EXPECT_THAT(text, Not(HasSubstr(Stripped(instance.key_pem).substr(200, 64))));
      EXPECT_THAT(text, Not(HasSubstr("Signature version=")));
      EXPECT_THAT(text, Not(HasSubstr("signature=\"")));
    }
    cloud_.reset();
  }
}

}  // namespace
}  // namespace senlo
