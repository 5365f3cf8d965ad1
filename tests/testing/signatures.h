#pragma once

// Checking HTTP signatures and body digests as a server would: with the public key alone, and
// independently of the code under test. Tests using it link
// senlo::testing_signatures.

#include <optional>
#include <string>
#include <string_view>

namespace senlo::testing {

// Standard base64 with padding; nothing when `text` is not that.
std::string Base64Encode(std::string_view bytes);
std::optional<std::string> Base64Decode(std::string_view text);

// The 32 bytes of the SHA-256 digest of `bytes`, as a body-digest header carries them (base64).
std::string Sha256(std::string_view bytes);

// True when `signature_b64` (base64) is an RSA-SHA256 signature of `data` under the public key
// of `pem`, a certificate or a "PUBLIC KEY" block.
bool SignatureVerifies(std::string_view pem, std::string_view data, std::string_view signature_b64);

}  // namespace senlo::testing
