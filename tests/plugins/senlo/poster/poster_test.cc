#include "plugins/senlo/poster/poster.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <mutex>
#include <regex>

#include "sdk/common/configprovider/file_configuration_provider.h"
#include "sdk/common/files/file_cache.h"
#include "sdk/common/regions/region_resolver.h"
#include "tests/plugins/senlo/telemetry/fakes.h"
#include "tests/testing/fake_env.h"
#include "tests/testing/matchers.h"
#include "tests/testing/temp_dir.h"

namespace senlo::plugin {
namespace {

using namespace std::chrono_literals;
using ::testing::HasSubstr;
using ::testing::Optional;

// Answers every request from a script and keeps what it was sent.
class ScriptedDispatcher final : public common::HTTPRequestDispatcher {
 public:
  struct Answer {
    int status = 200;  // 0: a transport error.
    std::string request_id;
    std::string body = R"({"failedMetricsCount":0})";
  };
  struct Seen {
    std::string method, url, body, content_length, request_id, content_encoding;
  };

  void Script(Answer answer) {
    std::lock_guard lock(mu_);
    answer_ = std::move(answer);
  }
  Result<common::HttpResponse> Do(common::HttpRequest& request) override {
    std::lock_guard lock(mu_);
    seen_.push_back({request.method, request.url.String(), std::string(request.body.Bytes()),
                     std::string(request.header.Get("Content-Length")),
                     std::string(request.header.Get("vym-request-id")),
                     std::string(request.header.Get("content-encoding"))});
    if (answer_.status == 0) return Fail("connection refused");
    common::HttpResponse response;
    response.status_code = answer_.status;
    response.status = std::to_string(answer_.status);
    response.header.Set("Content-Type", "application/json");
    if (!answer_.request_id.empty()) response.header.Set("vym-request-id", answer_.request_id);
    response.body = common::HttpBody::FromBytes(answer_.body);
    return response;
  }
  std::vector<Seen> Requests() const {
    std::lock_guard lock(mu_);
    return seen_;
  }

 private:
  mutable std::mutex mu_;
  Answer answer_;
  std::vector<Seen> seen_;
};

class PosterTest : public ::testing::Test {
 protected:
  MonitoringClientPoster Poster() {
    const std::string key = (testing::FixturesDir() / "sdk/signing/rsa_pkcs1.pem").string();
    const auto config = dir_.WriteFile("kiv-config",
                                       "[DEFAULT]\ntenancy=huid1.tenancy.t\nuser=huid1.user.u\n"
                                       "fingerprint=aa:bb\nregion=xq-alder-1\nkey_file=" +
                                           key + "\n");
    Result<monitoring::MonitoringClient> client = monitoring::NewMonitoringClientWithConfigurationProvider(
        common::ConfigurationProviderFromFileWithProfile(config.string(), "DEFAULT", "", user_),
        {.resolver = &regions_, .env = &env_, .clock = &clock_});
    EXPECT_THAT(client, testing::IsOk());
    client->http_client = dispatcher_;
    return MonitoringClientPoster(std::move(*client));
  }

  testing::TempDir dir_;
  testing::TempDir home_;
  testing::FakeEnv env_;
  testing::FakeClock clock_;
  common::FileCache files_;
  common::UserEnvironment user_{&env_, &files_, home_.path().string()};
  common::RegionResolver regions_{user_, nullptr};
  std::shared_ptr<ScriptedDispatcher> dispatcher_ = std::make_shared<ScriptedDispatcher>();
};

TEST_F(PosterTest, RequestGoesOutAsTheWireBody) {
  // 2024-05-01T12:30:05.25Z and one second later.
  const auto at = std::chrono::system_clock::time_point(1714566605s) + 250ms;
  auto cycle = std::make_shared<Cycle>(Cycle{
      {.name = "CpuUtilization", .value = 12.5, .timestamp = at, .metadata = CatalogueEntry("CpuUtilization")},
      {.name = "Custom", .value = 1e-7, .timestamp = at + 1s},
  });
  instancemetadata::InstanceMetadata instance = TestInstance();
  instance.instance_pool_id = "pool-1";
  const std::vector<CyclePtr> cycles = {cycle};
  MonitoringClientPoster poster = Poster();
  const PostResult result = poster.PostMetricData(GetRequest(instance, cycles, Namespace::kProduction));
  ASSERT_FALSE(result.error) << result.error->Message();

  const std::vector<ScriptedDispatcher::Seen> seen = dispatcher_->Requests();
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].method, "POST");
  EXPECT_EQ(seen[0].url, "https://telemetry.xq-alder-1.kivcloud.example/20180401/metrics");
  EXPECT_EQ(seen[0].content_length, std::to_string(seen[0].body.size()));
  EXPECT_TRUE(std::regex_match(seen[0].request_id, std::regex("[0-9a-f]{32}"))) << seen[0].request_id;
  EXPECT_EQ(seen[0].content_encoding, "");
  const std::string dimensions =
      R"("dimensions":{"availabilityDomain":"AD-1","dedicatedVmHostId":"DefaultVmHostId","faultDomain":)"
      R"("FAULT-DOMAIN-2","imageId":"kivid1.image.test","instancePoolId":"pool-1","region":"test-region-1",)"
      R"("resourceDisplayName":"web-1","resourceId":"kivid1.instance.test","shape":"Shape.Test.1"})";
  EXPECT_EQ(seen[0].body,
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

TEST_F(PosterTest, AnswerIsKeptWheneverTheServiceAnswered) {
  const struct {
    const char* name;
    ScriptedDispatcher::Answer answer;
    std::optional<PostResponse> response;
    std::string error;  // Empty: success.
  } kCases[] = {
      {"accepted", {.status = 200, .request_id = "req-1"}, PostResponse{200, "req-1"}, ""},
      {"accepted without an identifier", {.status = 200}, PostResponse{200, std::nullopt}, ""},
      {"some metrics rejected",
       {.status = 200, .request_id = "req-2", .body = R"({"failedMetricsCount":1,"failedMetrics":[]})"},
       PostResponse{200, "req-2"},
       ""},
      {"unavailable", {.status = 503, .request_id = "req-3", .body = "{}"}, PostResponse{503, "req-3"}, "503"},
      {"unavailable without an identifier", {.status = 503, .body = "{}"}, PostResponse{503, ""}, "503"},
      {"transport error", {.status = 0}, std::nullopt, "connection refused"},
  };
  MonitoringClientPoster poster = Poster();
  const std::vector<CyclePtr> cycles = {std::make_shared<Cycle>(Cycle{{.name = "LoadAverage", .value = 0.5}})};
  const MetricRequest request = GetRequest(TestInstance(), cycles, Namespace::kDev);
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    dispatcher_->Script(c.answer);
    const PostResult result = poster.PostMetricData(request);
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
  EXPECT_THAT(dispatcher_->Requests().back().body, HasSubstr(R"("namespace":"dev_kiv_computeagent")"));
}

}  // namespace
}  // namespace senlo::plugin
