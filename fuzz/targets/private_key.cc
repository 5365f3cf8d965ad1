// PEM private keys, plain and encrypted. Input: the PEM, optionally followed by "\n--password--\n"
// and the passphrase.
#include "sdk/common/signer/private_key.h"

#include <optional>
#include <string>

#include "fuzz/fuzz_target.h"

SENLO_FUZZ_TARGET(private_key) {
  const auto [pem, password] = senlo::fuzz::SplitOnce(data, "\n--password--\n");
  std::optional<std::string_view> passphrase;
  if (password.data() != nullptr) passphrase = password;
  auto key = senlo::common::signer::PrivateKeyFromBytesWithPassword(pem, passphrase);
  if (!key) return;
  (void)(*key)->Bits();
  (void)(*key)->PublicKeyPem();
}
