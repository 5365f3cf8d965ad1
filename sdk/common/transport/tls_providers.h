#pragma once

// Sources of TLS configurations whose certificate files an operator may replace while the
// process runs: each provider builds a configuration from its files and reports whether they
// changed (size or modification time) since it last read them. Thread-safe.

#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/env.h"
#include "platform/error.h"
#include "platform/mutex.h"
#include "sdk/common/transport/tls_config.h"

namespace senlo::common::transport {

class TLSConfigProvider {
 public:
  virtual ~TLSConfigProvider() = default;
  [[nodiscard]] virtual Result<TLSConfig> NewOrDefault() = 0;
  virtual bool WatchedFilesModified() = 0;
};

// A file's attributes as the providers compare them.
struct FileStat {
  uintmax_t size = 0;
  std::filesystem::file_time_type modified;
  friend bool operator==(const FileStat&, const FileStat&) = default;
};

// The system roots, or only the certificates of `ca_bundle_path` when it is not empty.
class DefaultTLSConfigProvider final : public TLSConfigProvider {
 public:
  explicit DefaultTLSConfigProvider(std::string ca_bundle_path) : ca_bundle_path_(std::move(ca_bundle_path)) {}
  Result<TLSConfig> NewOrDefault() override SENLO_EXCLUDES(mu_);
  bool WatchedFilesModified() override SENLO_EXCLUDES(mu_);

 private:
  const std::string ca_bundle_path_;
  platform::Mutex mu_;
  std::optional<FileStat> current_stat_ SENLO_GUARDED_BY(mu_);
};

// The roots of `ca_bundle_path` and one client certificate with its key (mutual TLS).
class DefaultMTLSConfigProvider final : public TLSConfigProvider {
 public:
  DefaultMTLSConfigProvider(std::string ca_bundle_path, std::string client_cert_path, std::string client_key_path)
      : ca_bundle_path_(std::move(ca_bundle_path)),
        client_cert_path_(std::move(client_cert_path)),
        client_key_path_(std::move(client_key_path)) {}
  Result<TLSConfig> NewOrDefault() override SENLO_EXCLUDES(mu_);
  bool WatchedFilesModified() override SENLO_EXCLUDES(mu_);

 private:
  const std::string ca_bundle_path_;
  const std::string client_cert_path_;
  const std::string client_key_path_;
  platform::Mutex mu_;
  std::map<std::string, FileStat> watched_files_stats_ SENLO_GUARDED_BY(mu_);
};

// From KIV_DEFAULT_CLIENT_CERTS_PATH, KIV_DEFAULT_CLIENT_CERTS_PRIVATE_KEY_PATH and
// KIV_DEFAULT_CERTS_PATH: mutual TLS when both client paths are set, else plain TLS.
std::shared_ptr<TLSConfigProvider> GetTLSConfigTemplateForTransport(const platform::Env& env);

// The certificates of a PEM text that parse, for a root pool: a malformed entry is passed
// over rather than spoiling the whole pool when it is loaded.
struct ParsedCertificates {
  std::string pem;                   // Each certificate that parses, re-encoded, in text order.
  int count = 0;                     // How many certificates `pem` holds.
  std::vector<std::string> skipped;  // Why each other entry was passed over.
};
ParsedCertificates ParseCertificates(std::string_view pem);

// PEM roots read from `path`, those that parse; fails when the file cannot be read or holds no
// certificate that parses. Entries passed over are logged.
[[nodiscard]] Result<std::string> ReadRootBundle(const std::string& path);

// A client certificate and its key that belong together (PEM texts).
[[nodiscard]] Result<void> CheckKeyPair(const std::string& cert_pem, const std::string& key_pem);

}  // namespace senlo::common::transport
