#include "sdk/monitoring/monitoring_client.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <openssl/pem.h>

#include <regex>

#include "sdk/common/configprovider/file_configuration_provider.h"
#include "sdk/common/retry/classification.h"
#include "sdk/common/signer/private_key.h"
#include "sdk/common/transport/curl_dispatcher.h"
#include "tests/sdk/common/transport/test_pki.h"
#include "tests/sdk/monitoring/monitoring_testing.h"
#include "tests/sdk/monitoring/test_servers.h"
#include "tests/testing/fake_env.h"
#include "tests/testing/matchers.h"

namespace senlo::monitoring {
namespace {

using namespace std::chrono_literals;
using ::senlo::testing::FakeEnv;
using ::testing::HasSubstr;
using testing::HttpsTestServer;
using ::testing::MatchesRegex;
using testing::RawTcpServer;
using testing::ScriptedAnswer;
using testing::SeenRequest;
using ::testing::StartsWith;

// A client of the test CA's server at `port`, built like the agent builds its own.
class MonitoringClientTest : public ::testing::Test {
 protected:
  MonitoringClientTest() : ca_("senlo test ca"), server_(ca_.Issue("localhost", {"localhost"}, {"127.0.0.1"})) {}

  MonitoringClient Client(int port, std::chrono::milliseconds timeout = 10s) {
    Result<MonitoringClient> client = NewMonitoringClientWithConfigurationProvider(
        std::make_shared<testing::FixedProvider>("xq-alder-1"), {.env = &env_});
    EXPECT_THAT(client, senlo::testing::IsOk());
    client->host = "https://127.0.0.1:" + std::to_string(port);
    client->http_client = common::NewCurlDispatcher(
        {.timeout = timeout, .proxy = common::ProxyMode::kNone, .tls = {.root_ca_pem = ca_.CertPem()}}, env_);
    return std::move(*client);
  }

