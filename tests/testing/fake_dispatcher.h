#pragma once

// A dispatcher for tests: it keeps a copy of every request and answers from what the test set,
// in this order: while down, the failure an unreachable service gives; a route whose URL suffix
// matches; the next queued answer; the standing answer; the next dispatcher (when one was
// given); else "connection refused". Thread-safe. Tests using it link senlo::testing_http.
//
//   auto dispatcher = std::make_shared<FakeDispatcher>();
//   dispatcher->Route("/instance/", Answer(200, document));
//   dispatcher->Queue(Answer(503, "busy"));
//   dispatcher->AnswerAlways(Answer(200, R"({"failedMetricsCount":0})"));
//   ... EXPECT_EQ(dispatcher->Count(), 2u);

#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "sdk/common/http/http.h"

namespace senlo::testing {

// A response with `status` (status line "404 Not Found", from common::StatusText) and `body`.
common::http::HttpResponse Answer(int status, std::string body = "");

class FakeDispatcher final : public common::http::HTTPRequestDispatcher {
 public:
  FakeDispatcher() = default;
  // Passes on the requests it has no answer for.
  explicit FakeDispatcher(std::shared_ptr<common::http::HTTPRequestDispatcher> next) : next_(std::move(next)) {}

  // Answers every request whose URL ends with `suffix`; earlier routes win.
  void Route(std::string suffix, Result<common::http::HttpResponse> answer);
  // Answers the next request without a route, once.
  void Queue(Result<common::http::HttpResponse> answer);
  // Answers every request without a route or a queued answer; replaces the previous one.
  void AnswerAlways(Result<common::http::HttpResponse> answer);
  // Queues `script` and lets its last answer stand for every later request.
  void Script(std::vector<Result<common::http::HttpResponse>> script);
  void SetDown(bool down);

  Result<common::http::HttpResponse> Do(common::http::HttpRequest& request) override;

  // The requests seen, in order.
  std::vector<common::http::HttpRequest> Requests() const;
  size_t Count() const;

 private:
  const std::shared_ptr<common::http::HTTPRequestDispatcher> next_;
  mutable std::mutex mu_;
  std::vector<std::pair<std::string, Result<common::http::HttpResponse>>> routes_;
  std::deque<Result<common::http::HttpResponse>> queue_;
  std::optional<Result<common::http::HttpResponse>> always_;
  bool down_ = false;
  std::vector<common::http::HttpRequest> seen_;
};

}  // namespace senlo::testing
