/*
 * Builds an in-memory test PKI with OpenSSL. The constructor makes a self-signed EC P-256 root
 * once, and Issue makes leaf certificates signed with that root's key. The helpers create a key,
 * set a certificate's serial, validity window, common name and public key, and add X.509v3
 * extensions in an issuer's context. They also write keys and certificates out as PEM. Impl keeps
 * the root key, certificate and serial counter for the object's lifetime, since every Issue call
 * signs with them and takes the next serial.
 */
#include "tests/sdk/common/transport/test_pki.h"

#include <openssl/ec.h>
#include <openssl/x509v3.h>

#include <stdexcept>

#include "platform/ssl_handles.h"

namespace senlo::common::testing {
namespace {

platform::EvpPkey NewKey() { return platform::EvpPkey(EVP_EC_gen("P-256")); }

// The data pointer from BIO_get_mem_data belongs to the BIO, so it is copied into a string before
// bio is freed.
std::string KeyPem(EVP_PKEY* key) {
  platform::Bio bio(BIO_new(BIO_s_mem()));
  PEM_write_bio_PrivateKey(bio.get(), key, nullptr, nullptr, 0, nullptr, nullptr);
  char* data = nullptr;
  const long n = BIO_get_mem_data(bio.get(), &data);
  return std::string(data, static_cast<size_t>(n));
}

std::string CertToPem(X509* cert) {
  platform::Bio bio(BIO_new(BIO_s_mem()));
  PEM_write_bio_X509(bio.get(), cert);
  char* data = nullptr;
  const long n = BIO_get_mem_data(bio.get(), &data);
  return std::string(data, static_cast<size_t>(n));
}

// The context gives the extension code both issuer and subject, which values such as "hash" and
// "keyid:always" need to derive key identifiers. A value it can't build throws with that value.
// X509_add_ext stores its own copy, so ext is freed here.
void AddExtension(X509* cert, X509* issuer, int nid, const std::string& value) {
  X509V3_CTX ctx;
  X509V3_set_ctx(&ctx, issuer, cert, nullptr, nullptr, 0);
  X509_EXTENSION* ext = X509V3_EXT_conf_nid(nullptr, &ctx, nid, value.c_str());
  if (ext == nullptr) throw std::runtime_error("bad extension " + value);
  X509_add_ext(cert, ext, -1);
  X509_EXTENSION_free(ext);
}

// Version value 2 means X.509 v3, since the field counts from zero. Validity starts an hour in the
// past, so a certificate checked right after creation is already valid despite small clock
// differences, and it lasts 30 days.
platform::X509Cert NewCert(const std::string& name, EVP_PKEY* key, long serial) {
  platform::X509Cert cert(X509_new());
  X509_set_version(cert.get(), 2);
  ASN1_INTEGER_set(X509_get_serialNumber(cert.get()), serial);
  X509_gmtime_adj(X509_getm_notBefore(cert.get()), -3600);
  X509_gmtime_adj(X509_getm_notAfter(cert.get()), 3600L * 24 * 30);
  X509_NAME* subject = X509_get_subject_name(cert.get());
  X509_NAME_add_entry_by_txt(subject, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>(name.c_str()), -1, -1,
                             0);
  X509_set_pubkey(cert.get(), key);
  return cert;
}

}  // namespace

struct TestCa::Impl {
  platform::EvpPkey key;
  platform::X509Cert cert;
  // Serial 1 belongs to the root; issued certificates count up from 2. The counter is mutable so
  // the const Issue can advance it.
  mutable long next_serial = 2;
};

TestCa::TestCa(const std::string& name) : impl_(std::make_unique<Impl>()) {
  impl_->key = NewKey();
  impl_->cert = NewCert(name, impl_->key.get(), 1);
  // Self-signed: the issuer name is copied from the subject, and the root's own key signs it
  // below.
  X509_set_issuer_name(impl_->cert.get(), X509_get_subject_name(impl_->cert.get()));
  AddExtension(impl_->cert.get(), impl_->cert.get(), NID_basic_constraints, "critical,CA:TRUE");
  AddExtension(impl_->cert.get(), impl_->cert.get(), NID_key_usage, "critical,keyCertSign,cRLSign");
  AddExtension(impl_->cert.get(), impl_->cert.get(), NID_subject_key_identifier, "hash");
  X509_sign(impl_->cert.get(), impl_->key.get(), EVP_sha256());
  // self_ keeps the root's PEM certificate and key.
  self_ = KeyPair{CertToPem(impl_->cert.get()), KeyPem(impl_->key.get())};
}

TestCa::~TestCa() = default;

KeyPair TestCa::Issue(const std::string& common_name, const std::vector<std::string>& dns,
                      const std::vector<std::string>& ips) const {
  platform::EvpPkey key = NewKey();
  platform::X509Cert cert = NewCert(common_name, key.get(), impl_->next_serial++);
  X509_set_issuer_name(cert.get(), X509_get_subject_name(impl_->cert.get()));
  std::string san;
  for (const std::string& d : dns) san += (san.empty() ? "DNS:" : ",DNS:") + d;
  for (const std::string& ip : ips) san += (san.empty() ? "IP:" : ",IP:") + ip;
  if (!san.empty()) AddExtension(cert.get(), impl_->cert.get(), NID_subject_alt_name, san);
  AddExtension(cert.get(), impl_->cert.get(), NID_basic_constraints, "critical,CA:FALSE");
  AddExtension(cert.get(), impl_->cert.get(), NID_ext_key_usage, "serverAuth,clientAuth");
  // keyid:always requires the issuer to have a subject key identifier, which the constructor gives
  // the root.
  AddExtension(cert.get(), impl_->cert.get(), NID_authority_key_identifier, "keyid:always");
  X509_sign(cert.get(), impl_->key.get(), EVP_sha256());
  return KeyPair{CertToPem(cert.get()), KeyPem(key.get())};
}

}  // namespace senlo::common::testing
