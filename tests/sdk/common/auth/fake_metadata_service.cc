/*
 * Serves the four metadata paths from a plain HTTP server on loopback. Each path has a Route
 * holding its answer, its pending faults, its request count and its hold flag. A handler counts
 * the request and keeps its Authorization header, waits while its route is held, then answers
 * either a pending fault or the route's status and body. Setters and handlers share one mutex, and
 * Release wakes every held handler through one condition variable.
 */
#include "tests/sdk/common/auth/fake_metadata_service.h"

#include <httplib.h>

#include <condition_variable>
#include <map>
#include <mutex>
#include <thread>

namespace senlo::common::testing {

struct FakeMetadataService::Impl {
  struct Route {
    int status = 404;
    std::string body;
    int requests = 0;
    int faults = 0;  // Requests still to fail with fault_status.
    int fault_status = 500;
    bool held = false;
  };
  mutable std::mutex mu;
  std::condition_variable released;
  // std::less<> lets find take the string_view paths without building a string; each lookup
  // dereferences the result unchecked, so only the four known paths may be passed.
  std::map<std::string, Route, std::less<>> routes;
  std::string authorization;
  httplib::Server server;
  int port = 0;
  std::jthread thread;
};

FakeMetadataService::FakeMetadataService() : impl_(std::make_unique<Impl>()) {
  for (std::string_view path : {kRegion, kCertificate, kKey, kIntermediate}) {
    impl_->routes.emplace(std::string(path), Impl::Route{});
    impl_->server.Get("/vym/v2" + std::string(path),
                      [impl = impl_.get(), path](const httplib::Request& request, httplib::Response& response) {
                        std::unique_lock lock(impl->mu);
                        Impl::Route& route = impl->routes.find(path)->second;
                        // The count and the Authorization header are recorded before the hold, so
                        // a held request already shows in Requests and LastAuthorization.
                        ++route.requests;
                        impl->authorization = request.get_header_value("Authorization");
                        // The wait releases mu while the route is held, so the test can still set
                        // answers and read counts.
                        impl->released.wait(lock, [&route] { return !route.held; });
                        // Faults are used up before the set answer is given: after FailNext(path,
                        // 2, 503), two requests get 503 and the third gets the set status.
                        if (route.faults > 0) {
                          --route.faults;
                          response.status = route.fault_status;
                          response.set_content("injected fault", "text/plain");
                          return;
                        }
                        response.status = route.status;
                        response.set_content(route.body, "text/plain");
                      });
  }
  impl_->port = impl_->server.bind_to_any_port("127.0.0.1");
  impl_->thread = std::jthread([impl = impl_.get()] { impl->server.listen_after_bind(); });
  // stop() is lost on a server that has not started its loop yet, and the join would hang.
  while (!impl_->server.is_running()) std::this_thread::yield();
}

FakeMetadataService::~FakeMetadataService() {
  Release();  // The server's workers are joined on stop.
  impl_->server.stop();
  // Assigning an empty jthread joins the listening thread.
  impl_->thread = {};
}

std::string FakeMetadataService::Host() const { return "127.0.0.1:" + std::to_string(impl_->port); }

std::string FakeMetadataService::BaseUrl() const { return "http://" + Host() + "/vym/v2"; }

void FakeMetadataService::Answer(std::string_view path, int status, std::string body) {
  std::lock_guard lock(impl_->mu);
  Impl::Route& route = impl_->routes.find(path)->second;
  route.status = status;
  route.body = std::move(body);
}

void FakeMetadataService::FailNext(std::string_view path, int count, int status) {
  std::lock_guard lock(impl_->mu);
  Impl::Route& route = impl_->routes.find(path)->second;
  // Replaces any pending count rather than adding to it.
  route.faults = count;
  route.fault_status = status;
}

void FakeMetadataService::Hold(std::string_view path) {
  std::lock_guard lock(impl_->mu);
  impl_->routes.find(path)->second.held = true;
}

void FakeMetadataService::Release() {
  {
    std::lock_guard lock(impl_->mu);
    // Clears the hold on every path, not only on one.
    for (auto& [path, route] : impl_->routes) route.held = false;
  }
  impl_->released.notify_all();
}

int FakeMetadataService::Requests(std::string_view path) const {
  std::lock_guard lock(impl_->mu);
  return impl_->routes.find(path)->second.requests;
}

std::string FakeMetadataService::LastAuthorization() const {
  std::lock_guard lock(impl_->mu);
  return impl_->authorization;
}

}  // namespace senlo::common::testing
