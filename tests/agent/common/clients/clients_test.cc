#include "agent/common/clients/clients.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "agent/common/logger/logger.h"
#include "sdk/common/files/file_cache.h"
#include "sdk/common/regions/region_resolver.h"
#include "tests/agent/kiv/instancemetadata/fake_dispatcher.h"
#include "tests/testing/captured_log.h"
#include "tests/testing/fake_clock.h"
#include "tests/testing/fake_env.h"
#include "tests/testing/matchers.h"
#include "tests/testing/temp_dir.h"

namespace senlo::clients {
namespace {

using namespace std::chrono_literals;
using instancemetadata::FakeDispatcher;
using ::senlo::testing::HasError;
using ::senlo::testing::IsOkAndHolds;
using ::testing::HasSubstr;
using ::testing::Not;

std::string Document(std::string_view region, std::string_view realm) {
  return gofmt::Sprintf(R"({"canonicalRegionName":"%s","regionInfo":{"realmKey":"%s","regionIdentifier":"%s"}})",
                        region, realm, region);
}

class ClientsTest : public ::testing::Test {
 protected:
  // Every metadata client answers `document` (and `identity` for the identity document).
  Clients Make(overrides::ClientEndpointOverridesConfig overrides, std::string document, std::string identity = "{}",
               bool dev = false) {
    return Clients({.dev = dev,
                    .overrides = std::move(overrides),
                    .env = &env_,
                    .clock = &clock_,
                    .regions = &regions_,
                    .new_metadata_dispatcher = [this, document, identity] {
                      auto dispatcher = std::make_shared<FakeDispatcher>();
                      dispatcher->Route("/instance/", 200, document);
                      dispatcher->Route("/identity/", 200, identity);
                      ++metadata_clients_;
                      return dispatcher;
                    }});
  }

