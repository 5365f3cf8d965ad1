/*
 * Runs MonitoringClient end to end against a loopback devcloud whose ingestion service can be
 * scripted to answer, reset or hang. The fixture builds each client from a fixed configuration
 * provider and a region resolver over an empty home. It then re-points the client's host and
 * dispatcher at the loopback port and trusts devcloud's CA. Tests compare the outcome's error text
 * and response with what devcloud recorded of each post. They cover construction, error
 * formatting, default retries on jumping clocks, the circuit breaker, concurrent calls, and
 * threads and descriptors left behind. One fake clock dates both client and service, so Date
 * headers and breaker windows are deterministic.
 */
#include "sdk/monitoring/monitoring_client.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <mutex>
#include <regex>
#include <set>
#include <thread>

#include "platform/gofmt/time_parse.h"
#include "sdk/common/configprovider/file_configuration_provider.h"
#include "sdk/common/files/file_cache.h"
#include "sdk/common/retry/classification.h"
#include "sdk/common/retry/retry.h"
#include "sdk/common/signer/private_key.h"
#include "sdk/common/transport/curl_dispatcher.h"
#include "sdk/common/transport/transport_error.h"
#include "tests/sdk/common/retry/retry_testing.h"
#include "tests/sdk/monitoring/monitoring_testing.h"
#include "tests/testing/fake_clock.h"
#include "tests/testing/fake_env.h"
#include "tests/testing/fake_random.h"
#include "tests/testing/loopback.h"
#include "tests/testing/matchers.h"
#include "tests/testing/temp_dir.h"
#include "tools/devcloud/devcloud.h"

namespace senlo::monitoring {
namespace {

using namespace std::chrono_literals;
using devcloud::FaultKind;
using devcloud::IngestionPost;
using ::senlo::testing::FakeClock;
using ::senlo::testing::FakeEnv;
using ::senlo::testing::HasError;
using ::senlo::testing::IsOk;
using ::senlo::testing::TempDir;
using ::testing::HasSubstr;
using ::testing::MatchesRegex;
using ::testing::StartsWith;

// The Timestamp line that FailureText writes is this same instant, so the two must change
// together.
constexpr char kAnswerDate[] = "Wed, 01 May 2024 10:00:00 GMT";
// An HTML body and the exact parse error the JSON reader gives for it; both appear inside the
// client's message for a non-JSON failure.
constexpr char kNotJson[] = "<html>busy</html>";
constexpr char kNotJsonReason[] =
    "invalid JSON: parse error at line 1, column 1: syntax error while parsing value - invalid literal; last read: "
    "'<'";

// An answer of the ingestion service dated kAnswerDate, with a request identifier unless
// `request_id` is empty.
devcloud::Fault Answer(int status, std::string body, std::string request_id = "",
                       std::string content_type = "application/json") {
  // Every answer carries both a Date and a request id header; the id header is sent even when
  // empty.
  return {.kind = FaultKind::kAnswer,
          .status = status,
          .body = std::move(body),
          .content_type = std::move(content_type),
          .headers = {{"Date", kAnswerDate}, {"vym-request-id", std::move(request_id)}}};
}

// A loopback cloud whose ingestion service accepts posts signed with the fixture key, on `clock`.
std::unique_ptr<devcloud::DevCloud> StartCloud(platform::Clock& clock) {
  // The key id is tenancy, user and fingerprint joined by slashes, the same form the client puts
  // in keyId.
  const std::string key_id =
      std::string(testing::kTenancy) + "/" + std::string(testing::kUser) + "/" + std::string(testing::kFingerprint);
  return devcloud::DevCloud::Start({.api_keys = {{.key_id = key_id, .public_key_pem = testing::FixturePublicKeyPem()}},
                                    .rsa_bits = 1024,
                                    .clock = &clock})
      .value();
}

// Lower-cases byte by byte; the cast to unsigned char keeps tolower defined for bytes above 127.
std::string Lower(std::string text) {
  for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return text;
}

// The whole text of a PostMetricData failure answered at kAnswerDate by the server at `port`.
std::string FailureText(int status, const std::string& code, const std::string& request_id, const std::string& message,
                        int port) {
  // The status appears three times: in the status line and twice in the troubleshooting anchor,
  // which also holds the lower-cased code. For example, 404 with NotAuthorizedOrNotFound gives the
  // anchor suffix 404__404_notauthorizedornotfound. An empty code or id, as for non-JSON answers,
  // leaves those fields blank.
  const std::string s = std::to_string(status);
  return "Error returned by Monitoring Service. Http Status Code: " + s + ". Error Code: " + code +
         ". Vym request id: " + request_id + ". Message: " + message +
         "\nOperation Name: PostMetricData"
         "\nTimestamp: 2024-05-01 10:00:00 +0000 GMT"
         "\nClient Version: Tarvin-Kiv-Sdk-Cpp/65.93.2"
         "\nRequest Endpoint: POST https://127.0.0.1:" +
         std::to_string(port) +
         "/20180401/metrics"
         "\nTroubleshooting Tips: See https://docs.tarvin-cloud.example/iaas/Content/API/References/"
         "apierrors.htm#apierrors_" +
         s + "__" + s + "_" + Lower(code) +
         " for more information about resolving this error."
         "\nAlso see https://docs.tarvin-cloud.example/iaas/api/#/en/monitoring/20180401/MetricData/PostMetricData "
         "for details on this operation's requirements."
         "\nTo log the details of the request and the response, set the environment variable KIV_SDK_DEBUG to info "
         "or a higher level (debug, verbose) and repeat the call."
         "\nIf you are unable to resolve this Monitoring issue, please contact Tarvin support and provide them this "
         "full error message.";
}

// Entries of a directory of the process's own: its threads or its open descriptors.
size_t CountEntries(const char* dir) {
  // Iterates the directory once; tests take the count before and after a block to show that no
  // thread or descriptor outlives it.
  return static_cast<size_t>(std::distance(std::filesystem::directory_iterator(dir), {}));
}

// Clients of devcloud's ingestion service on 127.0.0.1, over a region resolver of an empty
// home, so that nothing of the machine's own configuration leaks in.
class MonitoringClientTest : public ::testing::Test {
 protected:
  // cloud_ is started from clock_, and resolver_ reads home_, env_ and files_. Members initialize
  // in declaration order, so those must stay declared before cloud_ and resolver_.
  MonitoringClientTest()
      : cloud_(StartCloud(clock_)),
        resolver_(common::files::UserEnvironment{.env = &env_, .files = &files_, .home = home_.path().string()},
                  nullptr) {}

