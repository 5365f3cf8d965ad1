/*
 * Reads RSA private keys from the first PEM block of a buffer and signs with them through OpenSSL.
 * PrivateKeyFromBytesWithPassword tries the formats in turn: encrypted PKCS#8 when a password is
 * given, else unencrypted PKCS#8, then PKCS#1 or plain PKCS#8 for a block without DEK-Info, or
 * legacy DEK-Info decryption. Each parse clears OpenSSL's error queue, and decoded key bytes are
 * wiped with OPENSSL_cleanse once they are no longer needed. A parsed key is handed to
 * RsaPrivateKey, which owns it and frees it on destruction.
 */
#include "sdk/common/signer/private_key.h"

#include <openssl/err.h>
#include <openssl/pkcs12.h>
#include <openssl/rsa.h>

#include <cstring>

#include "platform/ssl_handles.h"

namespace senlo::common::signer {
namespace {

using KeyResult = Result<std::shared_ptr<const RsaPrivateKey>>;

// The first PEM block: its headers and base64-decoded contents.
struct PemBlock {
  std::string header;
  std::string contents;
};

std::optional<PemBlock> FirstPemBlock(std::string_view pem) {
  // A null BIO makes `ok` 0, so the function returns nullopt rather than reading.
  platform::Bio bio(BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size())));
  char* name = nullptr;
  char* header = nullptr;
  unsigned char* data = nullptr;
  long length = 0;
  const int ok = bio ? PEM_read_bio(bio.get(), &name, &header, &data, &length) : 0;
  // The owners free the name, header and data that PEM_read_bio allocated, on every return path.
  platform::OpenSslText owned_name(name), owned_header(header);
  platform::OpenSslBytes owned_data(data);
  // Leaves OpenSSL's error queue empty whether or not a block was found.
  ERR_clear_error();
  if (ok != 1) return std::nullopt;
  PemBlock block{header ? header : "", std::string(reinterpret_cast<char*>(data), static_cast<size_t>(length))};
  // The decoded bytes now live in `block`; the OpenSSL copy is wiped before it is freed.
  OPENSSL_cleanse(data, static_cast<size_t>(length));
  return block;
}

bool IsRsa(const EVP_PKEY* key) { return EVP_PKEY_get_base_id(key) == EVP_PKEY_RSA; }

platform::EvpPkey FromPkcs8Info(const PKCS8_PRIV_KEY_INFO* info) {
  // A null `info` gives an empty key, so a failed PKCS#8 parse needs no check of its own.
  return platform::EvpPkey(info ? EVP_PKCS82PKEY(info) : nullptr);
}

platform::Pkcs8Info ParsePkcs8Info(std::string_view der) {
  const auto* p = reinterpret_cast<const unsigned char*>(der.data());
  return platform::Pkcs8Info(d2i_PKCS8_PRIV_KEY_INFO(nullptr, &p, static_cast<long>(der.size())));
}

template <typename T, auto Free>
using Asn1Owner = std::unique_ptr<T, platform::FreeWith<Free>>;

// The parameters of `algorithm` decoded as `item`; null when they are absent or not one.
template <typename T, auto Free>
Asn1Owner<T, Free> UnpackParameters(const X509_ALGOR* algorithm, const ASN1_ITEM* item) {
  const ASN1_TYPE* parameter = algorithm->parameter;
  if (parameter == nullptr) return nullptr;
  // ASN1_TYPE_unpack_sequence gives null when the parameter is not that sequence, which the caller
  // reads as out of bounds.
  return Asn1Owner<T, Free>(static_cast<T*>(ASN1_TYPE_unpack_sequence(item, parameter)));
}

// Whether `value` is present, fits a uint64_t and is at most `max`.
bool AtMost(const ASN1_INTEGER* value, uint64_t max) {
  uint64_t n = 0;
  // A negative value, or one too large for uint64_t, fails ASN1_INTEGER_get_uint64 and counts as
  // over the bound.
  return value != nullptr && ASN1_INTEGER_get_uint64(&n, value) == 1 && n <= max;
}

