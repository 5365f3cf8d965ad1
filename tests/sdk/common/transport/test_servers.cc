/*
 * Runs the local HTTP(S) server and the forward proxy that transport tests use, each on its own
 * thread on 127.0.0.1. LocalServer wraps cpp-httplib: it loads a PEM identity, and optionally a
 * client CA, into the TLS context. It registers routes that count hits, records each connecting
 * peer in a pre-routing hook, and binds a free port, returning only once the accept loop runs.
 * FakeProxy is a raw socket loop that reads each request head and logs its first line. It then
 * either tunnels CONNECT to a fixed local port or answers a fixed body. Impl's mutex is shared by
 * /block handlers, Release and the peer set.
 */
#include "tests/sdk/common/transport/test_servers.h"

#include <arpa/inet.h>
#include <httplib.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <condition_variable>
#include <mutex>
#include <set>
#include <stdexcept>
#include <thread>

#include "platform/ssl_handles.h"

namespace senlo::common::testing {
namespace {

// Returns false when the certificate or key PEM doesn't parse or OpenSSL rejects it; otherwise the
// lowest TLS version allowed is 1.2.
bool LoadIdentity(SSL_CTX& ctx, const KeyPair& identity, const std::optional<std::string>& client_ca) {
  platform::Bio cert_bio(BIO_new_mem_buf(identity.cert_pem.data(), static_cast<int>(identity.cert_pem.size())));
  platform::X509Cert cert(PEM_read_bio_X509(cert_bio.get(), nullptr, nullptr, nullptr));
  platform::Bio key_bio(BIO_new_mem_buf(identity.key_pem.data(), static_cast<int>(identity.key_pem.size())));
  platform::EvpPkey key(PEM_read_bio_PrivateKey(key_bio.get(), nullptr, nullptr, nullptr));
  if (!cert || !key || SSL_CTX_use_certificate(&ctx, cert.get()) != 1 || SSL_CTX_use_PrivateKey(&ctx, key.get()) != 1) {
    return false;
  }
  SSL_CTX_set_min_proto_version(&ctx, TLS1_2_VERSION);
  // With a client CA, the handshake demands a client certificate and verifies it against the store
  // that now holds that CA.
  if (client_ca) {
    platform::Bio ca_bio(BIO_new_mem_buf(client_ca->data(), static_cast<int>(client_ca->size())));
    platform::X509Cert ca(PEM_read_bio_X509(ca_bio.get(), nullptr, nullptr, nullptr));
    X509_STORE_add_cert(SSL_CTX_get_cert_store(&ctx), ca.get());
    SSL_CTX_set_verify(&ctx, SSL_VERIFY_PEER | SSL_VERIFY_FAIL_IF_NO_PEER_CERT, nullptr);
  }
  return true;
}

// Answers empty when the request didn't come over TLS or the client sent no certificate; a longer
// common name is cut to the 256-byte buffer.
std::string PeerName(const httplib::Request& req) {
  if (req.ssl == nullptr) return "";
  platform::X509Cert peer(SSL_get1_peer_certificate(req.ssl));
  if (!peer) return "";
  char name[256] = {0};
  X509_NAME_get_text_by_NID(X509_get_subject_name(peer.get()), NID_commonName, name, sizeof(name));
  return name;
}

}  // namespace

struct LocalServer::Impl {
  std::unique_ptr<httplib::Server> server;
  std::thread thread;
  std::mutex mu;
  std::condition_variable released_cv;
  // Set once and never cleared, so /block requests that arrive after Release answer at once.
  bool released = false;
  std::set<std::pair<std::string, int>> peers;  // Guarded by mu.
};

LocalServer::LocalServer(const Options& options) : impl_(std::make_unique<Impl>()) {
  if (options.identity) {
    // The callback captures its own copies, so it does not depend on options once the constructor
    // returns.
    const KeyPair identity = *options.identity;
    const std::optional<std::string> client_ca = options.client_ca_pem;
    impl_->server = std::make_unique<httplib::SSLServer>(
        [identity, client_ca](SSL_CTX& ctx) { return LoadIdentity(ctx, identity, client_ca); });
  } else {
    impl_->server = std::make_unique<httplib::Server>();
  }
  httplib::Server& s = *impl_->server;
  s.set_keep_alive_max_count(options.requests_per_connection);
  // Runs before routing on every request and returns Unhandled so routing still happens. The set
  // keys on address and port, so many requests over one connection count once in Connections().
  s.set_pre_routing_handler([this](const httplib::Request& req, httplib::Response&) {
    std::lock_guard lock(impl_->mu);
    impl_->peers.emplace(req.remote_addr, req.remote_port);
    return httplib::Server::HandlerResponse::Unhandled;
  });
  // Example: a POST with body {"k":"v"} answers "POST\n", then one "name: value\n" line per
  // header, then "\n{"k":"v"}". The redirect tests match that shape with StartsWith and EndsWith.
  const auto echo = [this](const httplib::Request& req, httplib::Response& res) {
    ++hits_;
    std::string text = req.method + "\n";
    for (const auto& [name, value] : req.headers) text += name + ": " + value + "\n";
    text += "\n" + req.body;
    res.set_content(text, "text/plain");
  };
  s.Get("/echo", echo);
  s.Post("/echo", echo);
  s.Put("/echo", echo);
  s.Delete("/echo", echo);
  s.Get("/status/404", [this](const httplib::Request&, httplib::Response& res) {
    ++hits_;
    res.status = 404;
    res.set_content(R"({"code":"NotFound"})", "application/json");
  });
  s.Get("/multi", [this](const httplib::Request&, httplib::Response& res) {
    ++hits_;
    res.set_header("X-Multi", "one");
    res.set_header("X-Multi", "two");
    res.set_content("ok", "text/plain");
  });
  s.Get("/big", [this](const httplib::Request&, httplib::Response& res) {
    ++hits_;
    // 2 << 20 is 2,097,152 bytes, that is 2 MiB.
    res.set_content(std::string(size_t{2} << 20, 'x'), "application/octet-stream");
  });
  s.Get("/block", [this](const httplib::Request&, httplib::Response& res) {
    ++hits_;
    std::unique_lock lock(impl_->mu);
    // Waits on the shared mutex until Release sets released, or until 30 seconds pass, and answers
    // "late" either way.
    impl_->released_cv.wait_for(lock, std::chrono::seconds(30), [this] { return impl_->released; });
    res.set_content("late", "text/plain");
  });
  s.Get("/whoami", [this](const httplib::Request& req, httplib::Response& res) {
    ++hits_;
    res.set_content(PeerName(req), "text/plain");
  });
  const auto redirect = [this](const httplib::Request& req, httplib::Response& res) {
    ++hits_;
    // std::stoi throws when the status parameter is missing or not a number.
    res.status = std::stoi(req.get_param_value("status"));
    res.set_header("Location", req.get_param_value("to"));
  };
  s.Get("/redirect", redirect);
  s.Post("/redirect", redirect);
  const auto chain = [this](const httplib::Request& req, httplib::Response& res) {
    ++hits_;
    // matches[1] holds the digits the route pattern captured. Example: /chain/2 answers 302 to
    // /chain/1, which answers 302 to /chain/0, which answers the method.
    const int left = std::stoi(req.matches[1].str());
    if (left == 0) {
      res.set_content(req.method, "text/plain");
      return;
    }
    res.status = 302;
    res.set_header("Location", "/chain/" + std::to_string(left - 1));
  };
  s.Get(R"(/chain/(\d+))", chain);
  s.Post(R"(/chain/(\d+))", chain);
  // Binding port 0 lets the system choose a free port, and bind_to_any_port returns it; a value of
  // zero or less means the bind failed.
  port_ = s.bind_to_any_port("127.0.0.1");
  if (port_ <= 0) throw std::runtime_error("test server could not bind");
  // The thread holds s by reference; the server object lives in impl_ until the destructor has
  // joined this thread.
  impl_->thread = std::thread([&s] { s.listen_after_bind(); });
  // A stop() before the accept loop starts is lost, and the join would then never return.
  while (!s.is_running()) std::this_thread::yield();
}

// Release comes first so no /block handler sits out its 30-second wait while the server stops;
// then the accept loop is stopped and its thread joined.
LocalServer::~LocalServer() {
  Release();
  impl_->server->stop();
  impl_->thread.join();
}

int LocalServer::Connections() const {
  std::lock_guard lock(impl_->mu);
  return static_cast<int>(impl_->peers.size());
}

void LocalServer::Release() {
  std::lock_guard lock(impl_->mu);
  impl_->released = true;
  impl_->released_cv.notify_all();
}

struct FakeProxy::Impl {
  int listener = -1;
  // Loopback port that CONNECT tunnels are connected to.
  int tunnel_port = 0;
  mutable std::mutex mu;
  // First request lines in arrival order, guarded by mu.
  std::vector<std::string> lines;
  // The jthread's stop token is polled by both the accept loop and Pump.
  std::jthread thread;

