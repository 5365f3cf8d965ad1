/*
 * Checks the parts of a signed HTTP request. ReadSignature pulls the header list, key id and
 * signature out of the Authorization header. SigningString rebuilds the text those were computed
 * over. CheckBodyHeaders and CheckDate each name the first problem they find, or return empty.
 * Fingerprint and PublicKeyOfPem turn certificates and base64 key bodies into the forms the checks
 * compare against.
 */
#include "tools/devcloud/signature.h"

#include <time.h>

#include <cstdio>
#include <regex>
#include <sstream>

#include "platform/ascii.h"
#include "platform/ssl_handles.h"
#include "tools/devcloud/crypto.h"
#include "tools/devcloud/internal.h"

namespace senlo::devcloud {

SignedRequest ReadSignature(const httplib::Request& req) {
  // The whole header must match, with the fields in this exact order and the algorithm fixed. Any
  // other form returns a default result with well_formed false.
  static const std::regex kAuthorization(
      R"re(Signature version="1",headers="([^"]*)",keyId="([^"]*)",algorithm="rsa-sha256",signature="([^"]*)")re");
  std::smatch m;
  const std::string authorization = req.get_header_value("Authorization");
  if (!std::regex_match(authorization, m, kAuthorization)) return {};
  return {.well_formed = true, .headers = m[1].str(), .key_id = m[2].str(), .signature = m[3].str()};
}

std::string SigningString(const httplib::Request& req, const std::string& headers) {
  std::string out;
  std::istringstream names(headers);
  // Names are split on whitespace and kept as written. A header missing from the request adds the
  // name with an empty value. For example, "date (request-target)" on GET /x gives "date:
  // <value>\n(request-target): get /x".
  for (std::string name; names >> name;) {
    if (!out.empty()) out += '\n';
    if (name == "(request-target)") {
      out += "(request-target): " + platform::ToLower(req.method) + " " + req.target;
    } else {
      out += name + ": " + req.get_header_value(name);
    }
  }
  return out;
}

std::string CheckBodyHeaders(const httplib::Request& req) {
  // The checks run in this order and only the first failure is reported. Content-Type must equal
  // "application/json" exactly, so one with a charset parameter fails.
  if (req.get_header_value("Content-Length") != std::to_string(req.body.size())) return "content-length";
  if (req.get_header_value("Content-Type") != "application/json") return "content-type";
  if (req.get_header_value("X-Content-SHA256") != Base64Encode(Sha256(req.body))) return "body digest";
  return "";
}

std::optional<std::chrono::system_clock::time_point> ParseHttpDate(const std::string& text) {
  tm parts{};
  const char* end = ::strptime(text.c_str(), "%a, %d %b %Y %H:%M:%S GMT", &parts);
  // The whole text must be consumed, so trailing characters make the date invalid.
  if (end == nullptr || *end != '\0') return std::nullopt;
  // timegm reads the parts as UTC, matching the GMT in the format.
  return std::chrono::system_clock::from_time_t(::timegm(&parts));
}

std::string CheckDate(const httplib::Request& req, std::chrono::system_clock::time_point now) {
  const std::optional<std::chrono::system_clock::time_point> date = ParseHttpDate(req.get_header_value("Date"));
  if (!date) return "date header missing or not an HTTP date";
  // The comparisons are strict, so a date exactly five minutes off still passes.
  if (*date > now + std::chrono::minutes(5) || *date < now - std::chrono::minutes(5)) {
    return "date header more than 5 minutes off";
  }
  return "";
}

std::string Fingerprint(const std::string& cert_pem) {
  platform::Bio bio(BIO_new_mem_buf(cert_pem.data(), static_cast<int>(cert_pem.size())));
  platform::X509Cert cert(PEM_read_bio_X509(bio.get(), nullptr, nullptr, nullptr));
  if (!cert) return "";
  unsigned char md[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  X509_digest(cert.get(), EVP_sha1(), md, &len);
  std::string out;
  char pair[3];
  // Each SHA-1 byte becomes two lowercase hex digits joined by colons: 20 bytes give 59
  // characters. The buffer holds the two digits plus the terminator.
  for (unsigned int i = 0; i < len; ++i) {
    std::snprintf(pair, sizeof pair, "%02x", md[i]);
    out += (i == 0 ? "" : ":") + std::string(pair);
  }
  return out;
}

std::string PublicKeyOfPem(const std::string& body) {
  std::string pem = "-----BEGIN PUBLIC KEY-----\n";
  // The body is wrapped at 64 columns: a 150-character body becomes lines of 64, 64 and 22.
  for (size_t i = 0; i < body.size(); i += 64) pem += body.substr(i, 64) + "\n";
  pem += "-----END PUBLIC KEY-----\n";
  platform::Bio bio(BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size())));
  platform::EvpPkey key(PEM_read_bio_PUBKEY(bio.get(), nullptr, nullptr, nullptr));
  return key ? pem : "";
}

}  // namespace senlo::devcloud
