/*
 * Tests transport configuration: the refresh interval and TLS provider chosen from environment
 * variables, and the file-backed TLS providers with their change detection. It also tests
 * KivHTTPTransportWrapper, which rebuilds its delegate dispatcher when watched files change after
 * the refresh interval, and a default dispatcher doing mutual TLS against a local server. Files
 * live in a TempDir and time comes from a FakeClock the tests advance. CountingTemplate counts
 * delegate builds, so each rebuild shows up as a change in that count. The last test parses CA
 * bundles and checks which certificates are kept.
 */
#include "sdk/common/transport/transport.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "sdk/common/log/sdk_logger.h"
#include "tests/sdk/common/transport/test_servers.h"
#include "tests/testing/captured_sdk_log.h"
#include "tests/testing/fake_clock.h"
#include "tests/testing/fake_env.h"
#include "tests/testing/matchers.h"
#include "tests/testing/temp_dir.h"

namespace senlo::common::transport {
namespace {

using ::senlo::testing::CapturedSdkLog;

using ::senlo::testing::FakeClock;
using ::senlo::testing::FakeEnv;
using ::senlo::testing::HasError;
using ::senlo::testing::IsOk;
using ::senlo::testing::TempDir;
using ::testing::HasSubstr;
using testing::KeyPair;
using testing::LocalServer;
using ::testing::Not;
using testing::TestCa;

// Builds a bare request to the local server and leaves the method at the request's default.
http::HttpRequest Get(int port, std::string_view path = "/echo") {
  http::HttpRequest request;
  request.url = *http::ParseUrl("https://127.0.0.1:" + std::to_string(port) + std::string(path));
  return request;
}

// Only a whole non-negative integer is taken, so "0" stays 0. Unset, empty, negative, fractional
// or non-numeric values all fall back to 30.
TEST(GetCustomCertRefreshIntervalTest, FromEnvironment) {
  const struct {
    const char* value;  // Null: unset.
    int want;
  } kCases[] = {{nullptr, 30}, {"0", 0}, {"5", 5}, {"-1", 30}, {"x", 30}, {"2.5", 30}, {"", 30}};
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.value ? c.value : "<unset>");
    FakeEnv env;
    if (c.value) env.Set("KIV_DEFAULT_REFRESH_INTERVAL_FOR_CUSTOM_CERTS", c.value);
    EXPECT_EQ(GetCustomCertRefreshInterval(env), c.want);
  }
}

// Mutual TLS is chosen only when both the client certificate path and the key path are set; either
// one alone gives the plain provider.
TEST(GetTLSConfigTemplateForTransportTest, ChoosesTheProvider) {
  const struct {
    const char* cert;
    const char* key;
    bool mutual;
  } kCases[] = {{"", "", false}, {"/c.pem", "", false}, {"", "/k.pem", false}, {"/c.pem", "/k.pem", true}};
  for (const auto& c : kCases) {
    SCOPED_TRACE(std::string(c.cert) + "|" + c.key);
    FakeEnv env{{"KIV_DEFAULT_CLIENT_CERTS_PATH", c.cert}, {"KIV_DEFAULT_CLIENT_CERTS_PRIVATE_KEY_PATH", c.key}};
    auto provider = GetTLSConfigTemplateForTransport(env);
    EXPECT_EQ(dynamic_cast<DefaultMTLSConfigProvider*>(provider.get()) != nullptr, c.mutual);
  }
}

TEST(TLSConfigProviderTest, BundleErrorsAndModifications) {
  TempDir dir;
  TestCa ca("bundle root");
  // A file with no certificate and a missing file both fail, each with a message naming its cause;
  // the missing case includes the file name.
  EXPECT_THAT(DefaultTLSConfigProvider(dir.WriteFile("empty.pem", "no certs here\n").string()).NewOrDefault(),
              HasError(HasSubstr("no certificates were added from the CA bundle")));
  EXPECT_THAT(DefaultTLSConfigProvider((dir.path() / "missing.pem").string()).NewOrDefault(),
              HasError(HasSubstr("missing.pem: no such file or directory")));

  // An empty bundle path means system roots: no root_ca_pem is set and no file change is ever
  // reported.
  DefaultTLSConfigProvider none("");
  Result<TLSConfig> system = none.NewOrDefault();
  ASSERT_THAT(system, IsOk());
  EXPECT_FALSE(system->root_ca_pem.has_value());
  EXPECT_FALSE(none.WatchedFilesModified());

  const std::string path = dir.WriteFile("ca.pem", ca.CertPem()).string();
  DefaultTLSConfigProvider provider(path);
  Result<TLSConfig> config = provider.NewOrDefault();
  ASSERT_THAT(config, IsOk());
  EXPECT_EQ(config->root_ca_pem, ca.CertPem());
  EXPECT_FALSE(provider.WatchedFilesModified());
  // Writing two copies changes the content, and the first check reports it. The second check
  // returns false because the new state was recorded. A removed file is reported as unchanged
  // rather than as a change.
  dir.WriteFile("ca.pem", ca.CertPem() + ca.CertPem());
  EXPECT_TRUE(provider.WatchedFilesModified());
  EXPECT_FALSE(provider.WatchedFilesModified());  // Remembered.
  std::filesystem::remove(path);
  EXPECT_FALSE(provider.WatchedFilesModified());  // Unreadable counts as unchanged.
}

