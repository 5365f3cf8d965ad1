#pragma once

// The credentials of this run and the monitoring client built from them.
//
//   Result<monitoring::MonitoringClient> client = NewMonitoringClient(clients, metadata_client);
//
// Both run on the telemetry job's thread, under the controller's clients lock.

#include <memory>

#include "agent/common/clients/clients.h"
#include "platform/error.h"
#include "sdk/common/configprovider/configuration_provider.h"
#include "sdk/monitoring/monitoring_client.h"

namespace senlo::clients {

inline constexpr std::string_view kConfigProfile = "DEFAULT";

// The credentials: the DEFAULT profile of the -kiv-config file when one was given, whatever the
// mode; else with -dev the client library's default provider; else the instance principal, its
// metadata and authentication clients trusting the realm's roots (AppendIMDSCerts). Errors of the
// instance principal are logged and returned.
[[nodiscard]] Result<std::shared_ptr<common::configprovider::ConfigurationProvider>> GetConfigurationProvider(
    Clients& clients);

// A monitoring client signed with GetConfigurationProvider's credentials, its dispatcher given
// the realm's roots (ModifyDispatcher) and its host replaced by the telemetry endpoint when that
// is not empty. Errors are logged as "could not create monitoring client" or "could not find
// monitoring endpoint" and returned.
[[nodiscard]] Result<monitoring::MonitoringClient> NewMonitoringClient(Clients& clients,
                                                                       instancemetadata::Client* metadata);

}  // namespace senlo::clients
