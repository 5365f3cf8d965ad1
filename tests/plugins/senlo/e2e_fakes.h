#pragma once

// Loopback fakes of the services senlo reaches when it posts, for end-to-end runs of the built
// program: the instance metadata service (plain HTTP, v2 then v1, with the instance identity
// documents when given) and the monitoring ingestion endpoint (HTTPS), which checks every request
// as the service would: path, body length and digest, and the signature against the signer's
// public key. Both listen on 127.0.0.1, port 0.

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "tests/sdk/common/transport/test_pki.h"

namespace senlo::e2e {

// Moves this process into a network namespace of its own with only loopback up, so a child
// started later reaches nothing but the fakes. Call before any thread starts; needs root. On
// failure, says why.
[[nodiscard]] bool IsolateNetwork(std::string& why);

class FakeMetadataService {
 public:
  struct Seen {
    std::string version;  // "v1" or "v2".
    std::string path;
    std::string authorization;
    int status = 0;
  };
  // Serves `instance_document` at /vym/v2/instance/ (only with "Authorization: Bearer Tarvin")
  // and /vym/v1/instance/; the first `failing_v2` v2 requests get a 500.
  FakeMetadataService(std::string instance_document, int failing_v2);
  ~FakeMetadataService();
  int Port() const { return port_; }
  // Serves `body` at /vym/v2`path` (e.g. "/identity/cert.pem"), only with the bearer header;
  // other v2 paths answer 404.
  void Serve(const std::string& path, std::string body);
  std::vector<Seen> Requests() const;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
  int port_ = 0;
};

struct IngestionRequest {
  std::string path, host, body;
  std::string problems;  // Why the service would refuse it; empty when it is sound.
  int answered = 0;      // The status it got.
};

// Whose signature a request must carry.
struct Signer {
  std::string public_key_pem;  // "PUBLIC KEY" block.
  std::string key_id;          // "tenancy/user/fingerprint" of an API key, "ST$<token>" of a session.
};

class FakeIngestion {
 public:
  struct Settings {
    common::testing::KeyPair identity;  // The server's certificate and key.
    // Asked for each request, on the server's thread: a session signer is known only once the
    // program has federated.
    std::function<Signer()> signer;
    bool unavailable = false;  // Answer 503 to sound requests instead of 200.
  };
  explicit FakeIngestion(Settings settings);
  ~FakeIngestion();
  int Port() const { return port_; }
  // Waits until `count` requests were answered or `timeout` passed; the requests answered so far.
  std::vector<IngestionRequest> WaitForRequests(size_t count, std::chrono::seconds timeout) const;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
  int port_ = 0;
};

}  // namespace senlo::e2e
