// The built program end to end: it collects, then posts signed batches over HTTPS to a fake
// ingestion endpoint, with the instance document from a fake metadata service, signing with an
// API key or, without one, as the instance through a fake authentication service. Everything it
// can reach is a loopback fake; as root the whole test also runs in a network namespace of its
// own, which the program inherits, so nothing could leave the machine.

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
#include "tests/plugins/senlo/e2e_fakes.h"
#include "tests/sdk/common/auth/auth_testing.h"
#include "tests/sdk/common/auth/fake_auth_service.h"
#include "tests/testing/matchers.h"
#include "tests/testing/temp_dir.h"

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
constexpr auto kPatience = 60s;  // For events seconds apart; generous for sanitizer builds.

const json kDimensions = {
    {"resourceId", "huid1.instance.qe1..e2e"},
    {"availabilityDomain", "Xq:E2E-AD-1"},
    {"region", kRegion},
    {"imageId", "huid1.image.qe1..e2e"},
    {"shape", "Standard.E2E"},
    {"resourceDisplayName", "e2e-host"},
    {"faultDomain", "FAULT-DOMAIN-3"},
    {"instancePoolId", "huid1.pool.qe1..e2e"},
    {"dedicatedVmHostId", "DefaultVmHostId"},
};

std::string InstanceDocument() {
  return json{{"id", "huid1.instance.qe1..e2e"},
              {"compartmentId", "huid1.compartment.qe1..e2e"},
              {"availabilityDomain", "Xq:E2E-AD-1"},
              {"faultDomain", "FAULT-DOMAIN-3"},
              {"image", "huid1.image.qe1..e2e"},
              {"region", "e2e"},
              {"canonicalRegionName", kRegion},
              {"shape", "Standard.E2E"},
              {"displayName", "e2e-host"},
              {"instancePoolId", "huid1.pool.qe1..e2e"},
              {"regionInfo", {{"realmKey", "qe1"}, {"regionKey", "E2E"}, {"regionIdentifier", kRegion}}}}
      .dump();
}

