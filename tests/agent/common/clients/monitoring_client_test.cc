/*
 * Tests how Clients picks a configuration provider and builds a monitoring client from a Run of
 * settings. Make wires each Run into Clients with the fixture's fake environment, clock, random
 * source, region resolver and federation factory. It also supplies a metadata dispatcher factory
 * that answers the instance and identity paths from the Run. Tests that want the instance
 * principal call ServeInstanceIdentity before Make, because it primes the fake federation client
 * and points the metadata address at the devcloud the fixture started. Table-driven tests clear
 * the captured log per case wherever they check logged text.
 */
#include "agent/common/clients/monitoring_client.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <future>

#include "agent/common/logger/logger.h"
#include "platform/gofmt/sprintf.h"
#include "sdk/common/auth/instance_principal_configuration_provider.h"
#include "sdk/common/files/file_cache.h"
#include "sdk/common/files/user_paths.h"
#include "sdk/common/regions/region_resolver.h"
#include "tests/agent/common/clients/identity_document.h"
#include "tests/sdk/common/auth/auth_testing.h"
#include "tests/sdk/common/auth/fake_federation_client.h"
#include "tests/sdk/common/transport/test_servers.h"
#include "tests/testing/captured_log.h"
#include "tests/testing/fake_clock.h"
#include "tests/testing/fake_dispatcher.h"
#include "tests/testing/fake_env.h"
#include "tests/testing/fake_random.h"
#include "tests/testing/matchers.h"
#include "tests/testing/metadata_service.h"
#include "tests/testing/temp_dir.h"
#include "tools/devcloud/devcloud.h"

namespace senlo::clients {
namespace {

using ::senlo::testing::Answer;
using ::senlo::testing::FakeDispatcher;
using ::senlo::testing::HasError;
using ::senlo::testing::IsOk;
using ::senlo::testing::IsOkAndHolds;
using ::senlo::testing::kMetadataCertificatePath;
using ::senlo::testing::kMetadataKeyPath;
using ::testing::AllOf;
using ::testing::HasSubstr;
using ::testing::Not;
using ::testing::StartsWith;

// Builds the instance metadata JSON, using the region as both canonical name and region
// identifier. Document("xq-alder-1") yields realmKey "qe1". Passing realm "qe5" is what leads the
// root-CA tests into the identity-document path.
std::string Document(std::string_view region, std::string_view realm = "qe1") {
  return gofmt::Sprintf(R"({"canonicalRegionName":"%s","regionInfo":{"realmKey":"%s","regionIdentifier":"%s"}})",
                        region, realm, region);
}

class MonitoringClientTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The DEFAULT profile's tenancy, user and fingerprint combine into the key ID
    // "huid1.tenancy.qe1..t/huid1.user.qe1..u/aa:bb" that the endpoint test checks. key_file
    // points at a fixture RSA key so the file provider can sign.
    key_file_ = (testing::FixturesDir() / "sdk/signing/rsa_pkcs1.pem").string();
    kiv_config_ = dir_.WriteFile("kiv-config",
                                 "[DEFAULT]\ntenancy=huid1.tenancy.qe1..t\nuser=huid1.user.qe1..u\n"
                                 "fingerprint=aa:bb\nregion=xq-alder-1\nkey_file=" +
                                     key_file_ + "\n")
                      .string();
  }

  // One test's knobs. The defaults mean production mode, no config file, metadata answering 200
  // for xq-alder-1 in realm qe1, no identity document and the standard metadata timeout.
  struct Run {
    bool dev = false;
    std::string kiv_config;
    overrides::ClientEndpointOverridesConfig overrides;
    int metadata_status = 200;
    std::string document = Document("xq-alder-1");
    std::string identity;  // Empty: the identity document is not found.
    std::chrono::milliseconds metadata_timeout = common::auth::kMetadataTimeout;
  };
  Clients Make(const Run& run) {
    return Clients({.dev = run.dev,
                    .kiv_config = run.kiv_config,
                    .overrides = run.overrides,
                    .env = &env_,
                    .clock = &clock_,
                    .random = &random_,
                    .regions = &regions_,
                    .user = &user_,
                    .metadata_timeout = run.metadata_timeout,
                    .new_metadata_dispatcher =
                        [run] {
                          // Each call builds a fresh FakeDispatcher from the lambda's copy of run,
                          // so every metadata client a Clients makes gets its own routes. With an
                          // empty identity, the identity path is given no route at all.
                          auto dispatcher = std::make_shared<FakeDispatcher>();
                          dispatcher->Route("/instance/", Answer(run.metadata_status, run.document));
                          if (!run.identity.empty()) dispatcher->Route("/identity/", Answer(200, run.identity));
                          return dispatcher;
                        },
                    .new_federation_client = federation_.Factory()});
  }

