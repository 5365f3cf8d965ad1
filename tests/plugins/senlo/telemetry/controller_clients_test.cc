#include "plugins/senlo/telemetry/controller_clients.h"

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

namespace senlo::plugin {
namespace {

using namespace std::chrono_literals;
using ::senlo::testing::HasError;
using ::senlo::testing::IsOk;
using ::testing::HasSubstr;

class NullPoster final : public MonitoringPoster {
 public:
  PostResult PostMetricData(const MetricRequest&) override { return {}; }
};

class ControllerClientsTest : public ::testing::Test {
 protected:
  testing::CapturedLog log_;
  testing::FakeClock clock_;
  testing::FakeEnv env_;
  testing::TempDir home_;
  common::FileCache files_;
  common::RegionResolver regions_{common::UserEnvironment{&env_, &files_, home_.path().string()}, nullptr};
  int metadata_clients_ = 0;
  clients::Clients clients_{{.overrides = {.auth_endpoint_prefix = "auth", .auth_endpoint_suffix = "example.test"},
                             .env = &env_,
                             .clock = &clock_,
                             .regions = &regions_,
                             .new_metadata_dispatcher = [this] {
                               auto dispatcher = std::make_shared<instancemetadata::FakeDispatcher>();
                               dispatcher->Route("/instance/", 200,
                                                 R"({"id":"i-1","canonicalRegionName":"xq-alder-1",
                                                     "regionInfo":{"realmKey":"qe1"}})");
                               ++metadata_clients_;
                               return dispatcher;
                             }}};
  platform::Mutex lock_;
};

TEST_F(ControllerClientsTest, MetadataClientIsBuiltOnceAndSetsTheAuthEndpoint) {
  ControllerClients clients(clients_, lock_, [](instancemetadata::Client*) {
    return Result<std::shared_ptr<MonitoringPoster>>(std::make_shared<NullPoster>());
  });
  instancemetadata::Client* first = clients.GetMetadataClient();
  EXPECT_EQ(clients.GetMetadataClient(), first);
  EXPECT_EQ(metadata_clients_, 1);
  EXPECT_EQ(env_.Get(clients::kAuthClientRegionUrlEnv), "https://auth.xq-alder-1.example.test");
  Result<instancemetadata::InstanceMetadata> document = clients.GetMetadata();
  ASSERT_THAT(document, IsOk());
  EXPECT_EQ(document->id, "i-1");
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
  EXPECT_EQ(*clients.GetMonitoringClient(), *first);
  EXPECT_EQ(builds, 1);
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
  EXPECT_THAT(clients.GetMonitoringClient(), HasError("no credentials"));
  EXPECT_THAT(clients.GetMonitoringClient(), HasError("no credentials"));
  EXPECT_EQ(builds, 2);
  EXPECT_THAT(log_.Text(), HasSubstr("failed to create monitoring client\n"));
}

}  // namespace
}  // namespace senlo::plugin
