/*
 * Builds the fixtures for the monitoring client's tests: the fixture RSA key pair read as PEM
 * text, a FixedProvider that gives fixed identity answers from the header constants plus the
 * parsed fixture private key, a sample metric request, and freshly generated passphrase-protected
 * RSA keys. The provider parses the fixture private key in its constructor, so that file must be
 * readable and parse before any provider is built.
 */
#include "tests/sdk/monitoring/monitoring_testing.h"

#include <openssl/rsa.h>

#include <stdexcept>

#include "platform/ssl_handles.h"
#include "tests/testing/temp_dir.h"

namespace senlo::monitoring::testing {

std::string FixturePrivateKeyPem() {
  return senlo::testing::ReadFileOrEmpty(senlo::testing::FixturesDir() / "sdk/signing/rsa_pkcs1.pem");
}

std::string FixturePublicKeyPem() {
  return senlo::testing::ReadFileOrEmpty(senlo::testing::FixturesDir() / "sdk/signing/rsa_public.pem");
}

// The key is parsed once here with no passphrase, and PrivateRSAKey hands out this same shared
// pointer on every call.
FixedProvider::FixedProvider(std::string region)
    : region_(std::move(region)), key_(*common::signer::PrivateKeyFromBytes(FixturePrivateKeyPem(), std::nullopt)) {}

Result<common::configprovider::AuthConfig> FixedProvider::AuthType() {
  return common::configprovider::AuthConfig{.auth_type = "user_principal"};
}

Result<std::string> FixedProvider::KeyID() {
  // Joins tenancy, user and fingerprint with slashes, giving
  // "huid1.tenancy.qe1..aaaa/huid1.user.qe1..bbbb/" followed by kFingerprint.
  return std::string(kTenancy) + "/" + std::string(kUser) + "/" + std::string(kFingerprint);
}

PostMetricDataRequest SampleRequest() {
  // A fixed timestamp and value keep the request identical on every run.
  Datapoint point{.timestamp = common::marshal::SDKTime{gofmt::TimePoint(std::chrono::milliseconds(1714566605250))},
                  .value = 42.5};
  MetricDataDetails metric{.namespace_name = "kiv_computeagent",
                           .compartment_id = std::string(kTenancy),
                           .name = "CpuUtilization",
                           .dimensions = std::map<std::string, std::string>{{"resourceId", "huid1.instance.qe1..cccc"}},
                           .datapoints = std::vector<Datapoint>{point},
                           .metadata = std::map<std::string, std::string>{{"unit", "percent"}}};
  PostMetricDataRequest request;
  // The request carries exactly one metric with one data point, and its compartment is the
  // tenancy.
  request.post_metric_data_details.metric_data = std::vector<MetricDataDetails>{metric};
  return request;
}

namespace {

// BIO_get_mem_data points data at the memory BIO's buffer and returns its length; the std::string
// copy outlives the BIO.
std::string BioText(BIO* bio) {
  char* data = nullptr;
  const long n = BIO_get_mem_data(bio, &data);
  return std::string(data, static_cast<size_t>(n));
}

}  // namespace

GeneratedApiKey GenerateApiKey(std::string passphrase) {
  // EVP_RSA_gen gives null on failure, which is turned into an exception instead of being written
  // as an empty key.
  platform::EvpPkey key(EVP_RSA_gen(2048));
  if (!key) throw std::runtime_error("RSA key generation failed");
  // The passphrase is stored first, so its bytes can key the AES-256-CBC encryption of the PKCS#8
  // private key.
  GeneratedApiKey out{.passphrase = std::move(passphrase)};

  platform::Bio private_bio(BIO_new(BIO_s_mem()));
  PEM_write_bio_PKCS8PrivateKey(private_bio.get(), key.get(), EVP_aes_256_cbc(), out.passphrase.data(),
                                static_cast<int>(out.passphrase.size()), nullptr, nullptr);
  out.private_pem = BioText(private_bio.get());

  platform::Bio public_bio(BIO_new(BIO_s_mem()));
  PEM_write_bio_PUBKEY(public_bio.get(), key.get());
  out.public_pem = BioText(public_bio.get());

  // With der null, i2d_PUBKEY allocates the DER buffer itself; OpenSslBytes takes ownership of it,
  // and the MD5 of these bytes is the fingerprint.
  unsigned char* der = nullptr;
  const int der_len = i2d_PUBKEY(key.get(), &der);
  const platform::OpenSslBytes owned_der(der);
  unsigned char md5[EVP_MAX_MD_SIZE];
  unsigned int md5_len = 0;
  EVP_Digest(der, static_cast<size_t>(der_len), md5, &md5_len, EVP_md5(), nullptr);
  // Each digest byte becomes two lowercase hex digits, high nibble first, with colons between:
  // byte 0x3b gives "3b", and 16 bytes give 47 characters.
  constexpr char kHex[] = "0123456789abcdef";
  for (unsigned int i = 0; i < md5_len; ++i) {
    if (i > 0) out.fingerprint += ':';
    out.fingerprint += kHex[md5[i] >> 4];
    out.fingerprint += kHex[md5[i] & 0xf];
  }
  return out;
}

}  // namespace senlo::monitoring::testing
