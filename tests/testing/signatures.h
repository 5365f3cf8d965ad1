#pragma once

// Checking HTTP signatures as a server would: with the public key alone. Tests using it link
// senlo::testing_signatures.

#include <optional>
#include <string>
#include <string_view>

namespace senlo::testing {

// Standard base64 with padding; nothing when `text` is not that.
std::optional<std::string> Base64Decode(std::string_view text);

// True when `signature_b64` (base64) is an RSA-SHA256 signature of `data` under the public key
// of `pem`, a certificate or a "PUBLIC KEY" block.
bool SignatureVerifies(std::string_view pem, std::string_view data, std::string_view signature_b64);

}  // namespace senlo::testing
