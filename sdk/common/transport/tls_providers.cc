/*
 * Loads TLS settings from PEM files and notices when those files change. ParseCertificates
 * re-encodes each certificate block that decodes into fresh PEM and records why it skipped any
 * other entry. ReadRootBundle applies it to a file and fails only when no certificate remains. The
 * TLS provider reads a CA bundle; the mTLS provider also reads a client certificate and key and
 * checks that they match. NewOrDefault records each file's size and modification time under mu_,
 * and WatchedFilesModified compares later stats against those and stores any new ones.
 */
#include "sdk/common/transport/tls_providers.h"

#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/x509.h>

#include "platform/errno_text.h"
#include "platform/file_read.h"
#include "platform/gofmt/sprintf.h"
#include "platform/ssl_handles.h"
#include "sdk/common/log/sdk_logger.h"

namespace senlo::common::transport {
namespace {

// Any filesystem error, on size or on time, becomes a failure that names the path.
Result<FileStat> Stat(const std::string& path) {
  std::error_code ec;
  const uintmax_t size = std::filesystem::file_size(path, ec);
  if (ec) return Fail(gofmt::Sprintf("stat %s: %s", path, platform::ErrnoText(ec.value())));
  const auto modified = std::filesystem::last_write_time(path, ec);
  if (ec) return Fail(gofmt::Sprintf("stat %s: %s", path, platform::ErrnoText(ec.value())));
  return FileStat{size, modified};
}

// Remembers `path`'s attributes in `stats` when they differ; true when they did.
bool RecordIfChanged(const std::string& path, std::optional<FileStat>& known) {
  // A file that cannot be stat'ed counts as unchanged; an empty `known` is always filled and
  // reported as a change.
  Result<FileStat> now = Stat(path);
  if (!now || (known && *known == *now)) return false;
  known = *now;
  return true;
}

}  // namespace

ParsedCertificates ParseCertificates(std::string_view pem) {
  ParsedCertificates parsed;
  platform::Bio in(BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size())));
  platform::Bio out(BIO_new(BIO_s_mem()));
  if (!in || !out) return parsed;
  for (int entry = 1;; ++entry) {
    char* name = nullptr;
    char* header = nullptr;
    unsigned char* data = nullptr;
    long length = 0;
    // The unread count before each read shows whether a failed read consumed anything.
    const auto unread = BIO_pending(in.get());
    const int read = PEM_read_bio(in.get(), &name, &header, &data, &length);
    const std::string type = name != nullptr ? name : "";
    // The bytes are copied before the OpenSSL buffers are freed.
    std::string bytes = data != nullptr ? std::string(reinterpret_cast<char*>(data), static_cast<size_t>(length)) : "";
    OPENSSL_free(name);
    OPENSSL_free(header);
    OPENSSL_free(data);
    if (read != 1) {
      const unsigned long error = ERR_peek_last_error();
      // Clearing the queue keeps this error from showing up in later OpenSSL calls.
      ERR_clear_error();
      // Only the end of the text has no further begin line; a block that does not decode is
      // skipped whole, and reading goes on after its end line.
      if (ERR_GET_LIB(error) == ERR_LIB_PEM && ERR_GET_REASON(error) == PEM_R_NO_START_LINE) break;
      parsed.skipped.push_back(gofmt::Sprintf("entry %d: not valid PEM data", entry));
      if (BIO_pending(in.get()) >= unread) break;  // Nothing consumed: no way forward.
      continue;
    }
    // Keys and other block types are reported by type and left out of the output.
    if (type != "CERTIFICATE" && type != "X509 CERTIFICATE" && type != "TRUSTED CERTIFICATE") {
      parsed.skipped.push_back(gofmt::Sprintf("entry %d: a %q block, not a certificate", entry, type));
      continue;
    }
    const auto* der = reinterpret_cast<const unsigned char*>(bytes.data());
    // A TRUSTED CERTIFICATE block carries extra trust data, so it is decoded with d2i_X509_AUX.
    platform::X509Cert cert(type == "TRUSTED CERTIFICATE" ? d2i_X509_AUX(nullptr, &der, static_cast<long>(bytes.size()))
                                                          : d2i_X509(nullptr, &der, static_cast<long>(bytes.size())));
    if (!cert || PEM_write_bio_X509(out.get(), cert.get()) != 1) {
      ERR_clear_error();
      parsed.skipped.push_back(gofmt::Sprintf("entry %d: the certificate does not parse", entry));
      continue;
    }
    ++parsed.count;
  }
  char* text = nullptr;
  const long size = BIO_get_mem_data(out.get(), &text);
  // With no certificate written, pem stays empty.
  if (size > 0) parsed.pem.assign(text, static_cast<size_t>(size));
  return parsed;
}

