#pragma once

// Servers on 127.0.0.1 port 0 for the monitoring client's tests: an HTTPS server whose answers
// the test scripts and whose requests it records, and a TCP server that resets every
// connection or never says a word.

#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "tests/sdk/common/transport/test_pki.h"

namespace senlo::monitoring::testing {

struct SeenRequest {
  std::string method, path, body;
  std::vector<std::pair<std::string, std::string>> headers;  // In arrival order.
  // The first value of `name` (any case), or "".
  std::string Header(std::string_view name) const;
};

struct ScriptedAnswer {
  int status = 200;
  std::string body;
  std::string content_type = "application/json";
  std::vector<std::pair<std::string, std::string>> headers;
};

class HttpsTestServer {
 public:
  using Script = std::function<ScriptedAnswer(const SeenRequest&)>;
  explicit HttpsTestServer(const common::testing::KeyPair& identity);
  ~HttpsTestServer();
  int Port() const { return port_; }
  // Replaces the answer to every request; the default answers 200 {"failedMetricsCount":0}.
  void SetScript(Script script);
  std::vector<SeenRequest> Requests() const;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
  int port_ = 0;
};

class RawTcpServer {
 public:
  enum class Mode { kReset, kSilent };
  explicit RawTcpServer(Mode mode);
  ~RawTcpServer();
  int Port() const { return port_; }
  // Connections accepted once `want` have been, or after five seconds: the accepting thread can
  // lag behind a client that has already connected and given up.
  int WaitForAccepted(int want) const;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
  int port_ = 0;
};

}  // namespace senlo::monitoring::testing
