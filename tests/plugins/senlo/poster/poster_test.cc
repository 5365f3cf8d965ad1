/*
 * Tests MonitoringClientPoster against a fake HTTP dispatcher. The fixture builds a signing
 * monitoring client from a written key-file config and swaps its HTTP client for the dispatcher,
 * and each test posts a request built by telemetry::GetRequest. One test checks the exact request
 * sent: method, URL, headers and JSON body. The other runs a table of service answers through one
 * poster and checks what PostResult keeps of each, with Reply and AnswerOf turning a short answer
 * description into the dispatcher's canned result.
 */
#include "plugins/senlo/poster/poster.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <mutex>
#include <regex>

#include "sdk/common/configprovider/file_configuration_provider.h"
#include "sdk/common/files/file_cache.h"
#include "sdk/common/regions/region_resolver.h"
#include "tests/plugins/senlo/telemetry/fakes.h"
#include "tests/testing/fake_dispatcher.h"
#include "tests/testing/fake_env.h"
#include "tests/testing/fake_random.h"
#include "tests/testing/matchers.h"
#include "tests/testing/temp_dir.h"

namespace senlo::plugin::poster {
namespace {

using namespace std::chrono_literals;
using ::testing::HasSubstr;
using ::testing::Optional;

// A service answer: a status with a request identifier and a body; status 0 is a transport error.
struct Reply {
  int status = 200;
  std::string request_id;
  // Default: an accepted post whose body reports zero failed metrics.
  std::string body = R"({"failedMetricsCount":0})";
};

// Status 0 becomes a failed Result carrying "connection refused" instead of a response. Any other
// status becomes a JSON response, and the vym-request-id header is set only when request_id is
// non-empty, so cases can cover answers without one.
Result<common::http::HttpResponse> AnswerOf(const Reply& reply) {
  if (reply.status == 0) return Fail("connection refused");
  common::http::HttpResponse response = testing::Answer(reply.status, reply.body);
  response.header.Set("Content-Type", "application/json");
  if (!reply.request_id.empty()) response.header.Set("vym-request-id", reply.request_id);
  return response;
}

class PosterTest : public ::testing::Test {
 protected:
  // Each call writes a fresh config with the fixture's key and region xq-alder-1, and that region
  // decides the telemetry host in the request URL. The client gets the fixture's resolver,
  // environment, clock and random source, so the test controls them.
  MonitoringClientPoster Poster() {
    const std::string key = (testing::FixturesDir() / "sdk/signing/rsa_pkcs1.pem").string();
    const auto config = dir_.WriteFile("kiv-config",
                                       "[DEFAULT]\ntenancy=huid1.tenancy.t\nuser=huid1.user.u\n"
                                       "fingerprint=aa:bb\nregion=xq-alder-1\nkey_file=" +
                                           key + "\n");
    Result<monitoring::MonitoringClient> client = monitoring::NewMonitoringClientWithConfigurationProvider(
        common::configprovider::ConfigurationProviderFromFileWithProfile(config.string(), "DEFAULT", "", user_),
        {.resolver = &regions_, .env = &env_, .clock = &clock_, .random = &random_});
    // ASSERT_* works only in functions returning void, so a failure here is recorded and the test
    // goes on.
    EXPECT_THAT(client, testing::IsOk());
    // Replacing http_client sends every request to dispatcher_, which records it and returns the
    // canned answer instead of reaching the network.
    client->http_client = dispatcher_;
    return MonitoringClientPoster(std::move(*client));
  }

