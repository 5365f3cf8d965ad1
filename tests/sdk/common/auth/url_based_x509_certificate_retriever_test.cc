/*
 * Tests the metadata-service client against an in-process devcloud: MetadataUrlsFromEnv's URL
 * building, MetadataGet's status and error reporting, and UrlBasedX509CertificateRetriever's
 * Refresh. A retriever starts empty, fetches a certificate and optionally a key, and after a
 * failed refresh keeps the pair it already held. Each RetrieverTest starts its own cloud and
 * points a leaf retriever at the certificate and key paths. Serve changes the identity the cloud
 * hands out, AnswerMetadata forces a status and body for one path, and ClearFault removes those
 * forced answers.
 */
#include "sdk/common/auth/url_based_x509_certificate_retriever.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "sdk/common/auth/metadata_get.h"
#include "sdk/common/transport/curl_dispatcher.h"
#include "tests/sdk/common/auth/auth_testing.h"
#include "tests/testing/fake_env.h"
#include "tests/testing/loopback.h"
#include "tests/testing/matchers.h"
#include "tests/testing/metadata_service.h"

namespace senlo::common::auth {
namespace {

// Small keys keep the tests quick; nothing here depends on the size.
constexpr int kBits = 1024;

using ::senlo::testing::AnswerMetadata;
using ::senlo::testing::HasError;
using ::senlo::testing::IsOk;
using ::senlo::testing::IsOkAndHolds;
using ::senlo::testing::kMetadataCertificatePath;
using ::senlo::testing::kMetadataIntermediatePath;
using ::senlo::testing::kMetadataKeyPath;
using ::senlo::testing::kMetadataRegionPath;
using ::senlo::testing::MetadataRequestsTo;
using ::testing::HasSubstr;
using ::testing::Optional;
using ::testing::StartsWith;

// Each call starts a separate cloud whose RSA keys are kBits long.
std::unique_ptr<devcloud::DevCloud> StartCloud() { return devcloud::DevCloud::Start({.rsa_bits = kBits}).value(); }

std::shared_ptr<http::HTTPRequestDispatcher> NewDispatcher() {
  const senlo::testing::FakeEnv env;  // Read once, here.
  // Proxying is turned off and a freshly constructed FakeEnv is passed, so requests go straight to
  // the loopback cloud.
  return transport::NewCurlDispatcher({.proxy = transport::ProxyMode::kNone}, env);
}

// An empty variable is treated like an unset one, and every URL is the base plus a fixed suffix.
TEST(MetadataUrlsTest, BaseFromTheEnvironmentElseTheDefault) {
  const struct {
    const char* name;
    std::optional<std::string> variable;
    std::string base;
  } kCases[] = {
      {"set", "http://127.0.0.1:8/vym/v2", "http://127.0.0.1:8/vym/v2"},
      {"empty", "", "http://169.254.169.254/vym/v2"},
      {"unset", std::nullopt, "http://169.254.169.254/vym/v2"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    senlo::testing::FakeEnv env;
    // std::nullopt leaves the variable unset, which keeps the "unset" case distinct from "set to
    // empty".
    if (c.variable) env.Set(kMetadataBaseUrlEnv, *c.variable);
    const MetadataUrls urls = MetadataUrlsFromEnv(env);
    EXPECT_EQ(urls.base, c.base);
    EXPECT_EQ(urls.region, c.base + "/instance/region");
    EXPECT_EQ(urls.leaf_certificate, c.base + "/identity/cert.pem");
    EXPECT_EQ(urls.leaf_private_key, c.base + "/identity/key.pem");
    EXPECT_EQ(urls.intermediate_certificate, c.base + "/identity/intermediate.pem");
  }
}

TEST(MetadataGetTest, AnswersTheBodyOf200WithTheBearerHeader) {
  const std::unique_ptr<devcloud::DevCloud> cloud = StartCloud();
  auto dispatcher = NewDispatcher();
  MetadataAnswer answer = MetadataGet(*dispatcher, cloud->MetadataBaseUrl() + "/instance/region");
  EXPECT_EQ(answer.status, 200);
  EXPECT_THAT(answer.body, IsOkAndHolds("dev"));
  EXPECT_EQ(cloud->MetadataRequests().back().authorization, "Bearer Tarvin");
}

// A non-200 answer keeps its status, and the body becomes an error naming the URL, the status text
// and the response body.
TEST(MetadataGetTest, OtherStatusesAndTransportErrorsFail) {
  const std::unique_ptr<devcloud::DevCloud> cloud = StartCloud();
  AnswerMetadata(*cloud, kMetadataRegionPath, 503, "busy");
  auto dispatcher = NewDispatcher();
  const std::string url = cloud->MetadataBaseUrl() + "/instance/region";
  MetadataAnswer answer = MetadataGet(*dispatcher, url);
  EXPECT_EQ(answer.status, 503);
  EXPECT_THAT(answer.body,
              HasError("HTTP Get failed: URL: " + url + ", Status: 503 Service Unavailable, Message: busy"));

  // Nothing listens on an unused port, so the connection fails: status 0 marks that no HTTP answer
  // arrived, and the body holds no value.
  const std::string closed_url =
      "http://127.0.0.1:" + std::to_string(senlo::testing::UnusedLoopbackPort()) + "/vym/v2/instance/region";
  answer = MetadataGet(*dispatcher, closed_url);
  EXPECT_EQ(answer.status, 0);
  EXPECT_FALSE(answer.body.has_value());
}

// A retriever of the instance identity that devcloud's metadata service hands out.
class RetrieverTest : public ::testing::Test {
 protected:
  void Serve(const testing::CertAndKey& identity) { cloud_->SetInstanceIdentity(identity); }
  std::string Url(std::string_view path) const {
    return "http://127.0.0.1:" + std::to_string(cloud_->MetadataPort()) + std::string(path);
  }

  // cloud_ must be declared before leaf_ so it is constructed first; leaf_'s initializer calls
  // Url, which reads the cloud's port.
  std::unique_ptr<devcloud::DevCloud> cloud_ = StartCloud();
  UrlBasedX509CertificateRetriever leaf_{Url(kMetadataCertificatePath), Url(kMetadataKeyPath), "", NewDispatcher()};
};

// Before the first Refresh, every accessor reports nothing stored.
TEST_F(RetrieverTest, RefreshStoresCertificateAndKeyTogether) {
  EXPECT_EQ(leaf_.Certificate(), nullptr);
  EXPECT_EQ(leaf_.PrivateKey(), nullptr);
  EXPECT_EQ(leaf_.CertificatePemRaw(), std::nullopt);
  const testing::CertAndKey identity = testing::SelfSignedCert(testing::InstanceSubject(), kBits);
  Serve(identity);
  ASSERT_THAT(leaf_.Refresh(), IsOk());
  EXPECT_THAT(leaf_.CertificatePemRaw(), Optional(identity.cert_pem));
  EXPECT_THAT(leaf_.PrivateKeyPemRaw(), Optional(identity.key_pem));
  ASSERT_NE(leaf_.Certificate(), nullptr);
  EXPECT_EQ(TenancyIdFromCertificate(*leaf_.Certificate()), "kivid1.tenancy.qe1..t");
  ASSERT_NE(leaf_.PrivateKey(), nullptr);
  // The keys are compared through their derived public-key PEM rather than by pointer.
  EXPECT_EQ(leaf_.PrivateKey()->PublicKeyPem(),
            signer::PrivateKeyFromBytes(identity.key_pem, std::nullopt).value()->PublicKeyPem());
  EXPECT_EQ(cloud_->MetadataRequests().back().authorization, "Bearer Tarvin");
}

TEST_F(RetrieverTest, CertificateOnlyRetrieverNeverAsksForAKey) {
  UrlBasedX509CertificateRetriever intermediate(Url(kMetadataIntermediatePath), "", "", NewDispatcher());
  ASSERT_THAT(intermediate.Refresh(), IsOk());
  EXPECT_THAT(intermediate.CertificatePemRaw(), Optional(cloud_->Intermediate().cert_pem));
  EXPECT_EQ(intermediate.PrivateKey(), nullptr);
  EXPECT_EQ(intermediate.PrivateKeyPemRaw(), std::nullopt);
  EXPECT_EQ(MetadataRequestsTo(*cloud_, kMetadataKeyPath), 0);
}

// Each case refreshes successfully from `first`, then fails a refresh toward `second`. The case
// "key 500 after a good certificate" shows that a certificate downloaded successfully is still not
// stored when its key fails.
TEST_F(RetrieverTest, FailedRefreshKeepsThePreviousCertificateAndKey) {
  const testing::CertAndKey first =
      testing::SelfSignedCert(testing::InstanceSubject("kivid1.tenancy.qe1..first"), kBits);
  const testing::CertAndKey second =
      testing::SelfSignedCert(testing::InstanceSubject("kivid1.tenancy.qe1..second"), kBits);
  const std::string cert_url = Url(kMetadataCertificatePath);
  const std::string key_url = Url(kMetadataKeyPath);
  const struct {
    const char* name;
    int cert_status;
    std::string cert_body;
    int key_status;
    std::string key_body;
    std::string error;
  } kCases[] = {
      {"certificate 500", 500, "down", 200, second.key_pem,
       "failed to renew certificate: failed to get certificate from " + cert_url +
           ": HTTP Get failed: URL: " + cert_url + ", Status: 500 Internal Server Error, Message: down"},
      {"certificate not PEM", 200, "garbage", 200, second.key_pem,
       "failed to renew certificate: failed to parse the new certificate, not valid pem data"},
      {"key 500 after a good certificate", 200, second.cert_pem, 500, "no key",
       "failed to renew private key: failed to get private key from " + key_url + ": HTTP Get failed: URL: " + key_url +
           ", Status: 500 Internal Server Error, Message: no key"},
      {"key not a key", 200, second.cert_pem, 200, second.cert_pem,
       "failed to renew private key: failed to parse the new private key: "},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    Serve(first);
    ASSERT_THAT(leaf_.Refresh(), IsOk());
    // The shared_ptrs are kept so later EXPECT_EQs compare object identity: a failed Refresh must
    // not even replace the objects with equal copies.
    const std::shared_ptr<const X509Certificate> certificate = leaf_.Certificate();
    const std::shared_ptr<const signer::RsaPrivateKey> key = leaf_.PrivateKey();

    // A text answered with 200 is the identity's; another status answers it as an error body.
    Serve({.cert_pem = c.cert_status == 200 ? c.cert_body : "", .key_pem = c.key_status == 200 ? c.key_body : ""});
    if (c.cert_status != 200) AnswerMetadata(*cloud_, kMetadataCertificatePath, c.cert_status, c.cert_body);
    if (c.key_status != 200) AnswerMetadata(*cloud_, kMetadataKeyPath, c.key_status, c.key_body);
    // Errors are prefixed by which half failed to renew, and the rest names the fetch or parse
    // step.
    EXPECT_THAT(leaf_.Refresh(), HasError(StartsWith(c.error)));
    // Clears the forced answers so the next case's Serve(first) is answered normally.
    cloud_->ClearFault(devcloud::Service::kMetadata);
    EXPECT_EQ(leaf_.Certificate(), certificate);
    EXPECT_EQ(TenancyIdFromCertificate(*leaf_.Certificate()), "kivid1.tenancy.qe1..first");
    EXPECT_THAT(leaf_.CertificatePemRaw(), Optional(first.cert_pem));
    EXPECT_EQ(leaf_.PrivateKey(), key);
    EXPECT_THAT(leaf_.PrivateKeyPemRaw(), Optional(first.key_pem));
  }
}

}  // namespace
}  // namespace senlo::common::auth
