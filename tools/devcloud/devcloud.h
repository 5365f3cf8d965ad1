#pragma once

// devcloud: a small cloud on loopback for development and end-to-end tests. It makes its own CA
// and an instance identity (certificate and RSA key issued through an intermediate, the subject
// carrying the tenancy), and serves on 127.0.0.1:
//   - the instance metadata service (plain HTTP): the v2 documents, only with the bearer header,
//     the v1 instance document, the identity's certificate, key and intermediate, the region;
//   - the authentication service (HTTPS): federation that checks the request's signature against
//     the instance certificate and its chain, and issues tokens bound to the session key;
//   - the ingestion service (HTTPS): metric posts whose body digest, signed header list and
//     signature (session key by token, or an API key) are checked; it keeps what it accepted;
//   - a console (plain HTTP): a page with a live chart per metric at /, the same as JSON at
//     /api/state, and /control to inject faults into the services.
// Every service can be told to fail: a status, a body that is not JSON, a reset connection, an
// answer that never comes or comes late. Secrets (keys, tokens) never reach its log or pages.
//
//   auto cloud = devcloud::DevCloud::Start({});
//   (*cloud)->SetFault(devcloud::Service::kIngestion, {.kind = devcloud::FaultKind::kStatus, .status = 503});
//   (*cloud)->WriteClientFiles(dir);  // What a client needs to use it.

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/clock.h"
#include "platform/error.h"
#include "tools/devcloud/faults.h"
#include "tools/devcloud/pki.h"

namespace senlo::devcloud {

// An API key whose signatures the ingestion service accepts besides session keys.
struct ApiKey {
  std::string key_id;  // "tenancy/user/fingerprint".
  std::string public_key_pem;
};

struct Options {
  std::string region = "xq-dev-1";  // Canonical region name; its short code is `region_key`.
  std::string region_key = "dev";
  std::string tenancy = "kivid1.tenancy.qe1..devcloud";
  // Ports; 0 picks a free one.
  int metadata_port = 0, auth_port = 0, ingestion_port = 0, console_port = 0;
  // Tokens expire this long after issue; nullopt: tokens without "exp".
  std::optional<std::chrono::seconds> token_lifetime = std::chrono::seconds(3600);
  std::vector<ApiKey> api_keys;
  size_t points_per_metric = 600;    // Accepted points kept per metric name.
  size_t records = 2000;             // Requests kept per service for inspection.
  size_t server_threads = 16;        // Per service; a request held by a fault keeps one.
  int rsa_bits = 2048;               // Of the instance's and the intermediate's keys.
  platform::Clock* clock = nullptr;  // Null: the real clock.
  // Called with each line devcloud logs (never a secret); null: silent.
  std::function<void(std::string_view)> log;
  // Run once the console's port is bound and before the services bind theirs: a caller can move
  // the services into a network namespace of their own while the console stays reachable.
  std::function<Result<void>()> before_services;
};

struct MetadataRequest {
  std::string path;
  std::string authorization;
  int status = 0;  // 0 while it is being answered, or when the connection was dropped.
};

struct FederationCall {
  std::chrono::steady_clock::time_point at;  // The clock's monotonic time.
  std::string path;
  std::string signed_headers;  // The signature's "headers" parameter.
  std::string key_id;
  std::string certificate;  // The body's texts, as sent.
  std::string public_key;
  std::vector<std::string> intermediate_certificates;
  std::string rejection;     // Why the call failed a check, or "injected fault"; empty when it passed them all.
  std::string issued_token;  // The token answered; empty when none was.
  int status = 0;
};

struct IngestionPost {
  std::string method, path, host, body;
  std::vector<std::pair<std::string, std::string>> headers;  // As received; names in lower case.
  std::string problems;  // Why it was (or, when a fault answered, would have been) refused; empty when sound.
  int answered = 0;      // The status it got; 0 when the connection was dropped.
  std::string request_id;
  bool faulted = false;  // Answered by an injected fault; never accepted.
  bool accepted = false;
  // The first value of the header `lower_name`, or "".
  std::string Header(std::string_view lower_name) const;
};

class DevCloud {
 public:
  static Result<std::unique_ptr<DevCloud>> Start(Options options);
  ~DevCloud();
  DevCloud(const DevCloud&) = delete;
  DevCloud& operator=(const DevCloud&) = delete;

  int MetadataPort() const;
  int AuthPort() const;
  int IngestionPort() const;
  int ConsolePort() const;
  std::string MetadataBaseUrl() const;  // "http://127.0.0.1:<port>/vym/v2"
  const std::string& CaPem() const;
  KeyPair Instance() const;  // The identity the metadata service hands out now.
  const KeyPair& Intermediate() const;
  // The host names the services answer to; their TLS certificates carry them.
  std::string TelemetryHost() const;  // "telemetry.<region>.kiv.localhost"
  std::string AuthHost() const;       // "auth.<region>.localhost"
  // The region metadata record that makes the region's endpoints resolve to loopback.
  std::string RegionMetadataJson() const;
  std::string InstanceDocument() const;

  // Writes ca.pem, client-endpoint-overrides.yml and devcloud.env (shell exports) into `dir`.
  Result<void> WriteClientFiles(const std::filesystem::path& dir) const;
  // The variables of devcloud.env, for a child process started directly.
  std::vector<std::pair<std::string, std::string>> ClientEnvironment(const std::filesystem::path& dir) const;

  // Replaces the service's faults; Clear ends them and lets held answers go.
  void SetFault(Service service, Fault fault);
  // Faults met in turn, each for its count: e.g. a 429, then a 409, then answers as usual.
  void SetFaults(Service service, std::vector<Fault> faults);
  void ClearFault(Service service);
  // Waits until `count` requests of `service` are held by a hang or hold fault, or `timeout`
  // passed; how many are held.
  size_t WaitForHeld(Service service, size_t count, std::chrono::milliseconds timeout) const;
  void SetTokenLifetime(std::optional<std::chrono::seconds> lifetime);
  // The metadata service hands out `identity` (certificate and key) from now on, as after the
  // instance's certificate was renewed; federation still checks it against the CA's chain.
  void SetInstanceIdentity(KeyPair identity);

  std::vector<MetadataRequest> MetadataRequests() const;
  std::vector<FederationCall> FederationCalls() const;
  // Waits until `count` federation calls were answered in all or `timeout` passed; the calls kept.
  std::vector<FederationCall> WaitForFederationCalls(size_t count, std::chrono::milliseconds timeout) const;
  std::vector<std::string> IssuedTokens() const;
  std::vector<IngestionPost> Posts() const;
  // Waits until `count` posts were answered in all or `timeout` passed; the posts kept.
  std::vector<IngestionPost> WaitForPosts(size_t count, std::chrono::milliseconds timeout) const;
  // What the console shows, as JSON.
  std::string StateJson() const;

  struct Impl;

 private:
  explicit DevCloud(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

}  // namespace senlo::devcloud
