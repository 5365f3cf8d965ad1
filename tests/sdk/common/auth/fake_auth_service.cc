/*
 * Runs an HTTPS server on loopback whose one handler, Impl::Handle, judges every POST as a
 * federation call, records it, and answers 401, a scripted status or a token. Check inspects the
 * request without the lock. Handle then takes Impl::mu, may wait there while calls are held, and
 * records the call under the same lock that the setters and readers take. The token lifetime,
 * token text and scripted statuses are read at answer time, so settings made while a call is held
 * apply to it. The destructor releases held calls before stopping the server and joining its loop
 * thread.
 */
#include "tests/sdk/common/auth/fake_auth_service.h"

#include <httplib.h>

#include <condition_variable>
#include <deque>
#include <mutex>
#include <nlohmann/json.hpp>
#include <thread>

#include "platform/ssl_handles.h"
#include "tests/sdk/common/auth/auth_testing.h"
#include "tests/testing/temp_dir.h"

namespace senlo::common::testing {
namespace {

using Json = nlohmann::json;

// The exact header list, in this order, that a call must sign; the signing string built in Check
// follows the same order.
constexpr std::string_view kWantSignedHeaders = "date (request-target) content-length content-type x-content-sha256";

// The value of `name="..."` in a signature header, or "".
std::string SignatureParam(const std::string& header, const std::string& name) {
  const std::string key = name + "=\"";
  const size_t at = header.find(key);
  if (at == std::string::npos) return "";
  const size_t from = at + key.size();
  // Without a closing quote, find returns npos and the value runs to the end of the header.
  return header.substr(from, header.find('"', from) - from);
}

std::string CertificatePem(const std::string& base64) {
  std::string pem = "-----BEGIN CERTIFICATE-----\n";
  // Wraps the body's bare base64 at 64 characters per line: a 130-character text gives lines of
  // 64, 64 and 2.
  for (size_t i = 0; i < base64.size(); i += 64) pem += base64.substr(i, 64) + "\n";
  return pem + "-----END CERTIFICATE-----\n";
}

// SHA-1 of the certificate's DER, in the key id's notation; "" when it does not parse.
std::string Fingerprint(const std::string& pem) {
  platform::Bio bio(BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size())));
  platform::X509Cert cert(PEM_read_bio_X509(bio.get(), nullptr, nullptr, nullptr));
  if (!cert) return "";
  unsigned char md[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  X509_digest(cert.get(), EVP_sha1(), md, &len);
  std::string out;
  char pair[3];
  // Each digest byte becomes two lower-case hex digits joined by colons, so a 20-byte SHA-1 gives
  // 59 characters of the form "0a:1b:...".
  for (unsigned int i = 0; i < len; ++i) {
    std::snprintf(pair, sizeof pair, "%02x", md[i]);
    out += (i == 0 ? "" : ":") + std::string(pair);
  }
  return out;
}

bool Armoured(const std::string& text) {
  // Bodies must carry bare base64: any "-----" armour line or line feed marks the text as still
  // armoured.
  return text.find("-----") != std::string::npos || text.find('\n') != std::string::npos;
}

// Fills the call's body fields; the first reason the request is not a good federation call.
std::string Check(const httplib::Request& req, FederationCall& call) {
  // Parsing without exceptions yields a discarded value on bad JSON, which the object check then
  // rejects.
  const Json body = Json::parse(req.body, nullptr, /*allow_exceptions=*/false);
  if (!body.is_object()) return "body is not a JSON object";
  if (!body.contains("certificate") || !body["certificate"].is_string()) return "no certificate";
  if (!body.contains("publicKey") || !body["publicKey"].is_string()) return "no publicKey";
  if (!body.contains("intermediateCertificates") || !body["intermediateCertificates"].is_array()) {
    return "no intermediateCertificates";
  }
  // The body texts are stored before the later checks, so a rejected call still records what was
  // sent.
  call.certificate = body["certificate"].get<std::string>();
  call.public_key = body["publicKey"].get<std::string>();
  for (const Json& c : body["intermediateCertificates"]) call.intermediate_certificates.push_back(c.get<std::string>());
  // Exactly one intermediate certificate is accepted, neither none nor two.
  if (call.intermediate_certificates.size() != 1) return "not one intermediate certificate";
  if (Armoured(call.certificate) || Armoured(call.public_key) || Armoured(call.intermediate_certificates[0])) {
    return "armour or line feeds in the body";
  }
  if (req.get_header_value("Content-Type") != "application/json") return "content type";
  if (req.get_header_value("Content-Length") != std::to_string(req.body.size())) return "content length";
  if (req.get_header_value("X-Content-SHA256") != senlo::testing::Base64Encode(senlo::testing::Sha256(req.body)))
    return "body hash";

  const std::string authorization = req.get_header_value("Authorization");
  // Stored before the checks below, so a rejected call still shows the headers and key id it
  // named.
  call.signed_headers = SignatureParam(authorization, "headers");
  call.key_id = SignatureParam(authorization, "keyId");
  if (!authorization.starts_with("Signature ") || SignatureParam(authorization, "version") != "1" ||
      SignatureParam(authorization, "algorithm") != "rsa-sha256" || call.signed_headers != kWantSignedHeaders) {
    return "signature parameters: " + authorization;
  }
  const std::string cert_pem = CertificatePem(call.certificate);
  const std::string fingerprint = Fingerprint(cert_pem);
  // The key id must end with "/fed-x509/" and the fingerprint of the body's certificate; a body
  // certificate that does not parse fails here too.
  if (fingerprint.empty() || !call.key_id.ends_with("/fed-x509/" + fingerprint)) return "key id " + call.key_id;
  // Rebuilt in the order of kWantSignedHeaders, with the request target as "post" plus the path,
  // and verified against the key of the body's certificate.
  const std::string signing_string = "date: " + req.get_header_value("Date") + "\n(request-target): post " + req.path +
                                     "\ncontent-length: " + req.get_header_value("Content-Length") +
                                     "\ncontent-type: " + req.get_header_value("Content-Type") +
                                     "\nx-content-sha256: " + req.get_header_value("X-Content-SHA256");
  if (!SignatureVerifies(cert_pem, signing_string, SignatureParam(authorization, "signature"))) {
    return "signature does not verify";
  }
  return "";
}

}  // namespace

