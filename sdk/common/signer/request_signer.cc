/*
 * Signs HTTP requests by building a signing string from a list of header names, signing it with
 * the provider's RSA key and setting Authorization. Sign hashes the body first when the predicate
 * says so, so that Content-Length and X-Content-SHA256 hold their final values when the string is
 * built. The key and its identifier are then taken in one KeyAndID call.
 */
#include "sdk/common/signer/request_signer.h"

#include "platform/ascii.h"
#include "platform/gofmt/sprintf.h"

namespace senlo::common::signer {
namespace {

std::string HeaderValue(const http::HttpRequest& request, const std::string& name) {
  // Uses the same HostHeader as the transport, so the signed host matches the one sent.
  if (name == "host") return http::HostHeader(request);
  if (name == "(request-target)") {
    // A lower-cased method, the escaped path and any raw query: a GET of /n/ns?limit=10 gives "get
    // /n/ns?limit=10".
    std::string target = platform::ToLower(request.method);
    target += ' ';
    target += request.url.EscapedPath();
    if (!request.url.raw_query.empty()) {
      target += '?';
      target += request.url.raw_query;
    }
    return target;
  }
  return std::string(request.header.Get(name));
}

}  // namespace

Result<SigningKey> KeyProvider::KeyAndID() {
  // The key is asked for before the identifier; the first error stops the call.
  Result<std::shared_ptr<const RsaPrivateKey>> key = PrivateRSAKey();
  if (!key) return Fail(std::move(key.error()));
  Result<std::string> key_id = KeyID();
  if (!key_id) return Fail(std::move(key_id.error()));
  return SigningKey{.key_id = *std::move(key_id), .key = *std::move(key)};
}

bool HashesBody(const http::HttpRequest& request) {
  // Case-sensitive: a method written "post" is not hashed.
  return request.method == "POST" || request.method == "PUT" || request.method == "PATCH";
}

KivRequestSigner::KivRequestSigner(std::shared_ptr<KeyProvider> key_provider, std::vector<std::string> generic_headers,
                                   std::vector<std::string> body_headers, BodyPredicate should_hash_body)
    : key_provider_(std::move(key_provider)),
      generic_headers_(std::move(generic_headers)),
      body_headers_(std::move(body_headers)),
      should_hash_body_(should_hash_body) {}

std::vector<std::string> DefaultGenericHeaders() { return {"date", "(request-target)", "host"}; }

std::vector<std::string> DefaultBodyHeaders() { return {"content-length", "content-type", "x-content-sha256"}; }

std::unique_ptr<KivRequestSigner> RequestSigner(std::shared_ptr<KeyProvider> key_provider,
                                                std::vector<std::string> generic_headers,
                                                std::vector<std::string> body_headers) {
  return std::make_unique<KivRequestSigner>(std::move(key_provider), std::move(generic_headers),
                                            std::move(body_headers));
}

std::unique_ptr<KivRequestSigner> DefaultRequestSigner(std::shared_ptr<KeyProvider> key_provider) {
  return RequestSigner(std::move(key_provider), DefaultGenericHeaders(), DefaultBodyHeaders());
}

Result<std::string> GetBodyHash(http::HttpRequest& request) {
  if (Result<void> ok = request.body.ReadIntoMemory(); !ok) {
    return Fail(gofmt::Sprintf("can not read body of request while calculating body hash: %s", ok.error()));
  }
  const std::string_view bytes = request.body.Bytes();
  // Both the field and the header carry the in-memory size, so the signed content-length is the
  // one sent.
  request.content_length = static_cast<int64_t>(bytes.size());
  request.header.Set("Content-Length", std::to_string(bytes.size()));
  return Base64Encode(Sha256(bytes));
}

std::string SigningString(const http::HttpRequest& request, std::span<const std::string> names) {
  std::string out;
  for (const std::string& raw : names) {
    const std::string name = platform::ToLower(raw);
    // Lines follow the order of `names`; no names give an empty string.
    if (!out.empty()) out += '\n';
    out += name;
    out += ": ";
    out += HeaderValue(request, name);
  }
  return out;
}

Result<void> KivRequestSigner::Sign(http::HttpRequest& request) {
  // A copy, so the body headers are added for this request only.
  std::vector<std::string> names = generic_headers_;
  if (should_hash_body_(request)) {
    Result<std::string> hash = GetBodyHash(request);
    if (!hash) return Fail(std::move(hash.error()));
    request.header.Set("X-Content-SHA256", std::move(*hash));
    names.insert(names.end(), body_headers_.begin(), body_headers_.end());
  }
  // Built after the body headers are set, so their values are in it.
  const std::string signing_string = SigningString(request, names);
  // One call, so that the identifier always names the key that signed, even across a renewal.
  Result<SigningKey> key = key_provider_->KeyAndID();
  if (!key) return Fail(std::move(key.error()));
  if (!key->key) return Fail("can not sign the request: the key provider gave no private key");
  Result<std::string> signature = key->key->SignSha256(signing_string);
  if (!signature) {
    return Fail(gofmt::Sprintf("can not compute signature while signing the request %s: ", signature.error()));
  }
  std::string joined;
  // The names joined by single spaces, in the same order as the signing string.
  for (const std::string& n : names) joined += (joined.empty() ? "" : " ") + n;
  request.header.Set(
      "Authorization",
      gofmt::Sprintf(R"(Signature version="%s",headers="%s",keyId="%s",algorithm="rsa-sha256",signature="%s")", "1",
                     joined, key->key_id, Base64Encode(*signature)));
  return {};
}

}  // namespace senlo::common::signer
