#pragma once

// A parsed X.509 certificate as instance-principal authentication uses it: its DER bytes, the
// text values of its subject, its SHA-1 fingerprint.

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/error.h"

namespace senlo::common::auth {

class X509Certificate {
 public:
  // The first PEM block of `pem`, parsed: "failed to parse the new certificate, not valid pem
  // data" without one, "failed to parse the new certificate: <cause>" when it does not parse.
  [[nodiscard]] static Result<std::shared_ptr<const X509Certificate>> FromPem(std::string_view pem);

  const std::string& Der() const { return der_; }
  // The values of the subject's attributes, in order; attributes whose value is not text are
  // left out.
  const std::vector<std::string>& SubjectValues() const { return subject_values_; }
  // SHA-1 of the DER bytes as lower-case hex pairs joined by ':'.
  std::string Fingerprint() const;

 private:
  X509Certificate(std::string der, std::vector<std::string> subject_values)
      : der_(std::move(der)), subject_values_(std::move(subject_values)) {}
  std::string der_;
  std::vector<std::string> subject_values_;
};

// The tenancy identifier of an instance certificate: the rest of the first subject value that
// begins with "vym-tenant:", or empty.
std::string TenancyIdFromCertificate(const X509Certificate& certificate);

}  // namespace senlo::common::auth