struct FakeAuthService::Impl {
  explicit Impl(platform::Clock& clock) : clock(clock) {}
  platform::Clock& clock;
  senlo::testing::TempDir dir;
  std::unique_ptr<httplib::SSLServer> server;
  std::thread loop;
  mutable std::mutex mu;
  std::condition_variable changed;
  std::deque<int> statuses;
  std::optional<std::chrono::seconds> lifetime{std::chrono::seconds(3600)};
  std::optional<std::string> token_text;
  bool hold = false;
  int held = 0;
  std::vector<FederationCall> calls;
  std::vector<std::string> tokens;

  void Handle(const httplib::Request& req, httplib::Response& res) {
    // Check runs before the lock is taken, so the checks never hold mu.
    FederationCall call{.at = clock.Monotonic(), .path = req.path};
    call.rejection = Check(req, call);
    std::unique_lock lock(mu);
    // held counts calls waiting at the gate; the notify wakes WaitForHeldCall, which waits on the
    // same condition variable.
    ++held;
    changed.notify_all();
    changed.wait(lock, [&] { return !hold; });
    --held;
    // A rejection is answered before scripted statuses, so a bad call does not use up a scripted
    // status.
    if (!call.rejection.empty()) {
      calls.push_back(call);
      res.status = 401;
      res.set_content(Json{{"code", "NotAuthenticated"}, {"message", call.rejection}}.dump(), "application/json");
      return;
    }
    // Each good call takes the front status and removes it; once the queue is empty, good calls
    // get tokens again.
    if (!statuses.empty()) {
      calls.push_back(call);
      res.status = statuses.front();
      statuses.pop_front();
      res.set_content(R"({"code":"Scripted","message":"scripted answer"})", "application/json");
      return;
    }
    // Whole seconds since the epoch, rounded down: a clock at 1000.7 s with a 3600 s lifetime
    // gives exp 4600.
    const auto now = std::chrono::floor<std::chrono::seconds>(clock.Now().time_since_epoch()).count();
    // n is the number of calls recorded before this one, so two tokens issued in the same second
    // still differ.
    Json payload{{"iss", "authService"}, {"n", calls.size()}};
    if (lifetime) payload["exp"] = now + lifetime->count();
    // A set token text replaces the built token, and the call still records it as issued.
    const std::string token = token_text.value_or(MakeJwt(payload.dump()));
    call.issued_token = token;
    calls.push_back(call);
    tokens.push_back(token);
    res.set_content(Json{{"token", token}}.dump(), "application/json");
  }
};

