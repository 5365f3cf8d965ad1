#pragma once

// The security token the authentication service issues: a JSON Web Token whose payload carries
// its expiry ("exp", seconds since 1970). The signature is the service's business and is not
// checked here.
//
//   Result<PrincipalToken> token = PrincipalToken::New(text);
//   if (token && token->Valid(clock.Now())) Use(token->String());

#include <chrono>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "platform/error.h"

namespace senlo::common::auth {

// A token is renewed this long before it expires.
inline constexpr std::chrono::seconds kTokenExpiryBuffer{300};

// Claim names to their values as JSON text.
using JwtClaims = std::map<std::string, std::string, std::less<>>;

struct JwtToken {
  std::string raw;
  JwtClaims header;
  JwtClaims payload;
  std::optional<double> expiry;  // The payload's "exp" when it is a number.
};

// Three dot-separated parts, the first two base64url (padding optional) JSON objects. Errors:
// "the given token string contains an invalid number of parts", "failed to decode the header
// bytes: ...", the JSON reader's error for the header, "failed to decode the payload bytes:
// ...", "failed to decode the payload json: ...". No error quotes the token.
[[nodiscard]] Result<JwtToken> ParseJwt(std::string_view raw);

// Standard base64 over the URL-safe alphabet with "=" padding; "illegal base64 data at input
// byte N" on a bad character, a bad length or bad padding.
[[nodiscard]] Result<std::string> DecodeBase64Url(std::string_view text);

class PrincipalToken {
 public:
  // The parsed token; a parse failure as ParseJwt's.
  [[nodiscard]] static Result<PrincipalToken> New(std::string token_string);

  const std::string& String() const { return token_string_; }
  // The payload claim's JSON text, or "no such claim".
  [[nodiscard]] Result<std::string> GetClaim(std::string_view name) const;
  // Whether "exp", truncated to whole seconds, lies more than kTokenExpiryBuffer after `now`.
  // A token without a numeric "exp" is never valid, so it is renewed on its next use.
  bool Valid(std::chrono::system_clock::time_point now) const;

 private:
  PrincipalToken(std::string token_string, JwtToken jwt, std::optional<double> expires_at)
      : token_string_(std::move(token_string)), jwt_(std::move(jwt)), expires_at_(expires_at) {}

  std::string token_string_;
  JwtToken jwt_;
  std::optional<double> expires_at_;  // "exp" when it is a number.
};

}  // namespace senlo::common::auth