  // Every client gets the same env, clock and random, so switches set on env_ reach every client
  // built afterwards.
  MonitoringClientDeps Deps() { return {.resolver = &resolver_, .env = &env_, .clock = &clock_, .random = &random_}; }

  // Points `client` at 127.0.0.1:`port`, trusting the CA of `cloud` (the fixture's by default).
  void PointAt(MonitoringClient& client, int port, std::chrono::milliseconds timeout = 10s,
               const devcloud::DevCloud* cloud = nullptr) {
    // Replaces the host that construction derived from the region, so requests go to the loopback
    // port while the base path stays.
    client.host = "https://127.0.0.1:" + std::to_string(port);
    const std::string& ca = (cloud != nullptr ? *cloud : *cloud_).CaPem();
    // A new dispatcher with no proxy, trusting the chosen cloud's CA. Its timeout is what turns a
    // hanging peer into a time-out failure.
    client.http_client = common::transport::NewCurlDispatcher(
        {.timeout = timeout, .proxy = common::transport::ProxyMode::kNone, .tls = {.root_ca_pem = ca}}, env_);
  }

  // Breaker and retry settings are read from env_ when Client runs. That is why tests can unset
  // the retry switch right after building a client.
  MonitoringClient Client(int port, std::chrono::milliseconds timeout = 10s,
                          const devcloud::DevCloud* cloud = nullptr) {
    Result<MonitoringClient> client =
        NewMonitoringClientWithConfigurationProvider(std::make_shared<testing::FixedProvider>("xq-alder-1"), Deps());
    // EXPECT, because gtest's ASSERT macros need a function that returns void.
    EXPECT_THAT(client, IsOk());
    PointAt(*client, port, timeout, cloud);
    return std::move(*client);
  }

