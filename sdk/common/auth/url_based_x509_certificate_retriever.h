#pragma once

// A certificate retriever over the metadata service: Refresh fetches the certificate (and the
// private key, when the retriever has a key address) and keeps them only when every fetch and
// parse succeeded. Thread-safe; accessors return copies.

#include <memory>
#include <optional>
#include <string>

#include "platform/mutex.h"
#include "sdk/common/auth/certificate_retriever.h"
#include "sdk/common/http/http.h"

namespace senlo::common::auth {

class UrlBasedX509CertificateRetriever final : public X509CertificateRetriever {
 public:
  // An empty `private_key_url` makes a certificate-only retriever. `passphrase` decrypts the key.
  UrlBasedX509CertificateRetriever(std::string certificate_url, std::string private_key_url, std::string passphrase,
                                   std::shared_ptr<http::HTTPRequestDispatcher> dispatcher)
      : certificate_url_(std::move(certificate_url)),
        private_key_url_(std::move(private_key_url)),
        passphrase_(std::move(passphrase)),
        dispatcher_(std::move(dispatcher)) {}

  std::shared_ptr<const X509Certificate> Certificate() const override SENLO_EXCLUDES(mu_);
  std::optional<std::string> CertificatePemRaw() const override SENLO_EXCLUDES(mu_);
  std::shared_ptr<const signer::RsaPrivateKey> PrivateKey() const override SENLO_EXCLUDES(mu_);
  std::optional<std::string> PrivateKeyPemRaw() const override SENLO_EXCLUDES(mu_);
  // Errors: "failed to renew certificate: ..." and "failed to renew private key: ...". The
  // fetches run under the retriever's lock, so concurrent refreshes do not interleave.
  Result<void> Refresh() override SENLO_EXCLUDES(mu_);

 private:
  const std::string certificate_url_;
  const std::string private_key_url_;
  const std::string passphrase_;
  const std::shared_ptr<http::HTTPRequestDispatcher> dispatcher_;

  mutable platform::Mutex mu_;  // Leaf lock apart from the dispatcher's own, taken by Refresh.
  std::optional<std::string> certificate_pem_raw_ SENLO_GUARDED_BY(mu_);
  std::shared_ptr<const X509Certificate> certificate_ SENLO_GUARDED_BY(mu_);
  std::optional<std::string> private_key_pem_raw_ SENLO_GUARDED_BY(mu_);
  std::shared_ptr<const signer::RsaPrivateKey> private_key_ SENLO_GUARDED_BY(mu_);
};

}  // namespace senlo::common::auth
