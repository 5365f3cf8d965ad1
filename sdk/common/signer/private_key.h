#pragma once

// RSA private keys: reading them from PEM, signing with them. The key material never leaves
// OpenSSL's memory through this interface and is never printed.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "platform/error.h"

struct evp_pkey_st;  // OpenSSL's EVP_PKEY.

namespace senlo::common::signer {

class RsaPrivateKey {
 public:
  // Takes ownership of `key`, which must be an RSA key.
  static std::shared_ptr<const RsaPrivateKey> Adopt(evp_pkey_st* key);
  ~RsaPrivateKey();
  RsaPrivateKey(const RsaPrivateKey&) = delete;
  RsaPrivateKey& operator=(const RsaPrivateKey&) = delete;

  // RSASSA-PKCS1-v1_5 with SHA-256 over `data`; the raw signature bytes.
  [[nodiscard]] Result<std::string> SignSha256(std::string_view data) const;
  // The public half as SubjectPublicKeyInfo PEM ("-----BEGIN PUBLIC KEY-----").
  [[nodiscard]] Result<std::string> PublicKeyPem() const;
  int Bits() const;
  // For OpenSSL calls in .cc files; valid while this key lives. Never store it.
  evp_pkey_st* Borrow() const { return key_; }

 private:
  explicit RsaPrivateKey(evp_pkey_st* key) : key_(key) {}
  evp_pkey_st* const key_;  // Owned.
};

// A fresh RSA key of `bits` bits.
[[nodiscard]] Result<std::shared_ptr<const RsaPrivateKey>> GenerateRsaKey(int bits);

// Bounds on the key derivation of an encrypted PKCS#8 key, whose parameters the key file sets:
// PBKDF2 and PKCS#12 iterations (keys written by common tools use 2048 to 600000), and scrypt's
// N * r * p (the usual 16384 * 8 * 1 is an eighth of it).
inline constexpr uint64_t kMaxKeyDerivationIterations = 600'000;
inline constexpr uint64_t kMaxScryptWork = uint64_t{1} << 20;

// Reads the first PEM block: PKCS#8 (plain or encrypted with `password`), PKCS#1, or legacy
// DEK-Info encrypted PKCS#1. An absent password is no password; a present empty one is a
// password. Errors: "PEM data was not found in buffer", "failed to parse private key",
// "unsupportesd private key type in PKCS8 wrapping", "private key password is required for
// encrypted private keys", "x509: decryption password incorrect", "private key encryption costs
// more than allowed to decrypt".
[[nodiscard]] Result<std::shared_ptr<const RsaPrivateKey>> PrivateKeyFromBytesWithPassword(
    std::string_view pem, std::optional<std::string_view> password);
[[nodiscard]] Result<std::shared_ptr<const RsaPrivateKey>> PrivateKeyFromBytes(
    std::string_view pem, const std::optional<std::string>& password);

// Standard base64 with padding.
std::string Base64Encode(std::string_view bytes);
// SHA-256 digest bytes.
std::string Sha256(std::string_view bytes);

}  // namespace senlo::common::signer