  FakeEnv env_;
  common::testing::TestCa ca_;
  HttpsTestServer server_;
};

TEST_F(MonitoringClientTest, AnswersOfTheService) {
  const std::string kJsonError = R"({"code":"%s","message":"went wrong"})";
  const struct {
    const char* name;
    ScriptedAnswer answer;
    bool want_error;
    std::string want_error_start;
    std::optional<std::string> want_request_id;
    std::optional<int64_t> want_failed_count;
  } kCases[] = {
      {"200 with id",
       {.body = R"({"failedMetricsCount":2})", .headers = {{"vym-request-id", "rid-1"}}},
       false,
       "",
       "rid-1",
       2},
      {"200 without id", {.body = R"({"failedMetricsCount":0})"}, false, "", std::nullopt, 0},
      {"200 empty body", {.body = ""}, true, "", "", std::nullopt},
      {"200 invalid body", {.body = "{not json"}, true, "", "", std::nullopt},
      {"400 json",
       {.status = 400,
        .body = R"({"code":"InvalidParameter","message":"bad"})",
        .headers = {{"vym-request-id", "rid-4"}}},
       true,
       "Error returned by Monitoring Service. Http Status Code: 400. Error Code: InvalidParameter. Vym request id: "
       "rid-4. Message: bad\n",
       "rid-4",
       std::nullopt},
      {"401 json",
       {.status = 401, .body = R"({"code":"NotAuthenticated","message":"who"})"},
       true,
       "Error returned by Monitoring Service. Http Status Code: 401. Error Code: NotAuthenticated.",
       "",
       std::nullopt},
      {"404 json",
       {.status = 404, .body = R"({"code":"NotAuthorizedOrNotFound","message":"x"})"},
       true,
       "Error returned by Monitoring Service. Http Status Code: 404. Error Code: NotAuthorizedOrNotFound.",
       "",
       std::nullopt},
      {"409 json",
       {.status = 409, .body = R"({"code":"IncorrectState","message":"busy"})"},
       true,
       "Error returned by Monitoring Service. Http Status Code: 409. Error Code: IncorrectState.",
       "",
       std::nullopt},
      {"429 json",
       {.status = 429, .body = R"({"code":"TooManyRequests","message":"slow down"})"},
       true,
       "Error returned by Monitoring Service. Http Status Code: 429. Error Code: TooManyRequests.",
       "",
       std::nullopt},
      {"500 not json",
       {.status = 500, .body = "<html>oops</html>", .content_type = "text/html"},
       true,
       "Error returned by Monitoring Service. Http Status Code: 500. Error Code: . Vym request id: . Message: Failed "
       "to "
       "parse json from response body due to: ",
       "",
       std::nullopt},
      {"501 json",
       {.status = 501, .body = R"({"code":"MethodNotImplemented","message":"no"})"},
       true,
       "Error returned by Monitoring Service. Http Status Code: 501. Error Code: MethodNotImplemented.",
       "",
       std::nullopt},
      {"503 not json",
       {.status = 503, .body = "busy", .content_type = "text/plain"},
       true,
       "Error returned by Monitoring Service. Http Status Code: 503. Error Code: .",
       "",
       std::nullopt},
  };
  MonitoringClient client = Client(server_.Port());
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    server_.SetScript([&](const SeenRequest&) { return c.answer; });
    common::Context ctx(platform::RealClock());
    const size_t before = server_.Requests().size();
    const PostMetricDataOutcome out = client.PostMetricData(ctx, testing::SampleRequest());
    EXPECT_EQ(server_.Requests().size(), before + 1);  // One attempt: no retry settings anywhere.
    EXPECT_EQ(server_.Requests().back().Header("vym-client-retries"), "false");
    ASSERT_EQ(out.error.has_value(), c.want_error) << (out.error ? out.error->Message() : "");
    if (c.want_error) {
      EXPECT_THAT(out.error->Message(), StartsWith(c.want_error_start));
    }
    ASSERT_TRUE(out.response.raw_response.has_value());
    EXPECT_EQ(out.response.raw_response->status_code, c.answer.status);
    EXPECT_EQ(out.response.vym_request_id, c.want_request_id);
    EXPECT_EQ(out.response.post_metric_data_response_details.failed_metrics_count, c.want_failed_count);
  }
}

TEST_F(MonitoringClientTest, ServiceFailureMessageIsWhole) {
  server_.SetScript([](const SeenRequest&) {
    return ScriptedAnswer{.status = 404,
                          .body = R"({"code":"NotAuthorizedOrNotFound","message":"x"})",
                          .headers = {{"vym-request-id", "rid-9"}, {"Date", "Wed, 01 May 2024 10:00:00 GMT"}}};
  });
  MonitoringClient client = Client(server_.Port());
  common::Context ctx(platform::RealClock());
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
          std::to_string(server_.Port()) +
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
}

TEST_F(MonitoringClientTest, DefaultRetriesGiveFreshRequestIds) {
  int calls = 0;
  server_.SetScript([&](const SeenRequest&) {
    return ++calls == 1 ? ScriptedAnswer{.status = 429, .body = R"({"code":"TooManyRequests"})"}
                        : ScriptedAnswer{.body = R"({"failedMetricsCount":0})"};
  });
  MonitoringClient client = Client(server_.Port());
  PostMetricDataRequest request = testing::SampleRequest();
  // A wait short enough for a test, the default decision otherwise.
  request.request_metadata.retry_policy = common::NewRetryPolicyWithOptions(
      {common::ReplaceWithValuesFromRetryPolicy(common::DefaultRetryPolicyWithoutEventualConsistency()),
       common::WithNextDuration([](const common::KivOperationResponse&) { return std::chrono::nanoseconds(10ms); })});
  common::Context ctx(platform::RealClock());
  const PostMetricDataOutcome out = client.PostMetricData(ctx, request);
  EXPECT_FALSE(out.error.has_value());
  const std::vector<SeenRequest> seen = server_.Requests();
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_EQ(seen[0].Header("vym-client-retries"), "true");
  EXPECT_THAT(seen[0].Header("vym-request-id"), MatchesRegex("[0-9a-f]{32}"));
  EXPECT_THAT(seen[1].Header("vym-request-id"), MatchesRegex("[0-9a-f]{32}"));
  EXPECT_NE(seen[0].Header("vym-request-id"), seen[1].Header("vym-request-id"));
}

TEST_F(MonitoringClientTest, UnsupportedBatchAtomicitySendsNothing) {
  MonitoringClient client = Client(server_.Port());
  PostMetricDataRequest request = testing::SampleRequest();
  request.post_metric_data_details.batch_atomicity = "PARTIAL";
  common::Context ctx(platform::RealClock());
  const PostMetricDataOutcome out = client.PostMetricData(ctx, request);
  ASSERT_TRUE(out.error.has_value());
  EXPECT_EQ(out.error->Message(),
            "unsupported enum value for BatchAtomicity: PARTIAL. Supported values are: ATOMIC,NON_ATOMIC.");
  EXPECT_TRUE(server_.Requests().empty());
  EXPECT_FALSE(out.response.raw_response.has_value());

  request.post_metric_data_details.batch_atomicity = "atomic";
  EXPECT_FALSE(client.PostMetricData(ctx, request).error.has_value());
  ASSERT_EQ(server_.Requests().size(), 1u);
  EXPECT_THAT(server_.Requests()[0].body, StartsWith(R"({"batchAtomicity":"atomic","metricData":[)"));
}

TEST_F(MonitoringClientTest, BrokenConnections) {
  const struct {
    const char* name;
    RawTcpServer::Mode mode;
    std::chrono::milliseconds client_timeout;
    std::chrono::milliseconds deadline;
    std::string want_error;
  } kCases[] = {
      {"reset", RawTcpServer::Mode::kReset, 10s, 0ms, "Connection reset by peer"},
      {"time-out", RawTcpServer::Mode::kSilent, 300ms, 0ms, "timed out"},
      {"never answers", RawTcpServer::Mode::kSilent, 60s, 300ms, "context deadline exceeded"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    RawTcpServer raw(c.mode);
    MonitoringClient client = Client(raw.Port(), c.client_timeout);
    std::optional<common::Context> ctx;
    if (c.deadline.count() > 0) {
      ctx.emplace(platform::RealClock(), c.deadline);
    } else {
      ctx.emplace(platform::RealClock());
    }
    const PostMetricDataOutcome out = client.PostMetricData(*ctx, testing::SampleRequest());
    ASSERT_TRUE(out.error.has_value());
    EXPECT_THAT(out.error->Message(), HasSubstr(c.want_error));
    if (c.deadline.count() == 0) {
      EXPECT_TRUE(common::IsNetworkError(*out.error));
    }
    EXPECT_FALSE(out.response.raw_response.has_value());
  }
}

// Checks the signature of `seen` with the fixture's public key.
bool SignatureVerifies(const SeenRequest& seen, std::string_view signing_string, std::string_view signature_b64) {
  std::string public_pem = testing::FixturePublicKeyPem();
  BIO* bio = BIO_new_mem_buf(public_pem.data(), static_cast<int>(public_pem.size()));
  EVP_PKEY* key = PEM_read_bio_PUBKEY(bio, nullptr, nullptr, nullptr);
  BIO_free(bio);
  if (key == nullptr) return false;
  std::string signature(signature_b64.size(), '\0');
  const int n = EVP_DecodeBlock(reinterpret_cast<unsigned char*>(signature.data()),
                                reinterpret_cast<const unsigned char*>(signature_b64.data()),
                                static_cast<int>(signature_b64.size()));
  int padding = 0;
  for (auto it = signature_b64.rbegin(); it != signature_b64.rend() && *it == '='; ++it) ++padding;
  signature.resize(n < 0 ? 0 : static_cast<size_t>(n - padding));
  EVP_MD_CTX* md = EVP_MD_CTX_new();
  bool ok = EVP_DigestVerifyInit(md, nullptr, EVP_sha256(), nullptr, key) == 1 &&
            EVP_DigestVerify(md, reinterpret_cast<const unsigned char*>(signature.data()), signature.size(),
                             reinterpret_cast<const unsigned char*>(signing_string.data()), signing_string.size()) == 1;
  EVP_MD_CTX_free(md);
  EVP_PKEY_free(key);
  (void)seen;
  return ok;
}

TEST_F(MonitoringClientTest, ClientFromApiKeyFileSendsASignedBody) {
  senlo::testing::TempDir dir;
  const auto key_file = dir.WriteFile("api_key.pem", testing::FixturePrivateKeyPem());
  const auto config = dir.WriteFile(
      "config", "[OTHER]\nuser=nobody\n[DEFAULT]\nuser=" + std::string(testing::kUser) +
                    "\nfingerprint=" + std::string(testing::kFingerprint) + "\nkey_file=" + key_file.string() +
                    "\ntenancy=" + std::string(testing::kTenancy) + "\nregion=xq-alder-1\n");
  std::shared_ptr<common::ConfigurationProvider> provider =
      common::ConfigurationProviderFromFileWithProfile(config.string(), "DEFAULT", "");
  Result<MonitoringClient> client = NewMonitoringClientWithConfigurationProvider(provider, {.env = &env_});
  ASSERT_THAT(client, senlo::testing::IsOk());
  client->host = "https://127.0.0.1:" + std::to_string(server_.Port());
  client->http_client =
      common::NewCurlDispatcher({.proxy = common::ProxyMode::kNone, .tls = {.root_ca_pem = ca_.CertPem()}}, env_);

  common::Context ctx(platform::RealClock());
  const PostMetricDataOutcome out = client->PostMetricData(ctx, testing::SampleRequest());
  ASSERT_FALSE(out.error.has_value()) << out.error->Message();

  const std::vector<SeenRequest> seen = server_.Requests();
  ASSERT_EQ(seen.size(), 1u);
  const SeenRequest& r = seen[0];
  EXPECT_EQ(r.method, "POST");
  EXPECT_EQ(r.path, "/20180401/metrics");
  EXPECT_EQ(r.Header("content-length"), std::to_string(r.body.size()));
  EXPECT_EQ(r.Header("content-type"), "application/json");
  EXPECT_EQ(r.Header("x-content-sha256"), common::Base64Encode(common::Sha256(r.body)));
  EXPECT_EQ(r.body,
            R"({"metricData":[{"compartmentId":"huid1.tenancy.qe1..aaaa","datapoints":[{"timestamp":)"
            R"("2024-05-01T12:30:05.25Z","value":42.5}],"dimensions":{"resourceId":"huid1.instance.qe1..cccc"},)"
            R"("metadata":{"unit":"percent"},"name":"CpuUtilization","namespace":"kiv_computeagent"}]})");

  const std::regex kAuthorization(
      R"re(Signature version="1",headers="([^"]*)",keyId="([^"]*)",algorithm="rsa-sha256",signature="([^"]*)")re");
  std::smatch m;
  const std::string authorization = r.Header("authorization");
  ASSERT_TRUE(std::regex_match(authorization, m, kAuthorization)) << authorization;
  EXPECT_EQ(m[1], "date (request-target) host content-length content-type x-content-sha256");
  EXPECT_EQ(m[2], std::string(testing::kTenancy) + "/" + std::string(testing::kUser) + "/" +
                      std::string(testing::kFingerprint));
  const std::string signing_string =
      "date: " + r.Header("date") + "\n(request-target): post /20180401/metrics\nhost: " + r.Header("host") +
      "\ncontent-length: " + r.Header("content-length") + "\ncontent-type: " + r.Header("content-type") +
      "\nx-content-sha256: " + r.Header("x-content-sha256");
  EXPECT_TRUE(SignatureVerifies(r, signing_string, m[3].str()));
  EXPECT_FALSE(SignatureVerifies(r, signing_string + "x", m[3].str()));
}

}  // namespace
}  // namespace senlo::monitoring
