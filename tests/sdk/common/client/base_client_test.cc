/*
 * Tests BaseClient against FakeDispatcher, which answers sent requests from a script in order and
 * records each request it receives. The fixture builds every client with a signer that stamps a
 * fixed Authorization header, the fixture's fake env and clock, and one host and base path. Cases
 * cover URL and header preparation, error bodies turned into ServiceFailure, the order of
 * interceptor and signer, resending on 401 for refreshable credentials, circuit breaker refusal
 * with recorded history, and building a client from a configuration provider.
 */
#include "sdk/common/client/base_client.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <deque>
#include <thread>

#include "sdk/common/client/http_do.h"
#include "sdk/common/client/new_client.h"
#include "sdk/common/configprovider/configuration_provider.h"
#include "sdk/common/http/url.h"
#include "tests/testing/fake_clock.h"
#include "tests/testing/fake_dispatcher.h"
#include "tests/testing/fake_env.h"
#include "tests/testing/matchers.h"
#include "tests/testing/temp_dir.h"

namespace senlo::common::client {
namespace {

using namespace std::chrono_literals;
using ::senlo::testing::FakeClock;
using ::senlo::testing::FakeDispatcher;
using ::senlo::testing::FakeEnv;
using ::senlo::testing::HasError;
using ::senlo::testing::IsOk;
using ::testing::EndsWith;
using ::testing::HasSubstr;
using ::testing::StartsWith;

// Every scripted answer carries the same Date header, which later becomes the ServiceFailure
// timestamp. The request id header is set only when one is given.
http::HttpResponse Answer(int status, std::string body = "", std::string request_id = "") {
  http::HttpResponse r;
  r.status_code = status;
  r.header.Set("Date", "Wed, 01 May 2024 12:30:00 GMT");
  if (!request_id.empty()) r.header.Set("vym-request-id", request_id);
  r.body = http::HttpBody::FromBytes(std::move(body));
  return r;
}

// Signing sets a fixed Authorization value, so a test can tell whether signing ran and whether the
// interceptor saw the request before it.
class StampSigner final : public signer::HTTPRequestSigner {
 public:
  Result<void> Sign(http::HttpRequest& request) override {
    request.header.Set("Authorization", "Signature stamp");
    return {};
  }
};

// A key provider whose only varying behaviour is Refreshable. PrivateRSAKey fails, so it serves
// the refreshable-type check, which does not sign anything.
class RefreshableKeys final : public signer::KeyProvider, public configprovider::RefreshableConfigurationProvider {
 public:
  explicit RefreshableKeys(bool refreshable) : refreshable_(refreshable) {}
  Result<std::string> KeyID() override { return std::string("key"); }
  Result<std::shared_ptr<const signer::RsaPrivateKey>> PrivateRSAKey() override { return Fail("no key in this test"); }
  bool Refreshable() const override { return refreshable_; }

 private:
  bool refreshable_;
};

http::HttpRequest Request(std::string path) {
  http::HttpRequest r;
  r.method = "POST";
  r.url.path = std::move(path);
  return r;
}

class BaseClientTest : public ::testing::Test {
 protected:
  // Each call replaces dispatcher_, so the fixture always inspects the script and recorded
  // requests of the most recently built client. client.clock is set to the fixture clock after
  // construction.
  BaseClient Client(std::vector<Result<http::HttpResponse>> script) {
    dispatcher_ = std::make_shared<FakeDispatcher>();
    dispatcher_->Script(std::move(script));
    BaseClient client = NewBaseClient(std::make_shared<StampSigner>(), dispatcher_, env_, clock_);
    client.host = "telemetry.example";
    client.base_path = "20180401";
    client.clock = &clock_;
    return client;
  }

