#pragma once

// Instance identities made in the test: self-signed RSA certificates with a chosen subject, a
// retriever that serves them, JSON Web Tokens, and signature checks.

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/mutex.h"
#include "sdk/common/auth/certificate_retriever.h"
#include "tests/testing/signatures.h"
#include "tools/devcloud/pki.h"

namespace senlo::common::testing {

using SubjectAttribute = devcloud::SubjectAttribute;
using CertAndKey = devcloud::KeyPair;

// A self-signed certificate without extensions over a fresh RSA key of `bits` bits. Aborts the
// test binary on an OpenSSL failure: nothing downstream makes sense without it.
CertAndKey SelfSignedCert(const std::vector<SubjectAttribute>& subject, int bits = 2048);

// The subject of an instance in tenancy "kivid1.tenancy.qe1..t".
std::vector<SubjectAttribute> InstanceSubject(const std::string& tenancy = "kivid1.tenancy.qe1..t");

// Base64 over the URL-safe alphabet without padding, as tokens carry it.
std::string Base64UrlEncode(std::string_view bytes);
// "<header>.<payload>.<signature>" with the given payload JSON and a dummy signature.
std::string MakeJwt(std::string_view payload_json);

using senlo::testing::SignatureVerifies;

// A retriever serving fixed PEM texts. Values appear with the first successful Refresh.
class FakeRetriever final : public auth::X509CertificateRetriever {
 public:
  // `with_key` false: a retriever of an intermediate certificate, which has no key.
  explicit FakeRetriever(CertAndKey identity, bool with_key = true);

  std::shared_ptr<const auth::X509Certificate> Certificate() const override SENLO_EXCLUDES(mu_);
  std::optional<std::string> CertificatePemRaw() const override SENLO_EXCLUDES(mu_);
  std::shared_ptr<const signer::RsaPrivateKey> PrivateKey() const override SENLO_EXCLUDES(mu_);
  std::optional<std::string> PrivateKeyPemRaw() const override SENLO_EXCLUDES(mu_);
  Result<void> Refresh() override SENLO_EXCLUDES(mu_);

  // Served from the next Refresh on.
  void SetIdentity(CertAndKey identity, bool with_key = true) SENLO_EXCLUDES(mu_);
  // Makes every Refresh fail with `error` (none: succeed again).
  void FailRefreshWith(std::optional<std::string> error) SENLO_EXCLUDES(mu_);
  int Refreshes() const SENLO_EXCLUDES(mu_);

 private:
  mutable platform::Mutex mu_;
  CertAndKey next_ SENLO_GUARDED_BY(mu_);
  bool next_with_key_ SENLO_GUARDED_BY(mu_);
  std::optional<std::string> fail_with_ SENLO_GUARDED_BY(mu_);
  int refreshes_ SENLO_GUARDED_BY(mu_) = 0;
  std::optional<std::string> cert_pem_ SENLO_GUARDED_BY(mu_);
  std::shared_ptr<const auth::X509Certificate> cert_ SENLO_GUARDED_BY(mu_);
  std::optional<std::string> key_pem_ SENLO_GUARDED_BY(mu_);
  std::shared_ptr<const signer::RsaPrivateKey> key_ SENLO_GUARDED_BY(mu_);
};

}  // namespace senlo::common::testing
