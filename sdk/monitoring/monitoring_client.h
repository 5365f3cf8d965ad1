#pragma once

// The client of the monitoring ingestion service: a BaseClient whose requests go under the
// API's date version, plus PostMetricData.
//
//   Result<MonitoringClient> client = NewMonitoringClientWithConfigurationProvider(provider);
//   PostMetricDataOutcome out = client->PostMetricData(ctx, request);
//
// Built once, then only read: PostMetricData may run on several threads at once.

#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "platform/clock.h"
#include "platform/env.h"
#include "platform/error.h"
#include "platform/random.h"
#include "sdk/common/client/base_client.h"
#include "sdk/common/configprovider/configuration_provider.h"
#include "sdk/common/context/context.h"
#include "sdk/common/regions/region_resolver.h"
#include "sdk/monitoring/post_metric_data.h"

namespace senlo::monitoring {

inline constexpr std::string_view kServiceName = "Monitoring";
inline constexpr std::string_view kBasePath = "20180401";
// The documentation page of PostMetricData.
inline constexpr std::string_view kPostMetricDataReferenceLink =
    "https://docs.tarvin-cloud.example/iaas/api/#/en/monitoring/20180401/MetricData/PostMetricData";

// The response and the error of one PostMetricData call; either or both may be set.
struct PostMetricDataOutcome {
  PostMetricDataResponse response;
  std::optional<Error> error;
};

// What the client reaches besides its provider.
struct MonitoringClientDeps {
  common::regions::RegionResolver* resolver = nullptr;  // Null: ProcessRegionResolver().
  const platform::Env* env = nullptr;                   // Required.
  platform::Clock* clock = nullptr;                     // Required.
  platform::Random* random = nullptr;                   // Required (instance principals' auth breaker).
};

class MonitoringClient : public common::client::BaseClient {
 public:
  const std::shared_ptr<common::configprovider::ConfigurationProvider>& ConfigurationProvider() const {
    return config_;
  }
  // The host becomes the telemetry endpoint of `region`.
  void SetRegion(std::string_view region);
  PostMetricDataOutcome PostMetricData(const common::context::Context& ctx, const PostMetricDataRequest& request) const;

 private:
  friend Result<MonitoringClient> NewMonitoringClientWithConfigurationProvider(
      std::shared_ptr<common::configprovider::ConfigurationProvider> provider, const MonitoringClientDeps& deps);
  Result<void> SetConfigurationProvider(std::shared_ptr<common::configprovider::ConfigurationProvider> provider);
  common::retry::OperationOutcome PostMetricDataOnce(const common::context::Context& ctx,
                                                     const PostMetricDataRequest& request,
                                                     const common::retry::ExtraHeaders& headers) const;

  std::shared_ptr<common::configprovider::ConfigurationProvider> config_;
  common::regions::RegionResolver* resolver_ = nullptr;
};

Result<MonitoringClient> NewMonitoringClientWithConfigurationProvider(
    std::shared_ptr<common::configprovider::ConfigurationProvider> provider, const MonitoringClientDeps& deps = {});

}  // namespace senlo::monitoring
