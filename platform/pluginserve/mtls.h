#pragma once

// Certificates for mutual TLS between host and plugin: each side makes a fresh self-signed one
// per run; the plugin sends its own in the handshake line as unpadded base64 DER.

#include <chrono>
#include <string>
#include <string_view>

#include "platform/error.h"

namespace senlo::pluginserve {

struct Certificate {
  std::string cert_pem;
  std::string key_pem;  // PKCS#8.
  std::string cert_der;
};

// A fresh self-signed ECDSA P-521 (SHA-512) certificate for DNS name "localhost", good for
// server and client authentication, valid from 30 seconds before `now` for 30 years.
[[nodiscard]] Result<Certificate> GenerateCertificate(std::chrono::system_clock::time_point now);

// Standard base64 without "=" padding, and back.
std::string EncodeBase64Raw(std::string_view bytes);
[[nodiscard]] Result<std::string> DecodeBase64Raw(std::string_view text);

// The PEM form of one DER certificate.
[[nodiscard]] Result<std::string> DerToPem(std::string_view der);

// How many certificates `pem` holds; an error if it holds none or a malformed one.
[[nodiscard]] Result<int> CountPemCertificates(std::string_view pem);

}  // namespace senlo::pluginserve
