#pragma once

// Shared pieces of the monitoring client's tests: a provider over the test key, a metric
// request, and a client pointed at a local server.

#include <memory>
#include <string>

#include "sdk/common/configprovider/configuration_provider.h"
#include "sdk/common/signer/private_key.h"
#include "sdk/monitoring/monitoring_client.h"
#include "tests/testing/signatures.h"
#include "tests/testing/temp_dir.h"

namespace senlo::monitoring::testing {

inline constexpr std::string_view kTenancy = "huid1.tenancy.qe1..aaaa";
inline constexpr std::string_view kUser = "huid1.user.qe1..bbbb";
inline constexpr std::string_view kFingerprint = "20:3b:97:13:55:1c:5b:0d:d3:37:d8:50:4e:c5:3a:34";

// The PEM texts of the fixture key pair.
std::string FixturePrivateKeyPem();
std::string FixturePublicKeyPem();

// A provider with fixed answers and the fixture key.
class FixedProvider final : public common::configprovider::ConfigurationProvider {
 public:
  explicit FixedProvider(std::string region);
  Result<common::configprovider::AuthConfig> AuthType() override;
  Result<std::string> KeyFingerprint() override { return std::string(kFingerprint); }
  Result<std::string> KeyID() override;
  Result<std::shared_ptr<const common::signer::RsaPrivateKey>> PrivateRSAKey() override { return key_; }
  Result<std::string> Region() override { return region_; }
  Result<std::string> TenancyHUID() override { return std::string(kTenancy); }
  Result<std::string> UserHUID() override { return std::string(kUser); }

 private:
  std::string region_;
  std::shared_ptr<const common::signer::RsaPrivateKey> key_;
};

// One metric with one data point, as the plugin posts them.
PostMetricDataRequest SampleRequest();

// An RSA key made for one test, as an API-key configuration file names it.
struct GeneratedApiKey {
  std::string private_pem;  // PKCS#8, encrypted with the passphrase.
  std::string passphrase;
  std::string public_pem;   // SubjectPublicKeyInfo.
  std::string fingerprint;  // MD5 of the public key's DER form, colon-separated hex.
};
GeneratedApiKey GenerateApiKey(std::string passphrase);

using senlo::testing::SignatureVerifies;

}  // namespace senlo::monitoring::testing