TEST(TLSConfigProviderTest, MutualTlsFiles) {
  TempDir dir;
  TestCa ca("mtls root");
  const KeyPair client = ca.Issue("client", {}, {});
  const KeyPair other = ca.Issue("other", {}, {});
  const std::string ca_path = dir.WriteFile("ca.pem", ca.CertPem()).string();
  const std::string cert_path = dir.WriteFile("client.pem", client.cert_pem).string();
  const std::string key_path = dir.WriteFile("client.key", client.key_pem).string();

  // Writing a different key counts as a change, and the next NewOrDefault fails because that key
  // no longer matches client.pem.
  DefaultMTLSConfigProvider provider(ca_path, cert_path, key_path);
  Result<TLSConfig> config = provider.NewOrDefault();
  ASSERT_THAT(config, IsOk());
  EXPECT_EQ(config->client_cert_pem, client.cert_pem);
  EXPECT_FALSE(provider.WatchedFilesModified());
  dir.WriteFile("client.key", other.key_pem + "\n");
  EXPECT_TRUE(provider.WatchedFilesModified());
  EXPECT_THAT(provider.NewOrDefault(), HasError("tls: private key does not match public key"));
  // The mutual provider tries to open an empty CA path and fails, unlike DefaultTLSConfigProvider,
  // which treats an empty path as system roots.
  EXPECT_THAT(DefaultMTLSConfigProvider("", cert_path, key_path).NewOrDefault(), HasError(HasSubstr("open :")));
  EXPECT_THAT(DefaultMTLSConfigProvider(ca_path, ca_path + ".missing", key_path).NewOrDefault(),
              HasError(HasSubstr("no such file or directory")));
}

// Counts the delegates it builds.
struct CountingTemplate {
  // Both point at test locals declared before the wrapper, so they outlive it.
  FakeEnv* env;
  int* built;
  Result<std::shared_ptr<http::HTTPRequestDispatcher>> operator()(const TLSConfig& config) const {
    ++*built;
    return DefaultTransport(config, *env);
  }
};

