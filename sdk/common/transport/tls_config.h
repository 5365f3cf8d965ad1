#pragma once

// TLS settings of a transport, as plain data: PEM texts, not parsed objects.

#include <optional>
#include <string>

namespace senlo::common::transport {

enum class TlsVersion { kTls12, kTls13 };

struct TLSConfig {
  // PEM certificates that replace the system's root certificates; nullopt keeps the system's.
  std::optional<std::string> root_ca_pem;
  // The client certificate and its private key (mutual TLS). The key is a secret: never logged.
  std::optional<std::string> client_cert_pem;
  std::optional<std::string> client_key_pem;
  TlsVersion min_version = TlsVersion::kTls12;
  // OpenSSL cipher list for TLS 1.2 and below; empty keeps the library's default.
  std::string cipher_list;
};

}  // namespace senlo::common::transport
