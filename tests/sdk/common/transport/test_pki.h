#pragma once

// A certificate authority made in the test, and the certificates it issues (EC P-256, PEM).

#include <memory>
#include <string>
#include <vector>

namespace senlo::common::testing {

struct KeyPair {
  std::string cert_pem;
  std::string key_pem;
};

class TestCa {
 public:
  // A self-signed CA named `name`.
  explicit TestCa(const std::string& name);
  ~TestCa();
  const std::string& CertPem() const { return self_.cert_pem; }
  // A leaf certificate for the given DNS names and IP addresses, valid for server and client use.
  KeyPair Issue(const std::string& common_name, const std::vector<std::string>& dns,
                const std::vector<std::string>& ips) const;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
  KeyPair self_;
};

}  // namespace senlo::common::testing