  FakeClock clock_;
  FakeEnv env_;
  std::shared_ptr<FakeDispatcher> dispatcher_;
};

TEST_F(BaseClientTest, PrepareRequest) {
  // A bare host gets https, while a host with a scheme keeps that scheme and loses any path. The
  // base path is added unless the path already starts with it, and a leading slash is added.
  // Doubled slashes, dot segments and a trailing slash are cleaned, so "metrics//a/./b/../c/"
  // becomes "/20180401/metrics/a/c".
  const struct {
    std::string host, path;
    std::string want_scheme, want_host, want_path;
  } kCases[] = {
      {"telemetry.example", "/metrics", "https", "telemetry.example", "/20180401/metrics"},
      {"http://127.0.0.1:8080", "/metrics", "http", "127.0.0.1:8080", "/20180401/metrics"},
      {"https://telemetry.example/ignored", "/metrics", "https", "telemetry.example", "/20180401/metrics"},
      {"telemetry.example", "/20180401/metrics", "https", "telemetry.example", "/20180401/metrics"},
      {"telemetry.example", "metrics//a/./b/../c/", "https", "telemetry.example", "/20180401/metrics/a/c"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.host + " " + c.path);
    BaseClient client = Client({Answer(200)});
    client.host = c.host;
    http::HttpRequest request = Request(c.path);
    ASSERT_THAT(client.PrepareRequest(request), IsOk());
    EXPECT_EQ(request.url.scheme, c.want_scheme);
    EXPECT_EQ(request.url.host, c.want_host);
    EXPECT_EQ(request.url.path, c.want_path);
    // The Date comes from the fixture clock, not from any scripted answer.
    EXPECT_EQ(request.header.Get("Date"), "Wed, 01 May 2024 12:30:05 GMT");
    EXPECT_EQ(request.header.Get("User-Agent"), client.user_agent);
  }
}

TEST_F(BaseClientTest, EscapedPathKeepsItsSpelling) {
  BaseClient client = Client({Answer(200)});
  http::HttpRequest request = Request("/a%2Fb");
  ASSERT_THAT(client.PrepareRequest(request), IsOk());
  // path holds the unescaped form and raw_path keeps the %2F spelling, both under the base path.
  EXPECT_EQ(request.url.path, "/20180401/a/b");
  EXPECT_EQ(request.url.raw_path, "/20180401/a%2Fb");
  http::HttpRequest bad = Request("/a%zz");
  // %zz is not a hex escape, so preparation fails with the URL parser's error.
  EXPECT_THAT(client.PrepareRequest(bad), HasError(HasSubstr("invalid URL escape")));
}

TEST_F(BaseClientTest, BlankUserAgentFailsBeforeSending) {
  BaseClient client = Client({Answer(200)});
  client.user_agent.clear();
  context::Context ctx(clock_);
  const CallOutcome out = client.Call(ctx, Request("/metrics"));
  ASSERT_TRUE(out.error.has_value());
  EXPECT_EQ(out.error->Message(), "user agent can not be blank");
  EXPECT_FALSE(out.response.has_value());
  // The blank user agent is rejected before dispatch: nothing is recorded and the outcome carries
  // no response.
  EXPECT_TRUE(dispatcher_->Requests().empty());
}

TEST_F(BaseClientTest, EndpointAndUserAgent) {
  BaseClient client = Client({Answer(200)});
  EXPECT_EQ(client.Endpoint(), "https://telemetry.example");
  client.host = "http://127.0.0.1:9";
  EXPECT_EQ(client.Endpoint(), "http://127.0.0.1:9");
  // The default user agent starts with the SDK name, version and an OS section. The append
  // variable adds its value after the closing parenthesis, separated by a space.
  EXPECT_THAT(DefaultUserAgent(env_), StartsWith("Tarvin-Kiv-Sdk-Cpp/65.93.2 (linux/"));
  env_.Set(kAppendUserAgentEnv, "x");
  EXPECT_THAT(DefaultUserAgent(env_), EndsWith(") x"));
}

TEST_F(BaseClientTest, RetryPolicyFromEnvironment) {
  // TRUE gives a retry policy of 9 attempts and false gives a single-attempt policy. Unset or
  // unrecognised values leave no policy at all.
  const struct {
    std::optional<std::string> value;
    std::optional<uint32_t> want_attempts;
  } kCases[] = {{std::nullopt, std::nullopt}, {"TRUE", 9}, {"false", 1}, {"maybe", std::nullopt}};
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.value.value_or("<unset>"));
    FakeEnv env;
    if (c.value) env.Set(kRetryEnabledEnv, *c.value);
    // A null signer and dispatcher are enough here, because only the retry policy is read.
    BaseClient client = NewBaseClient(nullptr, nullptr, env, clock_);
    ASSERT_EQ(client.RetryPolicy().has_value(), c.want_attempts.has_value());
    if (c.want_attempts) {
      EXPECT_EQ(client.RetryPolicy()->maximum_number_attempts, *c.want_attempts);
    }
  }
}