// The key derivation's cost comes from the key file itself: refuse what would take more than a
// fraction of a second (or, for scrypt, more than a little memory) before deriving anything.
bool DerivationWithinBounds(const X509_ALGOR* encryption) {
  const int nid = OBJ_obj2nid(encryption->algorithm);
  // Every non-PBES2 scheme is read as PBEPARAM; parameters that do not decode so are refused.
  if (nid != NID_pbes2) {
    // PKCS#5 v1.5 and PKCS#12 schemes: salt and iteration count.
    auto pbe = UnpackParameters<PBEPARAM, PBEPARAM_free>(encryption, ASN1_ITEM_rptr(PBEPARAM));
    return pbe && AtMost(pbe->iter, kMaxKeyDerivationIterations);
  }
  auto pbes2 = UnpackParameters<PBE2PARAM, PBE2PARAM_free>(encryption, ASN1_ITEM_rptr(PBE2PARAM));
  if (!pbes2 || pbes2->keyfunc == nullptr) return false;
  switch (OBJ_obj2nid(pbes2->keyfunc->algorithm)) {
    case NID_id_pbkdf2: {
      auto kdf = UnpackParameters<PBKDF2PARAM, PBKDF2PARAM_free>(pbes2->keyfunc, ASN1_ITEM_rptr(PBKDF2PARAM));
      return kdf && AtMost(kdf->iter, kMaxKeyDerivationIterations);
    }
    case NID_id_scrypt: {
      auto kdf = UnpackParameters<SCRYPT_PARAMS, SCRYPT_PARAMS_free>(pbes2->keyfunc, ASN1_ITEM_rptr(SCRYPT_PARAMS));
      if (!kdf || !AtMost(kdf->costParameter, kMaxScryptWork) || !AtMost(kdf->blockSize, kMaxScryptWork) ||
          !AtMost(kdf->parallelizationParameter, kMaxScryptWork)) {
        return false;
      }
      uint64_t n = 0, r = 0, p = 0;
      ASN1_INTEGER_get_uint64(&n, kdf->costParameter);
      ASN1_INTEGER_get_uint64(&r, kdf->blockSize);
      ASN1_INTEGER_get_uint64(&p, kdf->parallelizationParameter);
      // Each factor is at most 2^20, so the product cannot overflow.
      return n * r * p <= kMaxScryptWork;
    }
    default:
      return false;  // No other derivation is known to the library.
  }
}

// An encrypted PKCS#8 structure decrypted with `password`; null when it is not one or the
// password does not open it. An error when its key derivation costs more than the bounds allow.
Result<platform::EvpPkey> FromEncryptedPkcs8(std::string_view der, std::string_view password) {
  const auto* p = reinterpret_cast<const unsigned char*>(der.data());
  platform::X509Sig sig(d2i_X509_SIG(nullptr, &p, static_cast<long>(der.size())));
  // Not an X509_SIG yields an empty key rather than an error, so the caller goes on to other
  // formats.
  if (!sig) return platform::EvpPkey();
  const X509_ALGOR* encryption = nullptr;
  X509_SIG_get0(sig.get(), &encryption, nullptr);
  // The bounds are checked before PKCS8_decrypt, so an over-costly derivation is never run;
  // parameters that do not decode are refused with the same error.
  if (!DerivationWithinBounds(encryption)) return Fail("private key encryption costs more than allowed to decrypt");
  // A wrong password leaves PKCS8_decrypt null, which becomes an empty key.
  platform::Pkcs8Info info(PKCS8_decrypt(sig.get(), password.data(), static_cast<int>(password.size())));
  return FromPkcs8Info(info.get());
}

// release() hands the key to RsaPrivateKey, which frees it in its destructor.
KeyResult Adopted(platform::EvpPkey key) { return RsaPrivateKey::Adopt(key.release()); }

