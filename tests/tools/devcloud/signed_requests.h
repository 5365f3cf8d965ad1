/*
 * Builds requests to devcloud signed with RSA-SHA256 and sends them over TLS, without going
 * through the client library. SendSigned takes a Signed description and computes the Host, Date
 * and X-Content-SHA256 values. It joins one signing line per name in `headers`, signs the result
 * with SignBase64 and posts to 127.0.0.1. The Signed fields beyond the first five each spoil one
 * part of the request: they shift or drop the date, swap the body after signing, or leave out the
 * Authorization header. MetricBody supplies the payload the tests send, and HttpDate supplies the
 * date format.
 */
#pragma once

// Requests to devcloud signed the way a client signs them, built independently of the client
// library: RSA-SHA256 over the signing string, with the HTTP date of a given clock.

#include <httplib.h>

#include <chrono>
#include <ctime>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>

#include "platform/ssl_handles.h"
#include "tools/devcloud/crypto.h"

namespace senlo::devcloud {

// Reads the PEM private key from memory and signs `data` with SHA-256, returning the signature in
// Base64. It returns an empty string when the key does not parse or signing cannot start.
inline std::string SignBase64(const std::string& key_pem, const std::string& data) {
  platform::Bio bio(BIO_new_mem_buf(key_pem.data(), static_cast<int>(key_pem.size())));
  platform::EvpPkey key(PEM_read_bio_PrivateKey(bio.get(), nullptr, nullptr, nullptr));
  platform::EvpMdCtx ctx(EVP_MD_CTX_new());
  size_t size = 0;
  std::string signature;
  if (!key || EVP_DigestSignInit(ctx.get(), nullptr, EVP_sha256(), nullptr, key.get()) != 1 ||
      EVP_DigestSign(ctx.get(), nullptr, &size, reinterpret_cast<const unsigned char*>(data.data()), data.size()) !=
          1) {
    return "";
  }
  // The first EVP_DigestSign call, with no output buffer, only reported a size to reserve.
  signature.resize(size);
  EVP_DigestSign(ctx.get(), reinterpret_cast<unsigned char*>(signature.data()), &size,
                 reinterpret_cast<const unsigned char*>(data.data()), data.size());
  // The second call stores the length it actually wrote, so the string is cut to that length.
  signature.resize(size);
  return Base64Encode(signature);
}

// Formats `at` in UTC with gmtime_r, as "Day, DD Mon YYYY HH:MM:SS GMT". Fractions of a second are
// dropped by to_time_t.
inline std::string HttpDate(std::chrono::system_clock::time_point at) {
  const std::time_t t = std::chrono::system_clock::to_time_t(at);
  tm parts{};
  char text[64];
  std::strftime(text, sizeof text, "%a, %d %b %Y %H:%M:%S GMT", ::gmtime_r(&t, &parts));
  return text;
}

// Drops every line that starts with "-----", such as the PEM BEGIN and END lines, and joins the
// remaining lines with no newlines.
inline std::string Stripped(const std::string& pem) {
  std::string out;
  std::istringstream lines(pem);
  for (std::string line; std::getline(lines, line);) {
    if (!line.starts_with("-----")) out += line;
  }
  return out;
}

// One ATOMIC batch holding a single CpuUtilization metric with one datapoint. The unit is given
// under metadata and the resource under dimensions.
inline std::string MetricBody() {
  return nlohmann::json{{"batchAtomicity", "ATOMIC"},
                        {"metricData",
                         {{{"namespace", "kiv_computeagent"},
                           {"compartmentId", "kivid1.compartment.qe1..c"},
                           {"name", "CpuUtilization"},
                           {"dimensions", {{"resourceId", "kivid1.instance.qe1..i"}}},
                           {"metadata", {{"unit", "Percent"}}},
                           {"datapoints", {{{"timestamp", "2024-05-01T12:30:05Z"}, {"value", 12.5}, {"count", 1}}}}}}}}
      .dump();
}

// One signed request, and what a row may spoil in it.
struct Signed {
  // Used both as the POST path and in the "(request-target)" signing line.
  std::string path;
  std::string body;
  // Space-separated header names. Their order sets the order of the signing lines, and the text is
  // copied verbatim into the Authorization header.
  std::string headers;
  std::string key_id;
  std::string key_pem;
  // Added to `now` for the Date header. For example, -600s sends a date ten minutes old.
  std::chrono::seconds date_offset{0};
  bool without_date = false;       // No Date header; "date" still signed, over an empty value.
  std::string body_after_signing;  // Sent instead of `body` when set.
  // Leaves out the Authorization header entirely, although the signing string is still built.
  bool unsigned_request = false;
};

// Sends `s` to 127.0.0.1:`port` over TLS trusting the CA in `ca_path`, dated `now`.
inline httplib::Result SendSigned(int port, const std::string& ca_path, std::chrono::system_clock::time_point now,
                                  const Signed& s) {
  httplib::SSLClient client("127.0.0.1", port);
  client.set_ca_cert_path(ca_path.c_str());
  // Verification is on, so `ca_path` must hold the CA that signed devcloud's certificate.
  client.enable_server_certificate_verification(true);
  client.set_read_timeout(5, 0);
  const std::string host = "127.0.0.1:" + std::to_string(port);
  // Computed once so that the Date header and the signed "date" line carry the same text.
  const std::string date = s.without_date ? "" : HttpDate(now + s.date_offset);
  // The hash is always taken over `body`, so a `body_after_signing` no longer matches the header
  // or the signed hash.
  httplib::Headers headers = {{"Host", host}, {"X-Content-SHA256", Base64Encode(Sha256(s.body))}};
  if (!s.without_date) headers.emplace("Date", date);
  std::string signing;
  std::istringstream names(s.headers);
  for (std::string name; names >> name;) {
    if (!signing.empty()) signing += "\n";
    if (name == "(request-target)") signing += "(request-target): post " + s.path;
    if (name == "host") signing += "host: " + host;
    if (name == "date") signing += "date: " + date;
    // Counts the bytes of `body`, the body that was signed.
    if (name == "content-length") signing += "content-length: " + std::to_string(s.body.size());
    if (name == "content-type") signing += "content-type: application/json";
    if (name == "x-content-sha256") signing += "x-content-sha256: " + Base64Encode(Sha256(s.body));
  }
  if (!s.unsigned_request) {
    headers.emplace("Authorization", "Signature version=\"1\",headers=\"" + s.headers + "\",keyId=\"" + s.key_id +
                                         "\",algorithm=\"rsa-sha256\",signature=\"" + SignBase64(s.key_pem, signing) +
                                         "\"");
  }
  // An empty `body_after_signing` means there is no replacement, so an empty body cannot be sent
  // as one.
  const std::string& body = s.body_after_signing.empty() ? s.body : s.body_after_signing;
  return client.Post(s.path, headers, body, "application/json");
}

}  // namespace senlo::devcloud
