/*
 * Builds the credentials provider and the monitoring client that uses it. NewMonitoringClient
 * calls GetConfigurationProvider first, so the provider's changes to `clients` (instance-metadata
 * region lookup and the metadata base URL) are made before the client is created. The new client's
 * dispatcher and host are then adjusted from `clients` and the metadata client.
 */
#include "agent/common/clients/monitoring_client.h"

#include "agent/common/logger/logger.h"
#include "sdk/common/auth/instance_principal_configuration_provider.h"
#include "sdk/common/configprovider/composing_configuration_provider.h"
#include "sdk/common/configprovider/file_configuration_provider.h"
#include "sdk/common/files/user_paths.h"
#include "sdk/common/regions/region_resolver.h"

namespace senlo::clients {

Result<std::shared_ptr<common::configprovider::ConfigurationProvider>> GetConfigurationProvider(Clients& clients) {
  const ClientsSettings& settings = clients.Settings();
  // An explicitly configured user environment wins; otherwise the process's own is used. Both
  // file-based branches below receive it.
  const common::files::UserEnvironment user = settings.user ? *settings.user : common::files::ProcessUserEnvironment();
  if (!settings.kiv_config.empty()) {
    return common::configprovider::ConfigurationProviderFromFileWithProfile(settings.kiv_config,
                                                                            std::string(kConfigProfile), "", user);
  }
  if (settings.dev) return common::configprovider::DefaultConfigProvider(user);
  // Only the instance-principal branch reaches these calls, so the file and dev modes leave region
  // lookup and the metadata URL untouched. They run before the provider is built, and the provider
  // gets the same Regions object.
  clients.Regions().EnableInstanceMetadataServiceLookup();
  clients.SetMetadataBaseUrl();
  // The lambda captures `clients` by reference, so `clients` must outlive any later call of this
  // modifier.
  common::auth::DispatcherModifier install_roots = [&clients](DispatcherPtr dispatcher) {
    return clients.AppendIMDSCerts(std::move(dispatcher));
  };
  Result<std::shared_ptr<common::configprovider::ConfigurationProvider>> provider =
      common::auth::InstancePrincipalConfigurationProviderWithCustomClient(
          {std::move(install_roots)}, {.env = settings.env,
                                       .metadata_timeout = settings.metadata_timeout,
                                       .clock = settings.clock,
                                       .random = settings.random,
                                       .regions = &clients.Regions(),
                                       .new_federation_client = settings.new_federation_client});
  // Only this branch logs its error; the file and dev branches return theirs without logging.
  if (!provider) logger::Println(provider.error());
  return provider;
}

Result<monitoring::MonitoringClient> NewMonitoringClient(Clients& clients, instancemetadata::Client* metadata) {
  Result<std::shared_ptr<common::configprovider::ConfigurationProvider>> provider = GetConfigurationProvider(clients);
  if (!provider) return Fail(std::move(provider.error()));
  const ClientsSettings& settings = clients.Settings();
  Result<monitoring::MonitoringClient> client = monitoring::NewMonitoringClientWithConfigurationProvider(
      std::move(*provider),
      {.resolver = &clients.Regions(), .env = settings.env, .clock = settings.clock, .random = settings.random});
  if (!client) {
    logger::Println("could not create monitoring client");
    return client;
  }
  // The dispatcher is replaced only after a successful create, and `metadata` is passed on
  // unchanged.
  client->http_client = clients.ModifyDispatcher(std::move(client->http_client), metadata);
  Result<std::string> endpoint = clients.TelemetryEndpoint(metadata);
  if (!endpoint) {
    logger::Println("could not find monitoring endpoint");
    return Fail(std::move(endpoint.error()));
  }
  // An empty endpoint with no error keeps the host the client was created with.
  if (!endpoint->empty()) client->host = std::move(*endpoint);
  return client;
}

}  // namespace senlo::clients
