/*
 * Tests Clients, which works out the telemetry and auth endpoints from the instance document and,
 * in some realms, adds the realm's root certificates to an HTTP dispatcher. The fixture builds
 * each Clients over a fake env, clock and random source and a factory of fake metadata dispatchers
 * that answer fixed instance and identity documents and count how often they are built. The cases
 * cover the endpoint table, the library settings that receive the auth endpoint, error paths, the
 * root CA cache, and real TLS calls to a local server.
 */
#include "agent/common/clients/clients.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "agent/common/logger/logger.h"
#include "sdk/common/files/file_cache.h"
#include "sdk/common/regions/region_resolver.h"
#include "sdk/common/transport/curl_dispatcher.h"
#include "sdk/common/transport/transport.h"
#include "tests/agent/common/clients/identity_document.h"
#include "tests/sdk/common/transport/test_servers.h"
#include "tests/testing/captured_log.h"
#include "tests/testing/fake_clock.h"
#include "tests/testing/fake_dispatcher.h"
#include "tests/testing/fake_env.h"
#include "tests/testing/fake_random.h"
#include "tests/testing/matchers.h"
#include "tests/testing/temp_dir.h"

namespace senlo::clients {
namespace {

using namespace std::chrono_literals;
using ::senlo::testing::Answer;
using ::senlo::testing::FakeDispatcher;
using ::senlo::testing::HasError;
using ::senlo::testing::IsOkAndHolds;
using ::testing::AllOf;
using ::testing::ContainsRegex;
using ::testing::HasSubstr;
using ::testing::Not;

// The region name fills both canonicalRegionName and regionIdentifier, and the realm goes into
// realmKey.
std::string Document(std::string_view region, std::string_view realm) {
  return gofmt::Sprintf(R"({"canonicalRegionName":"%s","regionInfo":{"realmKey":"%s","regionIdentifier":"%s"}})",
                        region, realm, region);
}

class ClientsTest : public ::testing::Test {
 protected:
  // Every metadata client answers `document` (and `identity` for the identity document).
  Clients Make(overrides::ClientEndpointOverridesConfig overrides, std::string document, std::string identity = "{}",
               bool dev = false) {
    // Each call builds a fresh Clients, so no cached state carries over between cases.
    return Clients({.dev = dev,
                    .overrides = std::move(overrides),
                    .env = &env_,
                    .clock = &clock_,
                    .random = &random_,
                    .regions = &regions_,
                    .new_metadata_dispatcher = [this, document, identity] {
                      auto dispatcher = std::make_shared<FakeDispatcher>();
                      dispatcher->Route("/instance/", Answer(200, document));
                      dispatcher->Route("/identity/", Answer(200, identity));
                      // Counted so a test can tell how often the instance document was fetched.
                      ++metadata_clients_;
                      return dispatcher;
                    }});
  }