TEST_F(BaseClientTest, ErrorStatusBecomesServiceFailure) {
  // Non-2xx answers keep the response and also attach a ServiceFailure. A JSON body supplies code
  // and message, and a vym-request-id inside the body replaces the header's. A body that is not
  // JSON, including an empty one, leaves the code empty and puts a parse error in the message.
  const struct {
    const char* name;
    http::HttpResponse answer;
    std::string want_code, want_message, want_request_id;
  } kCases[] = {
      {"json", Answer(404, R"({"code":"NotAuthorizedOrNotFound","message":"x"})", "hdr-id"), "NotAuthorizedOrNotFound",
       "x", "hdr-id"},
      {"json replaces the header's id",
       Answer(409, R"({"code":"IncorrectState","vym-request-id":"body-id"})", "hdr-id"), "IncorrectState", "",
       "body-id"},
      {"not json", Answer(500, "<html>oops</html>"), "", "Failed to parse json from response body due to: ", ""},
      {"empty body", Answer(503, ""), "", "Failed to parse json from response body due to: ", ""},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    BaseClient client = Client({c.answer});
    context::Context ctx(clock_);
    const CallOutcome out = client.Call(ctx, Request("/metrics"));
    ASSERT_TRUE(out.response.has_value());
    EXPECT_EQ(out.response->status_code, c.answer.status_code);
    EXPECT_EQ(out.response->body.Bytes(), c.answer.body.Bytes());  // Still readable.
    ASSERT_TRUE(out.error.has_value());
    const serviceerror::ServiceFailure* f = out.error->Find<serviceerror::ServiceFailure>();
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(f->status_code, c.answer.status_code);
    EXPECT_EQ(f->code, c.want_code);
    EXPECT_THAT(f->message, StartsWith(c.want_message));
    EXPECT_EQ(f->vym_request_id, c.want_request_id);
    // request_target is the method plus the fully prepared URL, client_version matches the name
    // and version at the start of the user agent, and the timestamp is parsed from the answer's
    // Date header.
    EXPECT_EQ(f->request_target, "POST https://telemetry.example/20180401/metrics");
    EXPECT_EQ(f->client_version, "Tarvin-Kiv-Sdk-Cpp/65.93.2");
    EXPECT_EQ(f->timestamp.String(), "2024-05-01 12:30:00 +0000 GMT");
  }
}

TEST_F(BaseClientTest, UnparsableBodyMessageEndsWithTheBody) {
  BaseClient client = Client({Answer(500, "<html>oops</html>")});
  context::Context ctx(clock_);
  const CallOutcome out = client.Call(ctx, Request("/metrics"));
  ASSERT_TRUE(out.error.has_value());
  EXPECT_THAT(out.error->Find<serviceerror::ServiceFailure>()->message,
              EndsWith("With response body <html>oops</html>."));
}

TEST_F(BaseClientTest, SuccessAndTransportErrorPassThrough) {
  BaseClient client =
      Client({Answer(200, "{}"), Result<http::HttpResponse>(Fail("Recv failure: Connection reset by peer"))});
  context::Context ctx(clock_);
  const CallOutcome ok = client.Call(ctx, Request("/metrics"));
  EXPECT_FALSE(ok.error.has_value());
  ASSERT_TRUE(ok.response.has_value());
  // The recorded request carries the stamp, so Call signed it before sending.
  EXPECT_EQ(dispatcher_->Requests().back().header.Get("Authorization"), "Signature stamp");
  const CallOutcome failed = client.Call(ctx, Request("/metrics"));
  EXPECT_FALSE(failed.response.has_value());
  ASSERT_TRUE(failed.error.has_value());
  EXPECT_EQ(failed.error->Message(), "Recv failure: Connection reset by peer");
}

