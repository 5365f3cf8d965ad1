#pragma once

// An authentication service on 127.0.0.1 port 0 (HTTPS) for federation tests. It checks each
// federation call the way the real service must: the HTTP signature against the public key
// of the certificate in the body, the body hash and length, and the body's shape (PEM bodies
// without armour or line feeds, one intermediate certificate). A call that fails a check is
// answered 401 and its reason recorded; a good one gets a token whose "exp" lies a set time
// after the service's clock.

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/clock.h"
#include "tests/sdk/common/transport/test_pki.h"

namespace senlo::common::testing {

struct FederationCall {
  std::chrono::steady_clock::time_point at;  // The service clock's monotonic time.
  std::string path;
  std::string signed_headers;  // The signature's "headers" parameter.
  std::string key_id;
  std::string certificate;  // The body's texts, as sent.
  std::string public_key;
  std::vector<std::string> intermediate_certificates;
  std::string rejection;     // Why the call failed a check; empty when it passed them all.
  std::string issued_token;  // The token answered, bound to `public_key`; empty when none was.
};

class FakeAuthService {
 public:
  FakeAuthService(const KeyPair& identity, platform::Clock& clock);
  ~FakeAuthService();
  int Port() const { return port_; }

  // Statuses answered to the next calls in turn (with a JSON error body); then tokens again.
  void AnswerStatuses(std::vector<int> statuses);
  // Tokens expire this long after the service's clock; nullopt: tokens without "exp".
  void SetTokenLifetime(std::optional<std::chrono::seconds> lifetime);
  // Answers this text as the token instead of a good one.
  void SetTokenText(std::optional<std::string> token);
  // Holds calls until Release(); WaitForHeldCall() returns once one is held.
  void HoldCalls();
  void WaitForHeldCall();
  void Release();

  std::vector<FederationCall> Calls() const;
  std::vector<std::string> IssuedTokens() const;
  // The session public key (as sent) that `token` was issued for, as the service would find it.
  std::optional<std::string> SessionKeyOf(std::string_view token) const;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
  int port_ = 0;
};

}  // namespace senlo::common::testing