  TempDir home_;
  FakeEnv env_;
  common::files::FileCache files_;
  FakeClock clock_;  // The client's and the service's: Date headers, breaker periods.
  ::senlo::testing::FakeRandom random_;
  // Shared across cases and tests, so its recorded posts accumulate; tests that break connections
  // start a peer of their own.
  std::unique_ptr<devcloud::DevCloud> cloud_;
  common::regions::RegionResolver resolver_;
};

// The provider's region ALD resolves to the xq-alder-1 telemetry host. With no retry switch in
// these environments, every client lacks a retry policy. An explicit switch of true still builds
// the default breaker, but with an empty service name, unlike the default case.
TEST_F(MonitoringClientTest, Construction) {
  const struct {
    const char* name;
    std::optional<std::string> breaker_switch;
    const char* developer_tool_file;  // Null: none.
    bool want_breaker;
    std::string want_breaker_service;
  } kCases[] = {
      {"defaults", std::nullopt, nullptr, true, "Monitoring"},
      {"breaker switched off", "FALSE", nullptr, false, ""},
      {"default breaker switched on", "true", nullptr, true, ""},
      {"developer tool file allows the service", std::nullopt, R"({"services":["Monitoring","objectstorage"]})", true,
       "Monitoring"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    TempDir home;
    FakeEnv env;
    common::files::FileCache files;
    // The switch ignores case: "FALSE" turns the breaker off.
    if (c.breaker_switch) env.Set(common::circuitbreaker::kCircuitBreakerEnabledEnv, *c.breaker_switch);
    // This file lists Monitoring, so construction proceeds; ConstructionFailures covers a list
    // without it.
    if (c.developer_tool_file) home.WriteFile(".kiv/developer-tool-configuration.json", c.developer_tool_file);
    common::regions::RegionResolver resolver({.env = &env, .files = &files, .home = home.path().string()}, nullptr);
    auto provider = std::make_shared<testing::FixedProvider>("ALD");
    Result<MonitoringClient> client = NewMonitoringClientWithConfigurationProvider(
        provider, {.resolver = &resolver, .env = &env, .clock = &clock_, .random = &random_});
    ASSERT_THAT(client, IsOk());
    EXPECT_EQ(client->host, "https://telemetry.xq-alder-1.kivcloud.example");
    EXPECT_EQ(client->base_path, "20180401");
    EXPECT_EQ(client->ConfigurationProvider(), provider);
    EXPECT_FALSE(client->RetryPolicy().has_value());
    const auto& breaker = client->configuration.circuit_breaker;
    ASSERT_EQ(breaker != nullptr, c.want_breaker);
    if (breaker) {
      EXPECT_EQ(breaker->Cbst().name, "DefaultCircuitBreaker");
      EXPECT_EQ(breaker->Cbst().service_name, c.want_breaker_service);
    }
  }
}

// Construction fails for a service the developer-tool file leaves out, and for a profile missing
// tenancy. The provider's error is wrapped in the "can not create client, bad configuration"
// prefix.
TEST_F(MonitoringClientTest, ConstructionFailures) {
  const struct {
    const char* name;
    const char* developer_tool_file;
    const char* config_file;
    std::string want;
  } kCases[] = {
      {"service disabled", R"({"services":["objectstorage"]})", "[DEFAULT]\n",
       "the Developer Tool configuration disabled this service, this behavior is controlled by "
       "KivSdkEnabledServicesMap variables. Please check if your local developer-tool-configuration.json file "
       "configured the service you're targeting or contact the cloud provider on the availability of this service"},
      {"bad provider", nullptr, "[DEFAULT]\nuser=u\nfingerprint=f\nregion=xq-alder-1\n",
       "can not create client, bad configuration: tenancy configuration is missing from file"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    TempDir home;
    FakeEnv env;
    common::files::FileCache files;
    const common::files::UserEnvironment user{.env = &env, .files = &files, .home = home.path().string()};
    if (c.developer_tool_file) home.WriteFile(".kiv/developer-tool-configuration.json", c.developer_tool_file);
    // The first case's empty DEFAULT profile would also fail the tenancy check. Getting the
    // developer-tool error there shows that check comes first.
    const auto config = home.WriteFile("config", c.config_file);
    common::regions::RegionResolver resolver(user, nullptr);
    EXPECT_THAT(
        NewMonitoringClientWithConfigurationProvider(
            common::configprovider::ConfigurationProviderFromFileWithProfile(config.string(), "DEFAULT", "", user),
            {.resolver = &resolver, .env = &env, .clock = &clock_, .random = &random_}),
        HasError(c.want));
  }
}

// Scripted answers on the shared cloud: successes, empty or broken JSON on 200, and each error
// status with a JSON or an HTML body.
TEST_F(MonitoringClientTest, AnswersOfTheService) {
  const int port = cloud_->IngestionPort();
  struct Case {
    std::string name;
    devcloud::Fault answer;
    std::optional<std::string> want_error;  // The whole message.
    std::optional<std::string> want_request_id;
    std::optional<int64_t> want_failed_count;
  };
  // An empty 200 body still fails, because a success body must parse as JSON. A 200 without an id
  // reports nullopt, while the unparsable 200 reports an empty id; the table pins both.
  std::vector<Case> cases = {
      {"200 with id", Answer(200, R"({"failedMetricsCount":2})", "rid-1"), std::nullopt, "rid-1", 2},
      {"200 without id", Answer(200, R"({"failedMetricsCount":0})"), std::nullopt, std::nullopt, 0},
      {"200 empty body", Answer(200, "", "rid-2"), "unexpected end of JSON input", "rid-2", std::nullopt},
      {"200 invalid body", Answer(200, "{not json"),
       "invalid JSON: parse error at line 1, column 3: syntax error while parsing object key - invalid literal; last "
       "read: '{no'; expected string literal",
       "", std::nullopt},
  };
  const struct {
    int status;
    std::string code;
  } kErrors[] = {{400, "InvalidParameter"},     {401, "NotAuthenticated"},  {404, "NotAuthorizedOrNotFound"},
                 {409, "IncorrectState"},       {429, "TooManyRequests"},   {500, "InternalServerError"},
                 {501, "MethodNotImplemented"}, {503, "ServiceUnavailable"}};
  // Each status is tried twice: once with a JSON body giving code and message, and once with HTML.
  // With HTML, code and id are blank and the message carries the parse failure and the raw body.
  for (const auto& e : kErrors) {
    const std::string id = "rid-" + std::to_string(e.status);
    const std::string message = "went wrong " + std::to_string(e.status);
    cases.push_back({std::to_string(e.status) + " json",
                     Answer(e.status, R"({"code":")" + e.code + R"(","message":")" + message + R"("})", id),
                     FailureText(e.status, e.code, id, message, port), id, std::nullopt});
    cases.push_back({std::to_string(e.status) + " not json", Answer(e.status, kNotJson, "", "text/html"),
                     FailureText(e.status, "", "",
                                 std::string("Failed to parse json from response body due to: ") + kNotJsonReason +
                                     ". With response body " + kNotJson + ".",
                                 port),
                     "", std::nullopt});
  }
  // Posts accumulate in the shared cloud, so each case compares against the count taken just
  // before its call.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    MonitoringClient client = Client(port);  // A breaker of its own for each case.
    // The answer stays until replaced or cleared, so this overrides the previous case's.
    cloud_->SetFault(devcloud::Service::kIngestion, c.answer);
    common::context::Context ctx(clock_);
    const size_t before = cloud_->Posts().size();
    const PostMetricDataOutcome out = client.PostMetricData(ctx, testing::SampleRequest());
    ASSERT_EQ(cloud_->Posts().size(), before + 1);  // One attempt: no retry settings anywhere.
    // "false" mirrors the absent retry policy; DefaultRetriesFromTheEnvironment expects "true"
    // once one is set.
    EXPECT_EQ(cloud_->Posts().back().Header("vym-client-retries"), "false");
    if (c.want_error) {
      ASSERT_TRUE(out.error.has_value());
      EXPECT_EQ(out.error->Message(), *c.want_error);
    } else {
      EXPECT_FALSE(out.error.has_value()) << out.error->Message();
    }
    // The service answered in every case here, so the raw response is kept even when the outcome
    // is an error.
    ASSERT_TRUE(out.response.raw_response.has_value());
    EXPECT_EQ(out.response.raw_response->status_code, c.answer.status);
    // Compared as optionals, so an empty id and no id are different expectations.
    EXPECT_EQ(out.response.vym_request_id, c.want_request_id);
    // Stays nullopt whenever the body did not parse as a success body.
    EXPECT_EQ(out.response.post_metric_data_response_details.failed_metrics_count, c.want_failed_count);
  }
}

// Spells the message out once by hand, then checks that FailureText builds the same string. This
// pins the helper the other tests rely on.
TEST_F(MonitoringClientTest, ServiceFailureMessageIsWhole) {
  cloud_->SetFault(devcloud::Service::kIngestion,
                   Answer(404, R"({"code":"NotAuthorizedOrNotFound","message":"x"})", "rid-9"));
  MonitoringClient client = Client(cloud_->IngestionPort());
  common::context::Context ctx(clock_);
  const PostMetricDataOutcome out = client.PostMetricData(ctx, testing::SampleRequest());
  ASSERT_TRUE(out.error.has_value());
  EXPECT_EQ(
      out.error->Message(),
      "Error returned by Monitoring Service. Http Status Code: 404. Error Code: NotAuthorizedOrNotFound. Vym "
      "request id: rid-9. Message: x\n"
      "Operation Name: PostMetricData\n"
      "Timestamp: 2024-05-01 10:00:00 +0000 GMT\n"
      "Client Version: Tarvin-Kiv-Sdk-Cpp/65.93.2\n"
      "Request Endpoint: POST https://127.0.0.1:" +
          std::to_string(cloud_->IngestionPort()) +
          "/20180401/metrics\n"
          "Troubleshooting Tips: See "
          "https://docs.tarvin-cloud.example/iaas/Content/API/References/apierrors.htm#apierrors_404__404_"
          "notauthorizedornotfound for more information about resolving this error.\n"
          "Also see https://docs.tarvin-cloud.example/iaas/api/#/en/monitoring/20180401/MetricData/PostMetricData "
          "for details on this operation's requirements.\n"
          "To log the details of the request and the response, set the environment variable KIV_SDK_DEBUG to "
          "info or a higher level (debug, verbose) and repeat the call.\n"
          "If you are unable to resolve this Monitoring issue, please contact Tarvin support and provide them "
          "this full error message.");
  // Same string through the helper; if the two ever differ, the helper has drifted from the
  // client.
  EXPECT_EQ(out.error->Message(), FailureText(404, "NotAuthorizedOrNotFound", "rid-9", "x", cloud_->IngestionPort()));
}

// With KIV_SDK_DEFAULT_RETRY_ENABLED the client retries what the default policy retries; the
// waits go through the context's clock, which jumps instead of sleeping.
TEST_F(MonitoringClientTest, DefaultRetriesFromTheEnvironment) {
  const int port = cloud_->IngestionPort();
  const struct {
    const char* name;
    std::vector<devcloud::Fault> script;  // The last answer repeats.
    size_t want_attempts;
    std::optional<std::string> want_error;
  } kCases[] = {
      {"persistent 503",
       {Answer(503, R"({"code":"ServiceUnavailable","message":"down"})", "rid-503")},
       8,
       FailureText(503, "ServiceUnavailable", "rid-503", "down", port)},
      {"429 then 409 IncorrectState then 200",
       {Answer(429, R"({"code":"TooManyRequests"})"), Answer(409, R"({"code":"IncorrectState"})"),
        Answer(200, R"({"failedMetricsCount":0})")},
       3,
       std::nullopt},
      {"501 is final",
       {Answer(501, R"({"code":"MethodNotImplemented","message":"no"})", "rid-501")},
       1,
       FailureText(501, "MethodNotImplemented", "rid-501", "no", port)},
      {"400 is final",
       {Answer(400, R"({"code":"InvalidParameter","message":"bad"})", "rid-400")},
       1,
       FailureText(400, "InvalidParameter", "rid-400", "bad", port)},
  };
  // Set before the loop so that every client built below gets the default retry policy.
  env_.Set("KIV_SDK_DEFAULT_RETRY_ENABLED", "true");
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    std::vector<devcloud::Fault> script = c.script;
    // Every answer but the last is used once, in order, and the last repeats for any later
    // attempt. For example, the script 429, 409, 200 answers attempts one, two and three in turn.
    for (size_t i = 0; i + 1 < script.size(); ++i) script[i].count = 1;
    cloud_->SetFaults(devcloud::Service::kIngestion, std::move(script));
    MonitoringClient client = Client(port);
    // The environment switch alone gives this client a policy, unlike the clients in Construction.
    ASSERT_TRUE(client.RetryPolicy().has_value());
    // A clock for the context only; its Jumps() records each wait the client makes.
    FakeClock waits({.sleeps = FakeClock::Sleeps::kJump});
    common::context::Context ctx(waits);
    const size_t before = cloud_->Posts().size();
    const PostMetricDataOutcome out = client.PostMetricData(ctx, testing::SampleRequest());

    const std::vector<IngestionPost> all = cloud_->Posts();
    // Only this case's posts, since the cloud keeps all of them.
    const std::vector<IngestionPost> seen(all.begin() + static_cast<std::ptrdiff_t>(before), all.end());
    ASSERT_EQ(seen.size(), c.want_attempts);
    std::set<std::string> ids;
    for (const IngestionPost& r : seen) {
      EXPECT_EQ(r.Header("vym-client-retries"), "true");
      // Each attempt's id is 32 lower-case hex digits.
      EXPECT_THAT(r.Header("vym-request-id"), MatchesRegex("[0-9a-f]{32}"));
      ids.insert(r.Header("vym-request-id"));
    }
    EXPECT_EQ(ids.size(), seen.size()) << "each attempt has an identifier of its own";
    // 1, 2, 4, 8, 16, 30, 30 seconds, each plus less than a second of jitter.
    const std::chrono::seconds kBase[] = {1s, 2s, 4s, 8s, 16s, 30s, 30s};
    const std::vector<std::chrono::nanoseconds> sleeps = waits.Jumps();
    // One wait between consecutive attempts: the persistent 503 case makes eight attempts and
    // seven waits, matching the seven bases.
    ASSERT_EQ(sleeps.size(), seen.size() - 1);
    // For example, the fifth wait must fall in [16s, 17s): a doubling base capped at 30 seconds,
    // plus jitter below one second.
    for (size_t i = 0; i < sleeps.size(); ++i) {
      EXPECT_GE(sleeps[i], kBase[i]) << i;
      EXPECT_LT(sleeps[i], kBase[i] + 1s) << i;
    }
    if (c.want_error) {
      ASSERT_TRUE(out.error.has_value());
      EXPECT_EQ(out.error->Message(), *c.want_error);
      ASSERT_TRUE(out.response.raw_response.has_value());
      // Even after retries give up, the outcome keeps the status of the last answer.
      EXPECT_EQ(out.response.raw_response->status_code, c.script.back().status);
    } else {
      EXPECT_FALSE(out.error.has_value()) << out.error->Message();
    }
  }
}

// With a still clock and a 500 ms deadline, the first backoff of at least one second already
// overshoots. The client stops after one attempt without sleeping and still reports that attempt's
// status and id.
TEST_F(MonitoringClientTest, BackoffBeyondTheDeadlineIsNotWaited) {
  cloud_->SetFault(devcloud::Service::kIngestion,
                   Answer(503, R"({"code":"ServiceUnavailable","message":"down"})", "rid-1"));
  env_.Set("KIV_SDK_DEFAULT_RETRY_ENABLED", "TRUE");
  MonitoringClient client = Client(cloud_->IngestionPort());
  FakeClock still;  // Never moves: only the computed wait can pass the deadline.
  common::context::Context ctx(still, 500ms);
  const PostMetricDataOutcome out = client.PostMetricData(ctx, testing::SampleRequest());
  // Only the first attempt was sent.
  EXPECT_EQ(cloud_->Posts().size(), 1u);
  ASSERT_TRUE(out.error.has_value());
  EXPECT_EQ(out.error->Message(), "now() + computed backoff duration exceeds request deadline");
  ASSERT_TRUE(out.response.raw_response.has_value());
  EXPECT_EQ(out.response.raw_response->status_code, 503);
  EXPECT_EQ(out.response.vym_request_id, "rid-1");
}

// Ten 503 answers open the default breaker. The eleventh call is refused locally, and its message
// lists the failures kept in the breaker's history.
TEST_F(MonitoringClientTest, OpenBreakerRefusesWithTheWholeText) {
  // Dated by the client's clock, so that the breaker's history keeps the failures; the request
  // identifiers are devcloud's own, dc-1 to dc-10.
  cloud_->SetFault(devcloud::Service::kIngestion,
                   {.kind = FaultKind::kAnswer,
                    .status = 503,
                    .body = R"({"code":"ServiceUnavailable","message":"down"})",
                    .headers = {{"Date", gofmt::FormatHTTPDate(
                                             std::chrono::time_point_cast<std::chrono::nanoseconds>(clock_.Now()))}}});
  MonitoringClient client = Client(cloud_->IngestionPort());
  common::context::Context ctx(clock_);
  // The breaker counts failures by their answer Date, so these stay within its window on the
  // unmoving clock_.
  for (int i = 0; i < 10; ++i) {
    EXPECT_EQ(client.PostMetricData(ctx, testing::SampleRequest()).response.raw_response->status_code, 503);
  }
  const PostMetricDataOutcome refused = client.PostMetricData(ctx, testing::SampleRequest());
  EXPECT_EQ(cloud_->Posts().size(), 10u);  // The eleventh never left.
  // Nothing was sent, so there is no raw response.
  EXPECT_FALSE(refused.response.raw_response.has_value());
  ASSERT_TRUE(refused.error.has_value());
  std::string history;
  // Only dc-6 to dc-10 appear: the last five of the ten failures, oldest first.
  for (int i = 6; i <= 10; ++i) {
    history +=
        "Vym-Req-id - dc-" + std::to_string(i) + "\nErrorCode - 503 - ServiceUnavailable\nErrorMessage - down\n\n";
  }
  EXPECT_EQ(refused.error->Message(),
            "circuit breaker is open, so this request was not sent to the Monitoring service.\n\n The circuit breaker "
            "was opened because the Monitoring service failed too many times recently. Because the circuit breaker has "
            "been opened, requests within a 30.00 second window of when the circuit breaker opened will not be sent to "
            "the Monitoring service.\n\nURL which circuit breaker prevented request to - 127.0.0.1:" +
                std::to_string(cloud_->IngestionPort()) +
                "/20180401/metrics \n Circuit Breaker Info \n Name - DefaultCircuitBreaker \n State - open \n\n "
                "Errors from Monitoring service which opened the circuit breaker:\n\n" +
                history);
  // A refusal is not a network error, so the retry classification does not treat it as one.
  EXPECT_FALSE(common::retry::IsNetworkError(*refused.error));

  // After the open window one trial goes out; the service accepts it, and that closes the breaker.
  clock_.Advance(31s);
  // Without the fault devcloud answers normally, so the trial call succeeds.
  cloud_->ClearFault(devcloud::Service::kIngestion);
  EXPECT_FALSE(client.PostMetricData(ctx, testing::SampleRequest()).error.has_value());
  // A successful trial returns the breaker to closed.
  EXPECT_EQ(client.configuration.circuit_breaker->Cb().State(), breaker::State::kClosed);
}

// One client serves several tasks at once; each call has its own request and answer.
TEST_F(MonitoringClientTest, ConcurrentCallsOnOneClient) {
  MonitoringClient client = Client(cloud_->IngestionPort());
  constexpr int kTasks = 4;
  constexpr int kCallsEach = 5;
  std::mutex mu;
  std::map<std::string, std::optional<std::string>> answered;  // The answer's identifier, by the request's.
  {
    // jthreads join as the vector leaves this block, so every call has finished before posts are
    // read.
    std::vector<std::jthread> tasks;
    for (int t = 0; t < kTasks; ++t) {
      // t is captured by value so that each task builds ids of its own; the rest is shared by
      // reference.
      tasks.emplace_back([&, t] {
        for (int i = 0; i < kCallsEach; ++i) {
          PostMetricDataRequest request = testing::SampleRequest();
          const std::string id = "task" + std::to_string(t) + "-call" + std::to_string(i);
          request.vym_request_id = id;
          common::context::Context ctx(clock_);
          const PostMetricDataOutcome out = client.PostMetricData(ctx, request);
          // The map is shared by all tasks, so writes take the lock. A failed call records
          // nullopt, which never matches a post.
          std::lock_guard lock(mu);
          answered[id] = out.error ? std::nullopt : out.response.vym_request_id;
        }
      });
    }
  }
  // Four tasks of five calls each make twenty posts, with no retry or refusal in between.
  const std::vector<IngestionPost> posts = cloud_->Posts();
  ASSERT_EQ(posts.size(), static_cast<size_t>(kTasks * kCallsEach));
  int matched = 0;
  for (const IngestionPost& post : posts) {
    SCOPED_TRACE(post.request_id);
    EXPECT_TRUE(post.accepted) << post.problems;
    const auto call = answered.find(post.Header("vym-request-id"));
    // A post matches when its id header names a call, and that call's answer id equals devcloud's
    // id for this post. This shows answers did not cross between threads.
    matched += call != answered.end() && call->second == post.request_id;
  }
  EXPECT_EQ(matched, kTasks * kCallsEach) << "each call got the answer to its own request";
}

// An unsupported value fails while the request is built, before anything is sent. A lower-case
// supported value passes validation and is sent as written.
TEST_F(MonitoringClientTest, UnsupportedBatchAtomicitySendsNothing) {
  MonitoringClient client = Client(cloud_->IngestionPort());
  PostMetricDataRequest request = testing::SampleRequest();
  request.post_metric_data_details.batch_atomicity = "PARTIAL";
  common::context::Context ctx(clock_);
  const PostMetricDataOutcome out = client.PostMetricData(ctx, request);
  ASSERT_TRUE(out.error.has_value());
  EXPECT_EQ(out.error->Message(),
            "unsupported enum value for BatchAtomicity: PARTIAL. Supported values are: ATOMIC,NON_ATOMIC.");
  // Nothing reached devcloud, so there is no response to report.
  EXPECT_TRUE(cloud_->Posts().empty());
  EXPECT_FALSE(out.response.raw_response.has_value());

  // devcloud would refuse the lower-case value; what matters here is that it leaves as given.
  cloud_->SetFault(devcloud::Service::kIngestion, Answer(200, R"({"failedMetricsCount":0})"));
  request.post_metric_data_details.batch_atomicity = "atomic";
  EXPECT_FALSE(client.PostMetricData(ctx, request).error.has_value());
  // The refused first call left no post, so this is the only one.
  ASSERT_EQ(cloud_->Posts().size(), 1u);
  EXPECT_THAT(cloud_->Posts()[0].body, StartsWith(R"({"batchAtomicity":"atomic","metricData":[)"));
}

// A peer that resets or never answers: the call ends with a network error (after the default
// policy's eight attempts when retries are on), and leaves no thread or descriptor behind.
TEST_F(MonitoringClientTest, BrokenConnections) {
  const struct {
    const char* name;
    FaultKind fault;
    std::chrono::milliseconds client_timeout;
    bool retries;
    int want_attempts;
    common::transport::TransportFailure want_kind;
    std::string want_error;
  } kCases[] = {
      {"reset", FaultKind::kReset, 10s, false, 1, common::transport::TransportFailure::kConnectionReset,
       "Connection reset by peer"},
      {"reset, retried", FaultKind::kReset, 10s, true, 8, common::transport::TransportFailure::kConnectionReset,
       "Connection reset by peer"},
      {"time-out", FaultKind::kHang, 200ms, false, 1, common::transport::TransportFailure::kTimeout, "time"},
      {"time-out, retried", FaultKind::kHang, 100ms, true, 8, common::transport::TransportFailure::kTimeout, "time"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    // Counted before the peer starts, so the peer's server threads and sockets must be gone too
    // when counted again.
    const size_t threads = CountEntries("/proc/self/task");
    const size_t descriptors = CountEntries("/proc/self/fd");
    {
      // A peer of its own, gone with its connections before the counts are taken again.
      const std::unique_ptr<devcloud::DevCloud> peer = StartCloud(clock_);
      peer->SetFault(devcloud::Service::kIngestion, {.kind = c.fault});
      // The retry switch is read when the client is built, so it is unset right after; the next
      // case then starts without it.
      if (c.retries) env_.Set("KIV_SDK_DEFAULT_RETRY_ENABLED", "true");
      MonitoringClient client = Client(peer->IngestionPort(), c.client_timeout, peer.get());
      env_.Unset("KIV_SDK_DEFAULT_RETRY_ENABLED");
      FakeClock waits({.sleeps = FakeClock::Sleeps::kJump});
      common::context::Context ctx(waits);
      const PostMetricDataOutcome out = client.PostMetricData(ctx, testing::SampleRequest());
      // A reset peer records each post, while a hanging peer holds each connection open, so
      // attempts are counted whichever way the fault leaves them. Waiting up to 10 s lets late
      // attempts arrive.
      EXPECT_EQ(c.fault == FaultKind::kReset ? peer->WaitForPosts(c.want_attempts, 10s).size()
                                             : peer->WaitForHeld(devcloud::Service::kIngestion, c.want_attempts, 10s),
                static_cast<size_t>(c.want_attempts));
      ASSERT_TRUE(out.error.has_value());
      // The message starts with the method, the quoted URL and a colon, followed by the
      // transport's own text.
      EXPECT_THAT(out.error->Message(), StartsWith("Post \"https://127.0.0.1:" + std::to_string(peer->IngestionPort()) +
                                                   "/20180401/metrics\": "));
      EXPECT_THAT(out.error->Message(), HasSubstr(c.want_error));
      // The failure kind comes from a typed detail attached to the error, not from its text.
      const auto* detail = out.error->Find<common::transport::TransportErrorDetail>();
      ASSERT_NE(detail, nullptr);
      EXPECT_EQ(detail->failure, c.want_kind);
      EXPECT_TRUE(common::retry::IsNetworkError(*out.error));
      EXPECT_FALSE(out.response.raw_response.has_value());
      EXPECT_EQ(out.response.vym_request_id, std::nullopt);
    }
    // Taken once the client and peer are destroyed at the end of the block.
    EXPECT_EQ(CountEntries("/proc/self/task"), threads);
    EXPECT_EQ(CountEntries("/proc/self/fd"), descriptors);
  }
}

// Whether an outcome is a network failure comes from the transport's kind, never from words in
// a message: a service that answers with "timed out" or "Connection reset by peer" in its text
// is still a service answer, decided by its status and code (one attempt here), while a real
// reset or time-out is retried with the default policy.
TEST_F(MonitoringClientTest, NetworkErrorsAreToldByKindNotByText) {
  const struct {
    const char* name;
    std::optional<devcloud::Fault> fault;  // Absent: a port nobody listens on.
    std::chrono::milliseconds client_timeout;
    bool want_network;
    std::optional<common::transport::TransportFailure> want_kind;
    int want_attempts;
  } kCases[] = {
      {"400 saying timed out", Answer(400, R"({"code":"InvalidParameter","message":"Operation timed out"})"), 10s,
       false, std::nullopt, 1},
      {"501 saying reset",
       Answer(501, R"({"code":"MethodNotImplemented","message":"Recv failure: Connection reset by peer"})"), 10s, false,
       std::nullopt, 1},
      {"real reset", devcloud::Fault{.kind = FaultKind::kReset}, 10s, true,
       common::transport::TransportFailure::kConnectionReset, 8},
      {"real time-out", devcloud::Fault{.kind = FaultKind::kHang}, 100ms, true,
       common::transport::TransportFailure::kTimeout, 8},
      {"refused connection", std::nullopt, 10s, true, common::transport::TransportFailure::kConnectRefused, 8},
  };
  // Even the refused-connection case starts a peer, since Client needs a cloud whose CA to trust.
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    const std::unique_ptr<devcloud::DevCloud> peer = StartCloud(clock_);
    if (c.fault) peer->SetFault(devcloud::Service::kIngestion, *c.fault);
    // On only while the client is built, as in BrokenConnections.
    env_.Set("KIV_SDK_DEFAULT_RETRY_ENABLED", "true");
    MonitoringClient client =
        Client(c.fault ? peer->IngestionPort() : ::senlo::testing::UnusedLoopbackPort(), c.client_timeout, peer.get());
    env_.Unset("KIV_SDK_DEFAULT_RETRY_ENABLED");
    FakeClock waits({.sleeps = FakeClock::Sleeps::kJump});
    common::context::Context ctx(waits);
    const PostMetricDataOutcome out = client.PostMetricData(ctx, testing::SampleRequest());
    ASSERT_TRUE(out.error.has_value());
    EXPECT_EQ(common::retry::IsNetworkError(*out.error), c.want_network);
    // Default retryability follows the same split: yes for network failures, no for these 400 and
    // 501 answers whatever their text says.
    EXPECT_EQ(common::retry::IsErrorRetryableByDefault(&*out.error), c.want_network);
    const auto* detail = out.error->Find<common::transport::TransportErrorDetail>();
    // Service answers carry no transport detail, so nullopt is expected for them.
    EXPECT_EQ(detail ? std::optional(detail->failure) : std::nullopt, c.want_kind);
    // Nothing listens on that port, so there are no posts to count.
    if (!c.fault) continue;
    // Hanging connections are counted as held, resets as posts.
    const size_t attempts = c.fault->kind == FaultKind::kHang
                                ? peer->WaitForHeld(devcloud::Service::kIngestion, c.want_attempts, 10s)
                                : peer->WaitForPosts(c.want_attempts, 10s).size();
    EXPECT_EQ(attempts, static_cast<size_t>(c.want_attempts));
  }
}

// A server that accepts and never answers, with a client that would wait a minute: the call
// ends when the caller's deadline passes, and its attempt task is gone by then.
TEST_F(MonitoringClientTest, ServerThatNeverAnswersEndsAtTheDeadline) {
  // Counted before the peer starts, so the later check covers the peer's threads as well as the
  // client's attempt task.
  const size_t threads = CountEntries("/proc/self/task");
  {
    const std::unique_ptr<devcloud::DevCloud> peer = StartCloud(clock_);
    peer->SetFault(devcloud::Service::kIngestion, {.kind = FaultKind::kHang});
    MonitoringClient client = Client(peer->IngestionPort(), 60s, peer.get());
    // The deadline runs on this clock, not on the dispatcher's 60-second timeout, so the call ends
    // only when the advancer moves it.
    FakeClock deadline_clock;
    common::context::Context ctx(deadline_clock, 2s);
    // Advances only once the caller is blocked on the clock, so the advance cannot come before the
    // wait starts and be missed.
    std::jthread advancer([&] {
      deadline_clock.WaitForSleepers(1);  // The caller waits for the attempt or the deadline.
      deadline_clock.Advance(2s);
    });
    const PostMetricDataOutcome out = client.PostMetricData(ctx, testing::SampleRequest());
    ASSERT_TRUE(out.error.has_value());
    // The text is the context's own, not a transport failure.
    EXPECT_EQ(out.error->Message(), "context deadline exceeded");
    EXPECT_FALSE(out.response.raw_response.has_value());
  }
  EXPECT_EQ(CountEntries("/proc/self/task"), threads);
}

// Builds the client from a real config file and a passphrase-protected key. A fresh devcloud that
// knows only this key then checks the signature and digest itself.
TEST_F(MonitoringClientTest, ClientFromApiKeyFileSendsASignedBody) {
  const testing::GeneratedApiKey key = testing::GenerateApiKey("correct horse");
  TempDir dir;
  const auto key_file = dir.WriteFile("api_key.pem", key.private_pem);
  // The OTHER profile comes first, so the expected key id shows that the DEFAULT profile is the
  // one read.
  const auto config =
      dir.WriteFile("config", "[OTHER]\nuser=nobody\n[DEFAULT]\nuser=" + std::string(testing::kUser) +
                                  "\nfingerprint=" + key.fingerprint + "\nkey_file=" + key_file.string() +
                                  "\npass_phrase=" + key.passphrase + "\ntenancy=" + std::string(testing::kTenancy) +
                                  "\nregion=xq-alder-1\n");
  std::shared_ptr<common::configprovider::ConfigurationProvider> provider =
      common::configprovider::ConfigurationProviderFromFileWithProfile(
          config.string(), "DEFAULT", "", {.env = &env_, .files = &files_, .home = home_.path().string()});
  Result<MonitoringClient> client = NewMonitoringClientWithConfigurationProvider(provider, Deps());
  ASSERT_THAT(client, IsOk());
  // Construction still takes the host from the profile's region; PointAt replaces it below.
  EXPECT_EQ(client->host, "https://telemetry.xq-alder-1.kivcloud.example");
  // A cloud that knows this key and checks the post's signature and digest itself.
  const std::string key_id = std::string(testing::kTenancy) + "/" + std::string(testing::kUser) + "/" + key.fingerprint;
  const std::unique_ptr<devcloud::DevCloud> cloud =
      devcloud::DevCloud::Start(
          {.api_keys = {{.key_id = key_id, .public_key_pem = key.public_pem}}, .rsa_bits = 1024, .clock = &clock_})
          .value();
  // Re-pointed after construction, so the signer built from the key file is kept.
  PointAt(*client, cloud->IngestionPort(), 10s, cloud.get());

  common::context::Context ctx(clock_);
  const PostMetricDataOutcome out = client->PostMetricData(ctx, testing::SampleRequest());
  ASSERT_FALSE(out.error.has_value()) << out.error->Message();

  const std::vector<IngestionPost> seen = cloud->Posts();
  ASSERT_EQ(seen.size(), 1u);
  const IngestionPost& r = seen[0];
  EXPECT_TRUE(r.accepted) << r.problems;
  EXPECT_EQ(r.method, "POST");
  EXPECT_EQ(r.path, "/20180401/metrics");
  EXPECT_EQ(r.Header("host"), "127.0.0.1:" + std::to_string(cloud->IngestionPort()));
  // The client dates requests from clock_, the fixture's still clock.
  EXPECT_EQ(r.Header("date"), "Wed, 01 May 2024 12:30:05 GMT");
  EXPECT_EQ(r.Header("content-length"), std::to_string(r.body.size()));
  EXPECT_EQ(r.Header("content-type"), "application/json");
  // The digest header is base64 of the SHA-256 of exactly the bytes sent.
  EXPECT_EQ(r.Header("x-content-sha256"), common::signer::Base64Encode(common::signer::Sha256(r.body)));
  // Keys come out in alphabetical order, and the datapoint timestamp keeps its fractional seconds.
  EXPECT_EQ(r.body,
            R"({"metricData":[{"compartmentId":"huid1.tenancy.qe1..aaaa","datapoints":[{"timestamp":)"
            R"("2024-05-01T12:30:05.25Z","value":42.5}],"dimensions":{"resourceId":"huid1.instance.qe1..cccc"},)"
            R"("metadata":{"unit":"percent"},"name":"CpuUtilization","namespace":"kiv_computeagent"}]})");

  // Groups 1 to 3 capture the signed header list, the key id and the signature.
  const std::regex kAuthorization(
      R"re(Signature version="1",headers="([^"]*)",keyId="([^"]*)",algorithm="rsa-sha256",signature="([^"]*)")re");
  std::smatch m;
  const std::string authorization = r.Header("authorization");
  ASSERT_TRUE(std::regex_match(authorization, m, kAuthorization)) << authorization;
  EXPECT_EQ(m[1], "date (request-target) host content-length content-type x-content-sha256");
  EXPECT_EQ(m[2], std::string(testing::kTenancy) + "/" + std::string(testing::kUser) + "/" + key.fingerprint);
  // Rebuilds the signing string: each listed header as "name: value", in the listed order, joined
  // by newlines. (request-target) is the lower-cased method and the path.
  const std::string signing_string =
      "date: " + r.Header("date") + "\n(request-target): post /20180401/metrics\nhost: " + r.Header("host") +
      "\ncontent-length: " + r.Header("content-length") + "\ncontent-type: " + r.Header("content-type") +
      "\nx-content-sha256: " + r.Header("x-content-sha256");
  EXPECT_TRUE(testing::SignatureVerifies(key.public_pem, signing_string, m[3].str()));
  // One extra character in the signed text makes verification fail, so the check above cannot pass
  // trivially.
  EXPECT_FALSE(testing::SignatureVerifies(key.public_pem, signing_string + "x", m[3].str()));
  // Another key's public half does not verify it.
  EXPECT_FALSE(testing::SignatureVerifies(testing::FixturePublicKeyPem(), signing_string, m[3].str()));
}

}  // namespace
}  // namespace senlo::monitoring
