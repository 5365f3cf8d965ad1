/*
 * Implements loopback fakes for end-to-end runs. IsolateNetwork gives the process a network
 * namespace of its own and brings up loopback. FakeMetadataService answers the instance and
 * identity paths over plain HTTP and records every request. FakeIngestion serves HTTPS with a
 * certificate and key written to a temporary directory, checks each request with Problems, answers
 * it, and wakes WaitForRequests. Both bind their port before starting the listening thread, so
 * Port() is known once construction returns, and both destructors stop the server before joining
 * that thread.
 */
#include "tests/plugins/senlo/e2e_fakes.h"

#include <httplib.h>
#include <net/if.h>
#include <sched.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <map>
#include <mutex>
#include <regex>
#include <sstream>
#include <thread>

#include "platform/errno_text.h"
#include "tests/testing/signatures.h"
#include "tests/testing/temp_dir.h"

namespace senlo::e2e {
namespace {

// What the service would object to in `req`; empty when nothing.
std::string Problems(const httplib::Request& req, const FakeIngestion::Settings& settings) {
  std::string problems;
  // Each problem ends in "; ", so the result is empty only when every check passed.
  const auto problem = [&](std::string text) { problems += text + "; "; };
  if (req.method != "POST" || req.path != "/20180401/metrics") problem("request line " + req.method + " " + req.path);
  if (req.get_header_value("content-length") != std::to_string(req.body.size())) problem("content-length");
  if (req.get_header_value("content-type") != "application/json") problem("content-type");
  // The digest is recomputed from the body as received: base64 of its SHA-256.
  if (req.get_header_value("x-content-sha256") != senlo::testing::Base64Encode(senlo::testing::Sha256(req.body)))
    problem("body digest");
  static const std::regex kAuthorization(
      R"re(Signature version="1",headers="([^"]*)",keyId="([^"]*)",algorithm="rsa-sha256",signature="([^"]*)")re");
  std::smatch m;
  const std::string authorization = req.get_header_value("authorization");
  if (!std::regex_match(authorization, m, kAuthorization)) {
    problem("authorization " + authorization);
    // Without a match the capture groups are empty, so the key id and signature cannot be checked.
    return problems;
  }
  const Signer signer = settings.signer();
  if (m[2] != signer.key_id) problem("key id " + m[2].str());
  const std::string required = "date (request-target) host content-length content-type x-content-sha256";
  // The list must match in content and order; a reordered list is flagged, yet the signature is
  // still verified in the order given.
  if (m[1] != required) problem("signed headers " + m[1].str());
  std::string signing_string;
  std::istringstream names(m[1].str());
  // The signing string follows the listed header names, one "name: value" line each, joined by
  // newlines, e.g. "date: …\n(request-target): post /20180401/metrics\nhost: …".
  for (std::string name; names >> name;) {
    if (!signing_string.empty()) signing_string += '\n';
    if (name == "(request-target)") {
      // The method is always written as "post"; any other method was already flagged by the
      // request-line check.
      signing_string += "(request-target): post " + req.path;
    } else {
      signing_string += name + ": " + req.get_header_value(name.c_str());
    }
  }
  if (!senlo::testing::SignatureVerifies(signer.public_key_pem, signing_string, m[3].str())) problem("signature");
  return problems;
}

}  // namespace

bool IsolateNetwork(std::string& why) {
  if (::geteuid() != 0) {
    why = "not root";
    return false;
  }
  // Privilege is checked first, so a non-root caller gets "not root" rather than an errno text.
  if (::unshare(CLONE_NEWNET) != 0) {
    why = std::string("unshare: ") + platform::ErrnoText(errno);
    return false;
  }
  const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  ifreq request{};
  std::strncpy(request.ifr_name, "lo", IFNAMSIZ - 1);
  // The write of the flags runs only after they were read: the && chain stops early, and the comma
  // expression sets IFF_UP just before SIOCSIFFLAGS.
  const bool up = fd >= 0 && ::ioctl(fd, SIOCGIFFLAGS, &request) == 0 &&
                  (request.ifr_flags |= IFF_UP, ::ioctl(fd, SIOCSIFFLAGS, &request) == 0);
  if (!up) why = std::string("loopback up: ") + platform::ErrnoText(errno);
  // The socket is closed on both success and failure.
  if (fd >= 0) ::close(fd);
  return up;
}

struct FakeMetadataService::Impl {
  httplib::Server server;
  std::thread loop;
  mutable std::mutex mu;
  std::vector<Seen> seen;
  // Decremented under mu by each v2 instance request that gets a 500.
  int failing_v2 = 0;
  std::map<std::string, std::string, std::less<>> documents;  // Other v2 paths.
};

FakeMetadataService::FakeMetadataService(std::string instance_document, int failing_v2)
    : impl_(std::make_unique<Impl>()) {
  impl_->failing_v2 = failing_v2;
  impl_->server.Get(R"(/vym/(v1|v2)/instance/)", [impl = impl_.get(), document = std::move(instance_document)](
                                                     const httplib::Request& req, httplib::Response& res) {
    Seen seen{
        .version = req.matches[1].str(), .path = req.path, .authorization = req.get_header_value("Authorization")};
    std::lock_guard lock(impl->mu);
    // The failure count is checked before the bearer header, so the first failing_v2 v2 requests
    // get 500 even without authorization.
    if (seen.version == "v2" && impl->failing_v2 > 0) {
      --impl->failing_v2;
      res.status = 500;
    } else if (seen.version == "v2" && seen.authorization != "Bearer Tarvin") {
      res.status = 401;
    } else {
      res.status = 200;
      res.set_content(document, "application/json");
    }
    seen.status = res.status;
    impl->seen.push_back(std::move(seen));
  });
  // Group 1 is the key into documents, e.g. "/vym/v2/identity/cert.pem" looks up
  // "/identity/cert.pem".
  impl_->server.Get(R"(/vym/v2(/.+))", [impl = impl_.get()](const httplib::Request& req, httplib::Response& res) {
    Seen seen{.version = "v2", .path = req.path, .authorization = req.get_header_value("Authorization")};
    std::lock_guard lock(impl->mu);
    const auto document = impl->documents.find(req.matches[1].str());
    // Authorization is checked before the lookup, so an unknown path without the header gets 401,
    // not 404.
    if (seen.authorization != "Bearer Tarvin") {
      res.status = 401;
    } else if (document == impl->documents.end()) {
      res.status = 404;
    } else {
      res.status = 200;
      res.set_content(document->second, "text/plain");
    }
    seen.status = res.status;
    impl->seen.push_back(std::move(seen));
  });
  port_ = impl_->server.bind_to_any_port("127.0.0.1");
  // The thread holds a raw Impl pointer, which stays valid because the destructor joins the thread
  // before impl_ is freed.
  impl_->loop = std::thread([impl = impl_.get()] { impl->server.listen_after_bind(); });
}

void FakeMetadataService::Serve(const std::string& path, std::string body) {
  std::lock_guard lock(impl_->mu);
  impl_->documents[path] = std::move(body);
}

FakeMetadataService::~FakeMetadataService() {
  // Stopping first lets listen_after_bind return, so the join cannot wait forever.
  impl_->server.stop();
  impl_->loop.join();
}

std::vector<FakeMetadataService::Seen> FakeMetadataService::Requests() const {
  std::lock_guard lock(impl_->mu);
  // Returns a copy taken under the lock while the server thread may still be appending.
  return impl_->seen;
}

struct FakeIngestion::Impl {
  explicit Impl(Settings s) : settings(std::move(s)) {}
  Settings settings;
  // Keeps the certificate and key files alive for as long as the server uses them.
  testing::TempDir dir;
  std::unique_ptr<httplib::SSLServer> server;
  std::thread loop;
  mutable std::mutex mu;
  // Mutable so the const WaitForRequests can wait on it.
  mutable std::condition_variable answered;
  std::vector<IngestionRequest> seen;
};

FakeIngestion::FakeIngestion(Settings settings) : impl_(std::make_unique<Impl>(std::move(settings))) {
  const auto cert = impl_->dir.WriteFile("server.pem", impl_->settings.identity.cert_pem);
  const auto key = impl_->dir.WriteFile("server.key", impl_->settings.identity.key_pem);
  impl_->server = std::make_unique<httplib::SSLServer>(cert.c_str(), key.c_str());
  const auto handler = [impl = impl_.get()](const httplib::Request& req, httplib::Response& res) {
    IngestionRequest seen{.path = req.path, .host = req.get_header_value("host"), .body = req.body};
    // Computed before taking the lock; this calls settings.signer on the server thread.
    seen.problems = Problems(req, impl->settings);
    std::lock_guard lock(impl->mu);
    // Numbered from one: the first request answered gets "e2e-1".
    const std::string request_id = "e2e-" + std::to_string(impl->seen.size() + 1);
    res.set_header("vym-request-id", request_id);
    // Problems take precedence over unavailable, so an unsound request gets 401 even in 503 mode.
    if (!seen.problems.empty()) {
      res.status = 401;
      res.set_content(R"({"code":"NotAuthenticated","message":")" + seen.problems + "\"}", "application/json");
    } else if (impl->settings.unavailable) {
      res.status = 503;
      res.set_content(R"({"code":"ServiceUnavailable","message":"try again later"})", "application/json");
    } else {
      res.status = 200;
      res.set_content(R"({"failedMetricsCount":0})", "application/json");
    }
    seen.answered = res.status;
    impl->seen.push_back(std::move(seen));
    impl->answered.notify_all();
  };
  // Every path and both methods reach the handler, and Problems reports a wrong method or path as
  // a 401.
  impl_->server->Post(".*", handler);
  impl_->server->Put(".*", handler);
  port_ = impl_->server->bind_to_any_port("127.0.0.1");
  impl_->loop = std::thread([server = impl_->server.get()] { server->listen_after_bind(); });
}

FakeIngestion::~FakeIngestion() {
  impl_->server->stop();
  impl_->loop.join();
}

std::vector<IngestionRequest> FakeIngestion::WaitForRequests(size_t count, std::chrono::seconds timeout) const {
  std::unique_lock lock(impl_->mu);
  // The predicate guards against spurious wakeups; after the timeout fewer than count requests may
  // be returned.
  impl_->answered.wait_for(lock, timeout, [&] { return impl_->seen.size() >= count; });
  return impl_->seen;
}

}  // namespace senlo::e2e
