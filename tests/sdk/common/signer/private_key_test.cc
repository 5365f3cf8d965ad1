#include "sdk/common/signer/private_key.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "platform/ssl_handles.h"
#include "tests/testing/matchers.h"
#include "tests/testing/temp_dir.h"

namespace senlo::common {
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
}  // namespace senlo::common