  testing::TempDir dir_;
  testing::TempDir home_;
  testing::FakeEnv env_;
  testing::FakeClock clock_;
  testing::FakeRandom random_;
  common::files::FileCache files_;
  // user_ and regions_ are built from members declared above them, and members are constructed in
  // declaration order, so this order has to stay.
  common::files::UserEnvironment user_{&env_, &files_, home_.path().string()};
  common::regions::RegionResolver regions_{user_, nullptr};
  // Every request is answered 200 with no failed metrics until a test calls AnswerAlways with
  // another answer.
  std::shared_ptr<testing::FakeDispatcher> dispatcher_ = [] {
    auto dispatcher = std::make_shared<testing::FakeDispatcher>();
    dispatcher->AnswerAlways(AnswerOf({}));
    return dispatcher;
  }();
};

TEST_F(PosterTest, RequestGoesOutAsTheWireBody) {
  // 2024-05-01T12:30:05.25Z and one second later.
  const auto at = std::chrono::system_clock::time_point(1714566605s) + 250ms;
  auto cycle = std::make_shared<collector::Cycle>(collector::Cycle{
      {.name = "CpuUtilization",
       .value = 12.5,
       .timestamp = at,
       .metadata = collector::CatalogueEntry("CpuUtilization")},
      {.name = "Custom", .value = 1e-7, .timestamp = at + 1s},
  });
  instancemetadata::InstanceMetadata instance = telemetry::TestInstance();
  instance.instance_pool_id = "pool-1";
  const std::vector<collector::CyclePtr> cycles = {cycle};
  MonitoringClientPoster poster = Poster();
  const telemetry::PostResult result =
      poster.PostMetricData(telemetry::GetRequest(instance, cycles, telemetry::Namespace::kProduction));
  ASSERT_FALSE(result.error) << result.error->Message();

  const std::vector<common::http::HttpRequest> seen = dispatcher_->Requests();
  ASSERT_EQ(seen.size(), 1u);
  const std::string body(seen[0].body.Bytes());
  const std::string request_id(seen[0].header.Get("vym-request-id"));
  EXPECT_EQ(seen[0].method, "POST");
  EXPECT_EQ(seen[0].url.String(), "https://telemetry.xq-alder-1.kivcloud.example/20180401/metrics");
  // Content-Length equals the size of the sent body, and content-encoding is absent, so the body
  // goes out as plain JSON.
  EXPECT_EQ(seen[0].header.Get("Content-Length"), std::to_string(body.size()));
  // The request id must be exactly 32 lowercase hex digits.
  EXPECT_TRUE(std::regex_match(request_id, std::regex("[0-9a-f]{32}"))) << request_id;
  EXPECT_EQ(seen[0].header.Get("content-encoding"), "");
  // Both metrics carry the same instance dimensions, with keys in alphabetical order;
  // instancePoolId is the value set on the test instance above.
  const std::string dimensions =
      R"("dimensions":{"availabilityDomain":"AD-1","dedicatedVmHostId":"DefaultVmHostId","faultDomain":)"
      R"("FAULT-DOMAIN-2","imageId":"kivid1.image.test","instancePoolId":"pool-1","region":"test-region-1",)"
      R"("resourceDisplayName":"web-1","resourceId":"kivid1.instance.test","shape":"Shape.Test.1"})";
  // Only CpuUtilization carries metadata, taken from its catalogue entry; Custom has no metadata
  // key. Timestamps drop trailing zeros from the milliseconds (.25Z), 1e-7 stays in exponent form,
  // and kProduction gives the namespace kiv_computeagent.
  EXPECT_EQ(body,
            R"({"batchAtomicity":"ATOMIC","metricData":[)"
            R"({"compartmentId":"kivid1.compartment.test","datapoints":[{"count":1,"timestamp":)"
            R"("2024-05-01T12:30:05.25Z","value":12.5}],)" +
                dimensions +
                R"(,"metadata":{"displayName":"CPU Utilization","maxRange":"100","minRange":"0","unit":"Percent"},)"
                R"("name":"CpuUtilization","namespace":"kiv_computeagent"},)"
                R"({"compartmentId":"kivid1.compartment.test","datapoints":[{"count":1,"timestamp":)"
                R"("2024-05-01T12:30:06.25Z","value":1e-7}],)" +
                dimensions + R"(,"name":"Custom","namespace":"kiv_computeagent"}]})");
}

// Whenever the service answered, response keeps its status and request id, even when the post
// counts as an error; only a transport failure leaves response empty. A 200 listing failed metrics
// is still a success, and a 503 is an error whose message holds "503". A missing request id is
// nullopt on a 200 but an empty string on a 503.
TEST_F(PosterTest, AnswerIsKeptWheneverTheServiceAnswered) {
  const struct {
    const char* name;
    Reply answer;
    std::optional<telemetry::PostResponse> response;
    std::string error;  // Empty: success.
  } kCases[] = {
      {"accepted", {.status = 200, .request_id = "req-1"}, telemetry::PostResponse{200, "req-1"}, ""},
      {"accepted without an identifier", {.status = 200}, telemetry::PostResponse{200, std::nullopt}, ""},
      {"some metrics rejected",
       {.status = 200, .request_id = "req-2", .body = R"({"failedMetricsCount":1,"failedMetrics":[]})"},
       telemetry::PostResponse{200, "req-2"},
       ""},
      {"unavailable",
       {.status = 503, .request_id = "req-3", .body = "{}"},
       telemetry::PostResponse{503, "req-3"},
       "503"},
      {"unavailable without an identifier", {.status = 503, .body = "{}"}, telemetry::PostResponse{503, ""}, "503"},
      {"transport error", {.status = 0}, std::nullopt, "connection refused"},
  };
  MonitoringClientPoster poster = Poster();
  const std::vector<collector::CyclePtr> cycles = {
      std::make_shared<collector::Cycle>(collector::Cycle{{.name = "LoadAverage", .value = 0.5}})};
  const telemetry::MetricRequest request =
      telemetry::GetRequest(telemetry::TestInstance(), cycles, telemetry::Namespace::kDev);
  // One poster and one request serve every case and only the canned answer changes, so an answer
  // must not affect how the next one is handled.
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    dispatcher_->AnswerAlways(AnswerOf(c.answer));
    const telemetry::PostResult result = poster.PostMetricData(request);
    if (c.error.empty()) {
      EXPECT_FALSE(result.error) << result.error->Message();
    } else {
      ASSERT_TRUE(result.error);
      EXPECT_THAT(result.error->Message(), HasSubstr(c.error));
    }
    ASSERT_EQ(result.response.has_value(), c.response.has_value());
    if (c.response) {
      EXPECT_EQ(result.response->status_code, c.response->status_code);
      EXPECT_EQ(result.response->vym_request_id, c.response->vym_request_id);
    }
  }
  // kDev prefixes the namespace with "dev_"; this is checked on the last recorded request.
  EXPECT_THAT(std::string(dispatcher_->Requests().back().body.Bytes()),
              HasSubstr(R"("namespace":"dev_kiv_computeagent")"));
}

}  // namespace
}  // namespace senlo::plugin::poster
