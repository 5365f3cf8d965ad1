#pragma once

// Real servers on 127.0.0.1 port 0 for transport tests: an HTTPS (or plain HTTP) server with a
// few fixed routes, and a forward proxy that tunnels CONNECT to a given local port.
//
// Routes: /echo answers the method, the request headers ("name: value" lines) and the body;
// /status/404 answers 404; /multi answers two X-Multi headers; /big answers 2 MiB; /block
// waits until Release(); /whoami answers the client certificate's common name;
// /redirect?status=S&to=URL answers status S with Location URL; /chain/N redirects (302) to
// /chain/N-1 down to /chain/0, which answers the method it was asked with.

#include <atomic>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "tests/sdk/common/transport/test_pki.h"

namespace senlo::common::testing {

class LocalServer {
 public:
  struct Options {
    std::optional<KeyPair> identity;           // Absent: plain HTTP.
    std::optional<std::string> client_ca_pem;  // Present: a client certificate is required.
    size_t requests_per_connection = 5;        // The server closes a connection after so many.
  };
  explicit LocalServer(const Options& options);
  ~LocalServer();
  int Port() const { return port_; }
  int Hits() const { return hits_.load(); }
  // Connections that carried at least one request (each one TLS handshake on an HTTPS server).
  int Connections() const;
  // Lets every /block request answer.
  void Release();

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
  int port_ = 0;
  std::atomic<int> hits_{0};
};

class FakeProxy {
 public:
  // CONNECT requests are tunnelled to 127.0.0.1:`tunnel_port`; others get "proxied".
  explicit FakeProxy(int tunnel_port);
  ~FakeProxy();
  int Port() const { return port_; }
  // First lines of the requests seen so far.
  std::vector<std::string> RequestLines() const;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
  int port_ = 0;
};

}  // namespace senlo::common::testing
