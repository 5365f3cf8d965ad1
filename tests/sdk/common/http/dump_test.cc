/*
 * Checks DumpRequest and DumpResponse, which render messages as HTTP/1.1 text. Authorization and
 * the obo token are dropped, the remaining headers are sorted by name, and the body is written or
 * left out on request.
 */
#include "sdk/common/http/dump.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace senlo::common::http {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;

TEST(DumpTest, RequestLeavesOutSecretsAndBodyWhenAsked) {
  HttpRequest request{.method = "POST", .url = {.scheme = "https", .host = "h:1", .path = "/p", .raw_query = "q=1"}};
  request.header.Set("Authorization", "Signature secret-signature");
  request.header.Set("vym-obo-token", "secret-token");
  request.header.Set("Date", "Tue, 15 Nov 1994 08:12:31 GMT");
  request.header.Set("Content-Type", "application/json");
  request.body = HttpBody::FromBytes("{\"a\":1}");

  // The request line uses the path plus raw query, Host comes from url.host, and Content-Type
  // comes before Date despite being set later.
  EXPECT_EQ(DumpRequest(request, DumpBody::kInclude),
            "POST /p?q=1 HTTP/1.1\r\nHost: h:1\r\nContent-Type: application/json\r\n"
            "Date: Tue, 15 Nov 1994 08:12:31 GMT\r\n\r\n{\"a\":1}");
  const std::string without_body = DumpRequest(request, DumpBody::kOmit);
  EXPECT_THAT(without_body, Not(HasSubstr("{\"a\":1}")));
  // The bodiless dump still drops both secret headers.
  EXPECT_THAT(without_body, Not(HasSubstr("secret")));
}

TEST(DumpTest, Response) {
  HttpResponse response{.status_code = 404, .status = "404 Not Found"};
  response.header.Add("vym-request-id", "r1");
  response.header.Add("Authorization", "never");
  response.body = HttpBody::FromBytes("nope");
  // The name added in lower case prints in canonical form, and Authorization is dropped from
  // responses too.
  EXPECT_EQ(DumpResponse(response, DumpBody::kInclude), "HTTP/1.1 404 Not Found\r\nVym-Request-Id: r1\r\n\r\nnope");
  EXPECT_EQ(DumpResponse(response, DumpBody::kOmit), "HTTP/1.1 404 Not Found\r\nVym-Request-Id: r1\r\n\r\n");
}

}  // namespace
}  // namespace senlo::common::http
