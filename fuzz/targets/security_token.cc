// The authentication service's security token.
#include "sdk/common/auth/security_token.h"

#include <chrono>

#include "fuzz/fuzz_target.h"

// Parses the input as a token, reads two claims, then checks validity at the clock's epoch and at
// the latest time it can represent.
SENLO_FUZZ_TARGET(security_token) {
  senlo::Result<senlo::common::auth::PrincipalToken> token =
      senlo::common::auth::PrincipalToken::New(std::string(data));
  // Inputs that do not parse as a token stop here.
  if (!token) return;
  (void)token->GetClaim("exp");
  (void)token->GetClaim("tenant");
  (void)token->Valid(std::chrono::system_clock::time_point());
  (void)token->Valid(std::chrono::system_clock::time_point::max());
}
