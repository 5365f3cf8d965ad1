/*
 * Builds test identities and tokens, and provides a retriever fake whose served certificate and
 * key change only on Refresh. Tests stage an identity with SetIdentity or a failure with
 * FailRefreshWith. The next Refresh applies what was staged, and the accessors return what the
 * last successful Refresh committed. Every method takes mu_, so tests can stage changes while
 * other threads read.
 */
#include "tests/sdk/common/auth/auth_testing.h"

#include <openssl/rsa.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>

#include "platform/ssl_handles.h"
#include "sdk/common/auth/x509_certificate.h"
#include "tools/devcloud/crypto.h"

namespace senlo::common::testing {
CertAndKey SelfSignedCert(const std::vector<SubjectAttribute>& subject, int bits) {
  // The certificate is valid for 3600L * 24 = 86400 s, one day.
  return devcloud::MakeCertificate(
      {.subject = subject, .rsa_bits = bits, .extensions = false, .lifetime_seconds = 3600L * 24}, nullptr);
}

std::vector<SubjectAttribute> InstanceSubject(const std::string& tenancy) {
  return devcloud::InstanceSubject(tenancy, "kivid1.instance.qe1..i", "kivid1.compartment.qe1..c");
}

std::string Base64UrlEncode(std::string_view bytes) { return devcloud::Base64UrlEncode(bytes); }

std::string MakeJwt(std::string_view payload_json) {
  // Every token carries the same header and the same signature segment; only the payload differs
  // between tokens.
  return Base64UrlEncode(R"({"alg":"RS256","kid":"asw","typ":"JWT"})") + "." + Base64UrlEncode(payload_json) +
         ".c2lnbmF0dXJl";
}

FakeRetriever::FakeRetriever(CertAndKey identity, bool with_key)
    : next_(std::move(identity)), next_with_key_(with_key) {}

std::shared_ptr<const auth::X509Certificate> FakeRetriever::Certificate() const {
  platform::MutexLock lock(mu_);
  return cert_;
}

std::optional<std::string> FakeRetriever::CertificatePemRaw() const {
  platform::MutexLock lock(mu_);
  return cert_pem_;
}

std::shared_ptr<const signer::RsaPrivateKey> FakeRetriever::PrivateKey() const {
  platform::MutexLock lock(mu_);
  return key_;
}

std::optional<std::string> FakeRetriever::PrivateKeyPemRaw() const {
  platform::MutexLock lock(mu_);
  return key_pem_;
}

Result<void> FakeRetriever::Refresh() {
  platform::MutexLock lock(mu_);
  // Counted before any check, so failed attempts count too.
  ++refreshes_;
  if (fail_with_) return Fail(*fail_with_);
  // Everything is parsed before any member changes, so a failed Refresh leaves the values of the
  // last successful one in place.
  Result<std::shared_ptr<const auth::X509Certificate>> cert = auth::X509Certificate::FromPem(next_.cert_pem);
  if (!cert) return Fail(std::move(cert.error()));
  std::shared_ptr<const signer::RsaPrivateKey> key;
  if (next_with_key_) {
    Result<std::shared_ptr<const signer::RsaPrivateKey>> parsed =
        signer::PrivateKeyFromBytes(next_.key_pem, std::nullopt);
    if (!parsed) return Fail(std::move(parsed.error()));
    key = *std::move(parsed);
  }
  cert_pem_ = next_.cert_pem;
  cert_ = *std::move(cert);
  // An identity staged without a key clears both the key text and the parsed key, even if an
  // earlier Refresh served one.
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
