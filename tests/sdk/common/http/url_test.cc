/*
 * Checks ParseUrl. It lowercases the scheme, keeps the port in host, drops userinfo and fragment,
 * decodes the path and keeps the raw query. RequestURI re-escapes the path and gives "/" for an
 * empty one. The escaping helpers and Url::String's choice between raw and escaped path are
 * checked too.
 */
#include "sdk/common/http/url.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "tests/testing/matchers.h"

namespace senlo::common::http {
namespace {

using ::senlo::testing::HasError;
using ::testing::HasSubstr;

TEST(UrlTest, ParsesAndPrints) {
  const struct {
    const char* in;
    const char* scheme;
    const char* host;
    const char* path;
    const char* query;
    const char* request_uri;
  } kCases[] = {
      {"https://telemetry.example:8443/20180401/metrics?a=1", "https", "telemetry.example:8443", "/20180401/metrics",
       "a=1", "/20180401/metrics?a=1"},
      {"HTTP://h", "http", "h", "", "", "/"},
      {"/a%20b/c%2Fd?x#frag", "", "", "/a b/c/d", "x", "/a%20b/c%2Fd?x"},
      {"http://u:p@h:1/p", "http", "h:1", "/p", "", "/p"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.in);
    Result<Url> url = ParseUrl(c.in);
    ASSERT_TRUE(url.has_value()) << url.error().Message();
    EXPECT_EQ(url->scheme, c.scheme);
    EXPECT_EQ(url->host, c.host);
    EXPECT_EQ(url->path, c.path);
    EXPECT_EQ(url->raw_query, c.query);
    EXPECT_EQ(url->RequestURI(), c.request_uri);
  }
}

TEST(UrlTest, RejectsBadInput) {
  // The full message quotes the input and then the bad escape.
  EXPECT_THAT(ParseUrl("https://h/%zz"), HasError(R"(parse "https://h/%zz": invalid URL escape "%zz")"));
  // A truncated escape at the end of the path is reported the same way.
  EXPECT_THAT(ParseUrl("https://h/%2"), HasError(HasSubstr(R"(invalid URL escape "%2")")));
  EXPECT_THAT(ParseUrl("https://h:8x/"), HasError(HasSubstr("invalid port")));
  EXPECT_THAT(ParseUrl("https://a b/"), HasError(HasSubstr("invalid character in host name")));
}

TEST(UrlTest, Escaping) {
  // PathEscape keeps '/', '&' and '=', but encodes the space, '?' and each UTF-8 byte as %XX.
  EXPECT_EQ(PathEscape("/a b/ü?&="), "/a%20b/%C3%BC%3F&=");
  // QueryEscape turns the space into '+', encodes '&', '=' and '/', and leaves '~' alone.
  EXPECT_EQ(QueryEscape("a b&c=d/é~"), "a+b%26c%3Dd%2F%C3%A9~");
  // Keys are written in sorted order, and several values of one key keep their order.
  EXPECT_EQ(EncodeQuery({{"b", {"2", "3"}}, {"a", {"x y"}}}), "a=x+y&b=2&b=3");
  Result<QueryValues> parsed = ParseQuery("b=2&a=x+y&b=3");
  ASSERT_TRUE(parsed.has_value());
  // A parsed query written back comes out sorted, matching the encoded map above.
  EXPECT_EQ(EncodeQuery(*parsed), "a=x+y&b=2&b=3");
}

TEST(UrlTest, StringUsesRawPathOnlyWhenItMatches) {
  Url url{.scheme = "https", .host = "h", .path = "/a/b c", .raw_path = "/a/b%20c"};
  // raw_path is used because it decodes back to path.
  EXPECT_EQ(url.String(), "https://h/a/b%20c");
  url.raw_path = "/other";
  // "/other" does not decode to path, so it is ignored and path is escaped afresh.
  EXPECT_EQ(url.String(), "https://h/a/b%20c");
  url.path = "/a/b/c";
  url.raw_path = "/a%2Fb/c";
  // "/a%2Fb/c" decodes to "/a/b/c", so the raw form wins and the escaped slash survives.
  EXPECT_EQ(url.EscapedPath(), "/a%2Fb/c");
}

}  // namespace
}  // namespace senlo::common::http