// The log once it holds `needle` (lines may span several, as service errors do); what it holds
// when the patience runs out otherwise.
std::string WaitForLog(const fs::path& log, std::string_view needle) {
  const auto deadline = std::chrono::steady_clock::now() + kPatience;
  std::string text = ReadFileOrEmpty(log);
  while (text.find(needle) == std::string::npos && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(50ms);  // A real process writes the file; there is no clock to advance.
    text = ReadFileOrEmpty(log);
  }
  return text;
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

std::string PublicKeyOfCertificate(const std::string& cert_pem) {
  platform::Bio in(BIO_new_mem_buf(cert_pem.data(), static_cast<int>(cert_pem.size())));
  platform::X509Cert cert(PEM_read_bio_X509(in.get(), nullptr, nullptr, nullptr));
  platform::Bio out(BIO_new(BIO_s_mem()));
  if (!cert || PEM_write_bio_PUBKEY(out.get(), X509_get0_pubkey(cert.get())) != 1) return "";
  char* data = nullptr;
  const long size = BIO_get_mem_data(out.get(), &data);
  return std::string(data, static_cast<size_t>(size));
}

std::string PublicKeyPem(std::string_view stripped) {
  std::string pem = "-----BEGIN PUBLIC KEY-----\n";
  for (size_t i = 0; i < stripped.size(); i += 64) pem += std::string(stripped.substr(i, 64)) + "\n";
  return pem + "-----END PUBLIC KEY-----\n";
}

class SenloEndToEndTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    static const bool isolated = [] {
      std::string why;
      const bool done = e2e::IsolateNetwork(why);
      if (!done) std::cerr << "not in a network namespace of its own (" << why << "); every address is a fake\n";
      return done;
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
    ca_pem_ = dir_.WriteFile("ca.pem", ca_.CertPem()).string();
  }

  // Starts both fakes and writes the overrides file that points senlo at them (and at whatever
  // `more_overrides` names).
  void StartFakes(bool unavailable, std::function<e2e::Signer()> signer, int failing_v2 = 1,
                  std::string_view more_overrides = "") {
    metadata_ = std::make_unique<e2e::FakeMetadataService>(InstanceDocument(), failing_v2);
    ingestion_ = std::make_unique<e2e::FakeIngestion>(e2e::FakeIngestion::Settings{
        .identity = ca_.Issue(std::string(kTelemetryHost), {std::string(kTelemetryHost)}, {}),
        .signer = std::move(signer),
        .unavailable = unavailable});
    dir_.WriteFile("client-endpoint-overrides.yml", "metadataIp: 127.0.0.1:" + std::to_string(metadata_->Port()) +
                                                        "\ntelemetryEndpointPrefix: telemetry\n" +
                                                        std::string(more_overrides));
  }

  // The fakes of a run that signs as the instance: the authentication service (named by the
  // overrides) and a metadata service that serves the instance's identity.
  void StartInstanceFakes(const common::testing::CertAndKey& instance,
                          const common::testing::CertAndKey& intermediate) {
    auth_ = std::make_unique<common::testing::FakeAuthService>(
        ca_.Issue(std::string(kAuthHost), {std::string(kAuthHost)}, {}), platform::RealClock());
    StartFakes(/*unavailable=*/false, [this] { return SessionSigner(); }, /*failing_v2=*/0,
               "authEndpointPrefix: auth\nauthEndpointSuffix: localhost:" + std::to_string(auth_->Port()) + "\n");
    // The region by its short code, which only the test region's metadata turns into a region.
    metadata_->Serve("/instance/region", "e2e");
    metadata_->Serve("/identity/cert.pem", instance.cert_pem);
    metadata_->Serve("/identity/key.pem", instance.key_pem);
    metadata_->Serve("/identity/intermediate.pem", intermediate.cert_pem);
  }

  static std::function<e2e::Signer()> ApiKeySigner() {
    return
        [signer = e2e::Signer{.public_key_pem = ReadFileOrEmpty(testing::FixturesDir() / "sdk/signing/rsa_public.pem"),
                              .key_id = std::string(kKeyId)}] { return signer; };
  }

  // The session of the last token the authentication service issued: its public key from the
  // federation request that got the token.
  e2e::Signer SessionSigner() const {
    const std::vector<common::testing::FederationCall> calls = auth_->Calls();
    const std::vector<std::string> tokens = auth_->IssuedTokens();
    const auto granted = std::find_if(calls.rbegin(), calls.rend(),
                                      [](const common::testing::FederationCall& c) { return c.rejection.empty(); });
    if (tokens.empty() || granted == calls.rend()) return {};
    return {.public_key_pem = PublicKeyPem(granted->public_key), .key_id = "ST$" + tokens.back()};
  }

  // The variables senlo runs with: a home of its own, our CA, and the test region, whose realm's
  // domain is "localhost:<port>" so the telemetry endpoint resolves to loopback.
  std::vector<std::pair<std::string, std::string>> Environment() const {
    const json region = {{"realmKey", "qe77"},
                         {"realmDomainComponent", "localhost:" + std::to_string(ingestion_->Port())},
                         {"regionKey", "e2e"},
                         {"regionIdentifier", kRegion}};
    std::vector<std::pair<std::string, std::string>> env = {{"HOME", (dir_.path() / "home").string()},
                                                            {"KIV_DEFAULT_CERTS_PATH", ca_pem_},
                                                            {"KIV_REGION_METADATA", region.dump()}};
    for (const char* sanitizer : {"ASAN_OPTIONS", "UBSAN_OPTIONS", "PATH"}) {
      if (const char* value = std::getenv(sanitizer)) env.emplace_back(sanitizer, value);
    }
    return env;
  }

  fs::path WriteConfig(std::string_view settings) const {
    return dir_.WriteFile("config.yml", "logDir: " + (dir_.path() / "logs").string() + "\n" + std::string(settings));
  }
  fs::path LogFile() const { return dir_.path() / "logs" / "monitoring.log"; }

  testing::TempDir dir_;
  common::testing::TestCa ca_{"senlo e2e CA"};
  std::string kiv_config_;
  std::string ca_pem_;
  // Before the ingestion fake, whose signer reads it until it stops.
  std::unique_ptr<common::testing::FakeAuthService> auth_;
  std::unique_ptr<e2e::FakeMetadataService> metadata_;
  std::unique_ptr<e2e::FakeIngestion> ingestion_;
};

