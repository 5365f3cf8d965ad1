/*
 * Tests ControllerClients, which hands out a cached instance-metadata client and a monitoring
 * poster built by a caller-supplied factory. Both draw on a shared clients::Clients settings
 * object and a mutex. The fixture wires that settings object to a fake environment, clock, random
 * source and region resolver. It also supplies a metadata-dispatcher factory that counts builds
 * and can be switched down. The tests check four things: the metadata client is built once, the
 * auth endpoint is set only in the settings environment and only after metadata succeeds, the
 * poster is reused until the root-CA cache expires, and failed builds are logged and retried.
 */
#include "plugins/senlo/telemetry/controller_clients.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>

#include "agent/common/logger/logger.h"
#include "sdk/common/auth/x509_federation_client.h"
#include "sdk/common/files/file_cache.h"
#include "sdk/common/regions/region_resolver.h"
#include "tests/sdk/common/auth/auth_testing.h"
#include "tests/testing/captured_log.h"
#include "tests/testing/fake_clock.h"
#include "tests/testing/fake_dispatcher.h"
#include "tests/testing/fake_env.h"
#include "tests/testing/fake_random.h"
#include "tests/testing/matchers.h"
#include "tests/testing/temp_dir.h"

namespace senlo::plugin::telemetry {
namespace {

using namespace std::chrono_literals;
using ::senlo::testing::HasError;
using ::senlo::testing::IsOk;
using ::testing::HasSubstr;

// Poster whose every post returns a default PostResult, so factories can succeed without sending
// anything.
class NullPoster final : public MonitoringPoster {
 public:
  PostResult PostMetricData(const MetricRequest&) override { return {}; }
};

class ControllerClientsTest : public ::testing::Test {
 protected:
  testing::CapturedLog log_;
  testing::FakeClock clock_;
  testing::FakeRandom random_;
  testing::FakeEnv env_;
  testing::TempDir home_;
  common::files::FileCache files_;
  // The resolver sees only the fake environment, the file cache and a temporary home, so the
  // host's own configuration cannot affect region lookup.
  common::regions::RegionResolver regions_{common::files::UserEnvironment{&env_, &files_, home_.path().string()},
                                           nullptr};
  // Counts dispatchers made by new_metadata_dispatcher; the first test uses it to prove the
  // metadata client is built only once.
  int metadata_clients_ = 0;
  // Every metadata request fails while set.
  void SetMetadataDown(bool down) {
    // Stored so that dispatchers created later start in the same state (see the factory below),
    // while those already created are switched at once.
    metadata_down_ = down;
    for (const auto& dispatcher : metadata_dispatchers_) dispatcher->SetDown(down);
  }

