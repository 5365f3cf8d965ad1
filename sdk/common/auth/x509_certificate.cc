/*
 * Turns PEM text into an X509Certificate through OpenSSL. The payload of the first PEM block is
 * decoded as DER, must parse as one certificate with no bytes left over, and the text values of
 * its subject are copied out. The object keeps only the DER and those strings: Fingerprint hashes
 * the DER, and TenancyIdFromCertificate searches the strings. The OpenSSL error queue is cleared
 * after the calls that can fail, so no stale entry reaches a later reason.
 */
#include "sdk/common/auth/x509_certificate.h"

#include <openssl/asn1.h>
#include <openssl/err.h>
#include <openssl/sha.h>

#include <optional>
#include <utility>

#include "platform/ssl_handles.h"

namespace senlo::common::auth {
namespace {

constexpr std::string_view kTenancyPrefix = "vym-tenant:";

// The payload of the first PEM block of any type, or nothing.
std::optional<std::string> FirstPemBlock(std::string_view pem) {
  platform::Bio bio(BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size())));
  if (!bio) return std::nullopt;
  char* name = nullptr;
  char* header = nullptr;
  unsigned char* data = nullptr;
  long len = 0;
  const int ok = PEM_read_bio(bio.get(), &name, &header, &data, &len);
  // These are wrapped before ok is checked, so the buffers PEM_read_bio allocated are freed on
  // every path.
  platform::OpenSslText owned_name(name);
  platform::OpenSslText owned_header(header);
  platform::OpenSslBytes owned_data(data);
  ERR_clear_error();  // A missing block leaves a "no start line" entry behind.
  if (ok != 1) return std::nullopt;
  // The block's type is not checked, so a key block comes back too and only fails later in
  // d2i_X509. Any later blocks, such as a chain, are ignored.
  return std::string(reinterpret_cast<const char*>(data), static_cast<size_t>(len));
}

std::string OpenSslReason() {
  // The most recent queued error gives the reason. The queue is then cleared so the next parse
  // starts empty.
  const unsigned long code = ERR_peek_last_error();
  const char* reason = code == 0 ? nullptr : ERR_reason_error_string(code);
  ERR_clear_error();
  return reason != nullptr ? reason : "malformed certificate";
}

// The value as UTF-8 when the attribute holds one of the string types, else nothing.
std::optional<std::string> TextValue(const ASN1_STRING* value) {
  switch (ASN1_STRING_type(value)) {
    case V_ASN1_PRINTABLESTRING:
    case V_ASN1_UTF8STRING:
    case V_ASN1_IA5STRING:
    case V_ASN1_NUMERICSTRING:
    case V_ASN1_T61STRING:
      return std::string(reinterpret_cast<const char*>(ASN1_STRING_get0_data(value)),
                         static_cast<size_t>(ASN1_STRING_length(value)));
    case V_ASN1_BMPSTRING:
    case V_ASN1_UNIVERSALSTRING: {
      // These wide encodings are converted to UTF-8 in a buffer OpenSSL allocates. The other text
      // types above are copied byte for byte.
      unsigned char* utf8 = nullptr;
      const int n = ASN1_STRING_to_UTF8(&utf8, value);
      platform::OpenSslBytes owned(utf8);
      if (n < 0) return std::nullopt;
      return std::string(reinterpret_cast<const char*>(utf8), static_cast<size_t>(n));
    }
    default:
      return std::nullopt;
  }
}

std::vector<std::string> SubjectTextValues(X509* cert) {
  std::vector<std::string> values;
  const X509_NAME* subject = X509_get_subject_name(cert);
  const int count = X509_NAME_entry_count(subject);
  // Attribute types are dropped, so the values keep the subject's order but not which attribute
  // each came from.
  for (int i = 0; i < count; ++i) {
    const X509_NAME_ENTRY* entry = X509_NAME_get_entry(subject, i);
    if (std::optional<std::string> text = TextValue(X509_NAME_ENTRY_get_data(entry))) {
      values.push_back(*std::move(text));
    }
  }
  return values;
}

}  // namespace

Result<std::shared_ptr<const X509Certificate>> X509Certificate::FromPem(std::string_view pem) {
  std::optional<std::string> der = FirstPemBlock(pem);
  if (!der) return Fail("failed to parse the new certificate, not valid pem data");
  const auto* data = reinterpret_cast<const unsigned char*>(der->data());
  const unsigned char* end = data + der->size();
  platform::X509Cert cert(d2i_X509(nullptr, &data, static_cast<long>(der->size())));
  if (!cert) return Fail("failed to parse the new certificate: " + OpenSslReason());
  // d2i_X509 moves data past what it parsed, so any bytes left over in the block reject the
  // certificate.
  if (data != end) return Fail("failed to parse the new certificate: trailing data");
  std::vector<std::string> values = SubjectTextValues(cert.get());
  return std::shared_ptr<const X509Certificate>(new X509Certificate(*std::move(der), std::move(values)));
}

std::string X509Certificate::Fingerprint() const {
  unsigned char digest[SHA_DIGEST_LENGTH];
  // The 20 digest bytes become 20 hex pairs and 19 colons, 59 characters in all; a byte 0xab gives
  // "ab".
  SHA1(reinterpret_cast<const unsigned char*>(der_.data()), der_.size(), digest);
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  out.reserve(SHA_DIGEST_LENGTH * 3);
  for (unsigned char byte : digest) {
    if (!out.empty()) out += ':';
    out += kHex[byte >> 4];
    out += kHex[byte & 0xf];
  }
  return out;
}

std::string TenancyIdFromCertificate(const X509Certificate& certificate) {
  for (const std::string& value : certificate.SubjectValues()) {
    // The first match wins: "vym-tenant:abc" gives "abc", and a bare "vym-tenant:" gives the same
    // empty string as no match.
    if (value.starts_with(kTenancyPrefix)) return value.substr(kTenancyPrefix.size());
  }
  return "";
}

}  // namespace senlo::common::auth