// PKCS#1, then unencrypted PKCS#8.
KeyResult ParsePlain(std::string_view der) {
  const auto* p = reinterpret_cast<const unsigned char*>(der.data());
  // Reads a PKCS#1 RSAPrivateKey; when this fails, the same bytes are tried as an unencrypted
  // PKCS#8 structure.
  platform::EvpPkey pkcs1(d2i_PrivateKey(EVP_PKEY_RSA, nullptr, &p, static_cast<long>(der.size())));
  if (pkcs1 && IsRsa(pkcs1.get())) return Adopted(std::move(pkcs1));
  platform::Pkcs8Info info = ParsePkcs8Info(der);
  platform::EvpPkey pkcs8 = FromPkcs8Info(info.get());
  ERR_clear_error();
  if (!pkcs8) return Fail("failed to parse private key");
  if (!IsRsa(pkcs8.get())) return Fail("unsupportesd private key type in PKCS8 wrapping");
  return Adopted(std::move(pkcs8));
}

int PasswordCallback(char* buf, int size, int /*rwflag*/, void* user) {
  const auto* password = static_cast<const std::string_view*>(user);
  // A password longer than OpenSSL's buffer makes the callback fail, which DecryptLegacy reports
  // as an incorrect password.
  if (password->size() > static_cast<size_t>(size)) return -1;
  std::memcpy(buf, password->data(), password->size());
  return static_cast<int>(password->size());
}

KeyResult DecryptLegacy(PemBlock& block, std::string_view password) {
  EVP_CIPHER_INFO cipher;
  // PEM_get_EVP_CIPHER_INFO takes a writable buffer, so it is handed a copy and block.header is
  // left as read.
  std::string header = block.header;
  if (PEM_get_EVP_CIPHER_INFO(header.data(), &cipher) != 1) {
    ERR_clear_error();
    return Fail("x509: unknown encryption mode");
  }
  long length = static_cast<long>(block.contents.size());
  auto* data = reinterpret_cast<unsigned char*>(block.contents.data());
  // Decrypts block.contents in place and shrinks `length` to the plaintext size; the caller wipes
  // the buffer afterwards.
  if (PEM_do_header(&cipher, data, &length, PasswordCallback, &password) != 1) {
    ERR_clear_error();
    return Fail("x509: decryption password incorrect");
  }
  return ParsePlain(std::string_view(block.contents.data(), static_cast<size_t>(length)));
}

}  // namespace

std::shared_ptr<const RsaPrivateKey> RsaPrivateKey::Adopt(evp_pkey_st* key) {
  return std::shared_ptr<const RsaPrivateKey>(new RsaPrivateKey(key));
}

RsaPrivateKey::~RsaPrivateKey() { EVP_PKEY_free(key_); }

int RsaPrivateKey::Bits() const { return EVP_PKEY_get_bits(key_); }

Result<std::string> RsaPrivateKey::SignSha256(std::string_view data) const {
  platform::EvpMdCtx ctx(EVP_MD_CTX_new());
  size_t length = 0;
  // The first EVP_DigestSign call, with a null buffer, only reports the largest signature length.
  if (!ctx || EVP_DigestSignInit(ctx.get(), nullptr, EVP_sha256(), nullptr, key_) != 1 ||
      EVP_DigestSign(ctx.get(), nullptr, &length, reinterpret_cast<const unsigned char*>(data.data()), data.size()) !=
          1) {
    ERR_clear_error();
    return Fail("crypto/rsa: signing failed");
  }
  std::string signature(length, '\0');
  if (EVP_DigestSign(ctx.get(), reinterpret_cast<unsigned char*>(signature.data()), &length,
                     reinterpret_cast<const unsigned char*>(data.data()), data.size()) != 1) {
    ERR_clear_error();
    return Fail("crypto/rsa: signing failed");
  }
  // The second call sets `length` to the bytes actually written.
  signature.resize(length);
  return signature;
}