// Each root has its own server, so a request to new_server succeeds only once the delegate trusts
// the second root, which shows whether a rebuild happened.
TEST(KivHTTPTransportWrapperTest, RebuildsWhenTheBundleChangesAfterTheInterval) {
  const CapturedSdkLog logger(log::kLogVerbose);
  TempDir dir;
  TestCa first("first root");
  TestCa second("second root with a longer name");
  LocalServer old_server({.identity = first.Issue("old", {}, {"127.0.0.1"})});
  LocalServer new_server({.identity = second.Issue("new", {}, {"127.0.0.1"})});
  const std::string path = dir.WriteFile("bundle.pem", first.CertPem()).string();
  FakeEnv env;
  FakeClock clock;
  int built = 0;
  KivHTTPTransportWrapper wrapper({.refresh_rate = std::chrono::minutes(30),
                                   .tls_config_provider = std::make_shared<DefaultTLSConfigProvider>(path),
                                   .transport_template = CountingTemplate{&env, &built}},
                                  clock);
  // No delegate exists before the first request; the first Do builds it.
  EXPECT_EQ(wrapper.Delegate(), nullptr);
  http::HttpRequest a = Get(old_server.Port());
  ASSERT_THAT(wrapper.Do(a), IsOk());
  EXPECT_EQ(built, 1);

  dir.WriteFile("bundle.pem", second.CertPem());
  http::HttpRequest b = Get(new_server.Port());
  EXPECT_FALSE(wrapper.Do(b).has_value());  // Not due yet: the old roots still apply.
  // 31 minutes passes the 30-minute refresh rate, so the next Do checks the files, finds the
  // change and builds a second delegate.
  clock.Advance(std::chrono::minutes(31));
  http::HttpRequest c = Get(new_server.Port());
  ASSERT_THAT(wrapper.Do(c), IsOk());
  EXPECT_EQ(built, 2);
  EXPECT_THAT(logger.Text(), HasSubstr("Modification detected in cert/ca-bundle file: " + path));

  // A refresh is due again but the file is unchanged, so the check only logs and keeps the
  // delegate.
  clock.Advance(std::chrono::minutes(31));
  http::HttpRequest d = Get(new_server.Port());
  ASSERT_THAT(wrapper.Do(d), IsOk());
  EXPECT_EQ(built, 2);  // Unchanged files keep the delegate.
  EXPECT_THAT(logger.Text(), HasSubstr("No modification in custom certs or ca bundle skipping refresh"));

  // kForce skips the interval but still needs a file change before it rebuilds.
  ASSERT_THAT(wrapper.Refresh(RefreshMode::kForce), IsOk());
  EXPECT_EQ(built, 2);  // Forced, but nothing changed.
  dir.WriteFile("bundle.pem", second.CertPem() + first.CertPem());
  ASSERT_THAT(wrapper.Refresh(RefreshMode::kForce), IsOk());
  EXPECT_EQ(built, 3);  // Forced and changed: no need to wait for the interval.
}

// A zero refresh rate is expected to stop rebuilds: after a year, with the file changed, only the
// first delegate has been built.
TEST(KivHTTPTransportWrapperTest, ZeroIntervalKeepsTheFirstDelegate) {
  TempDir dir;
  TestCa first("first root");
  const std::string path = dir.WriteFile("bundle.pem", first.CertPem()).string();
  FakeEnv env;
  FakeClock clock;
  int built = 0;
  KivHTTPTransportWrapper wrapper({.refresh_rate = std::chrono::minutes(0),
                                   .tls_config_provider = std::make_shared<DefaultTLSConfigProvider>(path),
                                   .transport_template = CountingTemplate{&env, &built}},
                                  clock);
  ASSERT_THAT(wrapper.Refresh(RefreshMode::kIfDue), IsOk());
  dir.WriteFile("bundle.pem", first.CertPem() + first.CertPem());
  clock.Advance(std::chrono::hours(24 * 365));
  ASSERT_THAT(wrapper.Refresh(RefreshMode::kIfDue), IsOk());
  EXPECT_EQ(built, 1);
}

// The bundle doesn't exist yet, so the first refresh fails and the request is never sent, leaving
// zero server hits. The failure isn't kept either: the retry after the file appears succeeds.
TEST(KivHTTPTransportWrapperTest, RefreshFailuresFailRequestsUntilFixed) {
  TempDir dir;
  TestCa ca("late root");
  LocalServer server({.identity = ca.Issue("s", {}, {"127.0.0.1"})});
  const std::string path = (dir.path() / "later.pem").string();
  FakeEnv env;
  FakeClock clock;
  int built = 0;
  KivHTTPTransportWrapper wrapper({.tls_config_provider = std::make_shared<DefaultTLSConfigProvider>(path),
                                   .transport_template = CountingTemplate{&env, &built}},
                                  clock);
  http::HttpRequest request = Get(server.Port());
  EXPECT_THAT(wrapper.Do(request),
              HasError(::testing::StartsWith("refreshing the TLS configuration from the template failed: stat ")));
  EXPECT_EQ(server.Hits(), 0);
  dir.WriteFile("later.pem", ca.CertPem());
  http::HttpRequest retry = Get(server.Port());
  EXPECT_THAT(wrapper.Do(retry), IsOk());

  // The empty path makes the TLS step succeed with system roots, so the failing template is
  // reported with its own prefix, separate from the TLS failure above.
  KivHTTPTransportWrapper broken(
      {.tls_config_provider = std::make_shared<DefaultTLSConfigProvider>(""),
       .transport_template = [](const TLSConfig&) -> Result<std::shared_ptr<http::HTTPRequestDispatcher>> {
         return Fail("no transport today");
       }},
      clock);
  EXPECT_THAT(broken.Refresh(RefreshMode::kIfDue),
              HasError("refreshing the transport from the template failed: no transport today"));
}

