#include "platform/pluginserve/mtls.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <openssl/ec.h>
#include <openssl/evp.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include "tests/testing/matchers.h"

namespace senlo::pluginserve {
namespace {

using testing::HasError;
using ::testing::HasSubstr;
using testing::IsOkAndHolds;

TEST(GenerateCertificateTest, SelfSignedP521ForLocalhostBothUsages) {
  const auto now = std::chrono::system_clock::from_time_t(1'700'000'000);
  Result<Certificate> cert = GenerateCertificate(now);
  ASSERT_TRUE(cert.has_value()) << cert.error().Message();
  const auto* der = reinterpret_cast<const unsigned char*>(cert->cert_der.data());
  X509* x = d2i_X509(nullptr, &der, static_cast<long>(cert->cert_der.size()));
  ASSERT_NE(x, nullptr);

  EVP_PKEY* key = X509_get0_pubkey(x);
  char group[64] = {};
  size_t group_len = 0;
  EVP_PKEY_get_utf8_string_param(key, "group", group, sizeof group, &group_len);
  EXPECT_STREQ(group, "secp521r1");
  EXPECT_EQ(X509_verify(x, key), 1);  // Self-signed.
  EXPECT_EQ(X509_get_signature_nid(x), NID_ecdsa_with_SHA512);

  EXPECT_EQ(X509_check_host(x, "localhost", 0, 0, nullptr), 1);
  EXPECT_EQ(X509_check_purpose(x, X509_PURPOSE_SSL_SERVER, 0), 1);
  EXPECT_EQ(X509_check_purpose(x, X509_PURPOSE_SSL_CLIENT, 0), 1);
  EXPECT_EQ(X509_check_ca(x), 1);

  time_t before = std::chrono::system_clock::to_time_t(now) - 31;
  time_t after = before + 2;
  EXPECT_EQ(X509_cmp_time(X509_get0_notBefore(x), &before), 1);
  EXPECT_EQ(X509_cmp_time(X509_get0_notBefore(x), &after), -1);
  X509_free(x);

  EXPECT_THAT(CountPemCertificates(cert->cert_pem), IsOkAndHolds(1));
  EXPECT_THAT(DerToPem(cert->cert_der), IsOkAndHolds(cert->cert_pem));
  EXPECT_THAT(cert->key_pem, HasSubstr("-----BEGIN PRIVATE KEY-----"));
}

TEST(GenerateCertificateTest, EachIsFresh) {
  auto now = std::chrono::system_clock::now();
  Result<Certificate> a = GenerateCertificate(now);
  Result<Certificate> b = GenerateCertificate(now);
  ASSERT_TRUE(a.has_value() && b.has_value());
  EXPECT_NE(a->key_pem, b->key_pem);
  EXPECT_NE(a->cert_der, b->cert_der);
}

TEST(Base64RawTest, RoundTripsWithoutPadding) {
  const struct {
    std::string_view bytes;
    std::string_view text;
  } kCases[] = {{"", ""}, {"f", "Zg"}, {"fo", "Zm8"}, {"foo", "Zm9v"}, {"foob", "Zm9vYg"}, {"\xff\xfe", "//4"}};
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(EncodeBase64Raw(c.bytes), c.text);
    EXPECT_THAT(DecodeBase64Raw(c.text), IsOkAndHolds(std::string(c.bytes)));
  }
}

TEST(Base64RawTest, RejectsPaddingAndBadText) {
  for (std::string_view text : {"Zg==", "Z", "Zm9v!"}) {
    SCOPED_TRACE(text);
    EXPECT_THAT(DecodeBase64Raw(text), HasError("illegal base64 data"));
  }
}

TEST(CountPemCertificatesTest, NeedsAtLeastOneWellFormedCertificate) {
  Result<Certificate> a = GenerateCertificate(std::chrono::system_clock::now());
  ASSERT_TRUE(a.has_value());
  EXPECT_THAT(CountPemCertificates(a->cert_pem + a->cert_pem), IsOkAndHolds(2));
  EXPECT_THAT(CountPemCertificates("not a certificate"), HasError("no certificate found"));
  std::string broken = a->cert_pem;
  broken.replace(broken.find('\n') + 5, 4, "!!!!");
  EXPECT_THAT(CountPemCertificates(broken), HasError(HasSubstr("reading certificates")));
}

}  // namespace
}  // namespace senlo::pluginserve
