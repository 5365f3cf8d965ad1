/*
 * Tests Region through the resolver fixture: plain endpoints of the form service.region.domain,
 * template filling, the dotted-region variant that reports errors instead of returning empty
 * strings, realm lookup, and a region learnt from the metadata environment variable. Every Region
 * is built by Make against the fixture's single resolver. As a result, realm and domain lookups,
 * including ones for regions taught through the environment, all go through the same
 * RegionResolver.
 */
#include "sdk/common/regions/region.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "tests/sdk/common/regions/region_test_support.h"
#include "tests/testing/matchers.h"

namespace senlo::common::regions {
namespace {

using ::senlo::testing::HasError;
using ::senlo::testing::IsOkAndHolds;

// The telemetry template fixes its first host label, while the full template takes that label from
// the service name.
constexpr char kTelemetryTemplate[] = "https://telemetry.{region}.{secondLevelDomain}";
constexpr char kFullTemplate[] = "https://{serviceEndpointPrefix}.{region}.{secondLevelDomain}";

class RegionTest : public ::testing::Test, public ResolverFixture {
 protected:
  // The region is tied to the fixture's resolver, so which domain it gets depends on what that
  // resolver knows.
  Region Make(std::string id) { return Region(std::move(id), *resolver_); }
};

TEST_F(RegionTest, Endpoint) {
  // An unknown plain id still gets kivcloud.example, like xq-alder-1. A dotted id is used as the
  // whole domain after the service label.
  const struct {
    const char* region;
    const char* service;
    const char* want;
  } kCases[] = {
      {"xq-alder-1", "auth", "auth.xq-alder-1.kivcloud.example"},
      {"xg-topaz-1", "telemetry-ingestion", "telemetry-ingestion.xg-topaz-1.kivgov.example"},
      {"unknown-1", "auth", "auth.unknown-1.kivcloud.example"},
      {"xq-alder-1.private.example", "auth", "auth.xq-alder-1.private.example"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.region);
    EXPECT_EQ(Make(c.region).Endpoint(c.service), c.want);
  }
}

TEST_F(RegionTest, EndpointForTemplate) {
  const struct {
    const char* region;
    const char* service;
    const char* templ;
    const char* want;
  } kCases[] = {
      {"xq-alder-1", "telemetry-ingestion", kFullTemplate, "https://telemetry-ingestion.xq-alder-1.kivcloud.example"},
      {"xb-vireo-1", "telemetry", kTelemetryTemplate, "https://telemetry.xb-vireo-1.kivprairie.example"},
      {"xq-alder-1", "auth", "https://fixed.example", "https://fixed.example"},
      {"xq-alder-1", "auth", "", "auth.xq-alder-1.kivcloud.example"},
      // Only the first occurrence of each placeholder is filled.
      {"xq-alder-1", "x", "{region}-{region}", "xq-alder-1-{region}"},
      {"xq-alder-1", "x", "https://{serviceEndpointPrefix}.{region}.kiv.{secondLevelDomain}",
       "https://x.xq-alder-1.kiv.kivcloud.example"},
      // Dotted regions take the first host label of the template, or fail to empty.
      {"r1.private.example", "telemetry", kTelemetryTemplate, "https://telemetry.r1.private.example"},
      {"r1.private.example", "telemetry", kFullTemplate, "https://{serviceEndpointPrefix}.r1.private.example"},
      {"r1.private.example", "telemetry", "", ""},
      {"r1.private.example", "telemetry", "telemetry.{region}", ""},
      {"r1.private.example", "telemetry", "https://telemetry", ""},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(std::string(c.region) + " " + c.templ);
    EXPECT_EQ(Make(c.region).EndpointForTemplate(c.service, c.templ), c.want);
  }
}

TEST_F(RegionTest, EndpointForTemplateDottedRegion) {
  Region dotted = Make("r1.private.example");
  EXPECT_THAT(dotted.EndpointForTemplateDottedRegion("monitoring", kTelemetryTemplate, "ingest"),
              IsOkAndHolds("https://ingest.r1.private.example"));
  EXPECT_THAT(dotted.EndpointForTemplateDottedRegion("monitoring", kTelemetryTemplate, ""),
              IsOkAndHolds("https://telemetry.r1.private.example"));
  EXPECT_THAT(dotted.EndpointForTemplateDottedRegion("monitoring", "http://a.b//c.d", ""),
              IsOkAndHolds("https://a.r1.private.example"));
  // The failures mirror the empty results of EndpointForTemplate, but each one carries its own
  // message.
  EXPECT_THAT(dotted.EndpointForTemplateDottedRegion("monitoring", "telemetry.{region}", ""),
              HasError("invalid serviceEndpointTemplates. ServiceEndpointTemplate should start with https://"));
  EXPECT_THAT(dotted.EndpointForTemplateDottedRegion("monitoring", "https://telemetry", ""),
              HasError("Endpoint service name not present in endpoint template"));
  EXPECT_THAT(dotted.EndpointForTemplateDottedRegion("monitoring", "", ""),
              HasError("EndpointForTemplateDottedRegion function requires endpointServiceName or "
                       "serviceEndpointTemplate, no endpointServiceName or serviceEndpointTemplate provided"));
  // A plain region ignores the endpoint service name.
  EXPECT_THAT(Make("xq-alder-1").EndpointForTemplateDottedRegion("monitoring", kTelemetryTemplate, "ingest"),
              IsOkAndHolds("https://telemetry.xq-alder-1.kivcloud.example"));
  // With an empty template, a plain region falls back to the Endpoint form of the first argument.
  EXPECT_THAT(Make("xq-alder-1").EndpointForTemplateDottedRegion("monitoring", "", ""),
              IsOkAndHolds("monitoring.xq-alder-1.kivcloud.example"));
}

// Realm lookup matches ids exactly: qe17 is a valid realm, the uppercase spelling of a known id
// fails, and a dotted id has no realm.
TEST_F(RegionTest, RealmID) {
  EXPECT_THAT(Make("xq-alder-1").RealmID(), IsOkAndHolds("qe1"));
  EXPECT_THAT(Make("xb-vireo-1").RealmID(), IsOkAndHolds("qe17"));
  EXPECT_THAT(Make("XQ-ALDER-1").RealmID(), HasError("cannot find realm for region : XQ-ALDER-1"));
  EXPECT_THAT(Make("r1.private.example").RealmID(), HasError("cannot find realm for region : r1.private.example"));
}

// The metadata document teaches the resolver a region it did not know. StringToRegion finds it by
// its short key nwx, and the endpoint and realm both come from the document's own domain and realm
// key.
TEST_F(RegionTest, EndpointOfLearntRegionUsesItsDomain) {
  env_.Set(
      kRegionMetadataEnv,
      R"({"realmKey":"qe40","realmDomainComponent":"kivnew.example","regionKey":"nwx","regionIdentifier":"xq-newtown-1"})");
  Region region = resolver_->StringToRegion("nwx");
  EXPECT_EQ(region.EndpointForTemplate("telemetry", kTelemetryTemplate),
            "https://telemetry.xq-newtown-1.kivnew.example");
  EXPECT_THAT(region.RealmID(), IsOkAndHolds("qe40"));
}

}  // namespace
}  // namespace senlo::common::regions
