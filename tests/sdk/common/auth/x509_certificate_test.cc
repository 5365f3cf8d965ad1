/*
 * Checks X509Certificate::FromPem against OpenSSL's own parse of the same PEM text, the ordered
 * subject values it exposes, the tenant that TenancyIdFromCertificate picks from OU entries, and
 * the two error messages FromPem gives: one for input with no usable PEM block and one for PEM
 * whose contents fail to parse. Every case builds a fresh self-signed certificate through
 * testing::SelfSignedCert, so no case shares a certificate with another.
 */
#include "sdk/common/auth/x509_certificate.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdio>

#include "platform/ssl_handles.h"
#include "tests/sdk/common/auth/auth_testing.h"
#include "tests/testing/matchers.h"

namespace senlo::common::auth {
namespace {

using ::senlo::testing::HasError;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::MatchesRegex;
using ::testing::StartsWith;

// A small key keeps the tests quick; nothing here depends on the key size.
constexpr int kBits = 1024;

// OpenSSL's own view of the certificate: its DER and its SHA-1 fingerprint in the same notation.
struct Reference {
  std::string der;
  std::string fingerprint;
};

// When OpenSSL can't read the PEM, this records a test failure and returns an empty Reference, so
// the comparisons that follow fail against empty strings.
Reference ReferenceOf(const std::string& pem) {
  platform::Bio bio(BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size())));
  platform::X509Cert cert(PEM_read_bio_X509(bio.get(), nullptr, nullptr, nullptr));
  if (!cert) {
    ADD_FAILURE() << "OpenSSL can not read the certificate";
    return {};
  }
  unsigned char* der = nullptr;
  const int len = i2d_X509(cert.get(), &der);
  // Takes ownership of the buffer that i2d_X509 allocated, so it is released when the function
  // returns, after the return line has copied it into a string.
  platform::OpenSslBytes owned(der);
  unsigned char md[EVP_MAX_MD_SIZE];
  unsigned int md_len = 0;
  X509_digest(cert.get(), EVP_sha1(), md, &md_len);
  std::string fingerprint;
  char pair[4];
  for (unsigned int i = 0; i < md_len; ++i) {
    // Writes each byte as a lowercase hex pair with a colon before every pair except the first. A
    // 20-byte SHA-1 gives 20 pairs and 19 colons, which is the shape the regex in the first test
    // checks. pair has room for a colon, two digits and the terminator.
    std::snprintf(pair, sizeof pair, i == 0 ? "%02x" : ":%02x", md[i]);
    fingerprint += pair;
  }
  return Reference{std::string(reinterpret_cast<const char*>(der), static_cast<size_t>(len)), fingerprint};
}

TEST(X509CertificateTest, ParsesTheFirstBlockAndFingerprintsItsDer) {
  const testing::CertAndKey first = testing::SelfSignedCert(testing::InstanceSubject(), kBits);
  const testing::CertAndKey second = testing::SelfSignedCert({{"CN", "other"}}, kBits);
  // Text comes before the first BEGIN line and a second certificate comes after the first.
  // Matching the first certificate's DER therefore shows that FromPem skips the leading text and
  // ignores later blocks.
  auto cert = X509Certificate::FromPem("leading text\n" + first.cert_pem + second.cert_pem);
  ASSERT_TRUE(cert.has_value()) << cert.error().Message();
  const Reference want = ReferenceOf(first.cert_pem);
  EXPECT_EQ((*cert)->Der(), want.der);
  EXPECT_EQ((*cert)->Fingerprint(), want.fingerprint);
  EXPECT_THAT((*cert)->Fingerprint(), MatchesRegex("([0-9a-f][0-9a-f]:){19}[0-9a-f][0-9a-f]"));
}

TEST(X509CertificateTest, SubjectValuesKeepOrderAndSkipNonText) {
  const testing::CertAndKey made = testing::SelfSignedCert(
      {{"C", "NZ"}, {"OU", "binary", /*text=*/false}, {"O", "Tarvin"}, {"CN", "host-\xc3\xa9"}}, kBits);
  auto cert = X509Certificate::FromPem(made.cert_pem);
  ASSERT_TRUE(cert.has_value()) << cert.error().Message();
  EXPECT_THAT((*cert)->SubjectValues(), ElementsAre("NZ", "Tarvin", "host-\xc3\xa9"));
}

// Only an OU that begins with the tenant prefix counts, and the first such text entry wins even
// when its value is empty ("prefix only" gives "" despite a later value). An entry that is not
// text is skipped, so the next matching entry is used instead.
TEST(X509CertificateTest, TenancyId) {
  const struct {
    const char* name;
    std::vector<testing::SubjectAttribute> subject;
    std::string want;
  } kCases[] = {
      {"instance", testing::InstanceSubject(), "kivid1.tenancy.qe1..t"},
      {"none", {{"CN", "kivid1.instance.qe1..i"}, {"OU", "vym-compartment:c"}}, ""},
      {"first wins", {{"OU", "vym-tenant:first"}, {"OU", "vym-tenant:second"}}, "first"},
      {"prefix only", {{"OU", "vym-tenant:"}, {"OU", "vym-tenant:second"}}, ""},
      {"not at the start", {{"OU", "x-vym-tenant:a"}}, ""},
      {"not text", {{"OU", "vym-tenant:hidden", /*text=*/false}, {"OU", "vym-tenant:shown"}}, "shown"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    auto cert = X509Certificate::FromPem(testing::SelfSignedCert(c.subject, kBits).cert_pem);
    ASSERT_TRUE(cert.has_value()) << cert.error().Message();
    EXPECT_EQ(TenancyIdFromCertificate(**cert), c.want);
  }
}

TEST(X509CertificateTest, Errors) {
  const testing::CertAndKey made = testing::SelfSignedCert({{"CN", "x"}}, kBits);
  std::string truncated = made.cert_pem;
  // Drop the base64 line before END: still PEM, but the DER stops short.
  const size_t end_line = truncated.rfind("-----END");
  // Searching from end_line - 2 skips the newline just before END and finds the newline that ends
  // the line before the last base64 line; adding 1 lands at the start of that last line. Erasing
  // up to END then removes exactly one base64 line.
  const size_t cut = truncated.rfind('\n', end_line - 2) + 1;
  truncated.erase(cut, end_line - cut);
  // Input with no decodable PEM block gets this fixed message. Input whose first block decodes but
  // is not a certificate, such as a leading key block, truncated DER, or base64 that decodes but
  // fails DER parsing, gets the parse prefix followed by a varying detail, so those cases match
  // only the start.
  const std::string kNoPem = "failed to parse the new certificate, not valid pem data";
  const struct {
    const char* name;
    std::string pem;
    ::testing::Matcher<std::string> want;
  } kCases[] = {
      {"empty", "", kNoPem},
      {"no block", "not a certificate at all", kNoPem},
      {"bad base64", "-----BEGIN CERTIFICATE-----\n!!!!\n-----END CERTIFICATE-----\n", kNoPem},
      {"key first", made.key_pem + made.cert_pem, StartsWith("failed to parse the new certificate: ")},
      {"truncated", truncated, StartsWith("failed to parse the new certificate: ")},
      {"garbage DER", "-----BEGIN CERTIFICATE-----\naGVsbG8gd29ybGQ=\n-----END CERTIFICATE-----\n",
       StartsWith("failed to parse the new certificate: ")},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    EXPECT_THAT(X509Certificate::FromPem(c.pem), HasError(c.want));
  }
}

}  // namespace
}  // namespace senlo::common::auth
