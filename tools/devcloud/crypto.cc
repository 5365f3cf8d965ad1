/*
 * Checks the services make with public material alone, on OpenSSL: base64 in both alphabets,
 * SHA-256, and RSA-SHA256 verification. SignatureVerifies ties them together: it reads a key from
 * PEM, decodes the base64 signature with Base64Decode and verifies a SHA-256 signature over the
 * data, and any failure along the way gives false.
 */
#include "tools/devcloud/crypto.h"

#include <openssl/evp.h>
#include <openssl/pem.h>

#include "platform/ssl_handles.h"

namespace senlo::devcloud {
namespace {

// A PEM containing a certificate header is read as a certificate and its key is taken from it;
// anything else is read as a public key block. A parse failure at either step yields an empty
// handle.
platform::EvpPkey PublicKeyOf(std::string_view pem) {
  platform::Bio bio(BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size())));
  if (pem.find("-----BEGIN CERTIFICATE-----") != std::string_view::npos) {
    platform::X509Cert cert(PEM_read_bio_X509(bio.get(), nullptr, nullptr, nullptr));
    return platform::EvpPkey(cert ? X509_get_pubkey(cert.get()) : nullptr);
  }
  return platform::EvpPkey(PEM_read_bio_PUBKEY(bio.get(), nullptr, nullptr, nullptr));
}

}  // namespace

std::string Base64Encode(std::string_view bytes) {
  // EVP_EncodeBlock writes 4 characters per started 3 bytes plus a terminating NUL, hence the
  // extra byte: 5 bytes need 4·2+1 = 9, n comes back as 8, and the resize drops the NUL.
  std::string out(4 * ((bytes.size() + 2) / 3) + 1, '\0');
  const int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                                reinterpret_cast<const unsigned char*>(bytes.data()), static_cast<int>(bytes.size()));
  out.resize(static_cast<size_t>(n));
  return out;
}

std::string Base64UrlEncode(std::string_view bytes) {
  // 5 bytes encode to 8 characters ending in one "=", so the URL form keeps 7.
  std::string out = Base64Encode(bytes);
  while (!out.empty() && out.back() == '=') out.pop_back();
  for (char& c : out) {
    if (c == '+') c = '-';
    if (c == '/') c = '_';
  }
  return out;
}

std::string Sha256(std::string_view bytes) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int size = 0;
  EVP_Digest(bytes.data(), bytes.size(), digest, &size, EVP_sha256(), nullptr);
  return std::string(reinterpret_cast<const char*>(digest), size);
}

std::optional<std::string> Base64Decode(std::string_view text) {
  // Only padded input decodes: 6 characters are refused before OpenSSL sees them.
  if (text.size() % 4 != 0) return std::nullopt;
  std::string out(text.size() / 4 * 3, '\0');
  const int n = EVP_DecodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                                reinterpret_cast<const unsigned char*>(text.data()), static_cast<int>(text.size()));
  if (n < 0) return std::nullopt;
  // "QQ==" gives n = 3 from the decoder, and the two "=" bring length down to 1.
  size_t length = static_cast<size_t>(n);
  // The decoder counts padding as zero bytes.
  for (size_t i = text.size(); i > 0 && text[i - 1] == '='; --i) --length;
  out.resize(length);
  return out;
}

bool SignatureVerifies(std::string_view pem, std::string_view data, std::string_view signature_b64) {
  const platform::EvpPkey key = PublicKeyOf(pem);
  const std::optional<std::string> signature = Base64Decode(signature_b64);
  if (!key || !signature) return false;
  const platform::EvpMdCtx ctx(EVP_MD_CTX_new());
  // EVP_DigestVerify returns 1 only for a matching signature; 0 for a mismatch and negative values
  // for errors both give false.
  return ctx && EVP_DigestVerifyInit(ctx.get(), nullptr, EVP_sha256(), nullptr, key.get()) == 1 &&
         EVP_DigestVerify(ctx.get(), reinterpret_cast<const unsigned char*>(signature->data()), signature->size(),
                          reinterpret_cast<const unsigned char*>(data.data()), data.size()) == 1;
}

}  // namespace senlo::devcloud
