#pragma once

// Certificates made on the spot: a CA that issues TLS server certificates (EC P-256), and RSA
// identities with a chosen subject, self-signed or issued by another certificate. All PEM.

#include <memory>
#include <string>
#include <vector>

namespace senlo::devcloud {

struct KeyPair {
  std::string cert_pem;
  std::string key_pem;  // PKCS#8 "PRIVATE KEY".
};

struct SubjectAttribute {
  std::string name;  // Short or long name, e.g. "CN", "OU".
  std::string value;
  bool text = true;  // False stores the value as a BIT STRING instead of a UTF8String.
};

struct CertificateSpec {
  std::vector<SubjectAttribute> subject;
  int rsa_bits = 0;  // 0: an EC P-256 key.
  bool ca = false;
  // Basic constraints, key usages and key identifiers; a bare certificate has none.
  bool extensions = true;
  std::vector<std::string> dns, ips;  // Subject alternative names.
  long lifetime_seconds = 3600L * 24 * 30;
};

// A certificate made to `spec`, signed by `issuer`, or by its own key when `issuer` is null.
// Aborts on an OpenSSL failure: nothing built on it would make sense.
KeyPair MakeCertificate(const CertificateSpec& spec, const KeyPair* issuer);

// A self-signed certificate authority that issues TLS certificates.
class Ca {
 public:
  explicit Ca(const std::string& name);
  const KeyPair& Identity() const { return self_; }
  const std::string& CertPem() const { return self_.cert_pem; }
  // A leaf certificate for the given DNS names and IP addresses, valid for server and client use.
  KeyPair Issue(const std::string& common_name, const std::vector<std::string>& dns,
                const std::vector<std::string>& ips) const;

 private:
  KeyPair self_;
};

// The subject of an instance of `tenancy`: the tenancy rides in a "vym-tenant:" attribute.
std::vector<SubjectAttribute> InstanceSubject(const std::string& tenancy, const std::string& instance_id,
                                              const std::string& compartment_id);

// The "PUBLIC KEY" block of a certificate's key; empty when `cert_pem` does not parse.
std::string PublicKeyOfCertificate(const std::string& cert_pem);

// True when `cert_pem` is signed by the key of `issuer_pem`.
bool IssuedBy(const std::string& cert_pem, const std::string& issuer_pem);

// The values of the subject's attributes, in order; texts only.
std::vector<std::string> SubjectValues(const std::string& cert_pem);

}  // namespace senlo::devcloud
