/*
 * Makes and converts the certificates for mutual TLS with OpenSSL. GenerateCertificate makes a
 * P-521 key and hands it to FillCertificate, which sets the serial, validity, names and CA
 * extensions and signs with SHA-512. The certificate then comes back as PEM and DER, and the key
 * as PEM. Each OpenSSL object is held by a unique_ptr with its own free function, so every early
 * return frees it. Failures become Errors through SslError, which also empties OpenSSL's error
 * queue.
 */
#include "platform/pluginserve/mtls.h"

#include <openssl/bio.h>
#include <openssl/bn.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <memory>

#include "platform/handles.h"

namespace senlo::pluginserve {
namespace {

using platform::FreeWith;
using Bio = std::unique_ptr<BIO, FreeWith<BIO_free_all>>;
using BigNum = std::unique_ptr<BIGNUM, FreeWith<BN_free>>;
using EvpPkey = std::unique_ptr<EVP_PKEY, FreeWith<EVP_PKEY_free>>;
using X509Cert = std::unique_ptr<X509, FreeWith<X509_free>>;
using X509Ext = std::unique_ptr<X509_EXTENSION, FreeWith<X509_EXTENSION_free>>;

// 262980 hours is 30 years of 365.25 days (30 × 8766 hours), turned into seconds for
// X509_time_adj_ex.
constexpr long kValidSeconds = 262980L * 3600;  // 30 years.

// Reports the oldest queued OpenSSL error, or "unknown error" when none is queued, and clears the
// rest so no stale error is seen by a later call.
Error SslError(std::string_view what) {
  unsigned long code = ERR_get_error();
  char text[256] = "unknown error";
  if (code != 0) ERR_error_string_n(code, text, sizeof text);
  ERR_clear_error();
  return Error(std::string(what) + ": " + text);
}

// Copies what the memory BIO holds; the BIO keeps its own buffer and frees it with itself.
std::string BioText(BIO* bio) {
  char* data = nullptr;
  long size = BIO_get_mem_data(bio, &data);
  return std::string(data, static_cast<size_t>(size));
}

// The certificate is both issuer and subject in the context because it signs itself. The extension
// object is freed on return whether or not it was added.
bool AddExtension(X509* cert, int nid, const char* value) {
  X509V3_CTX ctx;
  X509V3_set_ctx_nodb(&ctx);
  X509V3_set_ctx(&ctx, cert, cert, nullptr, nullptr, 0);
  X509Ext ext(X509V3_EXT_conf_nid(nullptr, &ctx, nid, value));
  return ext != nullptr && X509_add_ext(cert, ext.get(), -1) == 1;
}

Result<void> FillCertificate(X509* cert, EVP_PKEY* key, std::chrono::system_clock::time_point now) {
  BigNum serial(BN_new());
  if (!serial || BN_rand(serial.get(), 128, BN_RAND_TOP_ANY, BN_RAND_BOTTOM_ANY) != 1 ||
      BN_to_ASN1_INTEGER(serial.get(), X509_get_serialNumber(cert)) == nullptr) {
    return Fail(SslError("certificate serial"));
  }
  // Backdated 30 seconds so that a peer whose clock is slightly behind still sees the certificate
  // as valid.
  time_t start = std::chrono::system_clock::to_time_t(now) - 30;
  X509_NAME* name = X509_get_subject_name(cert);
  // Subject O=senlo, CN=localhost. The issuer is set to that same name, matching the
  // self-signature.
  if (X509_set_version(cert, X509_VERSION_3) != 1 ||
      X509_time_adj_ex(X509_getm_notBefore(cert), 0, 0, &start) == nullptr ||
      X509_time_adj_ex(X509_getm_notAfter(cert), 0, kValidSeconds, &start) == nullptr ||
      X509_NAME_add_entry_by_txt(name, "O", MBSTRING_ASC, reinterpret_cast<const unsigned char*>("senlo"), -1, -1, 0) !=
          1 ||
      X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>("localhost"), -1, -1,
                                 0) != 1 ||
      X509_set_issuer_name(cert, name) != 1 || X509_set_pubkey(cert, key) != 1) {
    return Fail(SslError("certificate fields"));
  }
  // Self-signed and acting as its own CA, so the peer can pin it as its only root.
  if (!AddExtension(cert, NID_basic_constraints, "critical,CA:TRUE") ||
      !AddExtension(cert, NID_key_usage, "critical,digitalSignature,keyEncipherment,keyCertSign") ||
      !AddExtension(cert, NID_ext_key_usage, "serverAuth,clientAuth") ||
      !AddExtension(cert, NID_subject_alt_name, "DNS:localhost")) {
    return Fail(SslError("certificate extensions"));
  }
  // X509_sign returns the signature's size, and 0 on failure.
  if (X509_sign(cert, key, EVP_sha512()) == 0) return Fail(SslError("certificate signature"));
  return {};
}

}  // namespace

