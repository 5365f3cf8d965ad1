#pragma once

// Reading and checking the HTTP signature of a request, as the cloud's services do.

#include <httplib.h>

#include <chrono>
#include <string>

namespace senlo::devcloud {

struct SignedRequest {
  bool well_formed = false;  // The Authorization header has the one form a signature takes.
  std::string headers, key_id, signature;
};

SignedRequest ReadSignature(const httplib::Request& req);
// The signing string over the named headers, as the signer builds it.
std::string SigningString(const httplib::Request& req, const std::string& headers);
// What is wrong with the length, type and digest headers of a body; "" when nothing.
std::string CheckBodyHeaders(const httplib::Request& req);
// What is wrong with the Date header, judged at `now`; "" when nothing.
std::string CheckDate(const httplib::Request& req, std::chrono::system_clock::time_point now);
// SHA-1 of the certificate's DER as "aa:bb:..."; "" when it does not parse.
std::string Fingerprint(const std::string& cert_pem);
// A "PUBLIC KEY" PEM block of base64 `body` (as federation carries it), or "" when that is no key.
std::string PublicKeyOfPem(const std::string& body);

}  // namespace senlo::devcloud
