#include "sdk/common/signer/private_key.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <openssl/pkcs12.h>

#include "platform/ssl_handles.h"
#include "tests/testing/matchers.h"
#include "tests/testing/temp_dir.h"

namespace senlo::common::signer {
namespace {

using ::senlo::testing::HasError;
using ::senlo::testing::ReadFileOrEmpty;
using ::testing::HasSubstr;
using ::testing::Not;

constexpr std::string_view kPassword = "correct-horse";

std::string Fixture(std::string_view name) {
  return ReadFileOrEmpty(testing::FixturesDir() / "sdk" / "signing" / name);
}

TEST(PrivateKeyTest, ReadsEveryRsaForm) {
  const std::string want_public = Fixture("rsa_public.pem");
  ASSERT_FALSE(want_public.empty());
  const struct {
    const char* file;
    std::optional<std::string_view> password;
  } kCases[] = {
      {"rsa_pkcs1.pem", std::nullopt}, {"rsa_pkcs1.pem", kPassword},  // A password is not needed, and does no harm.
      {"rsa_pkcs8.pem", std::nullopt}, {"rsa_pkcs8_encrypted.pem", kPassword}, {"rsa_legacy_encrypted.pem", kPassword},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.file);
    auto key = PrivateKeyFromBytesWithPassword("leading text\n" + Fixture(c.file), c.password);
    ASSERT_TRUE(key.has_value()) << key.error().Message();
    EXPECT_EQ((*key)->Bits(), 2048);
    EXPECT_THAT((*key)->PublicKeyPem(), ::senlo::testing::IsOkAndHolds(want_public));
  }
}

// An EC key in its own "EC PRIVATE KEY" form: neither PKCS#1 nor PKCS#8.
std::string EcSec1Pem() {
  platform::EvpPkey key(EVP_EC_gen("P-256"));
  platform::Bio bio(BIO_new(BIO_s_mem()));
  if (!key || !bio ||
      PEM_write_bio_PrivateKey_traditional(bio.get(), key.get(), nullptr, nullptr, 0, nullptr, nullptr) != 1) {
    ADD_FAILURE() << "can not make an EC key";
    return "";
  }
  char* data = nullptr;
  const long n = BIO_get_mem_data(bio.get(), &data);
  return std::string(data, static_cast<size_t>(n));
}

// The PEM with whole base64 lines dropped from the middle: valid PEM, truncated DER.
std::string DropMiddleLines(const std::string& pem) {
  const size_t keep_head = pem.find('\n', pem.find('\n') + 1) + 1;                    // BEGIN line and one base64 line.
  const size_t keep_tail = pem.rfind('\n', pem.rfind('\n', pem.size() - 2) - 1) + 1;  // Last base64 line and END.
  return pem.substr(0, keep_head) + pem.substr(keep_tail);
}

TEST(PrivateKeyTest, BadInputGivesTheErrors) {
  const std::string pkcs1 = Fixture("rsa_pkcs1.pem");
  const std::string ec_sec1 = EcSec1Pem();
  ASSERT_THAT(ec_sec1, ::testing::StartsWith("-----BEGIN EC PRIVATE KEY-----"));
  const struct {
    std::string pem;
    std::optional<std::string_view> password;
    const char* want;
  } kCases[] = {
      {"garbage", std::nullopt, "PEM data was not found in buffer"},
      {"", std::nullopt, "PEM data was not found in buffer"},
      {pkcs1.substr(0, pkcs1.size() / 2), std::nullopt, "PEM data was not found in buffer"},
      {"-----BEGIN RSA PRIVATE KEY-----\nAAAA\n-----END RSA PRIVATE KEY-----\n", std::nullopt,
       "failed to parse private key"},
      {DropMiddleLines(pkcs1), std::nullopt, "failed to parse private key"},
      {Fixture("ec_pkcs8.pem"), std::nullopt, "unsupportesd private key type in PKCS8 wrapping"},
      {ec_sec1, std::nullopt, "failed to parse private key"},
      {Fixture("rsa_public.pem"), std::nullopt, "failed to parse private key"},
      {Fixture("rsa_legacy_encrypted.pem"), std::nullopt,
       "private key password is required for encrypted private keys"},
      {Fixture("rsa_legacy_encrypted.pem"), "wrong", "x509: decryption password incorrect"},
      {Fixture("rsa_pkcs8_encrypted.pem"), std::nullopt, "failed to parse private key"},
      {Fixture("rsa_pkcs8_encrypted.pem"), "wrong", "failed to parse private key"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.want);
    auto key = PrivateKeyFromBytesWithPassword(c.pem, c.password);
    EXPECT_THAT(key, HasError(c.want));
  }
}

// The PKCS#1 fixture as encrypted PKCS#8 under `password` with the key derivation `encryption`.
// With `relabel`, the key is encrypted cheaply and `encryption` only named in the file, as a
// crafted file would: the costly derivation is never run to build it.
std::string EncryptedPkcs8(X509_ALGOR* encryption, std::string_view password, bool relabel) {
  const std::string pem = Fixture("rsa_pkcs1.pem");
  platform::Bio in(BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size())));
  platform::EvpPkey key(PEM_read_bio_PrivateKey(in.get(), nullptr, nullptr, nullptr));
  platform::Pkcs8Info info(key ? EVP_PKEY2PKCS8(key.get()) : nullptr);
  std::unique_ptr<X509_ALGOR, platform::FreeWith<X509_ALGOR_free>> named(encryption);
  X509_ALGOR* used =
      relabel ? PKCS5_pbe2_set_iv(EVP_aes_128_cbc(), 2048, nullptr, 0, nullptr, NID_hmacWithSHA256) : named.release();
  platform::X509Sig sig(
      info && used ? PKCS8_set0_pbe(password.data(), static_cast<int>(password.size()), info.get(), used) : nullptr);
  if (!sig) X509_ALGOR_free(used);
  if (sig && relabel) {
    X509_ALGOR* algorithm = nullptr;
    X509_SIG_getm(sig.get(), &algorithm, nullptr);
    if (X509_ALGOR_copy(algorithm, named.get()) != 1) sig.reset();
  }
  platform::Bio out(BIO_new(BIO_s_mem()));
  if (!sig || PEM_write_bio_PKCS8(out.get(), sig.get()) != 1) {
    ADD_FAILURE() << "can not encrypt the key";
    return "";
  }
  char* data = nullptr;
  const long n = BIO_get_mem_data(out.get(), &data);
  return std::string(data, static_cast<size_t>(n));
}

