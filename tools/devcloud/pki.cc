/*
 * Builds X.509 certificates in memory with OpenSSL and hands them back as PEM text, and reads PEM
 * certificates back for checks. MakeCertificate generates a key and fills in serial, validity,
 * subject and extensions. It then signs with the issuer's key, or with its own key when there is
 * no issuer. Ca keeps one self-signed CA pair and passes it as the issuer for each leaf. The
 * parsing helpers wrap OpenSSL objects in owning handles, so every early return frees them. Any
 * OpenSSL failure while building aborts the process.
 */
#include "tools/devcloud/pki.h"

#include <openssl/rand.h>
#include <openssl/x509v3.h>

#include <cstdio>
#include <cstdlib>

#include "platform/ssl_handles.h"

namespace senlo::devcloud {
namespace {

// Used where a failure leaves nothing meaningful to return. It reports the step to standard error
// and aborts without unwinding.
[[noreturn]] void Die(const char* what) {
  std::fprintf(stderr, "devcloud: %s failed\n", what);
  std::abort();
}

// BIO_get_mem_data points into the BIO's own buffer, so the text is copied before the caller frees
// the BIO.
std::string BioText(BIO* bio) {
  char* data = nullptr;
  const long n = BIO_get_mem_data(bio, &data);
  return std::string(data, static_cast<size_t>(n));
}

// A PEM that does not parse yields an empty handle, which callers test before use.
platform::X509Cert ParseCert(const std::string& pem) {
  platform::Bio bio(BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size())));
  return platform::X509Cert(PEM_read_bio_X509(bio.get(), nullptr, nullptr, nullptr));
}

platform::EvpPkey ParseKey(const std::string& pem) {
  platform::Bio bio(BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size())));
  return platform::EvpPkey(PEM_read_bio_PrivateKey(bio.get(), nullptr, nullptr, nullptr));
}

void AddAttribute(X509_NAME* name, const SubjectAttribute& attribute) {
  const auto* bytes = reinterpret_cast<const unsigned char*>(attribute.value.data());
  const int len = static_cast<int>(attribute.value.size());
  // A text value is stored as UTF-8. Otherwise the raw bytes are stored as a BIT STRING. Position
  // -1 and set 0 append each attribute as its own entry, after the ones before it.
  const int type = attribute.text ? MBSTRING_UTF8 : V_ASN1_BIT_STRING;
  if (X509_NAME_add_entry_by_txt(name, attribute.name.c_str(), type, bytes, len, -1, 0) != 1) {
    Die("adding a subject attribute");
  }
}

void AddExtension(X509* cert, X509* issuer, int nid, const std::string& value) {
  X509V3_CTX ctx;
  // The context names the signer as issuer. The "hash" and "keyid:always" values take the subject
  // and authority key identifiers from it.
  X509V3_set_ctx(&ctx, issuer, cert, nullptr, nullptr, 0);
  X509_EXTENSION* ext = X509V3_EXT_conf_nid(nullptr, &ctx, nid, value.c_str());
  if (ext == nullptr) Die("making an extension");
  X509_add_ext(cert, ext, -1);
  X509_EXTENSION_free(ext);
}

void SetRandomSerial(X509* cert) {
  unsigned char bytes[8];
  if (RAND_bytes(bytes, sizeof bytes) != 1) Die("RAND_bytes");
  // Clearing the top bit keeps the DER integer non-negative, so the serial carries at most 63
  // random bits.
  bytes[0] &= 0x7f;  // Positive.
  BIGNUM* bn = BN_bin2bn(bytes, sizeof bytes, nullptr);
  if (bn == nullptr || BN_to_ASN1_INTEGER(bn, X509_get_serialNumber(cert)) == nullptr) Die("serial");
  BN_free(bn);
}

}  // namespace

