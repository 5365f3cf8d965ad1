#include "sdk/common/transport/curl_dispatcher.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <thread>

#include "tests/sdk/common/transport/test_servers.h"
#include "tests/testing/fake_env.h"
#include "tests/testing/matchers.h"

namespace senlo::common::transport {
namespace {

using ::senlo::testing::FakeEnv;
using ::senlo::testing::HasError;
using ::senlo::testing::IsOk;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using testing::LocalServer;
using ::testing::Not;
using testing::TestCa;

TransportFailure FailureOf(const Result<http::HttpResponse>& r) {
  const auto* detail = r.has_value() ? nullptr : r.error().Find<TransportErrorDetail>();
  return detail ? detail->failure : TransportFailure::kOther;
}

http::HttpRequest Get(const std::string& url) {
  http::HttpRequest request;
  request.url = *http::ParseUrl(url);
  return request;
}

class CurlDispatcherTest : public ::testing::Test {
 protected:
  std::string Url(std::string_view path) const {
    return "https://127.0.0.1:" + std::to_string(server_.Port()) + std::string(path);
  }
  CurlDispatcherOptions Trusting() const { return CurlDispatcherOptions{.tls = {.root_ca_pem = ca_.CertPem()}}; }

  TestCa ca_{"senlo test root"};
  LocalServer server_{{.identity = ca_.Issue("server", {"localhost", "svc.example.test"}, {"127.0.0.1"})}};
  FakeEnv env_;
};

TEST_F(CurlDispatcherTest, PostsWithCustomRootsAndReadsTheAnswer) {
  auto dispatcher = NewCurlDispatcher(Trusting(), env_);
  http::HttpRequest request = Get(Url("/echo?a=1"));
  request.method = "POST";
  request.header.Set("Content-Type", "application/json");
  request.header.Add("X-Twice", "one");
  request.header.Add("X-Twice", "two");
  request.body = http::HttpBody::FromBytes(R"({"k":"v"})");
  Result<http::HttpResponse> response = dispatcher->Do(request);
  ASSERT_THAT(response, IsOk());
  EXPECT_EQ(response->status_code, 200);
  EXPECT_EQ(response->status, "200 OK");
  EXPECT_EQ(response->content_length, static_cast<int64_t>(response->body.Bytes().size()));
  const std::string text(response->body.Bytes());
  EXPECT_THAT(text, ::testing::StartsWith("POST\n"));
  EXPECT_THAT(text, HasSubstr("Content-Type: application/json\n"));
  EXPECT_THAT(text, HasSubstr("Content-Length: 9\n"));
  EXPECT_THAT(text, HasSubstr("X-Twice: one\n"));
  EXPECT_THAT(text, HasSubstr("X-Twice: two\n"));
  EXPECT_THAT(text, Not(HasSubstr("Expect:")));
  EXPECT_THAT(text, Not(HasSubstr("Accept:")));
  EXPECT_THAT(text, ::testing::EndsWith("\n\n{\"k\":\"v\"}"));
}

TEST_F(CurlDispatcherTest, ErrorStatusesAndRepeatedHeadersComeBackAsResponses) {
  auto dispatcher = NewCurlDispatcher(Trusting(), env_);
  http::HttpRequest not_found = Get(Url("/status/404"));
  Result<http::HttpResponse> response = dispatcher->Do(not_found);
  ASSERT_THAT(response, IsOk());
  EXPECT_EQ(response->status_code, 404);
  EXPECT_EQ(response->body.Bytes(), R"({"code":"NotFound"})");
  http::HttpRequest multi = Get(Url("/multi"));
  response = dispatcher->Do(multi);
  ASSERT_THAT(response, IsOk());
  EXPECT_THAT(*response->header.Values("x-multi"), ElementsAre("one", "two"));
}

TEST_F(CurlDispatcherTest, SystemRootsDoNotTrustTheTestCa) {
  auto dispatcher = NewCurlDispatcher({}, env_);
  http::HttpRequest request = Get(Url("/echo"));
  Result<http::HttpResponse> response = dispatcher->Do(request);
  EXPECT_THAT(response, HasError(HasSubstr("Get \"https://127.0.0.1:")));
  EXPECT_EQ(FailureOf(response), TransportFailure::kTls);
  EXPECT_EQ(server_.Hits(), 0);
}

TEST_F(CurlDispatcherTest, WholeExchangeTimeLimit) {
  CurlDispatcherOptions options = Trusting();
  options.timeout = std::chrono::milliseconds(300);
  auto dispatcher = NewCurlDispatcher(options, env_);
  http::HttpRequest request = Get(Url("/block"));
  Result<http::HttpResponse> response = dispatcher->Do(request);
  EXPECT_EQ(FailureOf(response), TransportFailure::kTimeout);
  server_.Release();
}

TEST_F(CurlDispatcherTest, CancelEndsTheExchange) {
  auto dispatcher = NewCurlDispatcher(Trusting(), env_);
  std::stop_source stop;
  http::HttpRequest request = Get(Url("/block"));
  request.cancel = stop.get_token();
  std::jthread canceller([&](std::stop_token done) {
    while (server_.Hits() == 0 && !done.stop_requested()) std::this_thread::yield();
    stop.request_stop();
  });
  Result<http::HttpResponse> response = dispatcher->Do(request);
  EXPECT_THAT(response, HasError(HasSubstr("context canceled")));
  EXPECT_EQ(FailureOf(response), TransportFailure::kCanceled);
  server_.Release();
}

TEST_F(CurlDispatcherTest, OversizedBodiesFail) {
  CurlDispatcherOptions options = Trusting();
  options.max_response_bytes = size_t{1} << 20;
  auto dispatcher = NewCurlDispatcher(options, env_);
  http::HttpRequest request = Get(Url("/big"));
  Result<http::HttpResponse> response = dispatcher->Do(request);
  EXPECT_THAT(response, HasError(HasSubstr("response body larger than 1048576 bytes")));
  EXPECT_EQ(FailureOf(response), TransportFailure::kTooLarge);
}

TEST_F(CurlDispatcherTest, BadRequestsAreRefusedBeforeSending) {
  auto dispatcher = NewCurlDispatcher(Trusting(), env_);
  const struct {
    const char* name;
    const char* value;
    const char* want;
  } kCases[] = {
      {"X-Injected", "a\r\nAuthorization: forged", R"(net/http: invalid header field value for "X-Injected")"},
      {"Bad Name", "v", R"(net/http: invalid header field name "Bad Name")"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    http::HttpRequest request = Get(Url("/echo"));
    request.header.Set(c.name, c.value);
    EXPECT_THAT(dispatcher->Do(request), HasError(c.want));
  }
  http::HttpRequest relative = Get("/echo");
  EXPECT_THAT(dispatcher->Do(relative), HasError(HasSubstr("unsupported protocol scheme")));
  EXPECT_EQ(server_.Hits(), 0);
}

TEST(CurlDispatcherMutualTlsTest, ClientCertificateIsPresented) {
  TestCa ca("senlo mtls root");
  LocalServer server({.identity = ca.Issue("server", {}, {"127.0.0.1"}), .client_ca_pem = ca.CertPem()});
  const testing::KeyPair client = ca.Issue("agent-client", {}, {});
  FakeEnv env;
  const std::string url = "https://127.0.0.1:" + std::to_string(server.Port()) + "/whoami";

  auto anonymous = NewCurlDispatcher({.tls = {.root_ca_pem = ca.CertPem()}}, env);
  http::HttpRequest first = Get(url);
  EXPECT_FALSE(anonymous->Do(first).has_value());

  auto identified = NewCurlDispatcher(
      {.tls = {.root_ca_pem = ca.CertPem(), .client_cert_pem = client.cert_pem, .client_key_pem = client.key_pem}},
      env);
  http::HttpRequest second = Get(url);
  Result<http::HttpResponse> response = identified->Do(second);
  ASSERT_THAT(response, IsOk());
  EXPECT_EQ(response->body.Bytes(), "agent-client");
}

TEST(CurlDispatcherProxyTest, HttpThroughTheEnvironmentProxy) {
  testing::FakeProxy proxy(0);
  FakeEnv env{{"HTTP_PROXY", "http://127.0.0.1:" + std::to_string(proxy.Port())}};
  {
    auto dispatcher = NewCurlDispatcher({}, env);
    http::HttpRequest request = Get("http://svc.example.test/hello?x=1");
    Result<http::HttpResponse> response = dispatcher->Do(request);
    ASSERT_THAT(response, IsOk());
    EXPECT_EQ(response->body.Bytes(), "proxied");
  }
  EXPECT_THAT(proxy.RequestLines(), ElementsAre("GET http://svc.example.test/hello?x=1 HTTP/1.1"));
}

TEST(CurlDispatcherProxyTest, HttpsTunnelsThroughTheEnvironmentProxy) {
  TestCa ca("senlo proxy root");
  LocalServer server({.identity = ca.Issue("server", {"svc.example.test"}, {})});
  testing::FakeProxy proxy(server.Port());
  FakeEnv env{{"https_proxy", "127.0.0.1:" + std::to_string(proxy.Port())}};
  const std::string target = "svc.example.test:" + std::to_string(server.Port());
  {
    auto dispatcher = NewCurlDispatcher({.tls = {.root_ca_pem = ca.CertPem()}}, env);
    http::HttpRequest request = Get("https://" + target + "/echo");
    Result<http::HttpResponse> response = dispatcher->Do(request);
    ASSERT_THAT(response, IsOk());
    EXPECT_THAT(std::string(response->body.Bytes()), HasSubstr("Host: " + target));
  }
  ASSERT_FALSE(proxy.RequestLines().empty());
  EXPECT_EQ(proxy.RequestLines().front(), "CONNECT " + target + " HTTP/1.1");
  EXPECT_EQ(proxy.RequestLines().size(), 1u);
}

}  // namespace
}  // namespace senlo::common::transport
