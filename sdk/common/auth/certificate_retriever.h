#pragma once

// The instance's identity as the metadata service hands it out: its certificate and key, and the
// intermediate certificate. Retrievers fetch on Refresh only and keep the last good values.

#include <memory>
#include <optional>
#include <string>

#include "platform/error.h"
#include "sdk/common/auth/x509_certificate.h"
#include "sdk/common/signer/private_key.h"

namespace senlo::common::auth {

class X509CertificateRetriever {
 public:
  virtual ~X509CertificateRetriever() = default;
  // Copies of the stored values; empty before the first successful Refresh (and the key always
  // empty for a retriever without a key address).
  virtual std::shared_ptr<const X509Certificate> Certificate() const = 0;
  virtual std::optional<std::string> CertificatePemRaw() const = 0;
  virtual std::shared_ptr<const signer::RsaPrivateKey> PrivateKey() const = 0;
  virtual std::optional<std::string> PrivateKeyPemRaw() const = 0;
  // Fetches certificate (and key) again; a failure leaves the previous values in place.
  [[nodiscard]] virtual Result<void> Refresh() = 0;
};

}  // namespace senlo::common::auth
