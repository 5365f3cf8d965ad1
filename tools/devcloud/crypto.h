#pragma once

// What a service checks on a request with the public key alone, independently of the signing
// code under test: base64, SHA-256 digests and RSA-SHA256 signatures.

#include <optional>
#include <string>
#include <string_view>

namespace senlo::devcloud {

// Standard base64 with padding; nothing when `text` is not that.
std::string Base64Encode(std::string_view bytes);
std::optional<std::string> Base64Decode(std::string_view text);
// The URL-safe alphabet without padding, as tokens carry it.
std::string Base64UrlEncode(std::string_view bytes);

// The 32 bytes of the SHA-256 digest of `bytes`.
std::string Sha256(std::string_view bytes);

// True when `signature_b64` (base64) is an RSA-SHA256 signature of `data` under the public key
// of `pem`, a certificate or a "PUBLIC KEY" block.
bool SignatureVerifies(std::string_view pem, std::string_view data, std::string_view signature_b64);

}  // namespace senlo::devcloud
