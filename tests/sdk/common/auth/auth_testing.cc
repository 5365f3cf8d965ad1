#include "tests/sdk/common/auth/auth_testing.h"

#include <openssl/rsa.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>

#include "platform/ssl_handles.h"
#include "sdk/common/auth/x509_certificate.h"

namespace senlo::common::testing {
namespace {

[[noreturn]] void Die(const char* what) {
  std::fprintf(stderr, "auth_testing: %s failed\n", what);
  std::abort();
}

std::string BioText(BIO* bio) {
  char* data = nullptr;
  const long n = BIO_get_mem_data(bio, &data);
  return std::string(data, static_cast<size_t>(n));
}

void AddAttribute(X509_NAME* name, const SubjectAttribute& attribute) {
  const auto* bytes = reinterpret_cast<const unsigned char*>(attribute.value.data());
  const int len = static_cast<int>(attribute.value.size());
  const int type = attribute.text ? MBSTRING_UTF8 : V_ASN1_BIT_STRING;
  if (X509_NAME_add_entry_by_txt(name, attribute.name.c_str(), type, bytes, len, -1, 0) != 1) {
    Die("adding a subject attribute");
  }
}

}  // namespace

CertAndKey SelfSignedCert(const std::vector<SubjectAttribute>& subject, int bits) {
  platform::EvpPkey key(EVP_RSA_gen(static_cast<unsigned>(bits)));
  if (!key) Die("RSA key generation");
  platform::X509Cert cert(X509_new());
  if (!cert) Die("X509_new");
  X509_set_version(cert.get(), 2);
  static std::atomic<long> serial = 1;
  ASN1_INTEGER_set(X509_get_serialNumber(cert.get()), serial.fetch_add(1));
  X509_gmtime_adj(X509_getm_notBefore(cert.get()), -3600);
  X509_gmtime_adj(X509_getm_notAfter(cert.get()), 3600L * 24);
  X509_NAME* name = X509_get_subject_name(cert.get());
  for (const SubjectAttribute& attribute : subject) AddAttribute(name, attribute);
  X509_set_issuer_name(cert.get(), name);
  X509_set_pubkey(cert.get(), key.get());
  if (X509_sign(cert.get(), key.get(), EVP_sha256()) == 0) Die("X509_sign");

  platform::Bio cert_bio(BIO_new(BIO_s_mem()));
  platform::Bio key_bio(BIO_new(BIO_s_mem()));
  if (PEM_write_bio_X509(cert_bio.get(), cert.get()) != 1 ||
      PEM_write_bio_PrivateKey(key_bio.get(), key.get(), nullptr, nullptr, 0, nullptr, nullptr) != 1) {
    Die("PEM writing");
  }
  return CertAndKey{BioText(cert_bio.get()), BioText(key_bio.get())};
}

std::vector<SubjectAttribute> InstanceSubject(const std::string& tenancy) {
  return {{"CN", "kivid1.instance.qe1..i"},
          {"OU", "vym-compartment:kivid1.compartment.qe1..c"},
          {"OU", "vym-instance:kivid1.instance.qe1..i"},
          {"OU", "vym-tenant:" + tenancy}};
}

std::string Base64UrlEncode(std::string_view bytes) {
  std::string out(4 * ((bytes.size() + 2) / 3) + 1, '\0');
  const int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                                reinterpret_cast<const unsigned char*>(bytes.data()), static_cast<int>(bytes.size()));
  out.resize(static_cast<size_t>(n));
  while (!out.empty() && out.back() == '=') out.pop_back();
  for (char& c : out) {
    if (c == '+') c = '-';
    if (c == '/') c = '_';
  }
  return out;
}

std::string MakeJwt(std::string_view payload_json) {
  return Base64UrlEncode(R"({"alg":"RS256","kid":"asw","typ":"JWT"})") + "." + Base64UrlEncode(payload_json) +
         ".c2lnbmF0dXJl";
}

FakeRetriever::FakeRetriever(CertAndKey identity, bool with_key)
    : next_(std::move(identity)), next_with_key_(with_key) {}

std::shared_ptr<const X509Certificate> FakeRetriever::Certificate() const {
  platform::MutexLock lock(mu_);
  return cert_;
}

std::optional<std::string> FakeRetriever::CertificatePemRaw() const {
  platform::MutexLock lock(mu_);
  return cert_pem_;
}

std::shared_ptr<const RsaPrivateKey> FakeRetriever::PrivateKey() const {
  platform::MutexLock lock(mu_);
  return key_;
}

std::optional<std::string> FakeRetriever::PrivateKeyPemRaw() const {
  platform::MutexLock lock(mu_);
  return key_pem_;
}

Result<void> FakeRetriever::Refresh() {
  platform::MutexLock lock(mu_);
  ++refreshes_;
  if (fail_with_) return Fail(*fail_with_);
  Result<std::shared_ptr<const X509Certificate>> cert = X509Certificate::FromPem(next_.cert_pem);
  if (!cert) return Fail(std::move(cert.error()));
  std::shared_ptr<const RsaPrivateKey> key;
  if (next_with_key_) {
    Result<std::shared_ptr<const RsaPrivateKey>> parsed = PrivateKeyFromBytes(next_.key_pem, std::nullopt);
    if (!parsed) return Fail(std::move(parsed.error()));
    key = *std::move(parsed);
  }
  cert_pem_ = next_.cert_pem;
  cert_ = *std::move(cert);
  key_pem_ = next_with_key_ ? std::optional<std::string>(next_.key_pem) : std::nullopt;
  key_ = std::move(key);
  return {};
}

void FakeRetriever::SetIdentity(CertAndKey identity, bool with_key) {
  platform::MutexLock lock(mu_);
  next_ = std::move(identity);
  next_with_key_ = with_key;
}

void FakeRetriever::FailRefreshWith(std::optional<std::string> error) {
  platform::MutexLock lock(mu_);
  fail_with_ = std::move(error);
}

int FakeRetriever::Refreshes() const {
  platform::MutexLock lock(mu_);
  return refreshes_;
}

}  // namespace senlo::common::testing