  void Serve(std::stop_token stop);
  void Handle(int client, std::stop_token stop);
};

namespace {

// Binds port 0 on loopback and reads the assigned port back with getsockname into port; any
// failure throws.
int ListenLoopback(int& port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof(addr);
  if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), len) != 0 || ::listen(fd, 16) != 0 ||
      ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
    throw std::runtime_error("proxy could not listen");
  }
  port = ntohs(addr.sin_port);
  return fd;
}

// Returns -1 when nothing accepts on the port, after closing the socket.
int ConnectLoopback(int port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  addr.sin_port = htons(static_cast<uint16_t>(port));
  if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

// send may take only part of the data, so this loops until every byte is out. MSG_NOSIGNAL turns a
// write to a closed peer into an error result instead of SIGPIPE.
bool WriteAll(int fd, std::string_view data) {
  while (!data.empty()) {
    const ssize_t n = ::send(fd, data.data(), data.size(), MSG_NOSIGNAL);
    if (n <= 0) return false;
    data.remove_prefix(static_cast<size_t>(n));
  }
  return true;
}

// Copies bytes both ways until either side closes or the proxy stops.
void Pump(int a, int b, std::stop_token stop) {
  char buf[16384];
  while (!stop.stop_requested()) {
    pollfd fds[2] = {{a, POLLIN, 0}, {b, POLLIN, 0}};
    // The 50 ms timeout bounds how long a stop request can go unseen.
    if (::poll(fds, 2, 50) < 0) return;
    for (int i = 0; i < 2; ++i) {
      if ((fds[i].revents & (POLLIN | POLLHUP | POLLERR)) == 0) continue;
      // A hangup or error is also read, so recv returning 0 (peer closed) or failing ends the
      // tunnel. A failed forward to the other side ends it too.
      const ssize_t n = ::recv(fds[i].fd, buf, sizeof(buf), 0);
      if (n <= 0 || !WriteAll(fds[1 - i].fd, std::string_view(buf, static_cast<size_t>(n)))) return;
    }
  }
}

}  // namespace

