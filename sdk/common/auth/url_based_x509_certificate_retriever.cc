/*
 * Fetches a certificate, and optionally an encrypted private key, from metadata-service URLs and
 * parses each one. Every parsed object is stored beside its raw PEM text under one mutex. Refresh
 * drives the work: both fetches land in locals first, and the members change only after every step
 * has succeeded. The accessors only copy the stored values out under the same lock.
 */
#include "sdk/common/auth/url_based_x509_certificate_retriever.h"

#include "platform/gofmt/sprintf.h"
#include "sdk/common/auth/metadata_get.h"
#include "sdk/common/log/sdk_logger.h"

namespace senlo::common::auth {
namespace {

struct FetchedCertificate {
  std::string pem_raw;
  std::shared_ptr<const X509Certificate> certificate;
};

struct FetchedKey {
  std::string pem_raw;
  std::shared_ptr<const signer::RsaPrivateKey> key;
};

// The body is kept verbatim as pem_raw next to the parsed certificate. A parse error is passed on
// with FromPem's own message, while a fetch error names the URL.
Result<FetchedCertificate> RenewCertificate(http::HTTPRequestDispatcher& dispatcher, const std::string& url) {
  MetadataAnswer answer = MetadataGet(dispatcher, url);
  if (!answer.body) return Fail(gofmt::Sprintf("failed to get certificate from %s: %s", url, answer.body.error()));
  Result<std::shared_ptr<const X509Certificate>> certificate = X509Certificate::FromPem(*answer.body);
  if (!certificate) return Fail(std::move(certificate.error()));
  return FetchedCertificate{std::move(*answer.body), std::move(*certificate)};
}

Result<FetchedKey> RenewPrivateKey(http::HTTPRequestDispatcher& dispatcher, const std::string& url,
                                   const std::string& passphrase) {
  MetadataAnswer answer = MetadataGet(dispatcher, url);
  if (!answer.body) return Fail(gofmt::Sprintf("failed to get private key from %s: %s", url, answer.body.error()));
  Result<std::shared_ptr<const signer::RsaPrivateKey>> key =
      signer::PrivateKeyFromBytesWithPassword(*answer.body, passphrase);
  // A parse failure wraps the parser's error without naming the URL, unlike a fetch failure.
  if (!key) return Fail(gofmt::Sprintf("failed to parse the new private key: %s", key.error()));
  return FetchedKey{std::move(*answer.body), std::move(*key)};
}

}  // namespace

std::shared_ptr<const X509Certificate> UrlBasedX509CertificateRetriever::Certificate() const {
  // Returning a copy of the shared pointer under the lock lets callers keep the object after a
  // later Refresh swaps it.
  platform::MutexLock lock(mu_);
  return certificate_;
}

std::optional<std::string> UrlBasedX509CertificateRetriever::CertificatePemRaw() const {
  platform::MutexLock lock(mu_);
  return certificate_pem_raw_;
}

std::shared_ptr<const signer::RsaPrivateKey> UrlBasedX509CertificateRetriever::PrivateKey() const {
  platform::MutexLock lock(mu_);
  return private_key_;
}

std::optional<std::string> UrlBasedX509CertificateRetriever::PrivateKeyPemRaw() const {
  platform::MutexLock lock(mu_);
  return private_key_pem_raw_;
}

Result<void> UrlBasedX509CertificateRetriever::Refresh() {
  log::Debugln("Refreshing certificate");
  // The lock is taken before the fetches, so accessors wait out the whole refresh and never pair a
  // certificate from one round with a key from another.
  platform::MutexLock lock(mu_);
  Result<FetchedCertificate> certificate = RenewCertificate(*dispatcher_, certificate_url_);
  if (!certificate) return Fail(gofmt::Sprintf("failed to renew certificate: %s", certificate.error()));
  std::optional<FetchedKey> key;
  if (!private_key_url_.empty()) {
    Result<FetchedKey> renewed = RenewPrivateKey(*dispatcher_, private_key_url_, passphrase_);
    if (!renewed) return Fail(gofmt::Sprintf("failed to renew private key: %s", renewed.error()));
    key = std::move(*renewed);
  }
  certificate_pem_raw_ = std::move(certificate->pem_raw);
  certificate_ = std::move(certificate->certificate);
  // Without a key URL the key members are never written, so they stay empty and null.
  if (key) {
    private_key_pem_raw_ = std::move(key->pem_raw);
    private_key_ = std::move(key->key);
  }
  return {};
}

}  // namespace senlo::common::auth
