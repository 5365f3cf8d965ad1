/*
 * Tests the region-info source that reads the instance metadata service of a loopback DevCloud. A
 * good fetch returns the served region document and sends a bearer header. An error status yields
 * a message naming URL, status and body, and an unreachable port yields a call failure. A resolver
 * using the source learns a region from it and stops asking after one success.
 */
#include "sdk/common/regions/metadata_region_info.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "tests/sdk/common/regions/region_test_support.h"
#include "tests/testing/loopback.h"
#include "tests/testing/matchers.h"
#include "tests/testing/metadata_service.h"
#include "tools/devcloud/devcloud.h"

namespace senlo::common::regions {
namespace {

using ::senlo::testing::HasError;
using ::senlo::testing::IsOkAndHolds;
using ::testing::HasSubstr;
using ::testing::StartsWith;

constexpr std::string_view kRegionInfoPath = "/vym/v2/instance/regionInfo";

// The metadata service of a loopback cloud, whose region document a test may replace.
class MetadataRegionInfoSourceTest : public ::testing::Test {
 protected:
  std::string Url() const { return cloud_->MetadataBaseUrl() + "/instance/regionInfo"; }

  // Each test gets its own cloud, so a document replaced in one test never reaches another.
  std::unique_ptr<devcloud::DevCloud> cloud_ = devcloud::DevCloud::Start({.rsa_bits = 1024}).value();
};

TEST_F(MetadataRegionInfoSourceTest, FetchesTheDocumentWithBearerHeader) {
  testing::FakeEnv env;
  auto source = NewMetadataRegionInfoSource(Url(), env);
  EXPECT_THAT(source->FetchRegionInfo(), IsOkAndHolds(cloud_->RegionMetadataJson()));
  // Checks the Authorization header of the most recent request the cloud recorded.
  EXPECT_EQ(cloud_->MetadataRequests().back().authorization, "Bearer Tarvin");
}

TEST_F(MetadataRegionInfoSourceTest, ErrorStatusNamesUrlStatusAndBody) {
  testing::AnswerMetadata(*cloud_, kRegionInfoPath, 404, "no such document");
  testing::FakeEnv env;
  auto source = NewMetadataRegionInfoSource(Url(), env);
  EXPECT_THAT(source->FetchRegionInfo(),
              HasError("HTTP Get failed: URL: " + Url() + ", Status: 404 Not Found, Message: no such document"));
}

TEST(MetadataRegionInfoSourceUnreachableTest, UnreachableServiceIsACallFailure) {
  testing::FakeEnv env;
  // Nothing listens on an unused loopback port, so the request fails before any status arrives.
  auto source = NewMetadataRegionInfoSource(
      "http://127.0.0.1:" + std::to_string(testing::UnusedLoopbackPort()) + "/vym/v2/instance/regionInfo", env);
  EXPECT_THAT(source->FetchRegionInfo(), HasError(StartsWith("failed to call instance metadata service. Error: ")));
}

TEST_F(MetadataRegionInfoSourceTest, ResolverLearnsRegionFromService) {
  testing::AnswerMetadata(
      *cloud_, kRegionInfoPath, 200,
      R"({"realmKey":"QE40","realmDomainComponent":"KivNew.Example","regionKey":"NWX","regionIdentifier":"XQ-NEWTOWN-1"})");
  testing::TempDir home;
  testing::FakeEnv env;
  files::FileCache files;
  RegionResolver resolver(files::UserEnvironment{.env = &env, .files = &files, .home = home.path().string()},
                          NewMetadataRegionInfoSource(Url(), env));
  // The resolver asks the service only after this call.
  resolver.EnableInstanceMetadataServiceLookup();
  // The served record is lower-cased, and the endpoint joins the service name, the region id and
  // the realm domain with dots.
  EXPECT_EQ(resolver.StringToRegion("nwx").Endpoint("auth"), "auth.xq-newtown-1.kivnew.example");
  EXPECT_EQ(resolver.StringToRegion("other-1").String(), "other-1");
  EXPECT_EQ(testing::MetadataRequestsTo(*cloud_, kRegionInfoPath), 1);  // The success turned the lookup off.
}

}  // namespace
}  // namespace senlo::common::regions
