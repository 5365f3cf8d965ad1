/*
 * Refresh makes a new RSA pair of key_size_ bits and renders its public half as PEM before writing
 * either member. A failure at either step therefore leaves the previous pair, or none, in place.
 */
#include "sdk/common/auth/session_key_supplier.h"

#include "sdk/common/log/sdk_logger.h"

namespace senlo::common::auth {

Result<void> InMemorySessionKeySupplier::Refresh() {
  log::Debugf("Refreshing session key");
  Result<std::shared_ptr<const signer::RsaPrivateKey>> key = signer::GenerateRsaKey(key_size_);
  if (!key) return Fail(Wrap("failed to generate a new keypair", std::move(key.error())));
  Result<std::string> public_pem = (*key)->PublicKeyPem();
  if (!public_pem) {
    return Fail(Wrap("failed to marshal the public part of the new keypair", std::move(public_pem.error())));
  }
  private_key_ = *std::move(key);
  public_key_pem_raw_ = *std::move(public_pem);
  return {};
}

}  // namespace senlo::common::auth
