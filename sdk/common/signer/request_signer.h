#pragma once

// HTTP signatures of requests: a signing string of selected headers and "(request-target)",
// signed with RSA and SHA-256, carried in the Authorization header. Bodies of POST, PUT and
// PATCH requests are hashed into X-Content-SHA256 and signed with their length and type.
//
//   auto signer = DefaultRequestSigner(key_provider);
//   if (Result<void> ok = signer->Sign(request); !ok) return ok;

#include <memory>
#include <span>
#include <string>
#include <vector>

#include "platform/error.h"
#include "sdk/common/http/http.h"
#include "sdk/common/signer/private_key.h"

namespace senlo::common::signer {

// A key and the identifier the service knows it by, taken together.
struct SigningKey {
  std::string key_id;
  std::shared_ptr<const RsaPrivateKey> key;
};

// The source of the signing key. Implementations are thread-safe.
class KeyProvider {
 public:
  virtual ~KeyProvider() = default;
  [[nodiscard]] virtual Result<std::string> KeyID() = 0;
  [[nodiscard]] virtual Result<std::shared_ptr<const RsaPrivateKey>> PrivateRSAKey() = 0;
  // The key and its identifier from one state of the provider: a provider whose key can change
  // between two calls (a renewed session key) overrides this so that both halves always match.
  // By default the key, then the identifier; an error of either comes back unchanged.
  [[nodiscard]] virtual Result<SigningKey> KeyAndID();
};

// Signs a prepared request in place. Implementations are thread-safe.
class HTTPRequestSigner {
 public:
  virtual ~HTTPRequestSigner() = default;
  [[nodiscard]] virtual Result<void> Sign(http::HttpRequest& request) = 0;
};

// Whether a request's body is hashed and the body headers signed.
using BodyPredicate = bool (*)(const http::HttpRequest& request);
// True for "POST", "PUT" and "PATCH" exactly.
bool HashesBody(const http::HttpRequest& request);

// The standard signer ("kivRequestSigner"). Holds no state besides its settings.
class KivRequestSigner final : public HTTPRequestSigner {
 public:
  KivRequestSigner(std::shared_ptr<KeyProvider> key_provider, std::vector<std::string> generic_headers,
                   std::vector<std::string> body_headers, BodyPredicate should_hash_body = HashesBody);

  // Leaves Authorization unset when it fails: key provider errors come back unchanged.
  Result<void> Sign(http::HttpRequest& request) override;

  const std::shared_ptr<KeyProvider>& Provider() const { return key_provider_; }
  const std::vector<std::string>& GenericHeaders() const { return generic_headers_; }
  const std::vector<std::string>& BodyHeaders() const { return body_headers_; }

 private:
  const std::shared_ptr<KeyProvider> key_provider_;
  const std::vector<std::string> generic_headers_;
  const std::vector<std::string> body_headers_;
  const BodyPredicate should_hash_body_;
};

// "date", "(request-target)", "host".
std::vector<std::string> DefaultGenericHeaders();
// "content-length", "content-type", "x-content-sha256".
std::vector<std::string> DefaultBodyHeaders();
std::unique_ptr<KivRequestSigner> RequestSigner(std::shared_ptr<KeyProvider> key_provider,
                                                std::vector<std::string> generic_headers,
                                                std::vector<std::string> body_headers);
std::unique_ptr<KivRequestSigner> DefaultRequestSigner(std::shared_ptr<KeyProvider> key_provider);

// Reads the body into memory (so it can still be sent), sets the content length and the
// Content-Length header, and returns the base64 SHA-256 of the body.
[[nodiscard]] Result<std::string> GetBodyHash(http::HttpRequest& request);

// The lines "name: value" of `names`, joined by line feeds.
std::string SigningString(const http::HttpRequest& request, std::span<const std::string> names);

}  // namespace senlo::common::signer
