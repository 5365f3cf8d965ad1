/*
 * Describes the wire form of the X509 federation exchange for the marshaller: the request body
 * with the leaf certificate, session public key and intermediates, and the response body holding
 * the token. It also strips PEM armour and newlines from certificates and keys.
 */
#include "sdk/common/auth/federation_records.h"

#include <array>

namespace senlo::common::auth {
namespace {

// Removes every non-overlapping occurrence, scanning left to right; for example "a\nb\n" with part
// "\n" becomes "ab".
void RemoveAll(std::string& text, std::string_view part) {
  std::string out;
  out.reserve(text.size());
  size_t from = 0;
  for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, from)) {
    out.append(text, from, at - from);
    from = at + part.size();
  }
  out.append(text, from);
  text = std::move(out);
}

}  // namespace

// All three fields are optional and their JSON names carry omitempty.
const marshal::RecordType& X509FederationDetails::Type() {
  static constexpr marshal::FieldInfo kFields[] = {
      marshal::Field<&X509FederationDetails::certificate>("Certificate",
                                                          {.mandatory = "false", .json = "certificate,omitempty"}),
      marshal::Field<&X509FederationDetails::public_key>("PublicKey",
                                                         {.mandatory = "false", .json = "publicKey,omitempty"}),
      marshal::Field<&X509FederationDetails::intermediate_certificates>(
          "IntermediateCertificates", {.mandatory = "false", .json = "intermediateCertificates,omitempty"}),
  };
  static constexpr marshal::RecordType kType{"X509FederationDetails", kFields};
  return kType;
}

// The details record is the whole request body.
const marshal::RecordType& X509FederationRequest::Type() {
  static constexpr marshal::FieldInfo kFields[] = {
      marshal::Field<&X509FederationRequest::x509_federation_details>("X509FederationDetails",
                                                                      {.contributes_to = "body"}),
  };
  static constexpr marshal::RecordType kType{"X509FederationRequest", kFields};
  return kType;
}

const marshal::RecordType& FederationToken::Type() {
  static constexpr marshal::FieldInfo kFields[] = {
      marshal::Field<&FederationToken::token>("Token", {.json = "token"}),
  };
  static constexpr marshal::RecordType kType{"Token", kFields};
  return kType;
}

// The token is read from the response body, under the JSON key "token".
const marshal::RecordType& X509FederationResponse::Type() {
  static constexpr marshal::FieldInfo kFields[] = {
      marshal::Field<&X509FederationResponse::token>("Token", {.present_in = "body"}),
  };
  static constexpr marshal::RecordType kType{"X509FederationResponse", kFields};
  return kType;
}

// Example: "-----BEGIN CERTIFICATE-----\nAB\nCD\n-----END CERTIFICATE-----\n" becomes "ABCD", the
// bare base64 on one line.
std::string SanitizeCertificateString(std::string_view pem) {
  static constexpr std::array<std::string_view, 5> kRemoved = {
      "-----BEGIN CERTIFICATE-----", "-----END CERTIFICATE-----", "-----BEGIN PUBLIC KEY-----",
      "-----END PUBLIC KEY-----", "\n"};
  std::string text(pem);
  for (std::string_view part : kRemoved) RemoveAll(text, part);
  return text;
}

}  // namespace senlo::common::auth
