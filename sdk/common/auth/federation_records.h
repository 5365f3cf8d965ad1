#pragma once

// The wire records of the X.509 federation call: the certificates and session public key sent
// to the authentication service, and the token it answers with.

#include <string>
#include <string_view>
#include <vector>

#include "sdk/common/marshal/record.h"

namespace senlo::common::auth {

// Each text is a PEM body stripped by SanitizeCertificateString; empty ones are left out.
struct X509FederationDetails {
  std::string certificate;
  std::string public_key;
  std::vector<std::string> intermediate_certificates;

  static const marshal::RecordType& Type();
};

struct X509FederationRequest {
  X509FederationDetails x509_federation_details;  // The JSON body.

  static const marshal::RecordType& Type();
};

struct FederationToken {
  std::string token;

  static const marshal::RecordType& Type();
};

struct X509FederationResponse {
  FederationToken token;  // From the JSON body.

  static const marshal::RecordType& Type();
};

// `pem` without the armour lines of certificate and public-key blocks and without line feeds:
// the bare base64 of the DER.
std::string SanitizeCertificateString(std::string_view pem);

}  // namespace senlo::common::auth