Result<std::string> ReadRootBundle(const std::string& path) {
  Result<std::string> pem = platform::ReadRegularFile(path, platform::kMaxCaBundleBytes);
  if (!pem) return pem;
  ParsedCertificates roots = ParseCertificates(*pem);
  // Skipped entries are only logged; the bundle fails only when it has no usable certificate.
  for (const std::string& why : roots.skipped) log::Logf("CA bundle %s: skipped %s", path, why);
  if (roots.count == 0) return Fail(gofmt::Sprintf("no certificates were added from the CA bundle %s", path));
  return std::move(roots.pem);
}

Result<void> CheckKeyPair(const std::string& cert_pem, const std::string& key_pem) {
  platform::Bio cert_bio(BIO_new_mem_buf(cert_pem.data(), static_cast<int>(cert_pem.size())));
  // Only the first certificate and the first key in each text are read and compared.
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
  // With no bundle path the system roots are kept, and WatchedFilesModified always reports false.
  if (ca_bundle_path_.empty()) return TLSConfig{};
  log::Debugf("Getting Initial Stats for file: %s", ca_bundle_path_);
  // The stat is taken before the read, so a change made in between shows up at the next check.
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
  log::Logf("Modification detected in cert/ca-bundle file: %s", ca_bundle_path_);
  return true;
}

Result<TLSConfig> DefaultMTLSConfigProvider::NewOrDefault() {
  Result<std::string> roots = ReadRootBundle(ca_bundle_path_);
  if (!roots) return Fail(std::move(roots.error()));
  Result<std::string> cert = platform::ReadRegularFile(client_cert_path_, platform::kMaxCredentialFileBytes);
  if (!cert) return Fail(std::move(cert.error()));
  Result<std::string> key = platform::ReadRegularFile(client_key_path_, platform::kMaxCredentialFileBytes);
  if (!key) return Fail(std::move(key.error()));
  if (Result<void> ok = CheckKeyPair(*cert, *key); !ok) return Fail(std::move(ok.error()));
  {
    platform::MutexLock lock(mu_);
    // Stats are stored only after every file has been read and the pair checked; a file that
    // cannot be stat'ed is left unwatched.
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
    // The copy lets `stat` change only when a modification is found.
    std::optional<FileStat> known = stat;
    if (!RecordIfChanged(path, known)) continue;
    log::Logf("Modification detected in cert/ca-bundle file: %s", path);
    stat = *known;
    modified = true;
  }
  return modified;
}

std::shared_ptr<TLSConfigProvider> GetTLSConfigTemplateForTransport(const platform::Env& env) {
  const std::string cert = env.Get("KIV_DEFAULT_CLIENT_CERTS_PATH");
  const std::string key = env.Get("KIV_DEFAULT_CLIENT_CERTS_PRIVATE_KEY_PATH");
  const std::string ca = env.Get("KIV_DEFAULT_CERTS_PATH");
  // Mutual TLS needs both a certificate and a key path; otherwise only the CA path is used, which
  // may be empty.
  if (!cert.empty() && !key.empty()) return std::make_shared<DefaultMTLSConfigProvider>(ca, cert, key);
  return std::make_shared<DefaultTLSConfigProvider>(ca);
}

}  // namespace senlo::common::transport
