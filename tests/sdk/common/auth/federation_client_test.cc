/*
 * Tests the X509 federation client against devcloud's authentication service on loopback.
 * FakeRetriever serves the instance and intermediate identities, and a FakeClock stands in for
 * time. Each test builds a client from Settings(), makes it federate through SecurityToken,
 * PrivateKey or GetClaim, and checks the calls devcloud recorded. Those checks cover bodies,
 * signed headers, key ids, session keys, timing under retries, and how failures and the pause
 * after a renewal are cached. Other tests cover the request signer's use of the session key,
 * concurrent callers, auth client settings, dispatcher modifiers and log lines.
 */
#include "sdk/common/auth/federation_client.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <latch>
#include <regex>
#include <sstream>

#include "sdk/common/auth/federation_records.h"
#include "sdk/common/auth/instance_principal_configuration_provider.h"
#include "sdk/common/auth/x509_certificate.h"
#include "sdk/common/auth/x509_federation_client.h"
#include "sdk/common/files/file_cache.h"
#include "sdk/common/regions/region_resolver.h"
#include "tests/sdk/common/auth/auth_testing.h"
#include "tests/testing/captured_sdk_log.h"
#include "tests/testing/fake_clock.h"
#include "tests/testing/fake_dispatcher.h"
#include "tests/testing/fake_env.h"
#include "tests/testing/fake_random.h"
#include "tests/testing/matchers.h"
#include "tests/testing/temp_dir.h"
#include "tools/devcloud/devcloud.h"

namespace senlo::common::auth {
namespace {

using ::senlo::testing::CapturedSdkLog;

using devcloud::FederationCall;
using ::senlo::testing::FakeClock;
using ::senlo::testing::FakeDispatcher;
using ::senlo::testing::FakeEnv;
using ::senlo::testing::HasError;
using ::senlo::testing::IsOk;
using ::senlo::testing::IsOkAndHolds;
using ::senlo::testing::TempDir;
using testing::CertAndKey;
using ::testing::ElementsAre;
using testing::FakeRetriever;
using ::testing::HasSubstr;
using ::testing::Not;
using ::testing::StartsWith;
using namespace std::chrono_literals;

constexpr std::string_view kTenancy = "kivid1.tenancy.qe1..t";
// Every renewal failure reaches callers with this prefix.
constexpr std::string_view kRenewPrefix = "failed to renew security token: ";

std::string PublicPemOf(FederationClient& client) {
  Result<std::shared_ptr<const signer::RsaPrivateKey>> key = client.PrivateKey();
  // Errors become strings, so a comparison with a call's public key fails visibly instead of
  // stopping the test.
  if (!key) return "error: " + key.error().Message();
  Result<std::string> pem = (*key)->PublicKeyPem();
  // Sanitized to match the bare form that the federation body carries.
  return pem ? SanitizeCertificateString(*pem) : "error";
}

// A federation client of devcloud's authentication service on 127.0.0.1, trusting its CA
// through the environment, with the instance identity devcloud made.
class FederationClientTest : public ::testing::Test {
 protected:
  // DevCloud is started with the fake clock, so token exp values and recorded call times follow
  // clock_.
  FederationClientTest()
      : cloud_(devcloud::DevCloud::Start({.region = "xq-alder-1",
                                          .region_key = "ald",
                                          .tenancy = std::string(kTenancy),
                                          .rsa_bits = 1024,
                                          .clock = &clock_})
                   .value()),
        instance_(cloud_->Instance()),
        intermediate_(cloud_->Intermediate()),
        leaf_(std::make_shared<FakeRetriever>(instance_)),
        intermediate_retriever_(std::make_shared<FakeRetriever>(intermediate_, /*with_key=*/false)) {
    // Points the client's trust at devcloud's CA through a file in the test's temporary directory.
    env_.Set("KIV_DEFAULT_CERTS_PATH", dir_.WriteFile("ca.pem", cloud_->CaPem()).string());
    // No scheme: the client adds "https://".
    env_.Set(kAuthClientRegionUrlEnv, "127.0.0.1:" + std::to_string(cloud_->AuthPort()));
  }