  // The instance's own metadata service, for the instance principal: devcloud's, in region
  // "ald" and tenancy kivid1.tenancy.qe1..t.
  overrides::ClientEndpointOverridesConfig ServeInstanceIdentity() {
    // The fake federation client hands out this token and key. The token surfaces in the signer's
    // key ID as "ST$instance.session.token". The returned override sends metadata reads to
    // loopback at the devcloud's port.
    federation_.client->SetToken("instance.session.token");
    federation_.client->SetKey(common::signer::GenerateRsaKey(1024).value());
    return {.metadata_ip = "127.0.0.1:" + std::to_string(cloud_->MetadataPort())};
  }

  // Members are built in declaration order, which this list relies on: user_ needs env_, files_
  // and home_ already built, and regions_ needs user_.
  testing::CapturedLog log_;
  testing::FakeClock clock_;
  testing::FakeRandom random_;
  testing::FakeEnv env_;
  testing::TempDir dir_;
  testing::TempDir home_;
  common::files::FileCache files_;
  common::files::UserEnvironment user_{&env_, &files_, home_.path().string()};
  common::regions::RegionResolver regions_{user_, nullptr};
  std::string key_file_;
  std::string kiv_config_;
  std::unique_ptr<devcloud::DevCloud> cloud_ =
      devcloud::DevCloud::Start(
          {.region = "xq-alder-1", .region_key = "ald", .tenancy = "kivid1.tenancy.qe1..t", .rsa_bits = 1024})
          .value();
  common::testing::FakeFederationFactory federation_;
};

