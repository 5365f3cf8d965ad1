/*
 * Table-driven checks of proxy selection. ProxyFor is expected to pick the https or http proxy by
 * URL scheme. It is expected to go direct for loopback hosts, for hosts matching a no_proxy entry
 * and for other schemes. FromEnv is expected to prefer the upper-case variable when both spellings
 * are set.
 */
#include "sdk/common/transport/proxy.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "tests/testing/fake_env.h"

namespace senlo::common::transport {
namespace {

TEST(ProxyEnvironmentTest, ChoosesBySchemeAndExceptions) {
  // The no_proxy list has spaces around entries, a leading-dot domain and a host:port entry. The
  // cases check trimming, and matching of a domain and its subdomains but not of a name that
  // merely ends with the same letters, like notinternal.example. They also check that a
  // port-qualified entry only excludes that port.
  const ProxyEnvironment env{.http_proxy = "plain.proxy:3128",
                             .https_proxy = "http://secure.proxy:8080",
                             .no_proxy = " internal.example , .corp.example,only.port.example:8443,10.1.2.3"};
  const struct {
    const char* url;
    const char* want;  // Null: direct.
  } kCases[] = {
      {"https://telemetry.qe1.example.test/x", "http://secure.proxy:8080"},
      {"http://telemetry.qe1.example.test/x", "http://plain.proxy:3128"},
      {"https://127.0.0.1:8443/x", nullptr},
      {"https://127.9.9.9/x", nullptr},
      {"https://localhost/x", nullptr},
      {"https://[::1]:99/x", nullptr},
      {"https://internal.example/x", nullptr},
      {"https://a.internal.example/x", nullptr},
      {"https://notinternal.example/x", "http://secure.proxy:8080"},
      {"https://x.corp.example/x", nullptr},
      {"https://corp.example/x", nullptr},
      {"https://only.port.example:8443/x", nullptr},
      {"https://only.port.example/x", "http://secure.proxy:8080"},
      {"http://10.1.2.3/x", nullptr},
      {"ftp://files.example/x", nullptr},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.url);
    // ParseUrl's result is dereferenced without a check, so every URL in the table must parse.
    const std::optional<std::string> got = env.ProxyFor(*http::ParseUrl(c.url));
    if (c.want == nullptr) {
      // The streamed *got is evaluated only when the assertion fails, which is exactly when got
      // holds a value, so it prints the unexpected proxy.
      EXPECT_FALSE(got.has_value()) << *got;
    } else {
      EXPECT_EQ(got, c.want);
    }
  }
  // A lone "*" in no_proxy is expected to exclude every host, even with an https proxy set.
  const ProxyEnvironment everything_excluded{.https_proxy = "p:1", .no_proxy = "*"};
  EXPECT_FALSE(everything_excluded.ProxyFor(*http::ParseUrl("https://h/")).has_value());
}

TEST(ProxyEnvironmentTest, UpperCaseWins) {
  // Both spellings exist only for https_proxy; http_proxy and no_proxy are set in lower case
  // alone, so they must still be picked up.
  testing::FakeEnv env{{"https_proxy", "http://lower:1"},
                       {"HTTPS_PROXY", "http://upper:2"},
                       {"http_proxy", "lower:3"},
                       {"no_proxy", "skip.example"}};
  const ProxyEnvironment proxies = ProxyEnvironment::FromEnv(env);
  EXPECT_EQ(proxies.https_proxy, "http://upper:2");
  EXPECT_EQ(proxies.http_proxy, "lower:3");
  EXPECT_EQ(proxies.no_proxy, "skip.example");
}

}  // namespace
}  // namespace senlo::common::transport