  bool metadata_down_ = false;
  std::vector<std::shared_ptr<testing::FakeDispatcher>> metadata_dispatchers_;
  clients::Clients clients_{{.overrides = {.auth_endpoint_prefix = "auth", .auth_endpoint_suffix = "example.test"},
                             .env = &env_,
                             .clock = &clock_,
                             .random = &random_,
                             .regions = &regions_,
                             .new_metadata_dispatcher = [this] {
                               auto dispatcher = std::make_shared<testing::FakeDispatcher>();
                               // Each dispatcher answers /instance/ with id i-1 and region
                               // xq-alder-1; that region is what the auth endpoint is derived
                               // from.
                               dispatcher->Route("/instance/",
                                                 testing::Answer(200, R"({"id":"i-1","canonicalRegionName":"xq-alder-1",
                                                     "regionInfo":{"realmKey":"qe1"}})"));
                               dispatcher->SetDown(metadata_down_);
                               metadata_dispatchers_.push_back(dispatcher);
                               ++metadata_clients_;
                               return dispatcher;
                             }}};
  platform::Mutex lock_;
};

TEST_F(ControllerClientsTest, MetadataClientIsBuiltOnceAndSetsTheAuthEndpoint) {
  // The factory ignores the metadata client it is given, so only the metadata path is exercised
  // here.
  ControllerClients clients(clients_, lock_, [](instancemetadata::Client*) {
    return Result<std::shared_ptr<MonitoringPoster>>(std::make_shared<NullPoster>());
  });
  instancemetadata::Client* first = clients.GetMetadataClient();
  EXPECT_EQ(clients.GetMetadataClient(), first);
  EXPECT_EQ(metadata_clients_, 1);
  EXPECT_EQ(clients_.Settings().env->Get(clients::kAuthClientRegionUrlEnv), "https://auth.xq-alder-1.example.test");
  // The endpoint is visible through the settings' env but absent from the fake process environment
  // it wraps.
  EXPECT_FALSE(env_.Lookup(clients::kAuthClientRegionUrlEnv)) << "never written into the environment";
  Result<instancemetadata::InstanceMetadata> document = clients.GetMetadata();
  ASSERT_THAT(document, IsOk());
  EXPECT_EQ(document->id, "i-1");
}

// The metadata service fails the first read, when the metadata client is built, and then
// recovers: the authentication endpoint is set on the next use, so the federation client of
// the monitoring client built then sends its calls to the overridden endpoint.
TEST_F(ControllerClientsTest, AuthEndpointIsSetOnceTheMetadataServiceRecovers) {
  // The self-signed certificate serves as the instance leaf that the federation client is built
  // from.
  const common::testing::CertAndKey instance =
      common::testing::SelfSignedCert(common::testing::InstanceSubject(), 1024);
  std::vector<std::string> federation_hosts;
  ControllerClients clients(
      clients_, lock_, [&](instancemetadata::Client*) -> Result<std::shared_ptr<MonitoringPoster>> {
        // What the instance principal's federation client is built with.
        Result<std::shared_ptr<common::auth::FederationClient>> federation =
            common::auth::NewX509FederationClient({.region = "xq-alder-1",
                                                   .leaf = std::make_shared<common::testing::FakeRetriever>(instance),
                                                   .env = clients_.Settings().env,
                                                   .clock = &clock_,
                                                   .random = &random_,
                                                   .resolver = &regions_});
        if (!federation) return Fail(std::move(federation.error()));
        // Records the host the federation client would call; the cast expects
        // NewX509FederationClient to return an X509FederationClient.
        federation_hosts.push_back(
            dynamic_cast<const common::auth::X509FederationClient&>(**federation).AuthClient().host);
        return std::make_shared<NullPoster>();
      });
  // With metadata down, the metadata client is still returned, but no region is known yet, so the
  // endpoint stays unset.
  SetMetadataDown(true);
  ASSERT_NE(clients.GetMetadataClient(), nullptr);
  EXPECT_FALSE(clients_.Settings().env->Lookup(clients::kAuthClientRegionUrlEnv));
  SetMetadataDown(false);

  // Building the poster after recovery must set the endpoint first, or the federation host
  // recorded above would be the default one.
  ASSERT_THAT(clients.GetMonitoringClient(), IsOk());
  EXPECT_THAT(federation_hosts, ::testing::ElementsAre("https://auth.xq-alder-1.example.test"));
  ASSERT_THAT(clients.GetMetadata(), IsOk());
  const std::string text = log_.Text();
  size_t settings = 0;
  // Searching again from at + 1 moves past the match just counted, so each log line is counted
  // once.
  for (size_t at = text.find("Setting KIV_SDK_AUTH_CLIENT_REGION_URL= "); at != std::string::npos;
       at = text.find("Setting KIV_SDK_AUTH_CLIENT_REGION_URL= ", at + 1)) {
    ++settings;
  }
  EXPECT_EQ(settings, 1u) << "set once, then left alone: " << text;
  EXPECT_FALSE(env_.Lookup(clients::kAuthClientRegionUrlEnv));
}

TEST_F(ControllerClientsTest, MonitoringClientIsRebuiltWhenTheRootCaCacheExpires) {
  int builds = 0;
  ControllerClients clients(
      clients_, lock_, [&](instancemetadata::Client*) -> Result<std::shared_ptr<MonitoringPoster>> {
        ++builds;
        // Building a client refreshes the root-CA cache, as the real construction does.
        if (Result<clients::DispatcherPtr> modified = clients_.AppendIMDSCerts(nullptr); !modified) {
          return Fail(std::move(modified.error()));
        }
        return std::make_shared<NullPoster>();
      });
  auto first = clients.GetMonitoringClient();
  ASSERT_THAT(first, IsOk());
  clock_.Advance(59min);
  // Pointer equality: 59 minutes in, the cached poster is still returned without calling the
  // factory.
  EXPECT_EQ(*clients.GetMonitoringClient(), *first);
  EXPECT_EQ(builds, 1);
  // At 61 minutes the cache has expired, so the factory runs again and a new poster is returned.
  clock_.Advance(2min);
  auto rebuilt = clients.GetMonitoringClient();
  ASSERT_THAT(rebuilt, IsOk());
  EXPECT_NE(*rebuilt, *first);
  EXPECT_EQ(builds, 2);
}

TEST_F(ControllerClientsTest, FailedBuildIsLoggedAndNotCached) {
  int builds = 0;
  ControllerClients clients(clients_, lock_,
                            [&](instancemetadata::Client*) -> Result<std::shared_ptr<MonitoringPoster>> {
                              ++builds;
                              return Fail("no credentials");
                            });
  // No error is cached: each call reruns the factory and returns its error unchanged.
  EXPECT_THAT(clients.GetMonitoringClient(), HasError("no credentials"));
  EXPECT_THAT(clients.GetMonitoringClient(), HasError("no credentials"));
  EXPECT_EQ(builds, 2);
  EXPECT_THAT(log_.Text(), HasSubstr("failed to create monitoring client\n"));
}

}  // namespace
}  // namespace senlo::plugin::telemetry