// Without a file, -dev falls back to the default ~/.kiv/config under home_, whose provider text
// starts with a bracket, and takes the tenancy from TF_VAR_tenancy_huid. An explicit file wins
// whether or not -dev is set.
TEST_F(MonitoringClientTest, CredentialsFollowTheCommandLine) {
  env_.Set("TF_VAR_tenancy_huid", "huid1.tenancy.qe1..from-env");
  const struct {
    const char* name;
    bool dev;
    bool with_file;
    std::string provider;
    std::string tenancy;
  } kCases[] = {
      {"file in production", false, true, "Configuration provided by file: " + kiv_config_, "huid1.tenancy.qe1..t"},
      {"file wins over -dev", true, true, "Configuration provided by file: " + kiv_config_, "huid1.tenancy.qe1..t"},
      {"-dev alone", true, false, "[Configuration provided by file: " + home_.path().string() + "/.kiv/config",
       "huid1.tenancy.qe1..from-env"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    Clients clients = Make({.dev = c.dev, .kiv_config = c.with_file ? kiv_config_ : ""});
    Result<std::shared_ptr<common::configprovider::ConfigurationProvider>> provider = GetConfigurationProvider(clients);
    ASSERT_THAT(provider, IsOk());
    EXPECT_THAT((*provider)->String(), StartsWith(c.provider));
    EXPECT_THAT((*provider)->TenancyHUID(), IsOkAndHolds(c.tenancy));
    // None of these file-based paths put a metadata base URL into the clients' environment view.
    EXPECT_FALSE(clients.Settings().env->Lookup(kMetadataBaseUrlEnv));
  }
}

// With no config file and no -dev, production uses the instance principal served by devcloud. Its
// tenancy and region come from the devcloud started in the fixture.
TEST_F(MonitoringClientTest, ProductionSignsAsTheInstance) {
  Clients clients = Make({.overrides = ServeInstanceIdentity()});
  Result<std::shared_ptr<common::configprovider::ConfigurationProvider>> provider = GetConfigurationProvider(clients);
  ASSERT_THAT(provider, IsOk());
  // The base URL lives only in the clients' own environment view, so the FakeEnv the test owns
  // stays without it.
  EXPECT_EQ(clients.Settings().env->Get(kMetadataBaseUrlEnv), cloud_->MetadataBaseUrl());
  EXPECT_FALSE(env_.Lookup(kMetadataBaseUrlEnv)) << "the process environment is never written";
  EXPECT_NE(dynamic_cast<common::auth::InstancePrincipalConfigurationProvider*>(provider->get()), nullptr);
  EXPECT_THAT((*provider)->TenancyHUID(), IsOkAndHolds("kivid1.tenancy.qe1..t"));
  EXPECT_THAT((*provider)->Region(), IsOkAndHolds("xq-alder-1"));
  // The realm's roots are offered to the authentication client too.
  ASSERT_TRUE(federation_.settings);
  // Exactly one modifier is registered, and the federation client sees the same environment view
  // as the clients.
  EXPECT_EQ(federation_.settings->modifiers.size(), 1u);
  EXPECT_EQ(federation_.settings->env, clients.Settings().env);

  Result<monitoring::MonitoringClient> client = NewMonitoringClient(clients, clients.NewMetadataClient().get());
  ASSERT_THAT(client, IsOk());
  EXPECT_EQ(client->host, "https://telemetry-ingestion.xq-alder-1.kivcloud.example");
  // The signer built by NewMonitoringClient uses the federation session token, not a file user's
  // key ID.
  EXPECT_THAT(client->ConfigurationProvider()->KeyID(), IsOkAndHolds("ST$instance.session.token"));
  EXPECT_THAT(log_.Text(), Not(HasSubstr("could not")));
}

// In a realm that trusts the metadata service's CA bundle, the instance principal's metadata
// dispatcher is given the realm's roots too; it stays direct and keeps the metadata limit. The
// service is addressed as 127.1, loopback that the proxy rules do not exempt.
TEST_F(MonitoringClientTest, MetadataReadsInARootCaRealmStayDirectAndLimited) {
  using namespace std::chrono_literals;
  overrides::ClientEndpointOverridesConfig overrides = ServeInstanceIdentity();
  // The port stays the devcloud's, so only the spelling of the loopback address changes.
  overrides.metadata_ip = "127.1:" + std::to_string(cloud_->MetadataPort());
  common::testing::FakeProxy proxy(0);
  // All three proxy variables point at the FakeProxy, so any request routed through a proxy would
  // show up in RequestLines, which must stay empty at the end.
  for (const char* name : {"HTTP_PROXY", "HTTPS_PROXY", "ALL_PROXY"}) {
    env_.Set(name, "http://127.0.0.1:" + std::to_string(proxy.Port()));
  }
  const common::testing::TestCa realm_ca("realm ca");
  const std::string ca = realm_ca.CertPem();
  // Realm qe5 plus an identity document whose four bundles are all the test CA takes the root-CA
  // branch. The 300 ms timeout is what should end the hung key read.
  Clients clients = Make({.overrides = overrides,
                          .document = Document("xq-alder-1", "qe5"),
                          .identity = IdentityDocument({ca, ca, ca, ca}),
                          .metadata_timeout = 300ms});
  // The key path hangs instead of answering, so only the metadata timeout can end
  // GetConfigurationProvider.
  cloud_->SetFault(devcloud::Service::kMetadata,
                   {.kind = devcloud::FaultKind::kHang, .path_prefix = std::string(kMetadataKeyPath)});
  // Runs on another thread so the wait below can be bounded instead of blocking the test forever.
  auto provider = std::async(std::launch::async, [&] { return GetConfigurationProvider(clients); });
  // Far above the 300 ms limit, far below the 60 s of a transport that forgot it.
  const bool ended = provider.wait_for(20s) == std::future_status::ready;
  // Cleared before asserting, so a failed ASSERT that returns early still leaves the metadata
  // service answering.
  cloud_->ClearFault(devcloud::Service::kMetadata);
  ASSERT_TRUE(ended) << "the key read kept no limit";
  // The error names the key URL at the 127.1 address, which shows the request went directly to
  // that host.
  EXPECT_THAT(provider.get(), HasError(HasSubstr("failed to get private key from http://" + overrides.metadata_ip +
                                                 "/vym/v2/identity/key.pem: ")));
  EXPECT_THAT(log_.Text(), HasSubstr("Using Root CA via IMDS in supported realm 'qe5'"));
  // The key path was requested once, with no retry after the timeout.
  EXPECT_EQ(testing::MetadataRequestsTo(*cloud_, kMetadataKeyPath), 1);
  EXPECT_THAT(proxy.RequestLines(), ::testing::IsEmpty());
}

// Both cases fail while building the instance principal's key provider. The first has a qe5 realm
// with no identity document to read roots from. The second has the certificate path answering 500.
TEST_F(MonitoringClientTest, ProductionFailuresAreLoggedAndReturned) {
  const overrides::ClientEndpointOverridesConfig overrides = ServeInstanceIdentity();
  const struct {
    const char* name;
    std::string document;
    bool certificate_fails;
    std::string error;
  } kCases[] = {
      {"roots of the realm unavailable", Document("xq-alder-1", "qe5"), false,
       "failed to create a new key provider for instance principal: failed to modify client: "},
      {"no instance certificate", Document("xq-alder-1"), true,
       "failed to create a new key provider for instance principal: failed to refresh the leaf certificate: "},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    log_.Clear();
    if (c.certificate_fails) testing::AnswerMetadata(*cloud_, kMetadataCertificatePath, 500, "injected fault", 2);
    Clients clients = Make({.overrides = overrides, .document = c.document});
    // Each error keeps the hint about where instance principals can be used. The same text is
    // logged and is also returned again by NewMonitoringClient.
    EXPECT_THAT(GetConfigurationProvider(clients),
                HasError(AllOf(StartsWith(c.error), HasSubstr("Instance principals authentication can only be used"))));
    EXPECT_THAT(log_.Text(), HasSubstr(c.error));
    EXPECT_THAT(NewMonitoringClient(clients, clients.NewMetadataClient().get()), HasError(StartsWith(c.error)));
  }
}

// Signing comes from kiv_config_ in every case, so only the host varies. Legacy is
// telemetry-ingestion.<region>, a prefix gives <prefix>.<region>.kiv, region xtb gets the fixed
// test endpoint, and -dev ignores the prefix for the local endpoint.
TEST_F(MonitoringClientTest, HostBecomesTheTelemetryEndpoint) {
  const struct {
    const char* name;
    bool dev;
    overrides::ClientEndpointOverridesConfig overrides;
    std::string region;
    std::string host;
  } kCases[] = {
      {"legacy", false, {}, "xq-alder-1", "https://telemetry-ingestion.xq-alder-1.kivcloud.example"},
      {"prefix",
       false,
       {.telemetry_endpoint_prefix = "ingest"},
       "xq-alder-1",
       "https://ingest.xq-alder-1.kiv.kivcloud.example"},
      {"test region", false, {}, "xtb", std::string(kTestRegionTelemetryEndpoint)},
      {"dev with prefix",
       true,
       {.telemetry_endpoint_prefix = "ingest"},
       "xq-alder-1",
       std::string(kLocalDevelopmentEndpoint)},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    Clients clients =
        Make({.dev = c.dev, .kiv_config = kiv_config_, .overrides = c.overrides, .document = Document(c.region)});
    Result<monitoring::MonitoringClient> client = NewMonitoringClient(clients, clients.NewMetadataClient().get());
    ASSERT_THAT(client, IsOk());
    EXPECT_EQ(client->host, c.host);
    // The API base path is the same for every host choice.
    EXPECT_EQ(client->base_path, "20180401");
    EXPECT_THAT(client->ConfigurationProvider()->KeyID(), IsOkAndHolds("huid1.tenancy.qe1..t/huid1.user.qe1..u/aa:bb"));
    EXPECT_THAT(log_.Text(), Not(HasSubstr("could not")));
  }
}

// A missing config file fails while creating the client. A metadata 500 fails while finding the
// endpoint. Each logs its own "could not" line.
TEST_F(MonitoringClientTest, FailuresAreLoggedAndReturned) {
  const struct {
    const char* name;
    Run run;
    std::string error;
    std::string log;
  } kCases[] = {
      {"unreadable configuration file",
       {.kiv_config = (dir_.path() / "missing").string()},
       "can not read config file",
       "could not create monitoring client\n"},
      {"no instance document",
       {.kiv_config = kiv_config_, .metadata_status = 500},
       "failed to get metadata",
       "could not find monitoring endpoint\n"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    log_.Clear();
    Clients clients = Make(c.run);
    EXPECT_THAT(NewMonitoringClient(clients, clients.NewMetadataClient().get()), HasError(HasSubstr(c.error)));
    EXPECT_THAT(log_.Text(), HasSubstr(c.log));
  }
}

}  // namespace
}  // namespace senlo::clients
