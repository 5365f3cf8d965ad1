/*
 * Implements the fake dispatcher's answer order under one mutex: Do records the request, then
 * tries the down flag, the routes, the queue and the standing answer, and finally the next
 * dispatcher. Route, Queue, AnswerAlways, Script and SetDown only fill that state, while Requests
 * and Count read the record.
 */
#include "tests/testing/fake_dispatcher.h"

#include <algorithm>

#include "sdk/common/http/status_text.h"

namespace senlo::testing {

common::http::HttpResponse Answer(int status, std::string body) {
  common::http::HttpResponse response;
  response.status_code = status;
  // Joins the number and its status text with one space, and stores the body as bytes.
  response.status = std::to_string(status) + " " + std::string(common::http::StatusText(status));
  response.body = common::http::HttpBody::FromBytes(std::move(body));
  return response;
}

void FakeDispatcher::Route(std::string suffix, Result<common::http::HttpResponse> answer) {
  std::lock_guard lock(mu_);
  routes_.emplace_back(std::move(suffix), std::move(answer));
}

void FakeDispatcher::Queue(Result<common::http::HttpResponse> answer) {
  std::lock_guard lock(mu_);
  queue_.push_back(std::move(answer));
}

void FakeDispatcher::AnswerAlways(Result<common::http::HttpResponse> answer) {
  std::lock_guard lock(mu_);
  always_ = std::move(answer);
}

void FakeDispatcher::Script(std::vector<Result<common::http::HttpResponse>> script) {
  std::lock_guard lock(mu_);
  if (script.empty()) return;
  // The last answer becomes the standing answer, replacing any earlier one, and the rest join the
  // end of the queue; a script A, B, C queues A and B and lets C answer every later request, while
  // an empty script changes nothing.
  always_ = script.back();
  script.pop_back();
  for (Result<common::http::HttpResponse>& answer : script) queue_.push_back(std::move(answer));
}

void FakeDispatcher::SetDown(bool down) {
  std::lock_guard lock(mu_);
  down_ = down;
}

Result<common::http::HttpResponse> FakeDispatcher::Do(common::http::HttpRequest& request) {
  {
    std::lock_guard lock(mu_);
    // Recorded before any answer is chosen, so refused and passed-on requests are counted too.
    seen_.push_back(request);
    if (down_) return Fail("connection refused");
    const std::string url = request.url.String();
    const auto route =
        std::find_if(routes_.begin(), routes_.end(), [&](const auto& r) { return url.ends_with(r.first); });
    // A route is returned as a copy, so it answers any number of times; the first matching suffix
    // in insertion order wins.
    if (route != routes_.end()) return route->second;
    if (!queue_.empty()) {
      // Queued answers are moved out and removed, so each answers once.
      Result<common::http::HttpResponse> answer = std::move(queue_.front());
      queue_.pop_front();
      return answer;
    }
    if (always_) return *always_;
    if (!next_) return Fail("connection refused");
  }
  return next_->Do(request);  // Not under the lock: the next one may block.
}

std::vector<common::http::HttpRequest> FakeDispatcher::Requests() const {
  std::lock_guard lock(mu_);
  return seen_;
}

size_t FakeDispatcher::Count() const {
  std::lock_guard lock(mu_);
  return seen_.size();
}

}  // namespace senlo::testing
