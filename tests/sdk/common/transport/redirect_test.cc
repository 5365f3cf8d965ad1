/*
 * Tests redirect handling in two layers. RedirectedRequest builds the next hop from a sent request
 * and a 3xx answer; a curl dispatcher follows redirects against a local HTTPS server. The tables
 * fix which statuses turn the method into GET and drop the body, and how Location resolves against
 * the request URL. They also fix when the signing headers are removed because the target leaves
 * the original scheme, host or port. The following tests count server hits to locate the hop
 * limit, and read echoed headers to see what reaches another server.
 */
#include "sdk/common/transport/redirect.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "sdk/common/transport/curl_dispatcher.h"
#include "tests/sdk/common/transport/test_servers.h"
#include "tests/testing/fake_env.h"
#include "tests/testing/matchers.h"

namespace senlo::common::transport {
namespace {

using ::senlo::testing::FakeEnv;
using ::senlo::testing::IsOk;
using ::testing::HasSubstr;
using testing::LocalServer;
using ::testing::Not;
using testing::TestCa;

// These headers must travel only on a same-origin hop; X-Other is the control header that every
// hop keeps.
constexpr const char* kSignatureHeaders[] = {"Authorization", "Date", "Content-Type", "X-Content-SHA256",
                                             "Vym-Obo-Token"};

// Builds a signed POST whose 9-byte body matches content_length, so each case can see whether a
// hop keeps the body and the signature headers.
http::HttpRequest SignedPost(const std::string& url) {
  http::HttpRequest request{.method = "POST", .url = *http::ParseUrl(url)};
  request.header.Set("Date", "Wed, 01 May 2024 12:30:00 GMT");
  request.header.Set("Content-Type", "application/json");
  request.header.Set("X-Content-SHA256", "digest");
  request.header.Set("Vym-Obo-Token", "obo");
  request.header.Set("X-Other", "kept");
  request.header.Set("Authorization",
                     R"(Signature version="1",headers="date (request-target) host content-length content-type )"
                     R"(x-content-sha256",keyId="ST$token",algorithm="rsa-sha256",signature="sig")");
  request.body = http::HttpBody::FromBytes(R"({"k":"v"})");
  request.content_length = 9;
  return request;
}

// An empty location leaves Location unset, which is how the 302 case with "" tests a redirect
// without that header.
http::HttpResponse Redirect(int status, std::string location) {
  http::HttpResponse answer{.status_code = status};
  if (!location.empty()) answer.header.Set("Location", std::move(location));
  return answer;
}

TEST(RedirectedRequestTest, MethodBodyAndSignatureOfTheNextHop) {
  const struct {
    int status;
    const char* location;
    const char* want_method;
    const char* want_url;
    bool want_body;
    bool want_signature;
  } kCases[] = {
      {301, "/other", "GET", "https://svc.example.test/other", false, true},
      {302, "https://svc.example.test:443/p?q=1", "GET", "https://svc.example.test:443/p?q=1", false, true},
      {303, "?x=1", "GET", "https://svc.example.test/20180401/metrics?x=1", false, true},
      {307, "next", "POST", "https://svc.example.test/20180401/next", true, true},
      {308, "../a/./b/", "POST", "https://svc.example.test/a/b/", true, true},
      {307, "https://SVC.example.test/m", "POST", "https://SVC.example.test/m", true, true},
      {308, "https://other.example.test/m", "POST", "https://other.example.test/m", true, false},
      {307, "http://svc.example.test/m", "POST", "http://svc.example.test/m", true, false},
      {307, "https://svc.example.test:8443/m", "POST", "https://svc.example.test:8443/m", true, false},
      {302, "//other.example.test/m", "GET", "https://other.example.test/m", false, false},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(::testing::Message() << c.status << " " << c.location);
    const http::HttpRequest sent = SignedPost("https://svc.example.test/20180401/metrics");
    std::optional<http::HttpRequest> next = RedirectedRequest(sent, Redirect(c.status, c.location));
    ASSERT_TRUE(next.has_value());
    EXPECT_EQ(next->method, c.want_method);
    EXPECT_EQ(next->url.String(), c.want_url);
    EXPECT_EQ(next->body.Bytes(), c.want_body ? R"({"k":"v"})" : "");
    // Either all the signature headers survive the hop or none do.
    for (const char* name : kSignatureHeaders) EXPECT_EQ(next->header.Has(name), c.want_signature) << name;
    EXPECT_EQ(next->header.Get("X-Other"), "kept");
  }
}

// Statuses 300, 304, 305 and non-3xx codes are not followed, nor is a redirect with no Location or
// with a port that doesn't parse.
TEST(RedirectedRequestTest, AnswersThatAreNotFollowed) {
  const struct {
    int status;
    const char* location;
  } kCases[] = {
      {200, "/x"}, {300, "/x"}, {304, "/x"}, {305, "/x"}, {302, ""}, {307, "https://h:bad/"}, {404, "/x"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(::testing::Message() << c.status << " " << c.location);
    EXPECT_FALSE(RedirectedRequest(SignedPost("https://h/p"), Redirect(c.status, c.location)).has_value());
  }
}

class FollowingTest : public ::testing::Test {
 protected:
  std::string Url(const LocalServer& server, std::string_view path) const {
    return "https://127.0.0.1:" + std::to_string(server.Port()) + std::string(path);
  }
  std::unique_ptr<http::HTTPRequestDispatcher> Dispatcher() {
    return NewCurlDispatcher({.proxy = ProxyMode::kNone, .tls = {.root_ca_pem = ca_.CertPem()}}, env_);
  }

  TestCa ca_{"senlo redirect root"};
  LocalServer server_{{.identity = ca_.Issue("server", {}, {"127.0.0.1"})}};
  FakeEnv env_;
};

// /chain/N answers N 302s before answering the method. /chain/10 completes with 11 requests, so
// ten redirects are followed. /chain/11 stops after the tenth hop and hands back the 302 from
// /chain/1 that points at /chain/0, adding 11 more hits for 22 in all.
TEST_F(FollowingTest, AtMostTenRedirects) {
  auto dispatcher = Dispatcher();
  http::HttpRequest ten = SignedPost(Url(server_, "/chain/10"));
  Result<http::HttpResponse> response = dispatcher->Do(ten);
  ASSERT_THAT(response, IsOk());
  EXPECT_EQ(response->status_code, 200);
  EXPECT_EQ(response->body.Bytes(), "GET");  // The first 302 turned the POST into a GET.
  EXPECT_EQ(server_.Hits(), 11);

  http::HttpRequest eleven = SignedPost(Url(server_, "/chain/11"));
  response = dispatcher->Do(eleven);
  ASSERT_THAT(response, IsOk());
  EXPECT_EQ(response->status_code, 302);  // Handed back; the pipeline makes it a failure.
  EXPECT_EQ(response->header.Get("Location"), "/chain/0");
  EXPECT_EQ(server_.Hits(), 22);
}

TEST_F(FollowingTest, TheSignatureNeverReachesAnotherHost) {
  LocalServer other({.identity = ca_.Issue("other", {}, {"127.0.0.1"})});
  auto dispatcher = Dispatcher();
  const struct {
    const char* name;
    std::string to;
    bool want_signature;
  } kCases[] = {
      {"same origin", "/echo", true},
      {"other port", Url(other, "/echo"), false},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    // The redirect route answers 307 with Location set to the to parameter; "/echo" resolves
    // against the first server.
    http::HttpRequest request = SignedPost(Url(server_, "/redirect?status=307&to=" + c.to));
    Result<http::HttpResponse> response = dispatcher->Do(request);
    ASSERT_THAT(response, IsOk());
    ASSERT_EQ(response->status_code, 200);
    const std::string echo(response->body.Bytes());
    EXPECT_THAT(echo, ::testing::StartsWith("POST\n"));
    EXPECT_THAT(echo, ::testing::EndsWith("\n\n{\"k\":\"v\"}"));  // 307 sends the body again.
    EXPECT_THAT(echo, HasSubstr("X-Other: kept"));
    // Each header is looked for as a "name: value" line in the echoed text.
    for (const char* name : {"Authorization: Signature", "X-Content-Sha256: digest", "Vym-Obo-Token: obo"}) {
      if (c.want_signature) {
        EXPECT_THAT(echo, HasSubstr(name));
      } else {
        EXPECT_THAT(echo, Not(HasSubstr(name)));
      }
    }
  }
}

}  // namespace
}  // namespace senlo::common::transport
