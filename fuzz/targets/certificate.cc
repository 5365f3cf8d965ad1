// Certificates: PEM to subject values, fingerprint and tenancy.
#include "fuzz/fuzz_target.h"
#include "sdk/common/auth/x509_certificate.h"

SENLO_FUZZ_TARGET(certificate) {
  auto certificate = senlo::common::auth::X509Certificate::FromPem(data);
  if (!certificate) return;
  (void)(*certificate)->Fingerprint();
  (void)senlo::common::auth::TenancyIdFromCertificate(**certificate);
}