TEST_F(SenloEndToEndTest, CliRunPostsSignedBatches) {
  StartFakes(/*unavailable=*/false, ApiKeySigner());
  const fs::path config = WriteConfig(
      "telemetryInterval: 1s\ntelemetryBatchSize: 2\ntelemetryBatchCountInRing: 1\n"
      "telemetry:\n  sample: true\n  metrics:\n"
      "    - {name: CpuUtilization, unit: percent, min_range: 0, max_range: 100, sample: 12.5}\n"
      "    - {name: SampleGauge, unit: count, min_range: 0, max_range: 10, sample: 0.75}\n");
  std::vector<std::string> env;
  for (const auto& [name, value] : Environment()) env.push_back(name + "=" + value);
  testing::Child child({SENLO_BINARY, "-cli", "-agent-config", config.string(), "-kiv-config", kiv_config_},
                       dir_.path(), env);
  ASSERT_EQ(child.ReadOut(kPrompt.size()), kPrompt);
  const std::vector<e2e::IngestionRequest> seen = ingestion_->WaitForRequests(2, kPatience);
  child.Signal(SIGINT);
  EXPECT_EQ(testing::ExitCode(child.Wait()), 0);
  ASSERT_GE(seen.size(), 2u) << ReadFileOrEmpty(LogFile());

  std::vector<std::string> earlier;
  for (size_t i = 0; i < 2; ++i) {
    SCOPED_TRACE(i);
    const e2e::IngestionRequest& r = seen[i];
    EXPECT_EQ(r.problems, "");
    EXPECT_EQ(r.answered, 200);
    EXPECT_EQ(r.host, std::string(kTelemetryHost) + ":" + std::to_string(ingestion_->Port()));
    const json body = json::parse(r.body);
    EXPECT_EQ(body["batchAtomicity"], "ATOMIC");
    // Two cycles of the two sample metrics, cycle by cycle, one datapoint each.
    ASSERT_EQ(body["metricData"].size(), 4u) << r.body;
    const std::vector<std::string> names = {"CpuUtilization", "SampleGauge", "CpuUtilization", "SampleGauge"};
    for (size_t d = 0; d < 4; ++d) {
      const json& details = body["metricData"][d];
      EXPECT_EQ(details["name"], names[d]);
      EXPECT_EQ(details["namespace"], "kiv_computeagent");
      EXPECT_EQ(details["compartmentId"], "huid1.compartment.qe1..e2e");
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
                                               ::testing::EndsWith("; with vym-request-id:e2e-1; "))));
  // The metadata service's v2 failed once; v1 answered, without the bearer header.
  const std::vector<e2e::FakeMetadataService::Seen> asked = metadata_->Requests();
  ASSERT_GE(asked.size(), 2u);
  EXPECT_EQ(asked[0].version, "v2");
  EXPECT_EQ(asked[0].status, 500);
  EXPECT_EQ(asked[1].version, "v1");
  EXPECT_EQ(asked[1].status, 200);
  EXPECT_EQ(asked[1].authorization, "");
  for (const auto& a : asked) EXPECT_EQ(a.version == "v2", a.authorization == "Bearer Tarvin") << a.path;
}

// The names of the process's threads.
std::vector<std::string> ThreadNames(pid_t pid) {
  std::vector<std::string> names;
  for (const fs::directory_entry& task : fs::directory_iterator(fs::path("/proc") / std::to_string(pid) / "task")) {
    std::string name = ReadFileOrEmpty(task.path() / "comm");
    while (!name.empty() && name.back() == '\n') name.pop_back();
    names.push_back(name);
  }
  return names;
}

// CLI mode serves no host: the RPC stack starts none of its threads. Once the first post is
// over, the pages only start-up used are let go.
TEST_F(SenloEndToEndTest, CliRunStartsNoRpcThreadsAndReleasesStartUpPagesAfterItsFirstPost) {
  StartFakes(/*unavailable=*/false, ApiKeySigner());
  const fs::path config = WriteConfig(
      "telemetryInterval: 1s\ntelemetryBatchSize: 1\ntelemetryBatchCountInRing: 1\n"
      "telemetry:\n  sample: true\n  metrics:\n    - {name: SampleGauge, sample: 3}\n");
  std::vector<std::string> env;
  for (const auto& [name, value] : Environment()) env.push_back(name + "=" + value);
  testing::Child child({SENLO_BINARY, "-cli", "-debug", "-agent-config", config.string(), "-kiv-config", kiv_config_},
                       dir_.path(), env);
  ASSERT_EQ(child.ReadOut(kPrompt.size()), kPrompt);
  ASSERT_FALSE(ingestion_->WaitForRequests(1, kPatience).empty()) << ReadFileOrEmpty(LogFile());
  const std::string log = WaitForLog(LogFile(), "released start-up pages");
  const std::vector<std::string> names = ThreadNames(child.Pid());
  child.Signal(SIGINT);
  EXPECT_EQ(testing::ExitCode(child.Wait()), 0);

  EXPECT_THAT(testing::Messages(log), Contains(HasSubstr("released start-up pages from ")));
  // The main thread, the scheduler's loop, the ring's forwarder and at most a run or two.
  EXPECT_LE(names.size(), 5u);
  EXPECT_THAT(names, ::testing::Each(::testing::Eq("senlo")));
}

