#include "sdk/common/transport/tls_providers.h"

#include <openssl/err.h>

#include <cerrno>
#include <fstream>
#include <sstream>

#include "platform/errno_text.h"
#include "platform/gofmt/sprintf.h"
#include "platform/ssl_handles.h"
#include "sdk/common/log/sdk_logger.h"

namespace senlo::common {
namespace {

Result<FileStat> Stat(const std::string& path) {
  std::error_code ec;
  const uintmax_t size = std::filesystem::file_size(path, ec);
  if (ec) return Fail(gofmt::Sprintf("stat %s: %s", path, platform::ErrnoText(ec.value())));
  const auto modified = std::filesystem::last_write_time(path, ec);
  if (ec) return Fail(gofmt::Sprintf("stat %s: %s", path, platform::ErrnoText(ec.value())));
  return FileStat{size, modified};
}

Result<std::string> ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return Fail(gofmt::Sprintf("open %s: %s", path, platform::ErrnoText(errno)));
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

// Remembers `path`'s attributes in `stats` when they differ; true when they did.
bool RecordIfChanged(const std::string& path, std::optional<FileStat>& known) {
  Result<FileStat> now = Stat(path);
  if (!now || (known && *known == *now)) return false;
  known = *now;
  return true;
}

}  // namespace

int CountCertificates(std::string_view pem) {
  platform::Bio bio(BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size())));
  int count = 0;
  while (bio) {
    platform::X509Cert cert(PEM_read_bio_X509(bio.get(), nullptr, nullptr, nullptr));
    if (!cert) break;
    ++count;
  }
  ERR_clear_error();
  return count;
}


Result<std::string> ReadRootBundle(const std::string& path) {
  Result<std::string> pem = ReadFile(path);
  if (!pem) return pem;
  if (CountCertificates(*pem) == 0)
    return Fail(gofmt::Sprintf("no certificates were added from the CA bundle %s", path));
  return pem;
}

Result<void> CheckKeyPair(const std::string& cert_pem, const std::string& key_pem) {
  platform::Bio cert_bio(BIO_new_mem_buf(cert_pem.data(), static_cast<int>(cert_pem.size())));
  platform::X509Cert cert(PEM_read_bio_X509(cert_bio.get(), nullptr, nullptr, nullptr));
  if (!cert) {
    ERR_clear_error();
    return Fail("tls: failed to find any PEM data in certificate input");
  }
  platform::Bio key_bio(BIO_new_mem_buf(key_pem.data(), static_cast<int>(key_pem.size())));
  platform::EvpPkey key(PEM_read_bio_PrivateKey(key_bio.get(), nullptr, nullptr, nullptr));
  if (!key) {
    ERR_clear_error();
    return Fail("tls: failed to find any PEM data in key input");
  }
  if (X509_check_private_key(cert.get(), key.get()) != 1) {
    ERR_clear_error();
    return Fail("tls: private key does not match public key");
  }
  return {};
}

Result<TLSConfig> DefaultTLSConfigProvider::NewOrDefault() {
  if (ca_bundle_path_.empty()) return TLSConfig{};
  Debugf("Getting Initial Stats for file: %s", ca_bundle_path_);
  Result<FileStat> stat = Stat(ca_bundle_path_);
  if (!stat) return Fail(std::move(stat.error()));
  {
    platform::MutexLock lock(mu_);
    current_stat_ = *stat;
  }
  Result<std::string> roots = ReadRootBundle(ca_bundle_path_);
  if (!roots) return Fail(std::move(roots.error()));
  return TLSConfig{.root_ca_pem = std::move(*roots)};
}

bool DefaultTLSConfigProvider::WatchedFilesModified() {
  if (ca_bundle_path_.empty()) return false;
  platform::MutexLock lock(mu_);
  if (!RecordIfChanged(ca_bundle_path_, current_stat_)) return false;
  Logf("Modification detected in cert/ca-bundle file: %s", ca_bundle_path_);
  return true;
}

Result<TLSConfig> DefaultMTLSConfigProvider::NewOrDefault() {
  Result<std::string> roots = ReadRootBundle(ca_bundle_path_);
  if (!roots) return Fail(std::move(roots.error()));
  Result<std::string> cert = ReadFile(client_cert_path_);
  if (!cert) return Fail(std::move(cert.error()));
  Result<std::string> key = ReadFile(client_key_path_);
  if (!key) return Fail(std::move(key.error()));
  if (Result<void> ok = CheckKeyPair(*cert, *key); !ok) return Fail(std::move(ok.error()));
  {
    platform::MutexLock lock(mu_);
    for (const std::string* path : {&ca_bundle_path_, &client_cert_path_, &client_key_path_}) {
      if (Result<FileStat> stat = Stat(*path)) watched_files_stats_[*path] = *stat;
    }
  }
  return TLSConfig{
      .root_ca_pem = std::move(*roots), .client_cert_pem = std::move(*cert), .client_key_pem = std::move(*key)};
}

bool DefaultMTLSConfigProvider::WatchedFilesModified() {
  platform::MutexLock lock(mu_);
  bool modified = false;
  for (auto& [path, stat] : watched_files_stats_) {
    if (path.empty()) continue;
    std::optional<FileStat> known = stat;
    if (!RecordIfChanged(path, known)) continue;
    Logf("Modification detected in cert/ca-bundle file: %s", path);
    stat = *known;
    modified = true;
  }
  return modified;
}

std::shared_ptr<TLSConfigProvider> GetTLSConfigTemplateForTransport(const platform::Env& env) {
  const std::string cert = env.Get("KIV_DEFAULT_CLIENT_CERTS_PATH");
  const std::string key = env.Get("KIV_DEFAULT_CLIENT_CERTS_PRIVATE_KEY_PATH");
  const std::string ca = env.Get("KIV_DEFAULT_CERTS_PATH");
  if (!cert.empty() && !key.empty()) return std::make_shared<DefaultMTLSConfigProvider>(ca, cert, key);
  return std::make_shared<DefaultTLSConfigProvider>(ca);
}

}  // namespace senlo::common
