#pragma once

// The session key pair of instance-principal authentication: an RSA key made in memory, whose
// public half the authentication service binds a security token to. Not thread-safe: its owner
// serialises every use.

#include <memory>
#include <optional>
#include <string>

#include "platform/error.h"
#include "sdk/common/signer/private_key.h"

namespace senlo::common::auth {

inline constexpr int kSessionKeyBits = 2048;

class InMemorySessionKeySupplier {
 public:
  explicit InMemorySessionKeySupplier(int key_size = kSessionKeyBits) : key_size_(key_size) {}

  // Null before the first successful Refresh.
  std::shared_ptr<const signer::RsaPrivateKey> PrivateKey() const { return private_key_; }
  // The public half as a "PUBLIC KEY" PEM block; empty before the first successful Refresh.
  std::optional<std::string> PublicKeyPemRaw() const { return public_key_pem_raw_; }

  // Makes a new pair, which replaces the old one only when both halves are ready: "failed to
  // generate a new keypair: ..." or "failed to marshal the public part of the new keypair: ...".
  [[nodiscard]] Result<void> Refresh();

 private:
  const int key_size_;
  std::shared_ptr<const signer::RsaPrivateKey> private_key_;
  std::optional<std::string> public_key_pem_raw_;
};

}  // namespace senlo::common::auth