  FederationClientSettings Settings() {
    // The leaf and intermediate retrievers are shared with the fixture, so tests can read their
    // Refresh counts or stage new identities on them.
    return FederationClientSettings{.region = "xq-alder-1",
                                    .tenancy_id = std::string(kTenancy),
                                    .leaf = leaf_,
                                    .intermediates = {intermediate_retriever_},
                                    .env = &env_,
                                    .clock = &clock_,
                                    .random = &random_};
  }

  // Reports a construction failure and returns null, so callers check the result with ASSERT_NE.
  std::shared_ptr<FederationClient> NewClient() {
    Result<std::shared_ptr<FederationClient>> client = NewX509FederationClient(Settings());
    EXPECT_THAT(client, IsOk());
    return client ? *client : nullptr;
  }

  // Runs `fn` on a thread while moving the fake clock on whenever someone sleeps on it.
  template <class F>
  auto WithRunningClock(F fn) {
    // fn runs on its own thread because it may sleep on the fake clock; this thread polls every 1
    // ms and advances the clock by 1 s whenever a sleeper waits.
    auto result = std::async(std::launch::async, std::move(fn));
    while (result.wait_for(1ms) != std::future_status::ready) {
      if (clock_.Sleepers() > 0) clock_.Advance(1s);
    }
    return result.get();
  }

  std::vector<FederationCall> Calls() const { return cloud_->FederationCalls(); }

  // The answer to the next `count` calls: `status`, with devcloud's error body.
  void AnswerStatus(int status, int count) {
    cloud_->SetFault(devcloud::Service::kAuth,
                     {.kind = devcloud::FaultKind::kStatus, .status = status, .count = count});
  }