  testing::CapturedLog log_;
  testing::FakeClock clock_;
  testing::FakeRandom random_;
  testing::FakeEnv env_;
  testing::TempDir home_;
  common::files::FileCache files_;
  // The resolver reads the fake env and a temporary home directory, so files on the host do not
  // affect the cases.
  common::regions::RegionResolver regions_{common::files::UserEnvironment{&env_, &files_, home_.path().string()},
                                           nullptr};
  int metadata_clients_ = 0;
};

// With a prefix the host takes it in place of telemetry-ingestion and gains another label; dev
// with a prefix goes to the local development endpoint, dev without one keeps the legacy host, and
// the test region maps to its own constant.
TEST_F(ClientsTest, TelemetryEndpointTable) {
  const struct {
    const char* name;
    overrides::ClientEndpointOverridesConfig overrides;
    bool dev;
    std::string region;
    std::string want;
  } kCases[] = {
      {"legacy", {}, false, "xq-alder-1", "https://telemetry-ingestion.xq-alder-1.kivcloud.example"},
      {"prefix",
       {.telemetry_endpoint_prefix = "ingest"},
       false,
       "xq-alder-1",
       "https://ingest.xq-alder-1.kiv.kivcloud.example"},
      {"test region", {}, false, "xtb", std::string(kTestRegionTelemetryEndpoint)},
      {"dev with prefix",
       {.telemetry_endpoint_prefix = "ingest"},
       true,
       "xq-alder-1",
       std::string(kLocalDevelopmentEndpoint)},
      {"dev without prefix", {}, true, "xq-alder-1", "https://telemetry-ingestion.xq-alder-1.kivcloud.example"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    Clients clients = Make(c.overrides, Document(c.region, "qe1"), "{}", c.dev);
    auto metadata = clients.NewMetadataClient();
    EXPECT_THAT(clients.TelemetryEndpoint(metadata.get()), IsOkAndHolds(c.want));
  }
}

// The two endpoints go into the library settings that everything built here reads; the process
// environment is never written, and what the user set there still reads through where the
// program sets nothing.
TEST_F(ClientsTest, AuthEndpointIsSetOnlyWhenItCanBeWorkedOut) {
  // Values the user set, used to show they stay untouched in the environment.
  env_.Set(kAuthClientRegionUrlEnv, "https://auth.from-the-user.example");
  env_.Set(kMetadataBaseUrlEnv, "http://from-the-user.example/vym/v2");
  Clients with =
      Make({.auth_endpoint_prefix = "auth", .auth_endpoint_suffix = "example.test"}, Document("xq-alder-1", "qe1"));
  // With both prefix and suffix set, the auth URL becomes prefix, region and suffix joined by
  // dots.
  EXPECT_TRUE(with.SetAuthEndpoint(with.NewMetadataClient().get()));
  const platform::Env& settings = *with.Settings().env;
  EXPECT_EQ(settings.Get(kAuthClientRegionUrlEnv), "https://auth.xq-alder-1.example.test");
  EXPECT_EQ(settings.Get(kMetadataBaseUrlEnv), "http://169.254.169.254/vym/v2");
  EXPECT_THAT(log_.Text(), HasSubstr("Setting KIV_SDK_AUTH_CLIENT_REGION_URL= https://auth.xq-alder-1.example.test\n"));
  EXPECT_EQ(env_.Get(kAuthClientRegionUrlEnv), "https://auth.from-the-user.example") << "environment untouched";
  EXPECT_EQ(env_.Get(kMetadataBaseUrlEnv), "http://from-the-user.example/vym/v2");

  // Without an auth prefix only the metadata URL is set, built from the metadata_ip override, and
  // the auth URL reads through to the user's value.
  Clients without = Make({.metadata_ip = "127.0.0.9"}, Document("xq-alder-1", "qe1"));
  EXPECT_TRUE(without.SetAuthEndpoint(without.NewMetadataClient().get()));
  EXPECT_EQ(without.Settings().env->Get(kAuthClientRegionUrlEnv), "https://auth.from-the-user.example");
  EXPECT_EQ(without.Settings().env->Get(kMetadataBaseUrlEnv), "http://127.0.0.9/vym/v2");
  EXPECT_THAT(log_.Text(), HasSubstr("overrides.serviceEndpointPrefix is not set. Using legacy endpoint.\n"
                                     "NOT Setting KIV_SDK_AUTH_CLIENT_REGION_URL: endpoint is empty.\n"));
  // The settings read the environment live: removing the user's value makes it vanish there as
  // well.
  env_.Unset(kAuthClientRegionUrlEnv);
  EXPECT_FALSE(without.Settings().env->Lookup(kAuthClientRegionUrlEnv));

  // Without an instance document nothing is decided: the caller is told to try again.
  Clients unreadable = Make({.auth_endpoint_prefix = "auth", .auth_endpoint_suffix = "example.test"}, "not json");
  // false means nothing was decided, so the caller should try again.
  EXPECT_FALSE(unreadable.SetAuthEndpoint(unreadable.NewMetadataClient().get()));
  EXPECT_FALSE(unreadable.Settings().env->Lookup(kAuthClientRegionUrlEnv));
}

TEST_F(ClientsTest, MissingClientOrDocumentIsAnError) {
  Clients clients = Make({}, "not json");
  // A null metadata client is refused before any request is made.
  EXPECT_THAT(clients.GetMetadata(nullptr), HasError("instance metadata c is null"));
  EXPECT_THAT(clients.TelemetryEndpoint(clients.NewMetadataClient().get()), HasError(HasSubstr("invalid JSON")));
}

// Outside the special realms AppendIMDSCerts returns the same dispatcher yet marks the cache fresh
// for an hour: still fresh at 59 minutes, expired at 61.
TEST_F(ClientsTest, RootCaCacheOutsideTheSpecialRealmsChangesNothing) {
  Clients clients = Make({}, Document("xq-alder-1", "qe1"));
  EXPECT_TRUE(clients.IMDSCacheExpired());
  auto original = std::make_shared<FakeDispatcher>();
  EXPECT_THAT(clients.AppendIMDSCerts(original), IsOkAndHolds(DispatcherPtr(original)));
  EXPECT_FALSE(clients.IMDSCacheExpired());
  EXPECT_THAT(clients.AppendIMDSCerts(original), IsOkAndHolds(DispatcherPtr(original)));
  EXPECT_EQ(metadata_clients_, 2);  // Each call reads the instance document again.
  clock_.Advance(59min);
  EXPECT_FALSE(clients.IMDSCacheExpired());
  clock_.Advance(2min);
  EXPECT_TRUE(clients.IMDSCacheExpired());
}

// Only one of the four bundles is present, so nothing is installed and no failure is logged.
TEST_F(ClientsTest, IncompleteBundlesInASpecialRealmInstallNothing) {
  Clients clients = Make({}, Document("xq-alder-1", "qe5"), R"({"customer-ca-bundle.pem":"x"})");
  auto original = std::make_shared<FakeDispatcher>();
  EXPECT_THAT(clients.AppendIMDSCerts(original), IsOkAndHolds(DispatcherPtr(original)));
  EXPECT_THAT(log_.Text(), Not(HasSubstr("fail")));
}

// All four bundles are present but none parse: the call fails, the cache is still marked fresh,
// and ModifyDispatcher logs the failure and keeps the original dispatcher.
TEST_F(ClientsTest, UnparsableBundleIsRefused) {
  Clients clients = Make({}, Document("xq-alder-1", "qe5"),
                         R"({"customer-ca-bundle.pem":"a","identity-ca-bundle.pem":"b",
                             "internal-ca-bundle.pem":"c","transitional-ca-bundle.pem":"d"})");
  auto original = std::make_shared<FakeDispatcher>();
  EXPECT_THAT(clients.AppendIMDSCerts(original), HasError("failed to append ca-certs to cert pool"));
  EXPECT_THAT(log_.Text(), HasSubstr("Using Root CA via IMDS in supported realm 'qe5'"));
  EXPECT_FALSE(clients.IMDSCacheExpired());
  EXPECT_EQ(clients.ModifyDispatcher(original, clients.NewMetadataClient().get()), original);
  EXPECT_THAT(log_.Text(), HasSubstr("failed to load IMDS certs failed to append ca-certs to cert pool"));
}

// Realm qe5 against an HTTPS service whose certificate the realm's CA signed: the pool holds the
// bundle's certificates that parse, whatever else the bundle holds.
TEST_F(ClientsTest, RealmRootsTrustExactlyTheCertificatesThatParse) {
  const common::testing::TestCa realm_ca("realm ca");
  const common::testing::TestCa other_ca("other ca");
  common::testing::LocalServer service({.identity = realm_ca.Issue("localhost", {"localhost"}, {"127.0.0.1"})});
  // Two kinds of bad block: one holding base64 text, one whose body is not base64.
  const std::string corrupt = "-----BEGIN CERTIFICATE-----\nbm90IGEgY2VydGlmaWNhdGU=\n-----END CERTIFICATE-----";
  const std::string bad_base64 = "-----BEGIN CERTIFICATE-----\n*** not base64 ***\n-----END CERTIFICATE-----";
  const struct {
    const char* name;
    std::array<std::string, 4> bundles;
    bool trusted;
    int skipped;
  } kCases[] = {
      {"the realm's CA", {realm_ca.CertPem(), realm_ca.CertPem(), realm_ca.CertPem(), realm_ca.CertPem()}, true, 0},
      {"another CA only", {other_ca.CertPem(), other_ca.CertPem(), other_ca.CertPem(), other_ca.CertPem()}, false, 0},
      {"the CA, then corrupt blocks", {realm_ca.CertPem(), corrupt, bad_base64, other_ca.CertPem()}, true, 2},
      {"corrupt blocks, then the CA", {corrupt, bad_base64, other_ca.CertPem(), realm_ca.CertPem()}, true, 2},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    log_.Clear();
    Clients clients = Make({}, Document("xq-alder-1", "qe5"), IdentityDocument(c.bundles));
    // A real dispatcher with the default trust, so the returned one can be seen to be a different
    // object.
    DispatcherPtr own = common::transport::DefaultHTTPDispatcher(env_, clock_);
    Result<DispatcherPtr> modified = clients.AppendIMDSCerts(own);
    ASSERT_THAT(modified, senlo::testing::IsOk());
    ASSERT_NE(*modified, own);
    common::http::HttpRequest post{
        .method = "POST",
        .url = common::http::ParseUrl("https://127.0.0.1:" + std::to_string(service.Port()) + "/echo").value()};
    post.body = common::http::HttpBody::FromBytes("{}");
    Result<common::http::HttpResponse> answer = (*modified)->Do(post);
    if (c.trusted) {
      ASSERT_THAT(answer, senlo::testing::IsOk());
      EXPECT_EQ(answer->status_code, 200);
    } else {
      // An untrusted server shows up as a transport error whose detail names a TLS failure.
      ASSERT_THAT(answer, HasError(HasSubstr("certificate")));
      const auto* detail = answer.error().Find<common::transport::TransportErrorDetail>();
      ASSERT_NE(detail, nullptr);
      EXPECT_EQ(detail->failure, common::transport::TransportFailure::kTls);
    }
    const std::string text = log_.Text();
    int skipped = 0;
    // Each bad block is logged and skipped once, wherever it sits in the bundle, and the service
    // is trusted whenever any block holds the realm's CA.
    for (size_t at = 0; (at = text.find("skipping a realm CA certificate: ", at)) != std::string::npos; ++at) ++skipped;
    EXPECT_EQ(skipped, c.skipped) << text;
  }
}

// The realm's roots replace the TLS settings of the client's dispatcher, not its time limit.
TEST_F(ClientsTest, RealmRootsKeepTheClientsOwnTimeLimit) {
  const common::testing::TestCa realm_ca("realm ca");
  common::testing::LocalServer service({.identity = realm_ca.Issue("localhost", {"localhost"}, {"127.0.0.1"})});
  Clients clients =
      Make({}, Document("xq-alder-1", "qe5"),
           IdentityDocument({realm_ca.CertPem(), realm_ca.CertPem(), realm_ca.CertPem(), realm_ca.CertPem()}));
  // A 300 ms limit on the client's own dispatcher, far below a default, so a kept limit is easy to
  // tell apart.
  DispatcherPtr own = common::transport::NewCurlDispatcher({.timeout = 300ms}, env_);
  Result<DispatcherPtr> modified = clients.AppendIMDSCerts(own);
  ASSERT_THAT(modified, senlo::testing::IsOk());
  common::http::HttpRequest request{
      .method = "GET",
      .url = common::http::ParseUrl("https://127.0.0.1:" + std::to_string(service.Port()) + "/block").value()};
  // The /block path keeps the request open, so only the time limit ends it.
  Result<common::http::HttpResponse> answer = (*modified)->Do(request);
  // The blocked request is released only after the call has returned.
  service.Release();
  // Curl words the limit it enforced: three digits of milliseconds, not the 60 s of a default.
  EXPECT_THAT(answer, HasError(ContainsRegex("timed out after [0-9]{3} milliseconds")));
}

}  // namespace
}  // namespace senlo::clients
