/*
 * Runs two loopback servers for the tests. HttpsTestServer writes the given certificate and key
 * into a temporary directory and serves HTTPS on a background thread; each POST, to any path, is
 * recorded and then answered by the current script, and one mutex guards both. RawTcpServer
 * accepts connections on a kernel-chosen port in a poll loop, and either holds each one open
 * unanswered or resets it after its first read. An eventfd wakes that loop for shutdown, and both
 * destructors join their threads before the sockets go away.
 */
#include "tests/sdk/monitoring/test_servers.h"

#include <httplib.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <future>
#include <mutex>
#include <thread>

#include "tests/testing/temp_dir.h"

namespace senlo::monitoring::testing {
namespace {

// Compares lengths first, then each byte through tolower, so "Content-Type" matches
// "content-type".
bool EqualFold(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i]))) return false;
  }
  return true;
}

}  // namespace

// The first match in arrival order wins; an absent header and an empty-valued one both give "".
std::string SeenRequest::Header(std::string_view name) const {
  for (const auto& [n, v] : headers) {
    if (EqualFold(n, name)) return v;
  }
  return "";
}

// mu guards script and seen, which the server's handler threads and the test thread share.
struct HttpsTestServer::Impl {
  senlo::testing::TempDir dir;
  std::unique_ptr<httplib::SSLServer> server;
  std::thread loop;
  mutable std::mutex mu;
  Script script;
  std::vector<SeenRequest> seen;
};

HttpsTestServer::HttpsTestServer(const common::testing::KeyPair& identity) : impl_(std::make_unique<Impl>()) {
  const auto cert = impl_->dir.WriteFile("server.pem", identity.cert_pem);
  const auto key = impl_->dir.WriteFile("server.key", identity.key_pem);
  impl_->server = std::make_unique<httplib::SSLServer>(cert.c_str(), key.c_str());
  impl_->script = [](const SeenRequest&) { return ScriptedAnswer{.body = R"({"failedMetricsCount":0})"}; };
  // The raw Impl pointer stays valid because the destructor stops and joins the server before
  // impl_ is freed. The script is copied under the lock but called outside it, so a slow script
  // never blocks SetScript or Requests.
  impl_->server->Post(".*", [impl = impl_.get()](const httplib::Request& req, httplib::Response& res) {
    SeenRequest seen{.method = req.method, .path = req.path, .body = req.body};
    for (const auto& [name, value] : req.headers) seen.headers.emplace_back(name, value);
    Script script;
    {
      std::lock_guard lock(impl->mu);
      impl->seen.push_back(seen);
      script = impl->script;
    }
    const ScriptedAnswer answer = script(seen);
    res.status = answer.status;
    for (const auto& [name, value] : answer.headers) res.set_header(name, value);
    res.set_content(answer.body, answer.content_type);
  });
  // The worker pool is made when the loop starts; waiting for it lets tests count threads.
  auto pool_made = std::make_shared<std::promise<void>>();
  impl_->server->new_task_queue = [pool_made] {
    auto* pool = new httplib::ThreadPool(CPPHTTPLIB_THREAD_POOL_COUNT);
    pool_made->set_value();
    return pool;
  };
  // Binding before the thread starts means Port() is usable as soon as the constructor returns.
  port_ = impl_->server->bind_to_any_port("127.0.0.1");
  impl_->loop = std::thread([server = impl_->server.get()] { server->listen_after_bind(); });
  pool_made->get_future().wait();
}

// stop makes listen_after_bind return, so the join below cannot hang.
HttpsTestServer::~HttpsTestServer() {
  impl_->server->stop();
  impl_->loop.join();
}

void HttpsTestServer::SetScript(Script script) {
  std::lock_guard lock(impl_->mu);
  impl_->script = std::move(script);
}

// Returns a copy taken under the lock, so the caller never races with handlers still appending.
std::vector<SeenRequest> HttpsTestServer::Requests() const {
  std::lock_guard lock(impl_->mu);
  return impl_->seen;
}

struct RawTcpServer::Impl {
  int listen_fd = -1;
  int wake_fd = -1;
  std::vector<int> held;  // Silent mode: connections kept open, unanswered.
  // Atomic because the loop thread increments it while WaitForAccepted reads it.
  std::atomic<int> accepted{0};
  std::jthread loop;
};

RawTcpServer::RawTcpServer(Mode mode) : impl_(std::make_unique<Impl>()) {
  impl_->listen_fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ::bind(impl_->listen_fd, reinterpret_cast<sockaddr*>(&addr), sizeof(addr));
  ::listen(impl_->listen_fd, 16);
  // The zeroed address asked for port 0, so getsockname reads back the port the kernel chose.
  socklen_t len = sizeof(addr);
  ::getsockname(impl_->listen_fd, reinterpret_cast<sockaddr*>(&addr), &len);
  port_ = ntohs(addr.sin_port);
  impl_->wake_fd = ::eventfd(0, EFD_CLOEXEC);
  // Poll has no timeout, and a failed poll is retried. Any event on wake_fd ends the loop even if
  // a connection is pending, and held is touched only here until the destructor's join.
  impl_->loop = std::jthread([impl = impl_.get(), mode] {
    for (;;) {
      pollfd fds[2] = {{impl->listen_fd, POLLIN, 0}, {impl->wake_fd, POLLIN, 0}};
      if (::poll(fds, 2, -1) < 0) continue;
      if (fds[1].revents != 0) return;
      const int fd = ::accept4(impl->listen_fd, nullptr, nullptr, SOCK_CLOEXEC);
      if (fd < 0) continue;
      ++impl->accepted;
      if (mode == Mode::kSilent) {
        impl->held.push_back(fd);
        continue;
      }
      // Wait for the client's first bytes, so the reset breaks an exchange under way.
      char first[512];
      (void)!::recv(fd, first, sizeof(first), 0);
      // Closing with a zero linger time sends a reset instead of an orderly close.
      const linger hard{1, 0};
      ::setsockopt(fd, SOL_SOCKET, SO_LINGER, &hard, sizeof(hard));
      ::close(fd);
    }
  });
}

// Checks every millisecond for up to five seconds; the result can be below want if the deadline
// passes first.
int RawTcpServer::WaitForAccepted(int want) const {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  while (impl_->accepted.load() < want && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return impl_->accepted.load();
}

// Writing 1 makes the eventfd readable and wakes poll. The join comes before closing the held
// descriptors so the loop no longer touches them.
RawTcpServer::~RawTcpServer() {
  const uint64_t one = 1;
  (void)!::write(impl_->wake_fd, &one, sizeof(one));
  impl_->loop.join();
  for (int fd : impl_->held) ::close(fd);
  ::close(impl_->listen_fd);
  ::close(impl_->wake_fd);
}

}  // namespace senlo::monitoring::testing
