// The authentication service: federation of the instance identity into a session token.

#include "tools/devcloud/crypto.h"
#include "tools/devcloud/internal.h"
#include "tools/devcloud/signature.h"

namespace senlo::devcloud {
namespace {

using nlohmann::json;

// Compared as a whole string, so the signed header names must appear in exactly this order and
// spacing.
constexpr std::string_view kFederationHeaders = "date (request-target) content-length content-type x-content-sha256";

// Splits base64 text into 64-character lines between PEM markers; 130 characters give lines of 64,
// 64 and 2.
std::string CertificatePem(const std::string& base64) {
  std::string pem = "-----BEGIN CERTIFICATE-----\n";
  for (size_t i = 0; i < base64.size(); i += 64) pem += base64.substr(i, 64) + "\n";
  return pem + "-----END CERTIFICATE-----\n";
}

// The body must carry bare base64, since CertificatePem adds the markers and line feeds itself.
bool Armoured(const std::string& text) {
  return text.find("-----") != std::string::npos || text.find('\n') != std::string::npos;
}

// The tenancy a certificate's subject names, or "".
std::string TenancyOf(const std::string& cert_pem) {
  // Takes the first matching subject value; "vym-tenant:t1" yields "t1".
  for (const std::string& value : SubjectValues(cert_pem)) {
    if (value.starts_with("vym-tenant:")) return value.substr(std::string_view("vym-tenant:").size());
  }
  return "";
}

}  // namespace

// Fills the call's body fields; the first reason the request is not a good federation call.
static std::string CheckFederation(const DevCloud::Impl& cloud, const httplib::Request& req, FederationCall& call) {
  // Bad JSON parses to a discarded value, which fails the object check below.
  const json body = json::parse(req.body, nullptr, /*allow_exceptions=*/false);
  if (!body.is_object()) return "body is not a JSON object";
  if (!body.contains("certificate") || !body["certificate"].is_string()) return "no certificate";
  if (!body.contains("publicKey") || !body["publicKey"].is_string()) return "no publicKey";
  if (!body.contains("intermediateCertificates") || !body["intermediateCertificates"].is_array()) {
    return "no intermediateCertificates";
  }
  call.certificate = body["certificate"].get<std::string>();
  call.public_key = body["publicKey"].get<std::string>();
  for (const json& c : body["intermediateCertificates"]) {
    if (!c.is_string()) return "an intermediate certificate is not a text";
    call.intermediate_certificates.push_back(c.get<std::string>());
  }
  // Exactly one intermediate is accepted; zero or two are both rejected.
  if (call.intermediate_certificates.size() != 1) return "not one intermediate certificate";
  if (Armoured(call.certificate) || Armoured(call.public_key) || Armoured(call.intermediate_certificates[0])) {
    return "armour or line feeds in the body";
  }
  // Signature fields are stored in the call before any later check can fail, so the record shows
  // them.
  const SignedRequest signed_request = ReadSignature(req);
  call.signed_headers = signed_request.headers;
  call.key_id = signed_request.key_id;
  if (std::string problem = CheckBodyHeaders(req); !problem.empty()) return problem;
  if (std::string problem = CheckDate(req, cloud.clock->Now()); !problem.empty()) return problem;
  if (!signed_request.well_formed || signed_request.headers != kFederationHeaders) {
    return "signature parameters are not those of a federation request";
  }
  const std::string cert_pem = CertificatePem(call.certificate);
  const std::string intermediate_pem = CertificatePem(call.intermediate_certificates[0]);
  // The chain runs instance CA, then the intermediate, then the leaf certificate, each issuing the
  // next.
  if (!IssuedBy(intermediate_pem, cloud.ca.CertPem()) || !IssuedBy(cert_pem, intermediate_pem)) {
    return "certificate chain does not lead to the instance CA";
  }
  const std::string tenancy = TenancyOf(cert_pem);
  const std::string fingerprint = Fingerprint(cert_pem);
  // The key id must read tenancy/fed-x509/fingerprint, for example "t1/fed-x509/" followed by the
  // fingerprint; an empty fingerprint is always rejected.
  if (fingerprint.empty() || call.key_id != tenancy + "/fed-x509/" + fingerprint) {
    return "key id does not name the certificate's tenancy and fingerprint";
  }
  // Verified with the leaf certificate's key over the signing string built from the listed
  // headers.
  if (!SignatureVerifies(cert_pem, SigningString(req, signed_request.headers), signed_request.signature)) {
    return "signature does not verify";
  }
  if (PublicKeyOfPem(call.public_key).empty()) return "publicKey is not a public key";
  return "";
}

void DevCloud::Impl::AddAuthRoutes() {
  auth->Post(".*", [this](const httplib::Request& req, httplib::Response& res) {
    FederationCall call{.at = clock->Monotonic(), .path = req.path};
    // Read and judged even when a fault answers, so the call's record shows what was sent.
    const std::string problem = CheckFederation(*this, req, call);
    // An injected fault wins over both the path check and the validation result.
    if (ApplyFault(Service::kAuth, req, res)) {
      call.rejection = "injected fault";
    } else if (req.path != "/v1/x509") {
      call.rejection = "no such path";
      AnswerError(res, 404, "NotAuthorizedOrNotFound", "no such path: " + req.path);
    } else if (call.rejection = problem; !call.rejection.empty()) {
      AnswerError(res, 401, "NotAuthenticated", call.rejection);
    } else {
      std::lock_guard lock(mu);
      const auto now = clock->Now();
      // Including `n`, the count of federation calls so far, gives each issued token a distinct
      // payload.
      json payload{{"iss", "devcloud"}, {"sub", instance_id}, {"tenant", options.tenancy}, {"n", federation_total}};
      Session session{.public_key_pem = PublicKeyOfPem(call.public_key)};
      if (token_lifetime) {
        session.expires = now + *token_lifetime;
        // Whole seconds since the epoch: now at 1000.7 s with a 3600 s lifetime gives exp 4600.
        payload["exp"] =
            std::chrono::floor<std::chrono::seconds>(now.time_since_epoch()).count() + token_lifetime->count();
      }
      // The third segment is the base64url SHA-256 of the payload JSON.
      const std::string token = Base64UrlEncode(R"({"alg":"RS256","kid":"devcloud","typ":"JWT"})") + "." +
                                Base64UrlEncode(payload.dump()) + "." + Base64UrlEncode(Sha256(payload.dump()));
      call.issued_token = token;
      sessions[token] = std::move(session);
      tokens.push_back(token);
      // Evicts the oldest tokens and their sessions so at most options.records stay valid.
      while (tokens.size() > options.records) {
        sessions.erase(tokens.front());
        tokens.pop_front();
      }
      res.status = 200;
      res.set_content(json{{"token", token}}.dump(), "application/json");
    }
    call.status = res.status;
    Log("auth: POST " + req.path + " " + std::to_string(res.status) +
        (call.rejection.empty() ? ", token issued" : ", " + call.rejection));
    // The earlier guard ended with its branch, so the lock is taken again here for the shared
    // counters.
    std::lock_guard lock(mu);
    ++federation_total;
    PushBounded(federation_calls, std::move(call), options.records);
    // Wakes any waiter blocked on a new call record.
    recorded.notify_all();
  });
}

}  // namespace senlo::devcloud