  testing::CapturedLog log_;
  testing::FakeClock clock_;
  testing::FakeEnv env_;
  testing::TempDir home_;
  common::FileCache files_;
  common::RegionResolver regions_{common::UserEnvironment{&env_, &files_, home_.path().string()}, nullptr};
  int metadata_clients_ = 0;
};

TEST_F(ClientsTest, TelemetryEndpointTable) {
  const struct {
    const char* name;
    overrides::ClientEndpointOverridesConfig overrides;
    bool dev;
    std::string region;
    std::string want;
  } kCases[] = {
      {"legacy", {}, false, "xq-alder-1", "https://telemetry-ingestion.xq-alder-1.kivcloud.example"},
      {"prefix",
       {.telemetry_endpoint_prefix = "ingest"},
       false,
       "xq-alder-1",
       "https://ingest.xq-alder-1.kiv.kivcloud.example"},
      {"test region", {}, false, "xtb", std::string(kTestRegionTelemetryEndpoint)},
      {"dev with prefix",
       {.telemetry_endpoint_prefix = "ingest"},
       true,
       "xq-alder-1",
       std::string(kLocalDevelopmentEndpoint)},
      {"dev without prefix", {}, true, "xq-alder-1", "https://telemetry-ingestion.xq-alder-1.kivcloud.example"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    Clients clients = Make(c.overrides, Document(c.region, "qe1"), "{}", c.dev);
    auto metadata = clients.NewMetadataClient();
    EXPECT_THAT(clients.TelemetryEndpoint(metadata.get()), IsOkAndHolds(c.want));
  }
}

TEST_F(ClientsTest, AuthEndpointIsSetOnlyWhenItCanBeWorkedOut) {
  Clients with =
      Make({.auth_endpoint_prefix = "auth", .auth_endpoint_suffix = "example.test"}, Document("xq-alder-1", "qe1"));
  with.SetAuthEndpoint(with.NewMetadataClient().get());
  EXPECT_EQ(env_.Get(kAuthClientRegionUrlEnv), "https://auth.xq-alder-1.example.test");
  EXPECT_EQ(env_.Get(kMetadataBaseUrlEnv), "http://169.254.169.254/vym/v2");
  EXPECT_THAT(log_.Text(), HasSubstr("Setting KIV_SDK_AUTH_CLIENT_REGION_URL= https://auth.xq-alder-1.example.test\n"));

  env_.Unset(kAuthClientRegionUrlEnv);
  Clients without = Make({.metadata_ip = "127.0.0.9"}, Document("xq-alder-1", "qe1"));
  without.SetAuthEndpoint(without.NewMetadataClient().get());
  EXPECT_FALSE(env_.Lookup(kAuthClientRegionUrlEnv));
  EXPECT_EQ(env_.Get(kMetadataBaseUrlEnv), "http://127.0.0.9/vym/v2");
  EXPECT_THAT(log_.Text(), HasSubstr("overrides.serviceEndpointPrefix is not set. Using legacy endpoint.\n"
                                     "NOT Setting KIV_SDK_AUTH_CLIENT_REGION_URL: endpoint is empty.\n"));
}

TEST_F(ClientsTest, MissingClientOrDocumentIsAnError) {
  Clients clients = Make({}, "not json");
  EXPECT_THAT(clients.GetMetadata(nullptr), HasError("instance metadata c is null"));
  EXPECT_THAT(clients.TelemetryEndpoint(clients.NewMetadataClient().get()), HasError(HasSubstr("invalid JSON")));
}

TEST_F(ClientsTest, RootCaCacheOutsideTheSpecialRealmsChangesNothing) {
  Clients clients = Make({}, Document("xq-alder-1", "qe1"));
  EXPECT_TRUE(clients.IMDSCacheExpired());
  auto original = std::make_shared<FakeDispatcher>();
  EXPECT_THAT(clients.AppendIMDSCerts(original), IsOkAndHolds(DispatcherPtr(original)));
  EXPECT_FALSE(clients.IMDSCacheExpired());
  EXPECT_THAT(clients.AppendIMDSCerts(original), IsOkAndHolds(DispatcherPtr(original)));
  EXPECT_EQ(metadata_clients_, 2);  // Each call reads the instance document again.
  clock_.Advance(59min);
  EXPECT_FALSE(clients.IMDSCacheExpired());
  clock_.Advance(2min);
  EXPECT_TRUE(clients.IMDSCacheExpired());
}

TEST_F(ClientsTest, IncompleteBundlesInASpecialRealmInstallNothing) {
  Clients clients = Make({}, Document("xq-alder-1", "qe5"), R"({"customer-ca-bundle.pem":"x"})");
  auto original = std::make_shared<FakeDispatcher>();
  EXPECT_THAT(clients.AppendIMDSCerts(original), IsOkAndHolds(DispatcherPtr(original)));
  EXPECT_THAT(log_.Text(), Not(HasSubstr("fail")));
}

TEST_F(ClientsTest, UnparsableBundleIsRefused) {
  Clients clients = Make({}, Document("xq-alder-1", "qe5"),
                         R"({"customer-ca-bundle.pem":"a","identity-ca-bundle.pem":"b",
                             "internal-ca-bundle.pem":"c","transitional-ca-bundle.pem":"d"})");
  auto original = std::make_shared<FakeDispatcher>();
  EXPECT_THAT(clients.AppendIMDSCerts(original), HasError("failed to append ca-certs to cert pool"));
  EXPECT_THAT(log_.Text(), HasSubstr("Using Root CA via IMDS in supported realm 'qe5'"));
  EXPECT_FALSE(clients.IMDSCacheExpired());
  EXPECT_EQ(clients.ModifyDispatcher(original, clients.NewMetadataClient().get()), original);
  EXPECT_THAT(log_.Text(), HasSubstr("failed to load IMDS certs failed to append ca-certs to cert pool"));
}

}  // namespace
}  // namespace senlo::clients