TEST_F(BaseClientTest, InterceptorRunsBeforeSigning) {
  BaseClient client = Client({Answer(200)});
  client.interceptor = [](http::HttpRequest& r) -> Result<void> {
    // No Authorization header is present yet, so the interceptor runs before the signer. Headers
    // it sets still reach the dispatcher.
    EXPECT_EQ(r.header.Get("Authorization"), "");
    r.header.Set("vym-obo-token", "t");
    return {};
  };
  context::Context ctx(clock_);
  EXPECT_FALSE(client.Call(ctx, Request("/metrics")).error.has_value());
  EXPECT_EQ(dispatcher_->Requests().back().header.Get("vym-obo-token"), "t");
  client.interceptor = [](http::HttpRequest&) -> Result<void> { return Fail("refused by interceptor"); };
  EXPECT_EQ(client.Call(ctx, Request("/metrics")).error->Message(), "refused by interceptor");
  // An interceptor failure ends the call before dispatch, so the count stays at the first call's
  // single request.
  EXPECT_EQ(dispatcher_->Count(), 1u);
}

TEST_F(BaseClientTest, RefreshableCredentialsRetryUnauthorizedTwice) {
  const struct {
    std::vector<Result<http::HttpResponse>> script;
    size_t want_sends;
    int want_status;
    std::chrono::seconds want_waited;
  } kCases[] = {
      {{Answer(401)}, 3, 401, 3s},
      {{Answer(401), Answer(200)}, 2, 200, 1s},
      {{Answer(503)}, 1, 503, 0s},
      {{Result<http::HttpResponse>(Fail("Timeout was reached")), Answer(200)}, 2, 200, 1s},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(::testing::Message() << c.want_sends << " sends");
    // kJump lets sleeps move the monotonic time forward without blocking, so the total wait can be
    // read back from the clock.
    FakeClock clock({.sleeps = FakeClock::Sleeps::kJump});
    const auto start = clock.Monotonic();
    BaseClient client = Client(c.script);
    // Both the client and the context use the jumping clock, replacing the fixture clock set in
    // Client().
    client.clock = &clock;
    context::Context ctx(clock);
    const CallOutcome out = client.RefreshableTokenWrappedCallWithDetails(ctx, Request("/metrics"),
                                                                          {.signer = std::make_shared<StampSigner>()});
    EXPECT_EQ(dispatcher_->Count(), c.want_sends);
    ASSERT_TRUE(out.response.has_value());
    EXPECT_EQ(out.response->status_code, c.want_status);
    EXPECT_EQ(clock.Monotonic() - start, c.want_waited);
  }
}

TEST_F(BaseClientTest, RefreshableOnlyForTheStandardSignerOverRefreshableKeys) {
  BaseClient client = Client({Answer(200)});
  // This is true only when the signer is the default request signer and its key provider reports
  // Refreshable.
  EXPECT_FALSE(client.IsRefreshableAuthType());  // Not the standard signer.
  client.signer = signer::DefaultRequestSigner(std::make_shared<RefreshableKeys>(false));
  EXPECT_FALSE(client.IsRefreshableAuthType());
  client.signer = signer::DefaultRequestSigner(std::make_shared<RefreshableKeys>(true));
  EXPECT_TRUE(client.IsRefreshableAuthType());
}

TEST_F(BaseClientTest, BreakerRefusesWithDetailsAndRecordsHistory) {
  BaseClient client = Client({Answer(503, R"({"code":"ServiceUnavailable","message":"busy"})", "rid")});
  // Every 503 counts as a breaker failure, so after ten calls the breaker is open.
  client.configuration.circuit_breaker = circuitbreaker::KivCircuitBreaker::NewCircuitBreaker(
      circuitbreaker::NewCircuitBreakerSettingWithOptions({circuitbreaker::WithServiceName("Monitoring")}, env_),
      clock_);
  context::Context ctx(clock_);
  for (int i = 0; i < 10; ++i) {
    const CallOutcome out = client.Call(ctx, Request("/metrics"));
    ASSERT_TRUE(out.response.has_value());
    EXPECT_EQ(out.response->status_code, 503);
  }
  const CallOutcome refused = client.Call(ctx, Request("/metrics"));
  EXPECT_EQ(dispatcher_->Count(), 10u);  // Never reached the network.
  EXPECT_FALSE(refused.response.has_value());
  ASSERT_TRUE(refused.error.has_value());
  EXPECT_THAT(refused.error->Message(),
              StartsWith("circuit breaker is open, so this request was not sent to the Monitoring service.\n\n"));
  // The URL in the message is host and path, without the scheme.
  EXPECT_THAT(refused.error->Message(), HasSubstr("URL which circuit breaker prevented request to - "
                                                  "telemetry.example/20180401/metrics \n"));
  EXPECT_THAT(refused.error->Message(),
              EndsWith("Vym-Req-id - rid\nErrorCode - 503 - ServiceUnavailable\nErrorMessage - busy\n\n"));
}

