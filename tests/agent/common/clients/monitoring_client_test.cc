#include "agent/common/clients/monitoring_client.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "agent/common/logger/logger.h"
#include "platform/gofmt/sprintf.h"
#include "sdk/common/files/file_cache.h"
#include "sdk/common/files/user_paths.h"
#include "sdk/common/regions/region_resolver.h"
#include "tests/agent/kiv/instancemetadata/fake_dispatcher.h"
#include "tests/testing/captured_log.h"
#include "tests/testing/fake_clock.h"
#include "tests/testing/fake_env.h"
#include "tests/testing/matchers.h"
#include "tests/testing/temp_dir.h"

namespace senlo::clients {
namespace {

using instancemetadata::FakeDispatcher;
using ::senlo::testing::HasError;
using ::senlo::testing::IsOk;
using ::senlo::testing::IsOkAndHolds;
using ::testing::HasSubstr;
using ::testing::Not;
using ::testing::StartsWith;

std::string Document(std::string_view region) {
  return gofmt::Sprintf(R"({"canonicalRegionName":"%s","regionInfo":{"realmKey":"qe1","regionIdentifier":"%s"}})",
                        region, region);
}

class MonitoringClientTest : public ::testing::Test {
 protected:
  void SetUp() override {
    key_file_ = (testing::FixturesDir() / "sdk/signing/rsa_pkcs1.pem").string();
    kiv_config_ = dir_.WriteFile("kiv-config",
                                 "[DEFAULT]\ntenancy=huid1.tenancy.qe1..t\nuser=huid1.user.qe1..u\n"
                                 "fingerprint=aa:bb\nregion=xq-alder-1\nkey_file=" +
                                     key_file_ + "\n")
                      .string();
  }

  struct Run {
    bool dev = false;
    std::string kiv_config;
    overrides::ClientEndpointOverridesConfig overrides;
    int metadata_status = 200;
    std::string document = Document("xq-alder-1");
  };
  Clients Make(const Run& run) {
    return Clients({.dev = run.dev,
                    .kiv_config = run.kiv_config,
                    .overrides = run.overrides,
                    .env = &env_,
                    .clock = &clock_,
                    .regions = &regions_,
                    .user = &user_,
                    .new_metadata_dispatcher = [run] {
                      auto dispatcher = std::make_shared<FakeDispatcher>();
                      dispatcher->Route("/instance/", run.metadata_status, run.document);
                      return dispatcher;
                    }});
  }

  testing::CapturedLog log_;
  testing::FakeClock clock_;
  testing::FakeEnv env_;
  testing::TempDir dir_;
  testing::TempDir home_;
  common::FileCache files_;
  common::UserEnvironment user_{&env_, &files_, home_.path().string()};
  common::RegionResolver regions_{user_, nullptr};
  std::string key_file_;
  std::string kiv_config_;
};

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
    Result<std::shared_ptr<common::ConfigurationProvider>> provider = GetConfigurationProvider(clients);
    ASSERT_THAT(provider, IsOk());
    EXPECT_THAT((*provider)->String(), StartsWith(c.provider));
    EXPECT_THAT((*provider)->TenancyHUID(), IsOkAndHolds(c.tenancy));
    EXPECT_FALSE(env_.Lookup(kMetadataBaseUrlEnv));
  }
}

TEST_F(MonitoringClientTest, ProductionCredentialsAreAClearError) {
  Clients clients = Make({.overrides = {.metadata_ip = "127.0.0.9"}});
  EXPECT_THAT(GetConfigurationProvider(clients), HasError(HasSubstr("-kiv-config")));
  EXPECT_EQ(env_.Get(kMetadataBaseUrlEnv), "http://127.0.0.9/vym/v2");
  EXPECT_THAT(log_.Text(), HasSubstr("instance principal credentials are not available"));
  EXPECT_THAT(NewMonitoringClient(clients, clients.NewMetadataClient().get()),
              HasError(HasSubstr("instance principal")));
}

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
    EXPECT_EQ(client->base_path, "20180401");
    EXPECT_THAT(client->ConfigurationProvider()->KeyID(), IsOkAndHolds("huid1.tenancy.qe1..t/huid1.user.qe1..u/aa:bb"));
    EXPECT_THAT(log_.Text(), Not(HasSubstr("could not")));
  }
}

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
