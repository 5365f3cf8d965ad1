#pragma once

// Instance identities made in the test: self-signed RSA certificates with a chosen subject.

#include <string>
#include <vector>

namespace senlo::common::testing {

struct SubjectAttribute {
  std::string name;  // Short or long name, e.g. "CN", "OU".
  std::string value;
  bool text = true;  // False stores the value as a BIT STRING instead of a UTF8String.
};

struct CertAndKey {
  std::string cert_pem;
  std::string key_pem;  // PKCS#8 "PRIVATE KEY".
};

// A self-signed certificate over a fresh RSA key of `bits` bits. Aborts the test binary on an
// OpenSSL failure: nothing downstream makes sense without it.
CertAndKey SelfSignedCert(const std::vector<SubjectAttribute>& subject, int bits = 2048);

// The subject of an instance in tenancy "kivid1.tenancy.qe1..t".
std::vector<SubjectAttribute> InstanceSubject(const std::string& tenancy = "kivid1.tenancy.qe1..t");

}  // namespace senlo::common::testing