X509_ALGOR* Pbkdf2(uint64_t iterations) {
  return PKCS5_pbe2_set_iv(EVP_aes_128_cbc(), static_cast<int>(iterations), nullptr, 0, nullptr, NID_hmacWithSHA256);
}
X509_ALGOR* Pkcs12Pbe(uint64_t iterations) {
  return PKCS5_pbe_set(NID_pbe_WithSHA1And3_Key_TripleDES_CBC, static_cast<int>(iterations), nullptr, 0);
}
X509_ALGOR* Scrypt(uint64_t n, uint64_t r, uint64_t p) {
  return PKCS5_pbe2_set_scrypt(EVP_aes_128_cbc(), nullptr, 0, nullptr, n, r, p);
}

// The key file sets the cost of its own decryption; past the bounds it is refused before any
// work, so a crafted file cannot hold the caller for minutes.
TEST(PrivateKeyTest, EncryptedPkcs8DerivationCostIsBounded) {
  constexpr const char* kTooCostly = "private key encryption costs more than allowed to decrypt";
  const struct {
    const char* name;
    X509_ALGOR* encryption;
    const char* want_error;  // Null: the key is read.
  } kCases[] = {
      {"pbkdf2 usual", Pbkdf2(2048), nullptr},
      {"pbkdf2 at the bound", Pbkdf2(kMaxKeyDerivationIterations), nullptr},
      {"pbkdf2 over the bound", Pbkdf2(kMaxKeyDerivationIterations + 1), kTooCostly},
      {"pbkdf2 huge", Pbkdf2(0x7fffffff), kTooCostly},
      {"pkcs12 usual", Pkcs12Pbe(2048), nullptr},
      {"pkcs12 over the bound", Pkcs12Pbe(kMaxKeyDerivationIterations + 1), kTooCostly},
      {"scrypt usual", Scrypt(16384, 8, 1), nullptr},
      {"scrypt parallel over the bound", Scrypt(16384, 8, 9), kTooCostly},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    const std::string pem = EncryptedPkcs8(c.encryption, kPassword, /*relabel=*/c.want_error != nullptr);
    ASSERT_THAT(pem, ::testing::StartsWith("-----BEGIN ENCRYPTED PRIVATE KEY-----"));
    auto key = PrivateKeyFromBytesWithPassword(pem, kPassword);
    if (c.want_error == nullptr) {
      ASSERT_TRUE(key.has_value()) << key.error().Message();
      EXPECT_EQ((*key)->Bits(), 2048);
    } else {
      EXPECT_THAT(key, HasError(c.want_error));
    }
  }
}

TEST(PrivateKeyTest, EmptyPasswordIsAPassword) {
  const std::string legacy = Fixture("rsa_legacy_encrypted.pem");
  EXPECT_THAT(PrivateKeyFromBytes(legacy, std::nullopt),
              HasError("private key password is required for encrypted private keys"));
  EXPECT_THAT(PrivateKeyFromBytes(legacy, std::string()), HasError(Not(HasSubstr("password is required"))));
  EXPECT_TRUE(PrivateKeyFromBytes(legacy, std::string(kPassword)).has_value());
}

TEST(PrivateKeyTest, ErrorsNeverCarryKeyMaterialOrPasswords) {
  const std::string legacy = Fixture("rsa_legacy_encrypted.pem");
  const std::string pkcs8 = Fixture("rsa_pkcs8_encrypted.pem");
  const std::string secret_line = legacy.substr(legacy.find("\n\n") + 2, 40);
  for (const std::string* pem : {&legacy, &pkcs8}) {
    for (std::string_view password : {"wrong-horse-battery", ""}) {
      auto key = PrivateKeyFromBytesWithPassword(*pem, password);
      ASSERT_FALSE(key.has_value());
      EXPECT_THAT(key.error().Message(), Not(HasSubstr("horse")));
      EXPECT_THAT(key.error().Message(), Not(HasSubstr(secret_line)));
    }
  }
}

TEST(PrivateKeyTest, GeneratesAndHashes) {
  auto key = GenerateRsaKey(2048);
  ASSERT_TRUE(key.has_value());
  EXPECT_EQ((*key)->Bits(), 2048);
  EXPECT_EQ(Base64Encode(Sha256("")), "47DEQpj8HBSa+/TImW+5JCeuQeRkm5NMpJWZG3hSuFU=");
  EXPECT_EQ(Base64Encode("ab"), "YWI=");
}

}  // namespace
}  // namespace senlo::common::signer
