#pragma once

// Checking HTTP signatures and body digests as a server would: with the public key alone, and
// independently of the code under test. devcloud's services check with the same functions.
// Tests using it link senlo::testing_signatures.

#include "tools/devcloud/crypto.h"

namespace senlo::testing {

using devcloud::Base64Decode;
using devcloud::Base64Encode;
using devcloud::Sha256;
using devcloud::SignatureVerifies;

}  // namespace senlo::testing