FakeAuthService::FakeAuthService(const KeyPair& identity, platform::Clock& clock)
    : impl_(std::make_unique<Impl>(clock)) {
  // The server takes file paths, so the identity is written into the temporary directory, which
  // lives as long as Impl.
  const auto cert = impl_->dir.WriteFile("server.pem", identity.cert_pem);
  const auto key = impl_->dir.WriteFile("server.key", identity.key_pem);
  impl_->server = std::make_unique<httplib::SSLServer>(cert.c_str(), key.c_str());
  impl_->server->Post(
      ".*", [impl = impl_.get()](const httplib::Request& req, httplib::Response& res) { impl->Handle(req, res); });
  // Binding before listening makes the port known before the constructor returns.
  port_ = impl_->server->bind_to_any_port("127.0.0.1");
  impl_->loop = std::thread([server = impl_->server.get()] { server->listen_after_bind(); });
  while (!impl_->server->is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

FakeAuthService::~FakeAuthService() {
  // Releases held calls first, so handlers blocked on hold can return before the server stops and
  // its loop thread is joined.
  Release();
  impl_->server->stop();
  impl_->loop.join();
}

void FakeAuthService::AnswerStatuses(std::vector<int> statuses) {
  std::lock_guard lock(impl_->mu);
  // Replaces any statuses still pending rather than adding to them.
  impl_->statuses.assign(statuses.begin(), statuses.end());
}

void FakeAuthService::SetTokenLifetime(std::optional<std::chrono::seconds> lifetime) {
  std::lock_guard lock(impl_->mu);
  impl_->lifetime = lifetime;
}

void FakeAuthService::SetTokenText(std::optional<std::string> token) {
  std::lock_guard lock(impl_->mu);
  impl_->token_text = std::move(token);
}

void FakeAuthService::HoldCalls() {
  std::lock_guard lock(impl_->mu);
  impl_->hold = true;
}

void FakeAuthService::WaitForHeldCall() {
  std::unique_lock lock(impl_->mu);
  // Returns at once if a call is already held.
  impl_->changed.wait(lock, [&] { return impl_->held > 0; });
}

void FakeAuthService::Release() {
  std::lock_guard lock(impl_->mu);
  impl_->hold = false;
  impl_->changed.notify_all();
}

std::vector<FederationCall> FakeAuthService::Calls() const {
  std::lock_guard lock(impl_->mu);
  return impl_->calls;
}

std::vector<std::string> FakeAuthService::IssuedTokens() const {
  std::lock_guard lock(impl_->mu);
  return impl_->tokens;
}

std::optional<std::string> FakeAuthService::SessionKeyOf(std::string_view token) const {
  std::lock_guard lock(impl_->mu);
  for (const FederationCall& call : impl_->calls) {
    // An empty token never matches, so calls that got no token are never found.
    if (!token.empty() && call.issued_token == token) return call.public_key;
  }
  return std::nullopt;
}

}  // namespace senlo::common::testing
