#include "sdk/common/auth/federation_records.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "sdk/common/auth/session_key_supplier.h"
#include "sdk/common/marshal/json_codec.h"
#include "sdk/common/marshal/request_marshaller.h"
#include "tests/sdk/common/auth/auth_testing.h"
#include "tests/testing/fake_clock.h"
#include "tests/testing/matchers.h"

namespace senlo::common::auth {
namespace {

using ::senlo::testing::IsOk;
using ::senlo::testing::IsOkAndHolds;
using ::testing::StartsWith;

TEST(FederationRecordsTest, SanitizeCertificateString) {
  const std::string cert = testing::SelfSignedCert({{"CN", "x"}}, 1024).cert_pem;
  const struct {
    const char* name;
    std::string pem;
    std::string want;
  } kCases[] = {
      {"certificate", "-----BEGIN CERTIFICATE-----\nQUJD\nREVG\n-----END CERTIFICATE-----\n", "QUJDREVG"},
      {"public key", "-----BEGIN PUBLIC KEY-----\nQUJD\n-----END PUBLIC KEY-----\n", "QUJD"},
      {"two blocks",
       "-----BEGIN CERTIFICATE-----\nQQ==\n-----END CERTIFICATE-----\n-----BEGIN CERTIFICATE-----\nQg==\n"
       "-----END CERTIFICATE-----\n",
       "QQ==Qg=="},
      {"other armour kept", "-----BEGIN PRIVATE KEY-----\nQUJD\n", "-----BEGIN PRIVATE KEY-----QUJD"},
      {"carriage returns kept", "QUJD\r\nREVG\r\n", "QUJD\rREVG\r"},
      {"empty", "", ""},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(SanitizeCertificateString(c.pem), c.want);
  }
  const std::string real = SanitizeCertificateString(cert);
  EXPECT_EQ(real.find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/="),
            std::string::npos);
}

TEST(FederationRecordsTest, RequestBodyLeavesOutEmptyValues) {
  const struct {
    const char* name;
    X509FederationDetails details;
    std::string want;
  } kCases[] = {
      {"all", {"A", "B", {"C"}}, R"({"certificate":"A","intermediateCertificates":["C"],"publicKey":"B"})"},
      {"no intermediates", {"A", "B", {}}, R"({"certificate":"A","publicKey":"B"})"},
      {"an empty intermediate is still sent",
       {"A", "", {""}},
       R"({"certificate":"A","intermediateCertificates":[""]})"},
      {"nothing", {}, "{}"},
  };
  const ::senlo::testing::FakeClock clock;
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    Result<http::HttpRequest> request =
        marshal::MakeDefaultHTTPRequestWithTaggedStruct("POST", "", X509FederationRequest{c.details}, clock);
    ASSERT_THAT(request, IsOk());
    EXPECT_EQ(request->body.Bytes(), c.want);
    EXPECT_EQ(request->header.Get("Content-Type"), "application/json");
    EXPECT_EQ(request->header.Get("Content-Length"), std::to_string(c.want.size()));
  }
}

TEST(FederationRecordsTest, TokenResponse) {
  FederationToken token;
  ASSERT_THAT(marshal::DecodeJson(R"({"token":"a.b.c","other":1})", token), IsOk());
  EXPECT_EQ(token.token, "a.b.c");
}

TEST(SessionKeySupplierTest, RefreshMakesANewPair) {
  InMemorySessionKeySupplier supplier;
  EXPECT_EQ(supplier.PrivateKey(), nullptr);
  EXPECT_EQ(supplier.PublicKeyPemRaw(), std::nullopt);

  ASSERT_THAT(supplier.Refresh(), IsOk());
  const std::shared_ptr<const signer::RsaPrivateKey> first = supplier.PrivateKey();
  ASSERT_NE(first, nullptr);
  EXPECT_EQ(first->Bits(), 2048);
  ASSERT_TRUE(supplier.PublicKeyPemRaw().has_value());
  EXPECT_THAT(*supplier.PublicKeyPemRaw(), StartsWith("-----BEGIN PUBLIC KEY-----\n"));
  EXPECT_THAT(first->PublicKeyPem(), IsOkAndHolds(*supplier.PublicKeyPemRaw()));

  const std::string first_public = *supplier.PublicKeyPemRaw();
  ASSERT_THAT(supplier.Refresh(), IsOk());
  EXPECT_NE(supplier.PrivateKey(), first);
  EXPECT_NE(*supplier.PublicKeyPemRaw(), first_public);
  EXPECT_THAT(supplier.PrivateKey()->PublicKeyPem(), IsOkAndHolds(*supplier.PublicKeyPemRaw()));
}

}  // namespace
}  // namespace senlo::common::auth