void FakeProxy::Impl::Handle(int client, std::stop_token stop) {
  // Reads one byte at a time so nothing past the blank line is consumed; any bytes after the head
  // stay in the socket for the tunnel. If the client closes early, head holds only what arrived,
  // and the logged line may be partial or empty.
  std::string head;
  char c;
  while (head.find("\r\n\r\n") == std::string::npos && ::recv(client, &c, 1, 0) == 1) head += c;
  const std::string line = head.substr(0, head.find("\r\n"));
  {
    std::lock_guard lock(mu);
    lines.push_back(line);
  }
  if (line.starts_with("CONNECT ")) {
    const int upstream = ConnectLoopback(tunnel_port);
    // The 200 goes out only after the upstream connection succeeds; otherwise the client gets no
    // reply before it is closed.
    if (upstream >= 0 && WriteAll(client, "HTTP/1.1 200 Connection established\r\n\r\n")) Pump(client, upstream, stop);
    if (upstream >= 0) ::close(upstream);
  } else {
    // Any other request gets a fixed 7-byte "proxied" body and the connection is closed.
    WriteAll(client, "HTTP/1.1 200 OK\r\nContent-Length: 7\r\nConnection: close\r\n\r\nproxied");
  }
  ::close(client);
}

// Serves one client at a time, because Handle runs on this thread; an open tunnel keeps new
// connections waiting until it ends.
void FakeProxy::Impl::Serve(std::stop_token stop) {
  while (!stop.stop_requested()) {
    pollfd fd{listener, POLLIN, 0};
    if (::poll(&fd, 1, 50) <= 0) continue;
    const int client = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
    if (client >= 0) Handle(client, stop);
  }
}

// The thread gets the raw Impl pointer; the destructor stops and joins it before impl_ is freed.
FakeProxy::FakeProxy(int tunnel_port) : impl_(std::make_unique<Impl>()) {
  impl_->tunnel_port = tunnel_port;
  impl_->listener = ListenLoopback(port_);
  impl_->thread = std::jthread([impl = impl_.get()](std::stop_token stop) { impl->Serve(stop); });
}

// The stop request must come before join, because Serve and Pump loop until the token is set. The
// listener is closed only once the thread no longer polls it.
FakeProxy::~FakeProxy() {
  impl_->thread.request_stop();
  impl_->thread.join();
  ::close(impl_->listener);
}

// Returns a copy taken under the lock, since the serving thread may be appending.
std::vector<std::string> FakeProxy::RequestLines() const {
  std::lock_guard lock(impl_->mu);
  return impl_->lines;
}

}  // namespace senlo::common::testing