KeyPair MakeCertificate(const CertificateSpec& spec, const KeyPair* issuer) {
  // rsa_bits of 0 selects an EC P-256 key. Any positive value selects an RSA key of that size.
  platform::EvpPkey key(spec.rsa_bits > 0 ? EVP_RSA_gen(static_cast<unsigned>(spec.rsa_bits)) : EVP_EC_gen("P-256"));
  if (!key) Die("key generation");
  platform::X509Cert cert(X509_new());
  if (!cert) Die("X509_new");
  // Version value 2 is X.509 v3, which the extensions added below need.
  X509_set_version(cert.get(), 2);
  SetRandomSerial(cert.get());
  // notBefore is set an hour in the past, so a verifier whose clock runs up to an hour behind
  // still accepts the certificate.
  X509_gmtime_adj(X509_getm_notBefore(cert.get()), -3600);
  X509_gmtime_adj(X509_getm_notAfter(cert.get()), spec.lifetime_seconds);
  X509_NAME* name = X509_get_subject_name(cert.get());
  for (const SubjectAttribute& attribute : spec.subject) AddAttribute(name, attribute);
  X509_set_pubkey(cert.get(), key.get());

  platform::X509Cert issuer_cert = issuer != nullptr ? ParseCert(issuer->cert_pem) : nullptr;
  platform::EvpPkey issuer_key = issuer != nullptr ? ParseKey(issuer->key_pem) : nullptr;
  if (issuer != nullptr && (!issuer_cert || !issuer_key)) Die("reading the issuer");
  // A self-signed certificate is its own signer. Its issuer name is then its own subject, which is
  // why the subject is filled in above before this point.
  X509* signer_cert = issuer != nullptr ? issuer_cert.get() : cert.get();
  X509_set_issuer_name(cert.get(), X509_get_subject_name(signer_cert));

  if (spec.extensions) {
    std::string san;
    for (const std::string& d : spec.dns) san += (san.empty() ? "DNS:" : ",DNS:") + d;
    for (const std::string& ip : spec.ips) san += (san.empty() ? "IP:" : ",IP:") + ip;
    if (!san.empty()) AddExtension(cert.get(), signer_cert, NID_subject_alt_name, san);
    if (spec.ca) {
      AddExtension(cert.get(), signer_cert, NID_basic_constraints, "critical,CA:TRUE");
      AddExtension(cert.get(), signer_cert, NID_key_usage, "critical,keyCertSign,cRLSign");
    } else {
      AddExtension(cert.get(), signer_cert, NID_basic_constraints, "critical,CA:FALSE");
      AddExtension(cert.get(), signer_cert, NID_ext_key_usage, "serverAuth,clientAuth");
    }
    AddExtension(cert.get(), signer_cert, NID_subject_key_identifier, "hash");
    // Only an issued certificate gets an authority key identifier. "always" makes it use the
    // signer's subject key identifier.
    if (issuer != nullptr) AddExtension(cert.get(), signer_cert, NID_authority_key_identifier, "keyid:always");
  }
  if (X509_sign(cert.get(), issuer != nullptr ? issuer_key.get() : key.get(), EVP_sha256()) == 0) Die("X509_sign");

  platform::Bio cert_bio(BIO_new(BIO_s_mem()));
  platform::Bio key_bio(BIO_new(BIO_s_mem()));
  if (PEM_write_bio_X509(cert_bio.get(), cert.get()) != 1 ||
      PEM_write_bio_PrivateKey(key_bio.get(), key.get(), nullptr, nullptr, 0, nullptr, nullptr) != 1) {
    Die("PEM writing");
  }
  return KeyPair{BioText(cert_bio.get()), BioText(key_bio.get())};
}

// The CA gets an EC key, the default lifetime, CA basic constraints and the certificate-signing
// key usages.
Ca::Ca(const std::string& name) : self_(MakeCertificate({.subject = {{"CN", name}}, .ca = true}, nullptr)) {}

KeyPair Ca::Issue(const std::string& common_name, const std::vector<std::string>& dns,
                  const std::vector<std::string>& ips) const {
  // Each leaf gets a fresh EC key and non-CA constraints with server and client usage, and is
  // signed by the CA's key.
  return MakeCertificate({.subject = {{"CN", common_name}}, .dns = dns, .ips = ips}, &self_);
}

std::vector<SubjectAttribute> InstanceSubject(const std::string& tenancy, const std::string& instance_id,
                                              const std::string& compartment_id) {
  return {{"CN", instance_id},
          {"OU", "vym-compartment:" + compartment_id},
          {"OU", "vym-instance:" + instance_id},
          {"OU", "vym-tenant:" + tenancy}};
}

std::string PublicKeyOfCertificate(const std::string& cert_pem) {
  const platform::X509Cert cert = ParseCert(cert_pem);
  platform::Bio out(BIO_new(BIO_s_mem()));
  // Returns empty when the certificate does not parse or its key cannot be written out.
  if (!cert || PEM_write_bio_PUBKEY(out.get(), X509_get0_pubkey(cert.get())) != 1) return "";
  return BioText(out.get());
}

bool IssuedBy(const std::string& cert_pem, const std::string& issuer_pem) {
  const platform::X509Cert cert = ParseCert(cert_pem);
  const platform::X509Cert issuer = ParseCert(issuer_pem);
  // Only the signature is checked against the issuer's public key. Names, validity dates and
  // constraints are not looked at.
  return cert && issuer && X509_verify(cert.get(), X509_get0_pubkey(issuer.get())) == 1;
}

std::vector<std::string> SubjectValues(const std::string& cert_pem) {
  std::vector<std::string> out;
  const platform::X509Cert cert = ParseCert(cert_pem);
  if (!cert) return out;
  const X509_NAME* name = X509_get_subject_name(cert.get());
  for (int i = 0; i < X509_NAME_entry_count(name); ++i) {
    const ASN1_STRING* value = X509_NAME_ENTRY_get_data(X509_NAME_get_entry(name, i));
    unsigned char* utf8 = nullptr;
    const int n = ASN1_STRING_to_UTF8(&utf8, value);
    // An entry whose value cannot be converted to UTF-8 is left out, so the result can have fewer
    // values than the subject has entries.
    if (n < 0) continue;
    out.emplace_back(reinterpret_cast<const char*>(utf8), static_cast<size_t>(n));
    OPENSSL_free(utf8);
  }
  return out;
}

}  // namespace senlo::devcloud