// A provider with fixed answers over the fixture key, with an optional on-behalf-of token.
class TokenProvider final : public configprovider::ConfigurationProvider {
 public:
  explicit TokenProvider(std::optional<std::string> obo_token, std::string tenancy = "t")
      : obo_token_(std::move(obo_token)), tenancy_(std::move(tenancy)) {}
  Result<configprovider::AuthConfig> AuthType() override {
    return configprovider::AuthConfig{.auth_type = "instance_principle_delegation_token", .obo_token = obo_token_};
  }
  Result<std::string> KeyFingerprint() override { return std::string("f"); }
  Result<std::string> KeyID() override { return std::string("t/u/f"); }
  Result<std::shared_ptr<const signer::RsaPrivateKey>> PrivateRSAKey() override {
    return signer::PrivateKeyFromBytes(
        ::senlo::testing::ReadFileOrEmpty(::senlo::testing::FixturesDir() / "sdk/signing/rsa_pkcs1.pem"), std::nullopt);
  }
  Result<std::string> Region() override { return std::string("xq-alder-1"); }
  // An empty tenancy makes this fail, and NewClientWithConfig reports the failure inside its
  // bad-configuration message.
  Result<std::string> TenancyHUID() override {
    if (tenancy_.empty()) return Fail("tenancy configuration is missing from file");
    return tenancy_;
  }
  Result<std::string> UserHUID() override { return std::string("u"); }

 private:
  std::optional<std::string> obo_token_;
  std::string tenancy_;
};

TEST_F(BaseClientTest, NewClientWithConfig) {
  // With an obo token the signed header list gains vym-obo-token right after host. keyId is the
  // provider's KeyID unchanged.
  const struct {
    const char* name;
    std::optional<std::string> obo_token;
    std::string want_signed;
  } kCases[] = {
      {"plain", std::nullopt, "date (request-target) host content-length content-type x-content-sha256"},
      {"on behalf of", "obo-1",
       "date (request-target) host vym-obo-token content-length content-type x-content-sha256"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    Result<BaseClient> client = NewClientWithConfig(std::make_shared<TokenProvider>(c.obo_token), env_, clock_);
    ASSERT_THAT(client, IsOk());
    dispatcher_ = std::make_shared<FakeDispatcher>();
    dispatcher_->Script({Answer(200)});
    // The built client's dispatcher is swapped after construction, so the scripted answer and
    // recorded request belong to the fixture's dispatcher.
    client->http_client = dispatcher_;
    client->host = "telemetry.example";
    client->base_path = "20180401";
    client->clock = &clock_;
    http::HttpRequest request = Request("/metrics");
    // The POST body, its length and both headers are set so the signed list includes
    // content-length, content-type and x-content-sha256.
    request.body = http::HttpBody::FromBytes("{}");
    request.content_length = 2;
    request.header.Set("Content-Type", "application/json");
    request.header.Set("Content-Length", "2");
    context::Context ctx(clock_);
    const CallOutcome out = client->Call(ctx, request);
    ASSERT_FALSE(out.error.has_value()) << out.error->Message();
    ASSERT_EQ(dispatcher_->Count(), 1u);
    const http::HttpRequest sent = dispatcher_->Requests()[0];
    EXPECT_EQ(sent.header.Get("vym-obo-token"), c.obo_token.value_or(""));
    EXPECT_THAT(std::string(sent.header.Get("Authorization")),
                HasSubstr("headers=\"" + c.want_signed + "\",keyId=\"t/u/f\""));
  }
  // Construction fails when the provider can't give a tenancy; the provider's message follows the
  // client's prefix.
  EXPECT_THAT(NewClientWithConfig(std::make_shared<TokenProvider>(std::nullopt, ""), env_, clock_),
              HasError("can not create client, bad configuration: tenancy configuration is missing from file"));
}

}  // namespace
}  // namespace senlo::common::client