  TempDir dir_;
  FakeEnv env_;
  FakeClock clock_;
  ::senlo::testing::FakeRandom random_;
  // Members initialize in declaration order, so cloud_ must stay below clock_, which it is built
  // with, and above instance_ and intermediate_, which are read from it.
  std::unique_ptr<devcloud::DevCloud> cloud_;
  const CertAndKey instance_;
  const CertAndKey intermediate_;
  std::shared_ptr<FakeRetriever> leaf_;
  std::shared_ptr<FakeRetriever> intermediate_retriever_;
};

TEST_F(FederationClientTest, FirstUseFederatesWithTheInstanceIdentity) {
  std::shared_ptr<FederationClient> client = NewClient();
  ASSERT_NE(client, nullptr);
  // Federation is lazy: building the client neither calls the service nor refreshes a retriever.
  EXPECT_TRUE(Calls().empty()) << "no token before the first use";
  EXPECT_EQ(leaf_->Refreshes(), 0);

  Result<std::string> token = client->SecurityToken();
  ASSERT_THAT(token, IsOk());
  const std::vector<FederationCall> calls = Calls();
  ASSERT_EQ(calls.size(), 1u);
  const FederationCall& call = calls[0];
  EXPECT_EQ(call.rejection, "");
  EXPECT_EQ(call.path, "/v1/x509");
  EXPECT_EQ(call.signed_headers, "date (request-target) content-length content-type x-content-sha256");
  // The key id is the tenancy, then "/fed-x509/", then the leaf certificate's fingerprint.
  auto cert = X509Certificate::FromPem(instance_.cert_pem);
  ASSERT_THAT(cert, IsOk());
  EXPECT_EQ(call.key_id, std::string(kTenancy) + "/fed-x509/" + (*cert)->Fingerprint());
  EXPECT_EQ(call.certificate, SanitizeCertificateString(instance_.cert_pem));
  EXPECT_THAT(call.intermediate_certificates, ElementsAre(SanitizeCertificateString(intermediate_.cert_pem)));
  EXPECT_EQ(call.public_key, PublicPemOf(*client)) << "the token is bound to the session key";
  EXPECT_THAT(cloud_->IssuedTokens(), ElementsAre(*token));
  EXPECT_EQ(leaf_->Refreshes(), 1);
  EXPECT_EQ(intermediate_retriever_->Refreshes(), 1);

  const int64_t now = std::chrono::floor<std::chrono::seconds>(clock_.Now().time_since_epoch()).count();
  // exp is the clock's whole seconds plus 3600; iss comes back as its JSON text, quotes included.
  EXPECT_THAT(client->GetClaim("exp"), IsOkAndHolds(std::to_string(now + 3600)));
  EXPECT_THAT(client->GetClaim("iss"), IsOkAndHolds("\"devcloud\""));
  EXPECT_THAT(client->GetClaim("nope"), HasError("no such claim"));
  EXPECT_EQ(Calls().size(), 1u) << "a valid token is reused";
}

TEST_F(FederationClientTest, RenewsOnlyWithinFiveMinutesOfExpiry) {
  // Renewal is due once 300 s or less of the token remain, and a token issued already inside that
  // margin is kept until the pause after its renewal has passed, which these cases put at 10 s. A
  // 3600 s token read 3300 s later has 300 s left and is renewed; read 3299 s later it has 301 s
  // left and is reused.
  const struct {
    const char* name;
    std::chrono::seconds lifetime;
    std::chrono::seconds later;
    bool want_renewal;
  } kCases[] = {
      // Issued inside the margin: used until the pause after its renewal has passed.
      {"299 s left, at once", 299s, 0s, false},
      {"299 s left, 9 s on", 299s, 9s, false},
      {"299 s left, 10 s on", 299s, 10s, true},
      {"300 s left, 10 s on", 300s, 10s, true},
      {"301 s left", 301s, 0s, false},
      {"an hour, 301 s left", 3600s, 3299s, false},
      {"an hour, 300 s left", 3600s, 3300s, true},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    // Each case builds a fresh client, so call counts are taken relative to `before`.
    cloud_->SetTokenLifetime(c.lifetime);
    std::shared_ptr<FederationClient> client = NewClient();
    ASSERT_NE(client, nullptr);
    const size_t before = Calls().size();
    Result<std::string> first = client->SecurityToken();
    ASSERT_THAT(first, IsOk());
    const std::string first_key = Calls().back().public_key;
    clock_.Advance(c.later);

    Result<std::string> second = client->SecurityToken();
    ASSERT_THAT(second, IsOk());
    // Two new calls mean the second read renewed; one means the first token was reused.
    ASSERT_EQ(Calls().size() - before, c.want_renewal ? 2u : 1u);
    EXPECT_EQ(*second != *first, c.want_renewal);
    EXPECT_EQ(Calls().back().public_key != first_key, c.want_renewal) << "a renewal brings a new session key";
    if (!c.want_renewal) {
      EXPECT_EQ(PublicPemOf(*client), first_key);
      EXPECT_EQ(Calls().size() - before, 1u);
    }
  }
}

// What a service does with a signed request: finds the session key that the token in the key
// id was issued for, and checks the signature over the named headers with that key alone.
std::string CheckedAsTheServiceWould(const http::HttpRequest& request, const devcloud::DevCloud& cloud) {
  const std::string authorization(request.header.Get("Authorization"));
  std::smatch m;
  // The key id is "ST$" followed by the token; the regex captures the header list, the token and
  // the signature.
  static const std::regex kParts(
      R"re(headers="([^"]*)",keyId="ST\$([^"]*)",algorithm="rsa-sha256",signature="([^"]*)")re");
  if (!std::regex_search(authorization, m, kParts)) return "no security-token signature: " + authorization;
  std::optional<std::string> session_key;
  // Looks the token up among every recorded call; a later call issuing the same token would win.
  for (const FederationCall& call : cloud.FederationCalls()) {
    if (call.issued_token == m[2].str()) session_key = call.public_key;
  }
  if (!session_key) return "the key id names no issued token";
  std::string signing;
  std::istringstream names(m[1].str());
  // Rebuilds the signing string from the named headers in their listed order, one "name: value"
  // per line, with the target as "post" and the escaped path, since every request signed here is a
  // POST.
  for (std::string name; names >> name;) {
    std::string value = name == "(request-target)" ? "post " + request.url.EscapedPath()
                        : name == "host"           ? request.url.host
                                                   : std::string(request.header.Get(name));
    signing += (signing.empty() ? "" : "\n") + name + ": " + value;
  }
  // The service records the key as bare base64, so the armour is added back before verifying.
  const std::string pem = "-----BEGIN PUBLIC KEY-----\n" + *session_key + "\n-----END PUBLIC KEY-----\n";
  return testing::SignatureVerifies(pem, signing, m[3].str()) ? "" : "signed with another key than its key id names";
}

// Every signature must verify against the session key its key id names, whatever the token's
// lifetime: one issued already inside the renewal margin, one without "exp", and one that
// crosses the margin between two readings of the clock while a request is signed. A token
// issued inside the margin serves until the pause after its renewal is over, with one warning.
TEST_F(FederationClientTest, EverySignatureMatchesTheKeyItNames) {
  // With exp 200 s ahead or no exp, signing 1 federates and warns once, signings 2 and 3 reuse the
  // token within the pause, and signing 4, a pause later, renews. With a 3600 s token, signing 2
  // starts with 301 s left and the 1 s tick carries it into the margin mid-signing, so it renews;
  // the new hour-long token then serves signing 4 without another call.
  const struct {
    const char* name;
    std::optional<std::chrono::seconds> lifetime;
    std::chrono::seconds crossing_at;  // Signing 2 starts this long after signing 1.
    size_t want_calls_after_three;     // Federation calls after three signings,
    size_t want_calls_after_four;      // and after a fourth one 10 s later.
    bool want_warning;
  } kCases[] = {
      {"exp 200 s ahead", 200s, 0s, 1, 2, true},
      {"no exp", std::nullopt, 0s, 1, 2, true},
      {"crosses the margin while signing", 3600s, 3299s, 2, 2, false},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    cloud_->SetTokenLifetime(c.lifetime);
    FederationClientSettings settings = Settings();
    Result<std::shared_ptr<FederationClient>> federation = NewX509FederationClient(settings);
    ASSERT_THAT(federation, IsOk());
    auto provider = std::make_shared<InstancePrincipalConfigurationProvider>(
        std::make_shared<InstancePrincipalKeyProvider>("xq-alder-1", *federation, std::string(kTenancy)), std::nullopt);
    std::unique_ptr<signer::KivRequestSigner> signer = signer::DefaultRequestSigner(provider);
    const CapturedSdkLog log(log::kLogInfo);
    const size_t before = Calls().size();
    // Every signing builds the same request, so only the token and the session key can differ
    // between signatures.
    const auto sign = [&](int n) {
      SCOPED_TRACE(::testing::Message() << "signing " << n);
      http::HttpRequest request;
      request.method = "POST";
      request.url = *http::ParseUrl("https://telemetry-ingestion.xq-alder-1.kivcloud.example/20180401/metrics");
      request.header.Set("Date", "Wed, 01 May 2024 12:30:05 GMT");
      request.header.Set("Content-Type", "application/json");
      request.body = http::HttpBody::FromBytes(R"({"metricData":[]})");
      ASSERT_THAT(signer->Sign(request), IsOk());
      EXPECT_EQ(CheckedAsTheServiceWould(request, *cloud_), "");
    };
    sign(1);
    clock_.Advance(c.crossing_at);
    clock_.SetTick(1s);  // Time passes between any two readings of the clock in this signing.
    sign(2);
    clock_.SetTick(0s);
    sign(3);
    EXPECT_EQ(Calls().size() - before, c.want_calls_after_three) << "at most one renewal per pause";
    // kMinRenewalInterval is the pause after a renewal; moving past it allows the next one.
    clock_.Advance(kMinRenewalInterval);
    sign(4);
    EXPECT_EQ(Calls().size() - before, c.want_calls_after_four);
    const std::string text = log.Text();
    size_t warnings = 0;
    // Counts every occurrence of the warning text in the captured log.
    for (size_t at = text.find("issued within"); at != std::string::npos; at = text.find("issued within", at + 1)) {
      ++warnings;
    }
    EXPECT_EQ(warnings, c.want_warning ? 1u : 0u) << text;
  }
}

TEST_F(FederationClientTest, ClientErrorsAreNotRetried) {
  const struct {
    int status;
    std::string status_line;
  } kCases[] = {{401, "401 Unauthorized"}, {404, "404 Not Found"}, {429, "429 Too Many Requests"}};
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.status);
    std::shared_ptr<FederationClient> client = NewClient();
    ASSERT_NE(client, nullptr);
    const size_t before = Calls().size();
    const auto start = clock_.Monotonic();
    AnswerStatus(c.status, 1);
    EXPECT_THAT(client->SecurityToken(),
                HasError(AllOf(StartsWith(std::string(kRenewPrefix) + "failed to get security token: error " +
                                          c.status_line + " returned by auth service: "),
                               HasSubstr("injected fault"))));
    EXPECT_EQ(Calls().size() - before, 1u);
    // The fake clock has not moved, so the client did not sleep before failing.
    EXPECT_EQ(clock_.Monotonic(), start) << "no wait after a client error";
  }
}

TEST_F(FederationClientTest, ServerErrorsAreRetriedAfterOneAndTwoSeconds) {
  std::shared_ptr<FederationClient> client = NewClient();
  ASSERT_NE(client, nullptr);
  AnswerStatus(503, 3);
  const auto start = clock_.Monotonic();
  auto result = std::async(std::launch::async, [&] { return client->SecurityToken(); });
  // Each wait starts after the service has answered; move the clock exactly by it.
  cloud_->WaitForFederationCalls(1, 60s);
  // Backoff trace: calls at 0 s, 1 s and 3 s, then a 4 s wait after the third failure, ending at 7
  // s. After each advance except the last, the next call is awaited, so the next WaitForSleepers
  // sees the new sleep rather than the old one.
  for (const auto wait : {1s, 2s, 4s}) {
    clock_.WaitForSleepers(1);
    EXPECT_EQ(result.wait_for(0s), std::future_status::timeout) << "waits after every failure, the third too";
    const size_t seen = Calls().size();
    clock_.Advance(wait);
    if (wait != 4s) cloud_->WaitForFederationCalls(seen + 1, 60s);
  }
  EXPECT_THAT(result.get(),
              HasError(AllOf(StartsWith(std::string(kRenewPrefix) + "failed to get security token: failed to call: "),
                             HasSubstr("503"))));
  EXPECT_EQ(clock_.Monotonic() - start, 7s);
  const std::vector<FederationCall> calls = Calls();
  ASSERT_EQ(calls.size(), 3u);
  EXPECT_EQ(calls[0].at - start, 0s);
  EXPECT_EQ(calls[1].at - start, 1s);
  EXPECT_EQ(calls[2].at - start, 3s);
  // The retries of one renewal reuse its session key.
  EXPECT_EQ(calls[0].public_key, calls[2].public_key) << "one renewal, one session key";
}

TEST_F(FederationClientTest, FailedRenewalLeavesNoToken) {
  const struct {
    const char* name;
    devcloud::Fault answer;
    std::string want;
  } kCases[] = {
      {"refused",
       {.kind = devcloud::FaultKind::kStatus, .status = 401},
       "failed to get security token: error 401 Unauthorized returned by auth service: "},
      {"undecodable payload",
       {.kind = devcloud::FaultKind::kAnswer, .status = 200, .body = R"({"token":"eyJhbGciOiJSUzI1NiJ9.!!!.c2ln"})"},
       "failed to get security token: failed to parse the token string: failed to decode the payload bytes: "
       "illegal base64 data at input byte 0"},
      {"not a token",
       {.kind = devcloud::FaultKind::kAnswer, .status = 200, .body = R"({"token":"just-text"})"},
       "failed to get security token: failed to parse the token string: the given token string contains an "
       "invalid number of parts"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    std::shared_ptr<FederationClient> client = NewClient();
    ASSERT_NE(client, nullptr);
    const size_t before = Calls().size();
    cloud_->SetFault(devcloud::Service::kAuth, c.answer);
    Result<std::string> failed = client->SecurityToken();
    EXPECT_THAT(failed, HasError(StartsWith(std::string(kRenewPrefix) + c.want)));
    if (!failed) {
      EXPECT_THAT(failed.error().Message(), Not(HasSubstr("!!!"))) << "the token is not quoted";
    }
    cloud_->ClearFault(devcloud::Service::kAuth);

    // Within the pause after a renewal its failure stands, with no call of the service.
    clock_.Advance(kMinRenewalInterval - 1s);
    // Any accessor, not only SecurityToken, returns the cached failure with its exact message.
    EXPECT_THAT(client->PrivateKey(), HasError(failed.error().Message()));
    EXPECT_EQ(Calls().size() - before, 1u);

    // Nothing of the failed renewal is kept: the next use renews with a new session key.
    clock_.Advance(1s);
    EXPECT_THAT(client->SecurityToken(), IsOk());
    const std::vector<FederationCall> calls = Calls();
    ASSERT_EQ(calls.size() - before, 2u);
    EXPECT_NE(calls[before].public_key, calls[before + 1].public_key);
    // The client's key after the retry matches the key the service bound the new token to.
    EXPECT_EQ(calls[before + 1].public_key, PublicPemOf(*client));
  }
}

TEST_F(FederationClientTest, TenancyChangeFailsEveryRenewal) {
  std::shared_ptr<FederationClient> client = NewClient();
  ASSERT_NE(client, nullptr);
  // The leaf now names a tenancy other than the one Settings() configured; nothing has federated
  // yet, so the "Previous tenancy" in the error is the configured one.
  leaf_->SetIdentity(testing::SelfSignedCert(testing::InstanceSubject("kivid1.tenancy.qe1..other"), 1024));
  const std::string want = std::string(kRenewPrefix) +
                           "unexpected update of tenancy HUID in the leaf certificate. Previous tenancy: "
                           "kivid1.tenancy.qe1..t, Updated: kivid1.tenancy.qe1..other";
  EXPECT_THAT(client->SecurityToken(), HasError(want));
  clock_.Advance(kMinRenewalInterval);
  EXPECT_THAT(client->PrivateKey(), HasError(want));
  EXPECT_THAT(client->GetClaim("exp"), HasError(want)) << "the same failure within the pause";
  // Refresh 1 comes from the first failure and refresh 2 from the renewal after the pause;
  // GetClaim within that pause reuses the failure and refreshes nothing.
  EXPECT_EQ(leaf_->Refreshes(), 2);
  clock_.Advance(kMinRenewalInterval);
  EXPECT_THAT(client->GetClaim("exp"), HasError(want));
  EXPECT_EQ(leaf_->Refreshes(), 3);
  // The tenancy check fails before the intermediate is refreshed or the service is called.
  EXPECT_EQ(intermediate_retriever_->Refreshes(), 0);
  EXPECT_TRUE(Calls().empty());
}

TEST_F(FederationClientTest, RetrieverFailures) {
  const struct {
    const char* name;
    std::function<void(FakeRetriever& leaf, FakeRetriever& intermediate)> arrange;
    std::string want;
  } kCases[] = {
      {"leaf refresh", [](FakeRetriever& leaf, FakeRetriever&) { leaf.FailRefreshWith("metadata said 500"); },
       "failed to refresh leaf certificate: metadata said 500"},
      {"intermediate refresh",
       [](FakeRetriever&, FakeRetriever& intermediate) { intermediate.FailRefreshWith("metadata said 404"); },
       "failed to refresh intermediate certificate: metadata said 404"},
      {"leaf without key", [this](FakeRetriever& leaf, FakeRetriever&) { leaf.SetIdentity(instance_, false); },
       "failed to get security token: failed to call: can not read private key from leaf certificate. Likely an "
       "error in the metadata service"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    // Fresh retrievers per case, so one case's staged failure or keyless identity cannot leak into
    // the next.
    auto leaf = std::make_shared<FakeRetriever>(instance_);
    auto intermediate = std::make_shared<FakeRetriever>(intermediate_, false);
    // Staged before the first Refresh, so the first renewal already sees the failure or the
    // keyless identity.
    c.arrange(*leaf, *intermediate);
    FederationClientSettings settings = Settings();
    settings.leaf = leaf;
    settings.intermediates = {intermediate};
    Result<std::shared_ptr<FederationClient>> client = NewX509FederationClient(settings);
    ASSERT_THAT(client, IsOk());
    // Runs with the clock moving, so any waits the client makes before failing pass on the fake
    // clock.
    EXPECT_THAT(WithRunningClock([&] { return (*client)->SecurityToken(); }),
                HasError(std::string(kRenewPrefix) + c.want));
  }
  // No case reaches the service: each fails before a federation call is sent.
  EXPECT_TRUE(Calls().empty());
}

TEST_F(FederationClientTest, ConcurrentCallersShareOneRenewal) {
  std::shared_ptr<FederationClient> client = NewClient();
  ASSERT_NE(client, nullptr);
  // The hold keeps the first renewal inside its service call until the fault is cleared.
  cloud_->SetFault(devcloud::Service::kAuth, {.kind = devcloud::FaultKind::kHold});
  auto first = std::async(std::launch::async, [&] { return client->SecurityToken(); });
  // The first caller is inside its renewal, holding the client's lock.
  ASSERT_EQ(cloud_->WaitForHeld(devcloud::Service::kAuth, 1, 60s), 1u);
  constexpr int kCallers = 6;
  std::latch calling(kCallers);
  std::vector<std::future<Result<std::string>>> others;
  for (int i = 0; i < kCallers; ++i) {
    // Callers split by i % 3: 0 asks for the token, 1 for the private key and 2 for the exp claim,
    // so every accessor waits on the same renewal.
    others.push_back(std::async(std::launch::async, [&, i]() -> Result<std::string> {
      calling.count_down();
      if (i % 3 == 1) {
        Result<std::shared_ptr<const signer::RsaPrivateKey>> key = client->PrivateKey();
        if (!key) return std::unexpected(key.error());
        return PublicPemOf(*client);
      }
      if (i % 3 == 2) return client->GetClaim("exp");
      return client->SecurityToken();
    }));
  }
  calling.wait();  // Every other caller is on its way to the lock the renewal holds.
  // Clearing the hold lets the one pending renewal answer; every caller must then be served from
  // it.
  cloud_->ClearFault(devcloud::Service::kAuth);

  Result<std::string> token = first.get();
  ASSERT_THAT(token, IsOk());
  for (int i = 0; i < kCallers; ++i) {
    SCOPED_TRACE(i);
    Result<std::string> answer = others[static_cast<size_t>(i)].get();
    ASSERT_THAT(answer, IsOk());
    if (i % 3 == 0) {
      EXPECT_EQ(*answer, *token);
    }
  }
  // One federation call and one leaf refresh show that no caller started a renewal of its own.
  ASSERT_EQ(Calls().size(), 1u);
  EXPECT_EQ(Calls()[0].public_key, PublicPemOf(*client));
  EXPECT_EQ(leaf_->Refreshes(), 1);
}

TEST_F(FederationClientTest, AuthClientSettings) {
  TempDir home;
  files::FileCache files;
  regions::RegionResolver resolver({.env = &env_, .files = &files, .home = home.path().string()}, nullptr);
  // The URL from the environment is used as given, scheme included; the breaker switch is read
  // without regard to case, so "FaLsE" turns the breaker off.
  const struct {
    const char* name;
    std::optional<std::string> url;
    std::optional<std::string> breaker_switch;
    std::string want_host;
    bool want_breaker;
  } kCases[] = {
      {"defaults", std::nullopt, std::nullopt, "auth.xq-alder-1.kivcloud.example", true},
      {"host from the environment", "https://auth.test:8443", std::nullopt, "https://auth.test:8443", true},
      {"breaker off", std::nullopt, "FaLsE", "auth.xq-alder-1.kivcloud.example", false},
      {"breaker on", std::nullopt, "true", "auth.xq-alder-1.kivcloud.example", true},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    // A fresh environment per case, so the fixture's auth URL does not apply and the default host
    // is built from the region.
    FakeEnv env;
    if (c.url) env.Set(kAuthClientRegionUrlEnv, *c.url);
    if (c.breaker_switch) env.Set(kAuthClientCircuitBreakerEnv, *c.breaker_switch);
    const CapturedSdkLog log(log::kLogInfo);
    FederationClientSettings settings = Settings();
    settings.env = &env;
    settings.resolver = &resolver;
    Result<std::shared_ptr<FederationClient>> client = NewX509FederationClient(settings);
    ASSERT_THAT(client, IsOk());
    const client::BaseClient& auth = dynamic_cast<const X509FederationClient&>(**client).AuthClient();
    EXPECT_EQ(auth.host, c.want_host);
    EXPECT_EQ(auth.base_path, "v1/x509");
    const auto* signer = dynamic_cast<const signer::KivRequestSigner*>(auth.signer.get());
    ASSERT_NE(signer, nullptr);
    // The auth client signs date and the request target as generic headers, plus the default body
    // headers.
    EXPECT_THAT(signer->GenericHeaders(), ElementsAre("date", "(request-target)"));
    EXPECT_EQ(signer->BodyHeaders(), signer::DefaultBodyHeaders());
    ASSERT_EQ(auth.configuration.circuit_breaker != nullptr, c.want_breaker);
    if (c.want_breaker) {
      EXPECT_EQ(auth.configuration.circuit_breaker->Cbst().name, "FederationClientCircuitBreaker");
    }
    // The configuration log line appears exactly when the breaker is on.
    EXPECT_EQ(log.Text().find("Configuring DefaultAuthClientCircuitBreakerSetting for federation client\n") !=
                  std::string::npos,
              c.want_breaker);
  }
}

TEST_F(FederationClientTest, DispatcherModifiers) {
  std::vector<std::string> order;
  std::shared_ptr<FakeDispatcher> counting;
  FederationClientSettings settings = Settings();
  // Modifiers run in order at construction, each getting the dispatcher the previous one returned.
  settings.modifiers = {
      [&](DispatcherPtr d) -> Result<DispatcherPtr> {
        order.push_back("first");
        return d;
      },
      [&](DispatcherPtr d) -> Result<DispatcherPtr> {
        order.push_back("second");
        counting = std::make_shared<FakeDispatcher>(std::move(d));
        return counting;
      },
  };
  Result<std::shared_ptr<FederationClient>> client = NewX509FederationClient(settings);
  ASSERT_THAT(client, IsOk());
  EXPECT_THAT(order, ElementsAre("first", "second"));
  ASSERT_THAT((*client)->SecurityToken(), IsOk());
  // The second modifier's dispatcher counts requests, so one token means one dispatched call.
  EXPECT_EQ(counting->Count(), 1u) << "the federation call goes through the modified dispatcher";

  const CapturedSdkLog log(log::kLogDebug);
  bool later_ran = false;
  // A failing modifier stops the chain: later modifiers do not run, and the error is wrapped and
  // logged at debug level.
  settings.modifiers = {
      [](DispatcherPtr) -> Result<DispatcherPtr> { return Fail("no root CAs for this realm"); },
      [&](DispatcherPtr d) -> Result<DispatcherPtr> {
        later_ran = true;
        return d;
      },
  };
  EXPECT_THAT(NewX509FederationClient(settings), HasError("failed to modify client: no root CAs for this realm"));
  EXPECT_FALSE(later_ran);
  EXPECT_THAT(log.Text(), HasSubstr("An error occurred when attempting to modify the dispatcher. Error was: no root "
                                    "CAs for this realm\n"));
  // A modifier that returns a null dispatcher also fails construction.
  settings.modifiers = {[](DispatcherPtr) -> Result<DispatcherPtr> { return DispatcherPtr(); }};
  EXPECT_THAT(NewX509FederationClient(settings),
              HasError("failed to modify client: the modifier returned no dispatcher"));
}

TEST_F(FederationClientTest, RenewalIsLogged) {
  std::shared_ptr<FederationClient> client = NewClient();
  ASSERT_NE(client, nullptr);
  const CapturedSdkLog log(log::kLogInfo);
  ASSERT_THAT(client->SecurityToken(), IsOk());
  // Local time of day, to the millisecond.
  EXPECT_THAT(log.Text(),
              ::testing::ContainsRegex("Renewing security token at: [0-2][0-9]:[0-5][0-9]:[0-5][0-9]\\.[0-9]{3}\n\n"));
  // Both log lines end with a blank line, and their times have the form HH:MM:SS.mmm.
  EXPECT_THAT(log.Text(),
              ::testing::ContainsRegex("Security token renewed at: [0-2][0-9]:[0-5][0-9]:[0-5][0-9]\\.[0-9]{3}\n\n"));
}

}  // namespace
}  // namespace senlo::common::auth