// All three KIV_DEFAULT_* paths make the default dispatcher use mutual TLS; the server demands a
// client certificate and /whoami echoes its common name. The log is captured at verbose level to
// show it holds neither the private key PEM nor the Authorization value.
TEST(DefaultHTTPDispatcherTest, MutualTlsFromTheEnvironmentAndNoSecretsInLogs) {
  const CapturedSdkLog logger(log::kLogVerbose);
  TempDir dir;
  TestCa ca("env root");
  LocalServer server({.identity = ca.Issue("server", {}, {"127.0.0.1"}), .client_ca_pem = ca.CertPem()});
  const KeyPair client = ca.Issue("env-client", {}, {});
  FakeEnv env{{"KIV_DEFAULT_CERTS_PATH", dir.WriteFile("ca.pem", ca.CertPem()).string()},
              {"KIV_DEFAULT_CLIENT_CERTS_PATH", dir.WriteFile("c.pem", client.cert_pem).string()},
              {"KIV_DEFAULT_CLIENT_CERTS_PRIVATE_KEY_PATH", dir.WriteFile("c.key", client.key_pem).string()}};
  FakeClock clock;
  auto dispatcher = DefaultHTTPDispatcher(env, clock);
  http::HttpRequest request = Get(server.Port(), "/whoami");
  request.header.Set("Authorization", "Signature secret-signature");
  Result<http::HttpResponse> response = dispatcher->Do(request);
  ASSERT_THAT(response, IsOk());
  EXPECT_EQ(response->body.Bytes(), "env-client");
  const std::string logged = logger.Text();
  EXPECT_THAT(logged, HasSubstr("Loading tls config from TLSConfigProvider"));
  EXPECT_THAT(logged, Not(HasSubstr("PRIVATE KEY")));
  EXPECT_THAT(logged, Not(HasSubstr("secret-signature")));
}

}  // namespace
}  // namespace senlo::common::transport

namespace senlo::common::transport {
namespace {

// A root pool holds the certificates of a bundle that parse, in order; everything else is
// passed over with its reason, wherever it stands.
TEST(ParseCertificatesTest, KeepsExactlyTheCertificatesThatParse) {
  // Each bad input fails at a different step. bad_base64 fails decoding, and not_der decodes but
  // is expected not to parse as a certificate. key is a PEM private key, not a certificate, and
  // truncated has no end line.
  const testing::TestCa first("first ca");
  const testing::TestCa second("second ca");
  const std::string bad_base64 = "-----BEGIN CERTIFICATE-----\n*** not base64 ***\n-----END CERTIFICATE-----\n";
  const std::string not_der = "-----BEGIN CERTIFICATE-----\nbm90IGEgY2VydGlmaWNhdGU=\n-----END CERTIFICATE-----\n";
  const std::string key = first.Issue("leaf", {"leaf"}, {}).key_pem;
  const std::string truncated = "-----BEGIN CERTIFICATE-----\nMIIB";
  const struct {
    const char* name;
    std::string bundle;
    std::vector<std::string> want;  // The certificates kept, in order.
    // In the "text around" case only the truncated block is counted as skipped, so plain text
    // outside PEM blocks is not counted.
    size_t skipped;
  } kCases[] = {
      {"two certificates", first.CertPem() + second.CertPem(), {first.CertPem(), second.CertPem()}, 0},
      {"bad base64 between them",
       first.CertPem() + bad_base64 + second.CertPem(),
       {first.CertPem(), second.CertPem()},
       1},
      {"not a certificate, a key first", not_der + key + second.CertPem(), {second.CertPem()}, 2},
      {"text around, truncated at the end", "header\n" + first.CertPem() + "notes\n" + truncated, {first.CertPem()}, 1},
      {"nothing that parses", bad_base64 + not_der, {}, 2},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    // The kept certificates are expected back concatenated exactly as written, with count equal to
    // their number.
    const ParsedCertificates parsed = ParseCertificates(c.bundle);
    std::string want;
    for (const std::string& cert : c.want) want += cert;
    EXPECT_EQ(parsed.pem, want);
    EXPECT_EQ(parsed.count, static_cast<int>(c.want.size()));
    EXPECT_EQ(parsed.skipped.size(), c.skipped) << ::testing::PrintToString(parsed.skipped);
  }
}

}  // namespace
}  // namespace senlo::common::transport