Result<std::string> RsaPrivateKey::PublicKeyPem() const {
  platform::Bio bio(BIO_new(BIO_s_mem()));
  if (!bio || PEM_write_bio_PUBKEY(bio.get(), key_) != 1) {
    ERR_clear_error();
    return Fail("can not encode public key");
  }
  char* data = nullptr;
  // `data` points into the BIO's memory and is copied into the string before the BIO is freed.
  const long length = BIO_get_mem_data(bio.get(), &data);
  return std::string(data, static_cast<size_t>(length));
}

Result<std::shared_ptr<const RsaPrivateKey>> GenerateRsaKey(int bits) {
  platform::EvpPkey key(EVP_RSA_gen(static_cast<unsigned>(bits)));
  if (!key) {
    ERR_clear_error();
    return Fail("crypto/rsa: key generation failed");
  }
  return Adopted(std::move(key));
}

Result<std::shared_ptr<const RsaPrivateKey>> PrivateKeyFromBytesWithPassword(std::string_view pem,
                                                                             std::optional<std::string_view> password) {
  std::optional<PemBlock> block = FirstPemBlock(pem);
  if (!block) return Fail("PEM data was not found in buffer");
  // With a password, only encrypted PKCS#8 is tried first; a plain PKCS#8 key is not an X509_SIG,
  // so it falls through and ParsePlain reads it below.
  if (password) {
    Result<platform::EvpPkey> key = FromEncryptedPkcs8(block->contents, *password);
    ERR_clear_error();
    if (!key) {
      // A derivation over the bounds ends the search at once, after the decoded bytes are wiped.
      OPENSSL_cleanse(block->contents.data(), block->contents.size());
      return Fail(std::move(key).error());
    }
    // A decrypted key that is not RSA falls through to the fallbacks below.
    if (*key && IsRsa(key->get())) return Adopted(std::move(*key));
  } else {
    platform::Pkcs8Info info = ParsePkcs8Info(block->contents);
    platform::EvpPkey key = FromPkcs8Info(info.get());
    ERR_clear_error();
    if (key && IsRsa(key.get())) return Adopted(std::move(key));
  }
  // The result unless a fallback below replaces it: it stands only for a DEK-Info block read
  // without a password.
  KeyResult result = Fail("private key password is required for encrypted private keys");
  // Without DEK-Info, the block is PKCS#1 or plain PKCS#8; an encrypted PKCS#8 block read without
  // a password ends here as "failed to parse private key".
  if (block->header.find("DEK-Info") == std::string::npos) {
    result = ParsePlain(block->contents);
  } else if (password) {
    result = DecryptLegacy(*block, *password);
  }
  // Wiped on every path that reaches here, success or not.
  OPENSSL_cleanse(block->contents.data(), block->contents.size());
  return result;
}

Result<std::shared_ptr<const RsaPrivateKey>> PrivateKeyFromBytes(std::string_view pem,
                                                                 const std::optional<std::string>& password) {
  // An empty password string stays a present password; only nullopt means none.
  if (!password) return PrivateKeyFromBytesWithPassword(pem, std::nullopt);
  return PrivateKeyFromBytesWithPassword(pem, std::string_view(*password));
}

std::string Base64Encode(std::string_view bytes) {
  // Four characters per started group of three bytes, plus one for the NUL that EVP_EncodeBlock
  // writes: 5 bytes give 4 * 2 + 1 = 9, and n is 8.
  std::string out(4 * ((bytes.size() + 2) / 3) + 1, '\0');
  const int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                                reinterpret_cast<const unsigned char*>(bytes.data()), static_cast<int>(bytes.size()));
  out.resize(static_cast<size_t>(n));
  return out;
}

std::string Sha256(std::string_view bytes) {
  // A SHA-256 digest is 32 bytes, so the reported length is not needed to size the result.
  std::string digest(32, '\0');
  unsigned int length = 0;
  EVP_Digest(bytes.data(), bytes.size(), reinterpret_cast<unsigned char*>(digest.data()), &length, EVP_sha256(),
             nullptr);
  return digest;
}

}  // namespace senlo::common::signer