TEST_F(SenloEndToEndTest, UnavailableServiceOpensThePostBreakerAndEmptiesTheRing) {
  StartFakes(/*unavailable=*/true, ApiKeySigner());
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
  const std::vector<e2e::IngestionRequest> seen = ingestion_->WaitForRequests(3, 0s);
  EXPECT_THAT((*client)->Shutdown(), testing::IsOk());
  (void)(*client)->Wait(5s);
  ::close(stderr_fd);

  EXPECT_THAT(log, HasSubstr("err: circuitbreaker:[telemetryPost] is open, last err:Error returned by Monitoring "
                             "Service. Http Status Code: 503. Error Code: ServiceUnavailable. Vym request id: e2e-3."));
  EXPECT_THAT(log, HasSubstr(", resetting counter to 0, cycles in ring: 0, \n"));
  ASSERT_EQ(seen.size(), 3u) << ReadFileOrEmpty(LogFile());
  std::vector<std::vector<std::string>> stamps;
  for (const e2e::IngestionRequest& r : seen) {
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
  EXPECT_THAT(status->messages[0], HasSubstr("Vym request id: e2e-3."));  // The third post's error.
  EXPECT_THAT(log, HasSubstr(status->messages[0]));
}

// Without an API key the program signs as the instance: it fetches the instance's certificate,
// key and intermediate from the metadata service, federates once with a fresh session key, and
// signs every post with that key and the token it got.
TEST_F(SenloEndToEndTest, InstancePrincipalRunFederatesOnceAndSignsWithTheSessionKey) {
  const common::testing::CertAndKey instance = common::testing::SelfSignedCert(common::testing::InstanceSubject());
  const common::testing::CertAndKey intermediate = common::testing::SelfSignedCert({{"CN", "e2e intermediate CA"}});
  StartInstanceFakes(instance, intermediate);
  const fs::path config = WriteConfig(
      "telemetryInterval: 1s\ntelemetryBatchSize: 1\ntelemetryBatchCountInRing: 1\n"
      "telemetry:\n  sample: true\n  metrics:\n    - {name: SampleGauge, sample: 3}\n");
  const fs::path sdk_log = dir_.path() / "logs" / "sdk.log";
  std::vector<std::string> env = {"KIV_SDK_DEBUG=debug", "KIV_SDK_LOG_OUTPUT_MODE=file",
                                  "KIV_SDK_LOG_FILE=" + sdk_log.string()};
  for (const auto& [name, value] : Environment()) env.push_back(name + "=" + value);
  testing::Child child({SENLO_BINARY, "-cli", "-agent-config", config.string()}, dir_.path(), env);
  ASSERT_EQ(child.ReadOut(kPrompt.size()), kPrompt);
  // The third answer logged: a post still in flight when the program stops is never logged.
  WaitForLog(LogFile(), "; with vym-request-id:e2e-3; ");
  const std::vector<e2e::IngestionRequest> seen = ingestion_->WaitForRequests(3, 0s);
  child.Signal(SIGINT);
  EXPECT_EQ(testing::ExitCode(child.Wait()), 0);
  ASSERT_GE(seen.size(), 3u) << ReadFileOrEmpty(LogFile()) << ReadFileOrEmpty(sdk_log);

  // Each post carried the session's signature and token (the fake answers 401 otherwise).
  for (size_t i = 0; i < seen.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(seen[i].problems, "");
    EXPECT_EQ(seen[i].answered, 200);
    EXPECT_EQ(seen[i].host, std::string(kTelemetryHost) + ":" + std::to_string(ingestion_->Port()));
  }
  // One federation for all of them: the token is good for an hour.
  const std::vector<common::testing::FederationCall> calls = auth_->Calls();
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0].rejection, "");
  EXPECT_EQ(calls[0].path, "/v1/x509");
  EXPECT_THAT(calls[0].key_id, ::testing::StartsWith("kivid1.tenancy.qe1..t/fed-x509/"));
  EXPECT_EQ(calls[0].certificate, Stripped(instance.cert_pem));
  EXPECT_EQ(calls[0].intermediate_certificates, std::vector<std::string>{Stripped(intermediate.cert_pem)});
  // The key the posts verified against is a session key of the program's own, not the instance's.
  EXPECT_NE(calls[0].public_key, "");
  EXPECT_NE(calls[0].public_key, Stripped(PublicKeyOfCertificate(instance.cert_pem)));
  const std::vector<std::string> tokens = auth_->IssuedTokens();
  ASSERT_EQ(tokens.size(), 1u);

  // Every metadata request went to the fake with the bearer header: the region once, the
  // instance's certificate and key when the provider was built and again to federate.
  std::map<std::string, int> asked;
  for (const e2e::FakeMetadataService::Seen& s : metadata_->Requests()) {
    ++asked[s.path];
    EXPECT_EQ(s.version == "v2", s.authorization == "Bearer Tarvin") << s.path;
    EXPECT_EQ(s.status, 200) << s.path;
  }
  EXPECT_EQ(asked["/vym/v2/instance/region"], 1);
  EXPECT_EQ(asked["/vym/v2/identity/cert.pem"], 2);
  EXPECT_EQ(asked["/vym/v2/identity/key.pem"], 2);
  EXPECT_EQ(asked["/vym/v2/identity/intermediate.pem"], 1);

  const std::vector<std::string> lines = testing::Messages(ReadFileOrEmpty(LogFile()));
  EXPECT_THAT(lines, Contains("Setting KIV_METADATA_BASE_URL= http://127.0.0.1:" + std::to_string(metadata_->Port()) +
                              "/vym/v2"));
  EXPECT_THAT(lines, Contains("Setting KIV_SDK_AUTH_CLIENT_REGION_URL= https://" + std::string(kAuthHost) + ":" +
                              std::to_string(auth_->Port())));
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
// instance's key is fetched from the metadata service), not an Authorization value. Verbose logging still dumps the exchanges, bodies redacted
// where they carry a credential.
TEST_F(SenloEndToEndTest, NoLogLevelShowsACredential) {
  const common::testing::CertAndKey instance = common::testing::SelfSignedCert(common::testing::InstanceSubject());
  const common::testing::CertAndKey intermediate = common::testing::SelfSignedCert({{"CN", "e2e intermediate CA"}});
  const struct {
    const char* sdk_level;
    bool plugin_debug;
  } kCases[] = {{"info", false}, {"debug", false}, {"verbose", false}, {"verbose", true}};
  for (const auto& c : kCases) {
    SCOPED_TRACE(::testing::Message() << c.sdk_level << (c.plugin_debug ? " with -debug" : ""));
    ingestion_.reset();
    StartInstanceFakes(instance, intermediate);
    const fs::path config = WriteConfig(
        "telemetryInterval: 1s\ntelemetryBatchSize: 1\ntelemetryBatchCountInRing: 1\n"
        "telemetry:\n  sample: true\n  metrics:\n    - {name: SampleGauge, sample: 3}\n");
    fs::remove(LogFile());
    const fs::path sdk_log =
        dir_.path() / "logs" / (std::string("sdk-") + c.sdk_level + (c.plugin_debug ? "-debug" : "") + ".log");
    std::vector<std::string> env = {std::string("KIV_SDK_DEBUG=") + c.sdk_level, "KIV_SDK_LOG_OUTPUT_MODE=file",
                                    "KIV_SDK_LOG_FILE=" + sdk_log.string()};
    for (const auto& [name, value] : Environment()) env.push_back(name + "=" + value);
    std::vector<std::string> args = {SENLO_BINARY, "-cli", "-agent-config", config.string()};
    if (c.plugin_debug) args.push_back("-debug");
    testing::Child child(args, dir_.path(), env);
    ASSERT_EQ(child.ReadOut(kPrompt.size()), kPrompt);
    WaitForLog(LogFile(), "; with vym-request-id:e2e-2; ");
    child.Signal(SIGINT);
    EXPECT_EQ(testing::ExitCode(child.Wait()), 0);
    const std::vector<e2e::IngestionRequest> seen = ingestion_->WaitForRequests(2, 0s);
    ASSERT_GE(seen.size(), 2u) << ReadFileOrEmpty(LogFile()) << ReadFileOrEmpty(sdk_log);
    for (const e2e::IngestionRequest& r : seen) EXPECT_EQ(r.problems, "");
    const std::vector<common::testing::FederationCall> calls = auth_->Calls();
    const std::vector<std::string> tokens = auth_->IssuedTokens();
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
    ingestion_.reset();
    metadata_.reset();
  }
}

}  // namespace
}  // namespace senlo
