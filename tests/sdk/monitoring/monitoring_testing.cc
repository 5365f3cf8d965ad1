#include "tests/sdk/monitoring/monitoring_testing.h"

#include "tests/testing/temp_dir.h"

namespace senlo::monitoring::testing {

std::string FixturePrivateKeyPem() {
  return senlo::testing::ReadFileOrEmpty(senlo::testing::FixturesDir() / "sdk/signing/rsa_pkcs1.pem");
}

std::string FixturePublicKeyPem() {
  return senlo::testing::ReadFileOrEmpty(senlo::testing::FixturesDir() / "sdk/signing/rsa_public.pem");
}

FixedProvider::FixedProvider(std::string region)
    : region_(std::move(region)), key_(*common::PrivateKeyFromBytes(FixturePrivateKeyPem(), std::nullopt)) {}

Result<common::AuthConfig> FixedProvider::AuthType() { return common::AuthConfig{.auth_type = "user_principal"}; }

Result<std::string> FixedProvider::KeyID() {
  return std::string(kTenancy) + "/" + std::string(kUser) + "/" + std::string(kFingerprint);
}

PostMetricDataRequest SampleRequest() {
  Datapoint point{.timestamp = common::SDKTime{gofmt::TimePoint(std::chrono::milliseconds(1714566605250))},
                  .value = 42.5};
  MetricDataDetails metric{.namespace_name = "kiv_computeagent",
                           .compartment_id = std::string(kTenancy),
                           .name = "CpuUtilization",
                           .dimensions = std::map<std::string, std::string>{{"resourceId", "huid1.instance.qe1..cccc"}},
                           .datapoints = std::vector<Datapoint>{point},
                           .metadata = std::map<std::string, std::string>{{"unit", "percent"}}};
  PostMetricDataRequest request;
  request.post_metric_data_details.metric_data = std::vector<MetricDataDetails>{metric};
  return request;
}

}  // namespace senlo::monitoring::testing