Result<Certificate> GenerateCertificate(std::chrono::system_clock::time_point now) {
  EvpPkey key(EVP_EC_gen("P-521"));
  if (!key) return Fail(SslError("generating key"));
  X509Cert cert(X509_new());
  if (!cert) return Fail(SslError("allocating certificate"));
  if (Result<void> filled = FillCertificate(cert.get(), key.get(), now); !filled) return Fail(filled.error());

  Certificate out;
  Bio cert_pem(BIO_new(BIO_s_mem()));
  Bio key_pem(BIO_new(BIO_s_mem()));
  if (!cert_pem || !key_pem || PEM_write_bio_X509(cert_pem.get(), cert.get()) != 1 ||
      PEM_write_bio_PrivateKey(key_pem.get(), key.get(), nullptr, nullptr, 0, nullptr, nullptr) != 1) {
    return Fail(SslError("encoding certificate"));
  }
  out.cert_pem = BioText(cert_pem.get());
  out.key_pem = BioText(key_pem.get());
  unsigned char* der = nullptr;
  // Given a null pointer, i2d_X509 allocates der itself, which is released after the copy.
  int der_size = i2d_X509(cert.get(), &der);
  if (der_size <= 0) return Fail(SslError("encoding certificate"));
  out.cert_der.assign(reinterpret_cast<char*>(der), static_cast<size_t>(der_size));
  OPENSSL_free(der);
  return out;
}

std::string EncodeBase64Raw(std::string_view bytes) {
  // Room for fully padded output plus the NUL that EVP_EncodeBlock appends. For 5 bytes that is
  // 4*((5+2)/3)+1 = 9; n is 8, and stripping one "=" leaves 7.
  std::string out(4 * ((bytes.size() + 2) / 3) + 1, '\0');
  int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                          reinterpret_cast<const unsigned char*>(bytes.data()), static_cast<int>(bytes.size()));
  out.resize(static_cast<size_t>(n));
  while (!out.empty() && out.back() == '=') out.pop_back();
  return out;
}

Result<std::string> DecodeBase64Raw(std::string_view text) {
  // No byte count encodes to 1 mod 4 characters, and "=" is refused because the input must be
  // unpadded.
  if (text.size() % 4 == 1 || text.find('=') != std::string_view::npos) return Fail("illegal base64 data");
  std::string padded(text);
  // Pads to a multiple of 4. For example, 7 characters get one "=" and decode to 6 bytes, which
  // the resize below cuts to 5.
  padded.append((4 - padded.size() % 4) % 4, '=');
  std::string out(padded.size() / 4 * 3, '\0');
  int n = EVP_DecodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                          reinterpret_cast<const unsigned char*>(padded.data()), static_cast<int>(padded.size()));
  if (n < 0) return Fail("illegal base64 data");
  // EVP_DecodeBlock counts padding as zero bytes.
  out.resize(static_cast<size_t>(n) - (padded.size() - text.size()));
  return out;
}

Result<std::string> DerToPem(std::string_view der) {
  const auto* data = reinterpret_cast<const unsigned char*>(der.data());
  // d2i_X509 reads one certificate and ignores any bytes after it.
  X509Cert cert(d2i_X509(nullptr, &data, static_cast<long>(der.size())));
  if (!cert) return Fail(SslError("parsing certificate"));
  Bio pem(BIO_new(BIO_s_mem()));
  if (!pem || PEM_write_bio_X509(pem.get(), cert.get()) != 1) return Fail(SslError("encoding certificate"));
  return BioText(pem.get());
}

Result<int> CountPemCertificates(std::string_view pem) {
  // A read-only BIO over pem's own bytes, so pem must outlive it.
  Bio bio(BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size())));
  if (!bio) return Fail(SslError("reading certificates"));
  int count = 0;
  while (X509Cert cert{PEM_read_bio_X509(bio.get(), nullptr, nullptr, nullptr)}) ++count;
  // Peeked rather than taken, so SslError below still finds the error in the queue.
  unsigned long err = ERR_peek_last_error();
  // Running out of PEM blocks is the normal end; anything else is a malformed block.
  bool clean_end = ERR_GET_LIB(err) == ERR_LIB_PEM && ERR_GET_REASON(err) == PEM_R_NO_START_LINE;
  if (err != 0 && !clean_end) return Fail(SslError("reading certificates"));
  ERR_clear_error();
  // Input with no PEM certificate block ends cleanly with zero and fails here.
  if (count == 0) return Fail("no certificate found");
  return count;
}

}  // namespace senlo::pluginserve
