#pragma once

// Clients of the instance metadata service's instance and identity documents.
//
//   auto client = instancemetadata::NewClient({.dispatcher = dispatcher, .clock = &clock});
//   Result<InstanceMetadata> document = client->Get();
//
// The raw document is cached for 60 seconds after each successful fetch and decoded again on
// every call into a new record, so a key missing from a newer document leaves its field empty. A
// document that does not decode is an error of that call. With a metadata file configured, the
// file is read on every call instead and the service is never contacted. Thread-safe: each Get
// holds the client's lock for its whole work.

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "agent/kiv/instancemetadata/records.h"
#include "platform/clock.h"
#include "platform/mutex.h"
#include "sdk/common/http/http.h"

namespace senlo::instancemetadata {

// The service's link-local address; the metadataIp override replaces it.
inline constexpr std::string_view kMetadataServiceAddress = "169.254.169.254";
inline constexpr std::chrono::seconds kCacheLifetime{60};
// Documents are a few KiB; anything this large is refused rather than held in memory.
inline constexpr size_t kMaxDocumentBytes = size_t{4} << 20;

struct ClientSettings {
  std::string metadata_file;                                        // Read instead of the service when set.
  std::string host = std::string(kMetadataServiceAddress);          // Address of the service.
  std::shared_ptr<common::http::HTTPRequestDispatcher> dispatcher;  // 10 s limit, never a proxy.
  platform::Clock* clock = nullptr;                                 // Cache ages; required.
};

// The fetching and caching shared by both clients. Not thread-safe: its owner locks.
class BaseClient {
 public:
  BaseClient(std::string imds_endpoint, ClientSettings settings);

  // The current raw document and the error of this attempt; after a failure the bytes are the
  // last good ones (or empty).
  struct Fetched {
    std::string_view bytes;
    std::optional<Error> error;
  };
  Fetched Get();

 private:
  Fetched ReadFile();
  Result<void> Refresh();
  Result<void> Request(std::string_view version, bool authorize);

  std::string imds_endpoint_;  // "instance/" or "identity/".
  ClientSettings settings_;
  std::chrono::steady_clock::time_point expiry_;
  std::string metadata_;
};

class Client {
 public:
  explicit Client(ClientSettings settings);

  [[nodiscard]] Result<InstanceMetadata> Get() SENLO_EXCLUDES(mu_);

  // Each getter ignores a failed read and answers its empty value.
  std::string GetRegion();
  std::string GetRealmKey();
  std::string GetShape();
  std::string GetId();
  std::string GetCompartmentId();
  std::string GetAvailabilityDomain();
  DesiredState GetMonitoringState();
  DesiredState GetManagementState();
  DesiredState AreAllPluginsDisabled();
  DesiredState GetPluginState(std::string_view short_name);

 private:
  platform::Mutex mu_;
  BaseClient base_ SENLO_GUARDED_BY(mu_);
};

class IdentityClient {
 public:
  explicit IdentityClient(ClientSettings settings);

  [[nodiscard]] Result<IdentityMetadata> Get() SENLO_EXCLUDES(mu_);
  // The realm's four CA bundles joined by line feeds and trimmed; empty when any is missing.
  [[nodiscard]] Result<std::string> GetULMSCertificates();

 private:
  platform::Mutex mu_;
  BaseClient base_ SENLO_GUARDED_BY(mu_);
};

std::unique_ptr<Client> NewClient(ClientSettings settings);
std::unique_ptr<IdentityClient> NewIdentityClient(ClientSettings settings);

// The public display name under which the tenant's agent configuration lists a plugin; empty
// for an unknown short name.
std::string_view PluginPublicName(std::string_view short_name);

}  // namespace senlo::instancemetadata
